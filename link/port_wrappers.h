// Device-port steps that the view's wrappers (engine/view_core.h) are built on: the reset over
// the modem lines, a microsecond busy wait, the raw flash write, the raw reset frame and the
// watchdog writes. Each takes the port it works on and shows no message; the results are the
// small codes of the command layer (1 good, -1 no reply in time, -2 reply fails the check).
#pragma once

#include "link/comm_port.h"

#include <cstdint>

// How long RTS holds the target in reset.
constexpr uint32_t kResetPulseMs = 200;

// The reset of the target over the modem lines: lowers DTR, raises RTS, holds it kResetPulseMs,
// lowers RTS. Lines the driver refuses are passed over. Returns 0.
int ResetByRts(CCommPort& port);

// Waits at least the given microseconds by reading the counter in a loop, without sleeping (for
// waits far shorter than a sleep's resolution); 0 returns after one reading. Returns the
// microseconds that passed.
double WaitMicroseconds(int64_t microseconds);

// Writes count bytes (1 to kFlashWriteMax) at address with the long command 0x06 as one
// transaction on the port: 1 written, -1 no reply within CBootIntf::kTimeoutFlashWrite (2.5 s),
// -2 the reply fails the check.
// A count of 0 or above kFlashWriteMax sends nothing and gives -2.
int FlashWriteRaw(CMyUartPort& port, uint32_t address, const uint8_t* data, uint32_t count);

// Writes the reset frame once, raw (no transaction, no reply): pauses 3 ms, writes, pauses
// 5 ms. A failed write is passed over. Returns 0.
int WriteResetFrame(CCommPort& port);

// Writes a watchdog period: register kWatchdogRegister with the first key byte and the period,
// then, only when that write gave 1, with the second key byte and the same period. Returns the
// first write's result when it failed, else the second write's: a watchdog left running must not
// pass for one that was switched off or fed.
int WriteWatchdogPeriod(CMyUartPort& port, uint16_t period);
