/*
 * Single steps on a device port that keep no state between calls. The two resets and the wait
 * report no failure, while the flash write and the watchdog write pass on a result code. The flash
 * write drives its transaction to the end before it checks the reply, and the watchdog write works
 * through a temporary boot interface attached to the caller's port.
 */
#include "link/port_wrappers.h"

#include "link/boot_constants.h"
#include "link/boot_frames.h"
#include "link/boot_intf.h"

namespace {

constexpr uint32_t kResetFramePauseBeforeMs = 3;
constexpr uint32_t kResetFramePauseAfterMs = 5;
constexpr uint32_t kResetFrameBufferSize = 32;
constexpr uint32_t kWatchdogKeyShift = 16;

uint32_t WatchdogWord(uint8_t key, uint16_t period)
{
    // The key lands in bits 16 to 23 above the period: key 0x12 with period 0x3456 gives 0x123456.
    return (static_cast<uint32_t>(key) << kWatchdogKeyShift) | period;
}

} // namespace

int ResetByRts(CCommPort& port)
{
    port.ClrDTR();
    port.SetRTS();
    SleepMs(kResetPulseMs);
    port.ClrRTS();
    return 0;
}

double WaitMicroseconds(int64_t microseconds)
{
    const double frequency = static_cast<double>(MTimerFrequency());
    const int64_t start = MTimerCounter();
    double elapsed;
    do {
        // The division is done in floating point, so fractions of a microsecond count: 5 ticks at
        // 10,000,000 per second are 0.5.
        elapsed = static_cast<double>(MTimerCounter() - start) / frequency * 1e6;
    } while (elapsed < static_cast<double>(microseconds));
    return elapsed;
}

int FlashWriteRaw(CMyUartPort& port, uint32_t address, const uint8_t* data, uint32_t count)
{
    // The upper bound also keeps the frame inside its buffer, which is sized for kFlashWriteMax
    // data bytes.
    if (count == 0 || count > kFlashWriteMax)
        return -2;
    uint8_t frame[kLongFrameOverhead + 4 + kFlashWriteMax];
    uint8_t reply[32];
    const uint32_t length = BuildFlashWrite(frame, address, data, count);
    port.StartTransaction(frame, length, RspLenFlashWrite(), CBootIntf::kTimeoutFlashWrite, reply);
    int r;
    // The loop has no limit of its own; it relies on the time-out given to StartTransaction to
    // make Poll return nonzero.
    while ((r = port.Poll()) == 0) {
    }
    if (r < 0)
        return -1;
    return CheckRspFlashWrite(reply, address, nullptr, nullptr) ? 1 : -2;
}

int WriteResetFrame(CCommPort& port)
{
    uint8_t frame[kResetFrameBufferSize] = {};
    const uint32_t length = BuildResetCmd(frame);
    SleepMs(kResetFramePauseBeforeMs);
    port.Write(frame, length);
    SleepMs(kResetFramePauseAfterMs);
    return 0;
}

int WriteWatchdogPeriod(CMyUartPort& port, uint16_t period)
{
    CBootIntf boot;
    boot.Attach(&port);
    const int first = boot.WriteReg(kWatchdogRegister, WatchdogWord(kWatchdogKey1, period));
    if (first != 1)
        return first;
    return boot.WriteReg(kWatchdogRegister, WatchdogWord(kWatchdogKey2, period));
}
