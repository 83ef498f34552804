/*
 * Runs functions on new threads and keeps each thread until it can be joined. A shared flag, set
 * as a function's last step, tells a finished thread from a running one, so Start joins finished
 * threads only.
 */
#include "platform/thread_handle.h"

#include <future>
#include <system_error>
#include <unistd.h>

uint32_t CThreadHandle::Start(std::function<void()> fn)
{
    ReleaseIfEnded();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::promise<uint32_t> tid;
    std::future<uint32_t> tidReady = tid.get_future();
    std::thread thread;
    try {
        thread = std::thread([fn = std::move(fn), ended, tid = std::move(tid)]() mutable {
            tid.set_value(uint32_t(::gettid()));
            fn();
            ended->store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        return 0;
    }
    // A joinable std::thread must not be assigned over, which would terminate the program, so a
    // running one is moved aside first.
    if (m_current.thread.joinable())
        m_previous.push_back(std::move(m_current));
    m_current.thread = std::move(thread);
    m_current.ended = ended;
    // Waits only until the new thread has published its id, not for fn to finish.
    return tidReady.get();
}

void CThreadHandle::Join()
{
    for (auto& held : m_previous)
        if (held.thread.joinable())
            held.thread.join();
    m_previous.clear();
    if (m_current.thread.joinable())
        m_current.thread.join();
    m_current.ended.reset();
}

bool CThreadHandle::ReleaseIfEnded()
{
    for (auto it = m_previous.begin(); it != m_previous.end();) {
        if (it->Ended()) {
            it->thread.join();
            it = m_previous.erase(it);
        } else {
            ++it;
        }
    }
    if (m_current.thread.joinable() && m_current.Ended()) {
        m_current.thread.join();
        m_current.ended.reset();
    }
    return m_previous.empty() && !m_current.thread.joinable();
}
