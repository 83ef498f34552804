// CMessageLoop: the message queue of the user-interface thread. Other threads post tasks to it
// or send them (run on the owner thread while the sender waits, as a cross-thread window message
// does); timers by id raise timer calls; the owner thread pumps it, for good (Run) or until a
// condition holds (PumpUntil, as the Stop button does while it waits for a worker).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class CMessageLoop {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Task = std::function<void()>;

    // The constructing thread owns the loop.
    CMessageLoop();
    // Shuts the loop down: senders still waiting are released.
    ~CMessageLoop();
    CMessageLoop(const CMessageLoop&) = delete;
    CMessageLoop& operator=(const CMessageLoop&) = delete;

    // The thread that pumps the loop and on which sent and posted tasks run.
    void SetOwnerThread(std::thread::id id = std::this_thread::get_id());
    bool IsOwnerThread() const;

    // Queues a task for the owner thread; false after Shutdown.
    bool Post(Task task);
    // Runs a task on the owner thread and waits until it has run; on the owner thread it runs at
    // once. False when the loop was shut down before the task ran (the task then never runs).
    bool Send(Task task);

    // Timer `id` calls the timer handler every periodMs (a timer call is made only while the loop
    // is pumped, and one that fell due several times is made once). Setting a running timer again
    // restarts it with the new period. Any thread.
    void SetTimer(int id, unsigned periodMs);
    // Stops a timer; false when it was not running. Any thread.
    bool KillTimer(int id);
    bool HasTimer(int id) const;
    void SetTimerHandler(std::function<void(int id)> handler);
    // Queues one timer call for `id` as a posted task (whether or not the timer runs).
    bool PostTimer(int id);

    // Handles the work that is ready now: sent tasks, then the tasks posted before this call in
    // their order, then the timers that are due. Returns the count handled; on a thread other
    // than the owner it handles nothing.
    size_t PumpPending();
    // Pumps until pred() holds or maxWait of real time has passed, waiting for work in between
    // (pred is also re-checked at short intervals, for conditions that other threads set without
    // waking the loop). Returns whether pred() held.
    bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds maxWait);
    // Pumps until Quit, asleep while idle (until the next timer, task or wake); returns the quit
    // code. Owner thread only.
    int Run();
    // Makes Run return the code after the work in hand. Any thread.
    void Quit(int code);
    bool QuitRequested() const;

    // Refuses further work and releases senders that wait; queued work is dropped. Any thread.
    void Shutdown();
    bool IsShutDown() const;
    // Wakes a pump that waits, so it re-checks its condition at once. Any thread.
    void Wake();

    // The clock the timers follow (steady_clock by default); tests set a virtual clock. The loop
    // calls it under its lock, so it must not call back into the loop.
    void SetClock(std::function<TimePoint()> clock);
    TimePoint Now() const;
    // When the next timer falls due, if any timer runs.
    std::optional<TimePoint> NextTimerDue() const;
    // Called on the posting thread whenever work arrives or a timer changes, so a toolkit that
    // runs its own event loop can schedule a pump. Must not call back into the loop.
    void SetWakeHook(std::function<void()> hook);
    // Replaces the loop's own wait for work on the owner thread: called with the time by which
    // the wait must return (at the latest), so a toolkit can process its own events meanwhile
    // and the window keeps painting during every wait (PumpUntil, Run). It may return early.
    void SetWaitHook(std::function<void(TimePoint until)> hook);
    // The code of the last Quit.
    int QuitCode() const;

private:
    struct SentTask {
        Task task;
        bool done = false;
        bool ran = false;
    };
    struct Timer {
        std::chrono::milliseconds period{0};
        TimePoint due;
    };

    void Notify(std::unique_lock<std::mutex>& lock);
    size_t RunSentTasks();
    size_t RunDueTimers();
    // Waits for work until realDeadline or the next timer; with recheckCondition at most a short
    // interval, so that a PumpUntil condition set without a wake is seen.
    void WaitForWork(TimePoint realDeadline, bool recheckCondition);

    mutable std::mutex m_mutex;
    std::condition_variable m_workCv;  // the owner waits here for work
    std::condition_variable m_sentCv;  // senders wait here for their task
    std::thread::id m_owner;
    std::deque<Task> m_posted;
    std::deque<std::shared_ptr<SentTask>> m_sent;
    std::map<int, Timer> m_timers;
    std::function<void(int)> m_timerHandler;
    std::function<TimePoint()> m_clock;
    std::function<void()> m_wakeHook;
    std::function<void(TimePoint)> m_waitHook;
    bool m_quit = false;
    int m_quitCode = 0;
    bool m_shutDown = false;
    unsigned m_wakeCount = 0;
};
