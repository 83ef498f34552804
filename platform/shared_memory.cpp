#include "platform/shared_memory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kBlockMode = 0600;     // the instances of one user share the block
constexpr size_t kMaxNameLength = 200;  // well inside NAME_MAX with the leading '/'

int FlockRetrying(int fd, int operation)
{
    int rc;
    do
        rc = flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

bool CSharedMemory::IsValidName(const std::string& name)
{
    return !name.empty() && name.size() <= kMaxNameLength && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool CSharedMemory::Open(const std::string& name, size_t size, bool* created)
{
    Close();
    if (created)
        *created = false;
    if (!IsValidName(name) || size == 0)
        return false;
    const std::string shmName = "/" + name;
    const int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kBlockMode);
    if (fd < 0)
        return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 ||
        (static_cast<size_t>(info.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        close(fd);
        return false;
    }
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return false;
    }
    // Nobody else holds the block when an exclusive lock is free: start it afresh, then hold it
    // shared like every other instance. (A second opener that slips in while the lock changes
    // from exclusive to shared clears it once more; nobody has used it yet.)
    bool fresh = false;
    if (FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0) {
        std::memset(map, 0, size);
        fresh = true;
    }
    if (FlockRetrying(fd, LOCK_SH) != 0) {
        munmap(map, size);
        close(fd);
        return false;
    }
    m_fd = fd;
    m_data = static_cast<uint8_t*>(map);
    m_size = size;
    if (created)
        *created = fresh;
    return true;
}

void CSharedMemory::Close()
{
    if (m_data) {
        munmap(m_data, m_size);
        m_data = nullptr;
        m_size = 0;
    }
    if (m_fd >= 0) {
        close(m_fd);  // drops the flock and every range lock of this holder
        m_fd = -1;
    }
}

bool CSharedMemory::LockRange(size_t offset, size_t length, bool exclusive, bool wait)
{
    if (!m_data || length == 0 || offset > m_size || length > m_size - offset)
        return false;
    struct flock lock {};
    lock.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    int rc;
    do
        rc = fcntl(m_fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool CSharedMemory::UnlockRange(size_t offset, size_t length)
{
    if (!m_data || length == 0 || offset > m_size || length > m_size - offset)
        return false;
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    return fcntl(m_fd, F_OFD_SETLK, &lock) == 0;
}

std::string CSharedMemory::PathOf(const std::string& name)
{
    return "/dev/shm/" + name;
}

std::string CSharedMemory::ForeignOwner(const std::string& name)
{
    struct stat info {};
    if (!IsValidName(name) || stat(PathOf(name).c_str(), &info) != 0 || info.st_uid == geteuid())
        return "";
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(info.st_uid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return "uid " + std::to_string(info.st_uid);
    return found->pw_name;
}
