#include "platform/file_lock.h"

#include "platform/regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool CFileLock::Acquire(const std::string& path, unsigned newFileMode, std::string* why)
{
    Release();
    for (;;) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                            static_cast<mode_t>(newFileMode));
        if (fd < 0)
            return FailWith(why, std::strerror(errno));
        struct stat locked {}, current {};
        if (fstat(fd, &locked) == 0 && !S_ISREG(locked.st_mode)) {
            close(fd);
            return FailWith(why, NotRegularFileReason(locked.st_mode));
        }
        int rc;
        do
            rc = flock(fd, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        if (rc != 0 || fstat(fd, &locked) != 0) {
            const std::string reason = std::strerror(errno);
            close(fd);
            return FailWith(why, reason);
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

bool CFileLock::ReadAll(std::string& content, size_t maxBytes, std::string* why) const
{
    content.clear();
    if (m_fd < 0)
        return FailWith(why, "the file is not locked");
    errno = 0;
    if (ReadRegularFile(m_fd, maxBytes, content))
        return true;
    // A read that fails sets errno; a file that is too long does not.
    return FailWith(why, errno != 0 ? std::strerror(errno) : "it is longer than " + std::to_string(maxBytes) + " bytes");
}
