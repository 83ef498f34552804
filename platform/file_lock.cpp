#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask
}

bool CFileLock::Acquire(const std::string& path)
{
    Release();
    for (;;) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewFileMode);
        if (fd < 0)
            return false;
        int rc;
        do
            rc = flock(fd, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        struct stat locked {}, current {};
        if (rc != 0 || fstat(fd, &locked) != 0) {
            close(fd);
            return false;
        }
        // The holder before us may have renamed a new file over the path: lock that one.
        if (stat(path.c_str(), &current) == 0 && current.st_dev == locked.st_dev &&
            current.st_ino == locked.st_ino) {
            m_fd = fd;
            return true;
        }
        close(fd);
    }
}

void CFileLock::Release()
{
    if (m_fd >= 0) {
        close(m_fd);  // closing the last descriptor drops the flock
        m_fd = -1;
    }
}

bool CFileLock::ReadAll(std::string& content) const
{
    content.clear();
    if (m_fd < 0)
        return false;
    char chunk[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(m_fd, chunk, sizeof chunk, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        content.append(chunk, static_cast<size_t>(n));
        offset += n;
    }
}
