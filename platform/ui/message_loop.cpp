/*
 * Runs queued tasks, calls sent from other threads and timers on one owner thread. Post, Send and
 * the timer setters change the state under m_mutex and wake the loop through Notify; Run and
 * PumpUntil alternate PumpPending with WaitForWork. Tasks and handlers run with the mutex
 * released, so they may call back into the loop. A sending thread sleeps until RunSentTasks or
 * Shutdown marks its item done.
 */
#include "platform/ui/message_loop.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// How often a waiting pump re-checks a condition that other threads change without waking it.
constexpr std::chrono::milliseconds kConditionPollInterval{5};

}  // namespace

CMessageLoop::CMessageLoop() : m_owner(std::this_thread::get_id()) {}

CMessageLoop::~CMessageLoop() { Shutdown(); }

void CMessageLoop::SetOwnerThread(std::thread::id id)
{
    std::lock_guard lock(m_mutex);
    m_owner = id;
}

bool CMessageLoop::IsOwnerThread() const
{
    std::lock_guard lock(m_mutex);
    return m_owner == std::this_thread::get_id();
}

// Takes the lock held and returns with it released, so callers must not touch guarded state
// afterwards. The count lets a waiter notice changes that queue nothing, such as a new timer.
void CMessageLoop::Notify(std::unique_lock<std::mutex>& lock)
{
    ++m_wakeCount;
    auto hook = m_wakeHook;
    lock.unlock();
    m_workCv.notify_all();
    if (hook)
        hook();
}

bool CMessageLoop::Post(Task task)
{
    std::unique_lock lock(m_mutex);
    if (m_shutDown)
        return false;
    m_posted.push_back(std::move(task));
    Notify(lock);
    return true;
}

bool CMessageLoop::Send(Task task)
{
    std::unique_lock lock(m_mutex);
    // The owner runs its task at once, since waiting for its own pump would deadlock. This
    // precedes the shutdown test, so the owner's sends still run after Shutdown.
    if (m_owner == std::this_thread::get_id()) {
        lock.unlock();
        task();
        return true;
    }
    if (m_shutDown)
        return false;
    auto item = std::make_shared<SentTask>();
    item->task = std::move(task);
    m_sent.push_back(item);
    Notify(lock);
    lock.lock();
    // The item may be finished before this wait begins; the predicate then returns at once.
    // Shutdown sets done without ran, which tells the sender that its task was dropped.
    m_sentCv.wait(lock, [&] { return item->done; });
    return item->ran;
}

void CMessageLoop::SetTimer(int id, unsigned periodMs)
{
    std::unique_lock lock(m_mutex);
    if (m_shutDown)
        return;
    // An id already in use keeps its one entry and restarts with the new period.
    Timer& t = m_timers[id];
    t.period = std::chrono::milliseconds(periodMs);
    const TimePoint now = m_clock ? m_clock() : Clock::now();
    t.due = now + t.period;
    Notify(lock);
}

bool CMessageLoop::KillTimer(int id)
{
    std::unique_lock lock(m_mutex);
    const bool had = m_timers.erase(id) != 0;
    if (had)
        Notify(lock);
    return had;
}

bool CMessageLoop::HasTimer(int id) const
{
    std::lock_guard lock(m_mutex);
    return m_timers.count(id) != 0;
}

void CMessageLoop::SetTimerHandler(std::function<void(int)> handler)
{
    std::lock_guard lock(m_mutex);
    m_timerHandler = std::move(handler);
}

bool CMessageLoop::PostTimer(int id)
{
    // The handler is looked up when the task runs, so one installed after posting is used. The id
    // need not belong to a running timer.
    return Post([this, id] {
        std::function<void(int)> handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_timerHandler;
        }
        if (handler)
            handler(id);
    });
}

size_t CMessageLoop::RunSentTasks()
{
    size_t handled = 0;
    for (;;) {
        std::shared_ptr<SentTask> item;
        {
            std::lock_guard lock(m_mutex);
            if (m_sent.empty())
                break;
            item = std::move(m_sent.front());
            m_sent.pop_front();
        }
        item->task();
        {
            // Set under the lock so that the sender cannot miss the change between testing done
            // and falling asleep.
            std::lock_guard lock(m_mutex);
            item->ran = true;
            item->done = true;
        }
        m_sentCv.notify_all();
        ++handled;
    }
    return handled;
}

size_t CMessageLoop::RunDueTimers()
{
    std::vector<int> due;
    std::function<void(int)> handler;
    {
        std::lock_guard lock(m_mutex);
        const TimePoint now = m_clock ? m_clock() : Clock::now();
        for (auto& [id, t] : m_timers) {
            if (t.due <= now) {
                due.push_back(id);
                // Counted from now, so missed periods are not made up: with a period of 100 ms,
                // due at 0 and pumped at 350, the timer gets one call and is next due at 450.
                t.due = now + t.period;
            }
        }
        handler = m_timerHandler;
    }
    size_t handled = 0;
    // Works on collected ids because a handler may set or kill timers, which would disturb a walk
    // over m_timers.
    for (int id : due) {
        if (!HasTimer(id))  // killed by an earlier timer call of this round
            continue;
        RunSentTasks();     // a sender must not wait behind a chain of timer calls
        if (handler)
            handler(id);
        ++handled;
    }
    return handled;
}

size_t CMessageLoop::PumpPending()
{
    if (!IsOwnerThread())  // work queued for the user-interface thread never runs elsewhere
        return 0;
    size_t handled = RunSentTasks();
    size_t postedNow;
    {
        std::lock_guard lock(m_mutex);
        // The count is fixed here, so a task that posts itself again waits for the next round and
        // cannot starve the timers.
        postedNow = m_posted.size();
    }
    for (size_t i = 0; i < postedNow; ++i) {
        Task task;
        {
            std::lock_guard lock(m_mutex);
            // A task that pumps the loop itself may already have taken the rest of this round's
            // tasks.
            if (m_posted.empty())
                break;
            task = std::move(m_posted.front());
            m_posted.pop_front();
        }
        task();
        ++handled;
        handled += RunSentTasks();
    }
    handled += RunDueTimers();
    return handled;
}

void CMessageLoop::WaitForWork(TimePoint realDeadline, bool recheckCondition)
{
    std::unique_lock lock(m_mutex);
    // Timers on a test's clock fall due without a wake: looked at again after the short interval.
    const bool poll = recheckCondition || m_clock;
    // With the real clock, a deadline 200 ms away and a timer due in 3 ms, polling cuts the wait
    // to 5 ms and the timer then to 3 ms.
    TimePoint until = poll ? std::min(realDeadline, Clock::now() + kConditionPollInterval) : realDeadline;
    if (!m_clock) {
        for (const auto& [id, t] : m_timers)
            until = std::min(until, t.due);
    }
    // On the owner thread the hook replaces the sleep. It is called unlocked, and skipped when
    // work is already queued so that the pump gets to it at once.
    if (m_waitHook && m_owner == std::this_thread::get_id()) {
        auto hook = m_waitHook;
        const bool workWaiting = !m_posted.empty() || !m_sent.empty() || m_shutDown;
        lock.unlock();
        if (!workWaiting)
            hook(until);
        return;
    }
    // Read under the lock that the wait releases, so a later Notify changes the count and ends the
    // sleep.
    const unsigned seen = m_wakeCount;
    const auto ready = [&] { return m_wakeCount != seen || !m_posted.empty() || !m_sent.empty() || m_shutDown; };
    if (until == TimePoint::max())
        m_workCv.wait(lock, ready);
    else
        m_workCv.wait_until(lock, until, ready);
}

bool CMessageLoop::PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds maxWait)
{
    const TimePoint deadline = Clock::now() + maxWait;
    for (;;) {
        PumpPending();
        if (pred())
            return true;
        // The deadline follows the real clock even when SetClock has installed another. The
        // predicate gets a last test, as another thread may have met it meanwhile.
        if (Clock::now() >= deadline || IsShutDown())
            return pred();
        WaitForWork(deadline, true);
    }
}

int CMessageLoop::Run()
{
    for (;;) {
        PumpPending();
        {
            std::lock_guard lock(m_mutex);
            if (m_quit) {
                // Clearing the request lets Run be called again; the code stays readable through
                // QuitCode.
                m_quit = false;
                return m_quitCode;
            }
            if (m_shutDown)
                return m_quitCode;
        }
        // Idle: asleep until a timer falls due, a task is posted or sent, or the loop is woken.
        WaitForWork(TimePoint::max(), false);
    }
}

void CMessageLoop::Quit(int code)
{
    std::unique_lock lock(m_mutex);
    m_quit = true;
    m_quitCode = code;
    Notify(lock);
}

bool CMessageLoop::QuitRequested() const
{
    std::lock_guard lock(m_mutex);
    return m_quit;
}

void CMessageLoop::Shutdown()
{
    std::deque<std::shared_ptr<SentTask>> sent;
    std::deque<Task> posted;
    {
        std::unique_lock lock(m_mutex);
        if (m_shutDown)
            return;
        m_shutDown = true;
        // Swapping the queues out under the lock leaves nothing for a later pump to run.
        sent.swap(m_sent);
        posted.swap(m_posted);
        m_timers.clear();
        for (auto& item : sent)
            item->done = true;
        ++m_wakeCount;
    }
    m_sentCv.notify_all();
    m_workCv.notify_all();
    // The dropped tasks are destroyed here, outside the lock (their captures may own objects).
}

bool CMessageLoop::IsShutDown() const
{
    std::lock_guard lock(m_mutex);
    return m_shutDown;
}

void CMessageLoop::Wake()
{
    std::unique_lock lock(m_mutex);
    Notify(lock);
}

void CMessageLoop::SetWaitHook(std::function<void(TimePoint)> hook)
{
    std::lock_guard lock(m_mutex);
    m_waitHook = std::move(hook);
}

int CMessageLoop::QuitCode() const
{
    std::lock_guard lock(m_mutex);
    return m_quitCode;
}

void CMessageLoop::SetClock(std::function<TimePoint()> clock)
{
    std::lock_guard lock(m_mutex);
    const TimePoint oldNow = m_clock ? m_clock() : Clock::now();
    m_clock = std::move(clock);
    const TimePoint newNow = m_clock ? m_clock() : Clock::now();
    // A timer due at 1000 when the old clock reads 900 has 100 left; if the new clock reads 5000,
    // it becomes due at 5100.
    for (auto& [id, t] : m_timers)  // keep each timer's remaining time across the switch
        t.due = newNow + (t.due - oldNow);
}

CMessageLoop::TimePoint CMessageLoop::Now() const
{
    std::lock_guard lock(m_mutex);
    return m_clock ? m_clock() : Clock::now();
}

// Empty when no timer is set. The time is on the clock that Now reads, so compare it with that.
std::optional<CMessageLoop::TimePoint> CMessageLoop::NextTimerDue() const
{
    std::lock_guard lock(m_mutex);
    std::optional<TimePoint> next;
    for (const auto& [id, t] : m_timers)
        if (!next || t.due < *next)
            next = t.due;
    return next;
}

void CMessageLoop::SetWakeHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_wakeHook = std::move(hook);
}
