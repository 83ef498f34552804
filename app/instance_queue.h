// CInstanceQueue: the start-up queue that orders the program's instances, so that each starts its
// work only after the instance started just before it has ended (or has released its place).
//
// The queue is a 128-byte shared block (platform/shared_memory.h), named "pyxler_Running":
//   offset 0   u32  counter: places taken since the block was started
//   offset 4   124 bytes, one per place: 1 the instance is busy, 0 it ended or released it
// Place i (the counter's value when it was taken) is byte i modulo 124, so the queue goes on past
// 124 instances; with 124 or more alive at once, a new one waits to take its place until the
// instance that holds the byte has gone.
//
// Beside its byte, each instance holds a lock on it from taking the place until it releases it.
// The kernel drops that lock when the instance dies, so a waiter is never blocked by an instance
// that was killed or crashed; and because the place is locked and marked busy in the same step
// that takes it (under a lock on the counter), an instance that has not yet reached its own wait
// still holds back the one after it.
#pragma once

#include "platform/shared_memory.h"

#include <cstdint>
#include <functional>
#include <string>

constexpr const char* kInstanceQueueName = "pyxler_Running";
// Environment variable that names another queue (one path component), so that test runs do not
// queue behind, or hold back, the instances of a production line.
constexpr const char* kInstanceQueueVariable = "PYXLER_QUEUE";
constexpr size_t kInstanceQueueSize = 128;
constexpr size_t kInstanceQueueSlots = kInstanceQueueSize - 4;

class CInstanceQueue {
public:
    CInstanceQueue() = default;
    ~CInstanceQueue() { Release(); }
    CInstanceQueue(const CInstanceQueue&) = delete;
    CInstanceQueue& operator=(const CInstanceQueue&) = delete;

    // The queue's name: PYXLER_QUEUE when it is set (an invalid name then fails Acquire), else
    // "pyxler_Running".
    static std::string DefaultName();

    // Opens the block (a new one, counter 0, when no instance holds it), takes the next place,
    // marks it busy and locks it. False when the block cannot be created or mapped. When the
    // next place's byte is still held by a living instance 124 places earlier, waits for it
    // without holding the counter (onWait, when given, is called once before that wait).
    bool Acquire(const std::string& name, const std::function<void()>& onWait = {});
    // Marks the own place busy and, unless it is the first place of the block, waits until the
    // instance before has released its place or ended. When that instance died without releasing
    // its place, the wait goes on with the one before it. No time-out; the wait sleeps in the
    // kernel. onWait (when given) is called once, just before the first wait that blocks.
    void WaitForPrevious(const std::function<void()>& onWait = {});
    // Marks the own place free, drops its lock and closes the block. Does nothing when released.
    void Release();

    bool IsHeld() const { return m_block.IsOpen(); }
    // The counter's value when the own place was taken.
    uint32_t Index() const { return m_index; }
    // The byte of the instance's place (and of any other place i).
    static size_t SlotOffset(uint32_t index) { return 4 + index % kInstanceQueueSlots; }

private:
    CSharedMemory m_block;
    uint32_t m_index = 0;
};
