// CThreadHandle: holds the thread the program started last (a worker, the scanner reader, a
// scanned-ID writer) until it has ended. Starting a new thread never waits for the previous one
// (its last steps may still need the user-interface thread that starts the next): a previous
// thread that has not ended yet is kept aside and released once it has. The destructor waits for
// every thread still held, so no thread outlives the object it works on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class CThreadHandle {
public:
    CThreadHandle() = default;
    ~CThreadHandle() { Join(); }
    CThreadHandle(const CThreadHandle&) = delete;
    CThreadHandle& operator=(const CThreadHandle&) = delete;

    // Runs fn on a new thread. Returns the thread's system id (as gettid gives it), or 0 when no
    // thread could be created (fn then does not run).
    uint32_t Start(std::function<void()> fn);
    // The last thread started has not been released yet.
    bool IsHeld() const { return m_current.thread.joinable(); }
    // The last thread started has returned from its function (true when none is held).
    bool HasEnded() const { return m_current.Ended(); }
    // Waits for every thread held and releases them.
    void Join();
    // Releases the threads that have ended; returns whether none is held now.
    bool ReleaseIfEnded();

private:
    struct Held {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
        bool Ended() const { return !ended || ended->load(std::memory_order_acquire); }
    };
    Held m_current;
    std::vector<Held> m_previous;  // started earlier, not yet ended when the next one started
};
