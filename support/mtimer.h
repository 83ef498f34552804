// MTimer: the stopwatch behind reply time-outs, acquisition time-outs and elapsed-time display.
#pragma once

#include <cstdint>

class MTimer {
public:
    MTimer() = default;
    virtual ~MTimer() = default;

    // Reads the counter frequency and the current count.
    void Start();
    // Seconds since Start. The stopwatch must have been started.
    double GetElapsed() const;
    // (end - start) / frequency, each count turned into a double as high half * 2^32 + low half.
    static double Diff(int64_t start, int64_t end, int64_t frequency);

private:
    int64_t m_frequency = 0;
    int64_t m_start = 0;
};

// The monotonic counter the stopwatch reads: ticks since an arbitrary origin, and ticks per second
// (one tick is one nanosecond).
int64_t MTimerCounter();
int64_t MTimerFrequency();

// Pauses of the calling thread. Every pause of the device link goes through these, so that a
// virtual clock (below) can pass them without waiting.
void SleepMs(uint32_t milliseconds);
void SleepNs(int64_t nanoseconds);

// The time source behind MTimerCounter, SleepMs and SleepNs. The program uses the steady clock;
// tests install a virtual clock whose sleeps advance its time at once, so time-outs and pauses
// are exact and cost no real time.
class MTimerClock {
public:
    virtual ~MTimerClock() = default;
    virtual int64_t Now() = 0;                     // nanoseconds since an arbitrary origin
    virtual void SleepFor(int64_t nanoseconds) = 0;
};

// Installs a clock (null: back to the steady clock). Thread-safe; the clock must stay alive
// until it is replaced. Test use only.
void MTimerSetClock(MTimerClock* clock);
MTimerClock* MTimerGetClock();
