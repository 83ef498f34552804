// CThreadHandle: holds one thread the program started (a worker, the scanner reader, a scanned-ID
// writer) until it has ended. Starting a new thread releases the previous one (waiting for it,
// which returns at once when it has ended); the holder's destructor waits for a thread still
// held, so no thread outlives the object it works on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class CThreadHandle {
public:
    CThreadHandle() = default;
    ~CThreadHandle() { Join(); }
    CThreadHandle(const CThreadHandle&) = delete;
    CThreadHandle& operator=(const CThreadHandle&) = delete;

    // Runs fn on a new thread. Returns the thread's system id (as gettid gives it), or 0 when no
    // thread could be created (fn then does not run).
    uint32_t Start(std::function<void()> fn);
    // A thread was started and not yet released.
    bool IsHeld() const { return m_thread.joinable(); }
    // The held thread has returned from its function (true when none is held).
    bool HasEnded() const { return !m_state || m_state->ended.load(std::memory_order_acquire); }
    // Waits for the held thread and releases it.
    void Join();
    // Releases the held thread when it has ended; returns whether none is held now.
    bool ReleaseIfEnded();

private:
    struct State {
        std::atomic<bool> ended{false};
    };
    std::thread m_thread;
    std::shared_ptr<State> m_state;
};
