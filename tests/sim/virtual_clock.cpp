/*
 * Registers itself as the MTimer clock for its lifetime; its atomic time moves only by positive
 * steps.
 */
#include "tests/sim/virtual_clock.h"

CVirtualClock::CVirtualClock(int64_t startNs) : m_now(startNs)
{
    MTimerSetClock(this);
}

CVirtualClock::~CVirtualClock()
{
    // Leaves another clock in place if one was set since.
    if (MTimerGetClock() == this)
        MTimerSetClock(nullptr);
}

void CVirtualClock::Advance(int64_t nanoseconds)
{
    if (nanoseconds > 0)
        m_now.fetch_add(nanoseconds);
}
