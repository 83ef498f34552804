// CSharedMemory: a small named block of memory that the program's instances share (POSIX shared
// memory, /dev/shm).
//
// Lifetime as a named mapping of the page file: the block lives while some instance holds it.
// Every holder keeps a shared flock on it; an instance that opens the block while nobody holds
// it starts it afresh, zero-filled, and is told so. The name stays in /dev/shm between runs (a
// few bytes), so that two instances can never end up with two different blocks of one name.
//
// Byte ranges of the block can be locked (open-file-description locks): they conflict between
// holders, also between two holders in one process, and the kernel drops them when their holder
// closes the block or dies. A waiter on a range therefore never waits for a dead instance.
//
// The block is created with the owner's rights only (0600): the instances of one user share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CSharedMemory {
public:
    CSharedMemory() = default;
    ~CSharedMemory() { Close(); }
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    // Opens the block of that name, creating it when it is missing, and maps size bytes of it.
    // *created (when given) tells whether nobody held the block before, so that it was started
    // afresh (all zero). The name is one path component: no '/', not empty, not "." or "..".
    // False (nothing held) when the name is not valid or the block cannot be created or mapped.
    bool Open(const std::string& name, size_t size, bool* created = nullptr);
    // Unmaps and closes the block, dropping every lock this holder has on it. Idempotent.
    void Close();
    bool IsOpen() const { return m_data != nullptr; }

    uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }

    // Locks bytes [offset, offset + length) of the block, exclusive or shared. With wait the call
    // blocks until the lock is granted; without it, it returns false at once when another holder
    // has a conflicting lock. False also when the block is not open or the range is outside it.
    bool LockRange(size_t offset, size_t length, bool exclusive, bool wait);
    // Drops this holder's lock on the range.
    bool UnlockRange(size_t offset, size_t length);

    // A valid block name (see Open).
    static bool IsValidName(const std::string& name);
    // The account that owns the block of that name when it is not the caller's ("" when it is
    // the caller's, missing, or the owner cannot be told): a block another account made cannot
    // be opened (0600).
    static std::string ForeignOwner(const std::string& name);
    // Where the block of that name lives in the file system.
    static std::string PathOf(const std::string& name);

private:
    int m_fd = -1;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};
