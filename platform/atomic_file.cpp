#include "platform/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/regular_file.h"

namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask
constexpr mode_t kOwnerOnlyMode = 0600;
constexpr int kTempNameTries = 100;

// The file that a rename must replace: the target of a symbolic link, else the path itself.
std::string ResolveTarget(const std::string& path)
{
    char resolved[PATH_MAX];
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A fresh, exclusively created temporary file beside target with the permission bits given
// (narrowed by the umask); -1 when none can be made.
int CreateTempBeside(const std::string& target, std::string& tempPath, mode_t bits)
{
    static std::atomic<unsigned> counter{0};
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::random_device random;
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".tmp%ld.%u.%08x", static_cast<long>(getpid()),
                      counter.fetch_add(1), static_cast<unsigned>(random()));
        tempPath = folder + "." + name + suffix;
        const int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Opens path for an append without blocking (a named pipe without reader fails at once);
// created tells whether this open made the file.
int OpenForAppend(const std::string& path, bool& created)
{
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    created = false;
    int fd = open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path.c_str(), kFlags | O_CREAT, kNewFileMode);
        created = fd >= 0;
    }
    return fd;
}

// Whether path still names the file open at fd (a failed first append of another process may
// have removed it while this one waited for the lock).
bool StillAtPath(const std::string& path, const struct stat& locked)
{
    struct stat current {};
    return stat(path.c_str(), &current) == 0 && current.st_dev == locked.st_dev && current.st_ino == locked.st_ino;
}

// The system's reason of the call that failed last (errno), for a step whose failure sets it.
std::string LastSystemReason()
{
    return std::strerror(errno != 0 ? errno : EIO);
}

// Why path could not be opened for an append: what it is when it is no regular file (a named
// pipe without a reader fails with a text that would not say so), else the system's reason.
std::string OpenFailure(const std::string& path, int error)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return NotRegularFileReason(st.st_mode);
    return std::strerror(error);
}

// Writes the bytes to the locked file at fd, whose length was length, and flushes them; an append
// that fails is undone (a file this append made is removed). 0, or the errno of the failure.
int AppendToLocked(int fd, const std::string& path, off_t length, bool created, const void* data, size_t size)
{
    if (WriteAll(fd, data, size) && fsync(fd) == 0)
        return 0;
    const int error = errno != 0 ? errno : EIO;
    if (created && length == 0) {
        // A file this append made and could not fill is removed (under the lock, and waiters
        // look again): left empty, later appends would lack what the first one was to put at
        // its head.
        unlink(ResolveTarget(path).c_str());
    } else if (ftruncate(fd, length) != 0) {
        // The file could not be cut back either; nothing more can be done here.
    }
    return error;
}

// Appends under the file's exclusive lock: start when the file is empty, else more.
bool AppendLocked(const std::string& path, const void* start, size_t startSize, const void* more, size_t moreSize,
                  std::string* why)
{
    if (path.empty() || (moreSize > 0 && more == nullptr) || (startSize > 0 && start == nullptr))
        return FailWith(why, "no file or no bytes were given");
    for (;;) {
        bool created = false;
        const int fd = OpenForAppend(path, created);
        if (fd < 0)
            return FailWith(why, OpenFailure(path, errno));
        struct stat st {};
        if (flock(fd, LOCK_EX) != 0 || fstat(fd, &st) != 0) {
            const std::string reason = LastSystemReason();
            close(fd);
            return FailWith(why, reason);
        }
        if (!S_ISREG(st.st_mode)) {
            close(fd);
            return FailWith(why, NotRegularFileReason(st.st_mode));
        }
        if (!StillAtPath(path, st)) {
            close(fd);
            continue;  // append to the file that is there now
        }
        const bool empty = st.st_size == 0;
        int error = AppendToLocked(fd, path, st.st_size, created, empty ? start : more, empty ? startSize : moreSize);
        if (close(fd) != 0 && error == 0)
            error = errno;
        return error == 0 || FailWith(why, std::strerror(error));
    }
}

}  // namespace

bool AppendFileAtomic(const std::string& path, const void* data, size_t size, std::string* why)
{
    return AppendLocked(path, data, size, data, size, why);
}

bool AppendOrStartFile(const std::string& path, const std::string& start, const std::string& more, std::string* why)
{
    return AppendLocked(path, start.data(), start.size(), more.data(), more.size(), why);
}

namespace {

// Why the existing file old at target takes no replacement: no regular file, or read-only (no
// write permission, or no write bit at all, which also holds for root); empty when it takes one.
std::string ReplaceRefusal(const std::string& target, const struct stat& old)
{
    if (!S_ISREG(old.st_mode))
        return NotRegularFileReason(old.st_mode);
    if (access(target.c_str(), W_OK) != 0)
        return LastSystemReason();
    if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return std::strerror(EACCES);
    return {};
}

// The new content into the temporary file at fd with its final bits, flushed; the descriptor
// is closed. 0, or the errno of the step that failed.
int FillTemporary(int fd, const void* data, size_t size, AtomicFileMode mode, const struct stat* old)
{
    int error = WriteAll(fd, data, size) ? 0 : (errno != 0 ? errno : EIO);
    if (error == 0 && !mode.keepExisting && fchmod(fd, mode.newFile & 07777) != 0)
        error = errno;
    else if (error == 0 && mode.keepExisting && old) {
        // Keep the replaced file's permissions; the owner only where we may set it.
        if (fchmod(fd, old->st_mode & 07777) != 0)
            error = errno;
        else if (fchown(fd, old->st_uid, old->st_gid) != 0) {
            // Not permitted for another user's file: the new file is then ours.
        }
    }
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, AtomicFileMode mode, std::string* why)
{
    if (path.empty() || (size > 0 && data == nullptr))
        return FailWith(why, "no file or no bytes were given");
    const std::string target = ResolveTarget(path);
    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;
    // A read-only file is left alone: the rename would replace it, as a write could not.
    if (exists) {
        if (std::string refusal = ReplaceRefusal(target, old); !refusal.empty())
            return FailWith(why, refusal);
    }

    // The content is the owner's alone until the file has its final bits.
    std::string tempPath;
    const int fd = CreateTempBeside(target, tempPath, exists || !mode.keepExisting ? kOwnerOnlyMode : mode.newFile);
    if (fd < 0)
        return FailWith(why, LastSystemReason() + " (no new file can be made in " + FolderOf(target) + ")");
    int error = FillTemporary(fd, data, size, mode, exists ? &old : nullptr);
    if (error == 0 && rename(tempPath.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(tempPath.c_str());
        return FailWith(why, std::strerror(error));
    }
    SyncFolder(FolderOf(target));
    return true;
}
