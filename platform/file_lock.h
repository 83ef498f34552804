// Cross-process exclusive lock on a file that is replaced by rename (flock on the file itself).
#pragma once

#include <string>

// Holds an exclusive flock on the file at a path until it is released or destroyed. Other
// processes (and other holders in this process) that lock the same path wait. Because a writer
// replaces the file by rename, a waiter that wakes up on the old file notices that the path now
// names another file and locks that one instead, so holders are strictly one after another.
class CFileLock {
public:
    CFileLock() = default;
    ~CFileLock() { Release(); }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Opens the file for reading and writing, creating it empty with newFileMode (narrowed by
    // the umask) when it is missing, and waits for the lock. False when the file cannot be
    // opened for writing (for example read-only) or is no regular file (a named pipe or a device
    // is opened without blocking and refused); *why (when given) then holds the reason in the
    // system's words.
    bool Acquire(const std::string& path, unsigned newFileMode = 0666, std::string* why = nullptr);
    void Release();
    bool Held() const { return m_fd >= 0; }

    // The locked file's whole content; false on a read error or when it is longer than
    // maxBytes, with the reason in *why when given.
    bool ReadAll(std::string& content, size_t maxBytes, std::string* why = nullptr) const;

private:
    int m_fd = -1;
};
