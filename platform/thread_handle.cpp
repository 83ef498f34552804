#include "platform/thread_handle.h"

#include <future>
#include <system_error>
#include <unistd.h>

uint32_t CThreadHandle::Start(std::function<void()> fn)
{
    Join();
    auto state = std::make_shared<State>();
    std::promise<uint32_t> tid;
    std::future<uint32_t> tidReady = tid.get_future();
    try {
        m_thread = std::thread([fn = std::move(fn), state, tid = std::move(tid)]() mutable {
            tid.set_value(uint32_t(::gettid()));
            fn();
            state->ended.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        return 0;
    }
    m_state = state;
    return tidReady.get();
}

void CThreadHandle::Join()
{
    if (m_thread.joinable())
        m_thread.join();
    m_state.reset();
}

bool CThreadHandle::ReleaseIfEnded()
{
    if (!m_thread.joinable())
        return true;
    if (!HasEnded())
        return false;
    Join();
    return true;
}
