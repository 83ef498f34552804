/*
 * Gives fuzz targets a scratch folder, whole-file reads and writes, and a sparse memory image
 * built from the input. The first FuzzTempDir call makes the folder and sets the settings path
 * variable to a file inside it; later calls return the same path.
 */
#include "tests/fuzz/fuzz_support.h"

#include "settings/ini_store.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
#define PYX_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PYX_FUZZ_ASAN 1
#endif
#endif
#ifdef PYX_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Marks bytes as outside any object (poison) or inside one again, for AddressSanitizer.
void Poison(uint8_t* bytes, size_t count, bool poison)
{
#ifdef PYX_FUZZ_ASAN
    if (poison)
        __asan_poison_memory_region(bytes, count);
    else
        __asan_unpoison_memory_region(bytes, count);
#else
    (void)bytes, (void)count, (void)poison;
#endif
}

// A memory file system when there is one: the settings store syncs every write to the disk, which
// would make the targets that write files a hundred times slower.
std::filesystem::path TempRoot()
{
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

struct TempFolder {
    TempFolder()
    {
        std::string pattern = (TempRoot() / "pyxler-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("pyxler fuzz: no temporary folder");
            std::abort();
        }
        path = pattern;
        setenv(kIniPathVariable, (path + "/" + kIniFileName).c_str(), 1);
    }
    // Runs at normal exit, since the folder is a function static; an abort skips it and leaves the
    // files behind.
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

}  // namespace

const std::string& FuzzTempDir()
{
    static TempFolder folder;
    return folder.path;
}

bool FuzzWriteFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string FuzzReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The span points into a static buffer: the next call overwrites it or, with another maxSize,
// frees it.
std::span<uint8_t> SparseImageInPlace(FuzzInput& in, size_t maxSize)
{
    static std::unique_ptr<uint8_t[]> buffer;
    static size_t capacity = 0;
    if (capacity != maxSize) {
        buffer = std::make_unique<uint8_t[]>(maxSize);
        capacity = maxSize;
    }
    const size_t size = in.U32() % (maxSize + 1);
    // The image ends where the allocation ends, so reading past it leaves the heap block: maxSize
    // 0x1000 and size 0x10 start it at 0xFF0.
    uint8_t* image = buffer.get() + (maxSize - size);
    Poison(buffer.get(), maxSize - size, true);
    // A smaller image before this one may have left these bytes poisoned, which would trip the
    // memset.
    Poison(image, size, false);
    std::memset(image, 0xFF, size);
    while (in.Left() > 0 && size > 0) {
        const size_t offset = in.U32() % size;
        const std::string bytes = in.Take(in.Byte());
        // A record running over the end is cut: size 16, offset 12 and 8 bytes copy only 4.
        std::memcpy(image + offset, bytes.data(), std::min(bytes.size(), size - offset));
    }
    return {image, size};
}
