/*
 * Reads and writes whole files and works on paths. Where a file is opened for reading, it is
 * opened without blocking and the descriptor itself is then examined, so the answer concerns the
 * file actually opened. Writing is handed to the platform's atomic replace and append.
 * MakeAbsolutePath folds the text alone, while CanonicalPath asks the file system, so the two can
 * differ where symbolic links are involved.
 */
#include "support/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"

int IsFileExist(const std::string& path)
{
    return InputFileProblem(path).empty() ? 1 : 0;
}

std::string InputFileProblem(const std::string& path, uint64_t* length)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    // The kind is settled before open, because opening a device can itself have effects.
    if (std::string kind = NotRegularFileReason(st.st_mode); !kind.empty())
        return kind;
    // Only a regular file is opened: the kind is checked again on what was opened.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    // The reason is taken before close, which may change errno.
    std::string problem = fstat(fd, &st) != 0 ? std::strerror(errno) : NotRegularFileReason(st.st_mode);
    close(fd);
    if (problem.empty() && length)
        *length = static_cast<uint64_t>(st.st_size);
    return problem;
}

bool GetFileLength(const std::string& path, uint64_t* length)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (length)
        *length = static_cast<uint64_t>(st.st_size);
    return true;
}

bool PathExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool WriteBufferToFile(const void* data, uint32_t length, const std::string& path, int mode, std::string* why)
{
    switch (mode) {
    case kWriteReplace: return WriteFileAtomic(path, data, length, {}, why);
    case kWriteAppend: return AppendFileAtomic(path, data, length, why);
    default:
        if (why)
            *why = "unknown write mode " + std::to_string(mode);
        return false;
    }
}

int GetCurrentDir(std::string& dir)
{
    char buffer[PATH_MAX];
    // A text that does not begin with '/' counts as a failure, since MakeAbsolutePath needs an
    // absolute folder from here.
    if (!getcwd(buffer, sizeof buffer) || buffer[0] != '/') {
        dir.clear();
        return 0;
    }
    dir = buffer;
    if (dir.back() != '/')
        dir += '/';
    return 1;
}

std::string GetDirOfPath(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string CanonicalPath(const std::string& path)
{
    if (path.empty())
        return path;
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string canonical = resolved;
    free(resolved);
    return canonical;
}

int MakeAbsolutePath(std::string_view base, std::string_view relative, std::string& path)
{
    if (!relative.empty() && relative.front() == '/') {
        path = relative;
    } else {
        std::string dir(base);
        if (dir.empty() && !GetCurrentDir(dir)) {
            path.clear();
            return 0;
        }
        // dir is not empty here, as back() requires: an empty base has been replaced by the
        // current folder, or the function has returned.
        if (dir.back() != '/')
            dir += '/';
        path = dir + std::string(relative);
    }

    // This pass runs first, so that a "." is not taken for the component that ".." removes:
    // "/a/./../b" becomes "/a/../b" and then "/b".
    for (size_t pos; (pos = path.find("/./")) != std::string::npos;)
        path.replace(pos, 3, "/");
    for (size_t pos; (pos = path.find("/../")) != std::string::npos;) {
        if (pos == 0)
            break;  // nothing before it to remove
        const size_t previous = path.rfind('/', pos - 1);
        if (previous == std::string::npos)
            break;
        // For "/a/b/../c" pos is 4 and previous is 2, so "/a" and "/c" are joined.
        path = path.substr(0, previous) + path.substr(pos + 3);
    }
    return 1;
}

uint8_t* ReadFileAlloc(uint32_t* length, const std::string& path)
{
    uint32_t wanted = length ? *length : 0;
    if (length)
        *length = 0;

    // Opened without blocking, so a named pipe or a device is refused at once instead of
    // waiting for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // The size cap keeps the length plus the extra 0 byte within 32 bits.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0xFFFFFFFEll) {
        close(fd);
        return nullptr;
    }
    // Once fdopen succeeds, fclose closes fd as well; when it fails, fd must be closed directly.
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return nullptr;
    }
    const auto size = static_cast<uint32_t>(st.st_size);
    const uint32_t toRead = (wanted == 0 || wanted > size) ? size : wanted;

    // Because of the extra byte an empty file still gives a block with length 0, distinct from the
    // null of a failure.
    auto* block = static_cast<uint8_t*>(std::malloc(size_t(toRead) + 1));
    if (!block) {
        std::fclose(f);
        return nullptr;
    }
    const size_t got = std::fread(block, 1, toRead, f);
    std::fclose(f);
    // A file that shrank after fstat gives a short read, which fails as a whole.
    if (got != toRead) {
        std::free(block);
        return nullptr;
    }
    block[toRead] = 0;
    if (length)
        *length = toRead;
    return block;
}
