/*
 * Measures elapsed time and pauses threads through one replaceable time source. The counter and
 * both sleeps consult the same atomic clock pointer, falling back to the steady clock and a real
 * sleep when it is null.
 */
#include "support/mtimer.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<MTimerClock*> g_clock{nullptr};

} // namespace

void MTimerSetClock(MTimerClock* clock)
{
    g_clock.store(clock);
}

MTimerClock* MTimerGetClock()
{
    return g_clock.load();
}

int64_t MTimerCounter()
{
    // Loaded once, so the pointer tested is the one called even if another thread replaces the
    // clock.
    if (MTimerClock* clock = g_clock.load())
        return clock->Now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SleepNs(int64_t nanoseconds)
{
    if (nanoseconds <= 0)
        return;
    if (MTimerClock* clock = g_clock.load()) {
        clock->SleepFor(nanoseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds));
}

void SleepMs(uint32_t milliseconds)
{
    // Widened before multiplying: 5000 ms is 5,000,000,000 ns, more than 32 bits hold.
    SleepNs(static_cast<int64_t>(milliseconds) * 1'000'000);
}

int64_t MTimerFrequency()
{
    return 1'000'000'000;
}

void MTimer::Start()
{
    m_frequency = MTimerFrequency();
    m_start = MTimerCounter();
}

double MTimer::GetElapsed() const
{
    return Diff(m_start, MTimerCounter(), m_frequency);
}

double MTimer::Diff(int64_t start, int64_t end, int64_t frequency)
{
    // The high half keeps the sign: -1 splits into -1 * 2^32 + 4294967295, which is -1 again.
    auto asDouble = [](int64_t v) {
        const auto u = static_cast<uint64_t>(v);
        const double high = static_cast<double>(static_cast<int32_t>(u >> 32));
        const double low = static_cast<double>(static_cast<uint32_t>(u));
        return high * 4294967296.0 + low;
    };
    if (frequency == 0)
        return 0.0;
    return (asDouble(end) - asDouble(start)) / asDouble(frequency);
}
