/*
 * Runs a CMessageLoop inside Qt's event loop. Wake-ups from other threads become one queued Pump
 * on the driver's thread, which handles the pending work and then either exits the application or
 * arms a timer for the loop's next due time. While the loop itself waits, its wait hook processes
 * Qt events. The destructor detaches the bridge and both hooks, so the loop must outlive the
 * driver.
 */
#include "gui/qt_loop_driver.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

// Processes Qt's events until one arrives or the time comes (a Qt timer wakes the wait).
void WaitForQtEvents(CMessageLoop::TimePoint until)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(until - CMessageLoop::Clock::now()).count();
    QTimer wake;
    wake.setSingleShot(true);
    // A time already past gives 0; a distant one is cut to a second.
    wake.start(int(std::clamp<long long>(ms, 0, 1000)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace

// Carries the wake-ups of other threads to the driver; forgotten when the driver goes.
struct CQtLoopDriver::Bridge {
    std::mutex mutex;
    CQtLoopDriver* target = nullptr;
    bool queued = false;

    void Wake()
    {
        std::lock_guard lock(mutex);
        if (!target || queued)
            return;
        queued = true;
        CQtLoopDriver* driver = target;
        QMetaObject::invokeMethod(driver, [this, driver] {
            {
                std::lock_guard inner(mutex);
                // Cleared before Pump, so a wake-up during the pumping queues another.
                queued = false;
            }
            driver->Pump();
        }, Qt::QueuedConnection);
    }
};

CQtLoopDriver::CQtLoopDriver(CMessageLoop& loop, bool quitApplication)
    : m_loop(loop), m_bridge(std::make_shared<Bridge>()), m_quitApplication(quitApplication)
{
    m_bridge->target = this;
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { Pump(); });
    std::weak_ptr<Bridge> weak = m_bridge;
    m_loop.SetWakeHook([weak] {
        if (auto bridge = weak.lock())
            bridge->Wake();
    });
    m_loop.SetWaitHook(WaitForQtEvents);
    m_bridge->Wake();  // work queued before the driver came
}

CQtLoopDriver::~CQtLoopDriver()
{
    {
        std::lock_guard lock(m_bridge->mutex);
        m_bridge->target = nullptr;
    }
    m_loop.SetWakeHook(nullptr);
    m_loop.SetWaitHook(nullptr);
}

void CQtLoopDriver::Pump()
{
    m_loop.PumpPending();
    if (m_quitApplication && m_loop.QuitRequested()) {
        QCoreApplication::exit(m_loop.QuitCode());
        return;
    }
    if (const auto next = m_loop.NextTimerDue()) {
        using namespace std::chrono;
        const auto ms = duration_cast<milliseconds>(*next - m_loop.Now()).count();
        // The cast drops fractions, so one is added: 4.6 ms left waits 5, not 4. After the
        // one-minute cap Pump simply arms the timer again.
        m_timer.start(int(std::clamp<long long>(ms + 1, 0, 60 * 1000)));
    } else {
        m_timer.stop();
    }
}
