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

// The monotonic counter the stopwatch reads: ticks since an arbitrary origin, and ticks per second.
int64_t MTimerCounter();
int64_t MTimerFrequency();
