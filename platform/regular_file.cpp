/*
 * Judges files by fstat on an open descriptor, so the answer concerns the file actually opened and
 * not what its path may name later.
 */
#include "platform/regular_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool IsRegularFile(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool FailWith(std::string* why, const std::string& reason)
{
    if (why)
        *why = reason;
    return false;
}

std::string NotRegularFileReason(unsigned mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return std::strerror(EISDIR);
    if (S_ISFIFO(mode))
        return "it is a named pipe, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a regular file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a regular file";
    return "it is not a regular file";
}

bool ReadRegularFile(int fd, size_t maxBytes, std::string& content)
{
    content.clear();
    struct stat st {};
    // Only an early refusal: the file can still grow after this, so the loop checks the limit
    // again.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxBytes)
        return false;
    char chunk[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return true;
        // Tested before appending, so content never exceeds maxBytes: with a limit of 5000, a
        // first chunk of 4096 is kept and a second of 905 (5001 in all) is refused.
        if (n < 0 || content.size() + static_cast<size_t>(n) > maxBytes) {
            content.clear();
            return false;
        }
        content.append(chunk, static_cast<size_t>(n));
        offset += n;
    }
}
