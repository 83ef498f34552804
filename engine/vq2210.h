// The VQ2210 family: the connect that captures its boot loader (CViewCore::ConnectDevice2210,
// declared with the view), the download worker of chip type VQ2210 with its one try
// (Download2210), the look at what the device already holds, and the reboot button's step.
//
// ConnectDevice2210(timeoutSeconds), on the operation's thread, with the device port open at
// 115200:
//   1. m_nResult := 1, m_nStage := STAGE_INIT, a stopwatch starts.
//   2. Link checks (5 ms window) until one is answered; a reset frame after every 101 misses.
//      The stop request or timeoutSeconds on the stopwatch end the operation with -9.
//   3. The chip id (register 0x00F400E0); not read: -9.
//   4. A VQ2220 part (kChipIdVq2220): returns 2 at once, at 115200, nothing else done.
//   5. Handshakes (5 ms) until one is answered; stop or timeoutSeconds since step 1: -9.
//   6. A VQ2240 part: register 0x00F400C4 gets bit 18 cleared and bit 19 set and is read back;
//      any failure or a read-back that differs: -19.
//   7. m_nStage := STAGE_SET_BAUD; the working rate (GetBaudRate) when it is not 115200; -10.
//   8. The watchdog off (WatchdogOff2210); -10. Returns 1.
// On every failure the operation has been ended through FinishOperation with the code, and the
// caller only returns. Callers pass m_nTmrGetBus.
#pragma once

#include <cstdint>

class CViewCore;

// ConnectDevice2210's results besides the failure codes.
constexpr int kConnected2210 = 1;
constexpr int kConnectedVq2220 = 2;
// The link-check and handshake reply windows.
constexpr float kLinkCheckWindow2210 = 0.005f;
// A reset frame follows every (kMissesPerResetFrame2210 + 1) missed link checks.
constexpr int kMissesPerResetFrame2210 = 100;
