#include "tests/fuzz/fuzz_support.h"

#include "settings/ini_store.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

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

std::string FuzzReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
