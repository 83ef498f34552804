#include "platform/file_lock.h"

#include "platform/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool CFileLock::Acquire(const std::string& path, unsigned newFileMode)
{
    Release();
    for (;;) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                            static_cast<mode_t>(newFileMode));
        if (fd < 0)
            return false;
        if (!IsRegularFile(fd)) {
            close(fd);
            return false;
        }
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

bool CFileLock::ReadAll(std::string& content, size_t maxBytes) const
{
    content.clear();
    return m_fd >= 0 && ReadRegularFile(m_fd, maxBytes, content);
}
