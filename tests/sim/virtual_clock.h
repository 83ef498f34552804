// CVirtualClock: a clock for tests. While one exists it is the clock of MTimer, SleepMs and
// SleepNs (support/mtimer.h): time stands still until someone sleeps, and a sleep advances the
// time at once. Waits on the in-process port (sim_device.h) advance it to the next reply. So
// time-outs and pauses are exact and cost no real time. One at a time; thread-safe.
#pragma once

#include "support/mtimer.h"

#include <atomic>
#include <cstdint>

class CVirtualClock : public MTimerClock {
public:
    // Installs itself as the clock; the time starts at startNs.
    explicit CVirtualClock(int64_t startNs = 1'000'000'000);
    // Puts the steady clock back.
    ~CVirtualClock() override;
    CVirtualClock(const CVirtualClock&) = delete;
    CVirtualClock& operator=(const CVirtualClock&) = delete;

    int64_t Now() override { return m_now.load(); }
    void SleepFor(int64_t nanoseconds) override { Advance(nanoseconds); }
    void Advance(int64_t nanoseconds);

private:
    std::atomic<int64_t> m_now;
};
