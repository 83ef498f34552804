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

#include "engine/chip_profiles.h"

#include <cstdint>

class CDeviceClaims;
class CViewCore;

// ConnectDevice2210's results besides the failure codes.
constexpr int kConnected2210 = 1;
constexpr int kConnectedVq2220 = 2;
// The link-check and handshake reply windows.
constexpr float kLinkCheckWindow2210 = 0.005f;
// A reset frame follows every (kMissesPerResetFrame2210 + 1) missed link checks.
constexpr int kMissesPerResetFrame2210 = 100;

// ---- Download worker of chip type VQ2210 (engine/worker_2210.cpp) ----
//
// _Thread_programm_2210 (program and erase alike): ConnectDevice2210 with m_nTmrGetBus; a
// VQ2220 part gets its configuration records (ApplyBtConfig2210) instead of a download; else up
// to two tries of Download2210, the second only after a failure other than a refusal before the
// device was changed (-255, image larger than the flash, also shows its message). The per-device
// items are planned and claimed through engine/device_plan.h: the licence record, and in form
// mode with "Auto Increase ID" ticked the device ID, are claimed right before the items are
// written (before the image where a compact-layout image carries the information sector and the
// run writes or rolls the ID: the image then holds the run's ID there, sent with that sector's
// write); a failed try gives back those whose item no command has written before the retry
// (the others stay held, and the retry writes them again), a failed run on its way out. A device
// that is done is booked: its claims are kept (a rolled ID's next one goes into the image and its
// file), the use counter of the run's image (the number under the image's path) goes up by 1
// under the lock and the record is saved (on the command line without its ID: -a is written to
// the device only). The run ends with FinishOperationLite.
//
// Download2210, one try: flash id and its row (-1; -14 not in the table); the whole plan is
// checked in 64 bits against the flash and the image buffer before anything changes (-255 the
// image's span is larger than the flash; -2 an image that names no flash size; -3 an erase range
// that leaves the flash; -5 a write range that leaves the flash or the buffer, or an item the
// item plan refuses); unprotect (-2); device header (-2 sector 0 not read); watchdog at its
// longest period (-10); with the main image: erase from startAddr to the flash's last sector,
// which is kept (only when sector 0 holds anything, or an earlier try of the run erased; on a
// 2 MiB flash whose last sector is blank the sector at 0xFF000 is first copied there and read
// back, -3; a copy an earlier try began and did not read back whole is made again over an
// erased last sector), write the image body and then sector 0 (-5), watchdog off (-4), device CRC against
// the image (-8; compact layout -1..-5); the per-device items, each patched into its sector and
// read back (-5); protect (-9). Every way out after the unprotect switches the watchdog off and
// protects the flash again (the first failure's code stays). Each failure notes its reason for
// the run's end; a refusal before the device changed also tells it (a box in the form).
constexpr uint32_t kDownloadTries2210 = 2;
// The try's code of a final protect that failed (its own table's, not OP_PROTECT_FAILED).
constexpr int kProtectFailed2210 = -9;
constexpr const char* kImageTooLargeText2210 = "bin文件太大，与FLASH不匹配!!";

void _Thread_programm_2210(CViewCore* view);
// The command line's image rule of chip type VQ2210 (its chip-profile row): fileLen raised to
// a multiple of 4096 and fileCRC as the VQ2210 loader takes it (the image up to its information
// area, then the device name). False for an image that names no flash size or whose layout does
// not lie inside the image buffer.
bool CliImageRule2210(CViewCore& view, uint32_t loaded);
// The workers of chip type VQ2210 (its chip-profile row): program and erase both start the
// download worker.
extern const ChipWorkers kWorkers2210;
// One try; what it claims stays in claims (booked by the caller once the run has succeeded).
// *refused (when given) is set when the try was refused before the device was changed (a range or
// item plan that cannot be carried out), so that it is not tried again.
int Download2210(CViewCore* view, CDeviceClaims& claims, bool* refused = nullptr);
// What sector 0 of the device holds: 1 erased, -1 not readable, -2 no "VQ2210" tag at 0x110 or
// size code 3, else minus the flash size the programmed image names.
int CheckDeviceHeader2210(CViewCore& view);
// The CRC continued over a device name: its text up to the NUL, all 32 bytes when it has none
// (the name part of the VQ2210 image CRC).
uint32_t NameCrc2210(uint32_t crc, const char* name);
// 1 when each of the first byteCount / 4 words is 0xFFFFFFFF, else -1.
int IsErased(const uint8_t* buffer, uint32_t byteCount);
// The "Reboot2210" button: at 2,000,000, 1,000,000 and 115200 baud in turn, the port opened,
// three times three watchdog restarts with 10 ms after each, the port closed.
void OnBtnRebootDevice2210(CViewCore& view);
