# pyx_library(<name> [DEPS <targets>...])
# Builds every .cpp of the calling folder (recursively) into a static library named
# pyx_<name>. Headers are included by their path from the source root ("support/crc.h").
function(pyx_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(pyx_${name} STATIC ${sources})
    target_include_directories(pyx_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(pyx_${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(pyx_${name} INTERFACE)
    target_include_directories(pyx_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(pyx_${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# pyx_test_folder(<folder> [DEPS <targets>...])
# One GoogleTest program per test folder (tests/<folder>/*.cpp), every test registered with ctest.
function(pyx_test_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${folder} ${sources})
  target_link_libraries(test_${folder} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(test_${folder} PRIVATE
    PYX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PYX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(test_${folder}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "PYX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PYX_BINARY_DIR=${PROJECT_BINARY_DIR}"
    DISCOVERY_TIMEOUT 30)
endfunction()
