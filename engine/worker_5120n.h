// The VQ5120N family workers (VQ5120N/M, VQ5160, VQ5170, VQ5190, Q7): program, erase and read
// back, thread procedures started by the operation dispatch with the view as their only argument.
// Every ending goes through the view's FinishOperation, apart from a failed capture (GrabBus),
// which has ended the operation itself.
//
// Program: capture; flash id and its row of the flash table; the image's range checked in 64 bits
// against the flash and the device-ID and name items planned (engine/device_plan.h) before
// anything is erased; the TH25Q16HB check and adjustment (th25q16hb.h); unprotect; whole-chip
// erase (after a question, then a wait by JEDEC id) or range erase; up to five writes; the
// device's CRC; the ID (rolled: claimed now) and the name, by the row's rules (at most 6 ID bytes,
// at most the 32-byte name field), patched into their sectors; protect; the claims booked (the
// ID rolls in the form with "Auto Increase ID"). After the unprotect every way out protects the
// flash again while the target answers, and gives back the claims whose item no command has
// written (the others stay booked); the result stays the first failure's.
//
// Erase: capture, flash id, the erase-length warning and clip of 2 and 4 MB parts, the range
// check, unprotect, erase, protect again.
//
// Read back: capture, flash id, range check against the flash and the read-back buffer, 4 KB
// reads with five tries each, the dump file (form mode: beside the image, named by chip type,
// image, date and time; command line: the -r path as given). A dump that cannot be written fails.
//
// eFuse values (progFlag 0x20) and security boot (0x40, the family only): the key file is checked
// before the target is touched; the family burns them after the image's CRC, the VQ2280 first,
// right after the capture and the reads that check its ranges, before the flash is changed.
//
// Results: -2 unprotect, -3 erase (declined or failed), -4 write, item or an image the buffer does
// not hold, -7 CRC, -8 protect, -11 a range outside the flash, -12 eFuse, -14 flash not in the
// table or the erase warning declined, -16 flash id, -21/-22 TH25Q16HB adjustment/check, -23
// security boot, -1 read back.
#pragma once

#include "engine/chip_profiles.h"

#include <cstdint>

class CViewCore;

// The pause after a whole-chip erase command, by JEDEC id, in milliseconds.
uint32_t EraseAllWaitMs(uint32_t jedecId);
// The pause after each failed write try of a whole-chip erase run.
constexpr uint32_t kWriteRetryPauseMs = 15000;
constexpr int kWriteTries = 5;

void _Thread_programm_5120n(CViewCore* view);
// The VQ2280 program worker follows the family's program worker with its own rules: no TH25Q16HB
// check, a whole-chip erase without question or wait, one write, a CRC time-out of 10 s, "Auto
// Increase ID" in any mode and the section loaded again after every good run.
void _Thread_programm_2280(CViewCore* view);

// The worker sets of the chip profiles (engine/chip_profiles.h): the VQ5120N family (program,
// erase, read back) and the VQ2280 (program; its erase dispatch starts the program worker too).
extern const ChipWorkers kWorkers5120N;
extern const ChipWorkers kWorkers2280;
void _Erase_programm_5120n(CViewCore* view);
void _Thread_Read_5120N(CViewCore* view);
