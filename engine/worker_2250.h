// The VQ2250 and VQ2260 program workers, thread procedures started by the program and the erase
// dispatch with the view as their only argument. They program a plain image from startAddr in
// 4 KB sectors, write the device ID and name, compare the device's CRC-32 of the image range with
// fileCRC and roll the device ID; every ending goes through the view's FinishOperation.
//
// Both: link checks until the boot loader answers (m_nTmrGetBus seconds; a stop request ends the
// wait), the baud switch, the flash part's size from its JEDEC id, every range checked in 64 bits
// against it and the ID and name planned (engine/device_plan.h) before anything is erased, the
// erase, the sector writes, the ID and name (a rolled ID claimed first) patched into their sectors
// (read, erase, merge, write, read back), the CRC, the claims booked. A part the flash table does
// not hold, and an id the VQ2250 does not answer, leave the size unknown: the run goes on, its
// ranges checked against the 32-bit address space only (a refusal says the size is unknown). The
// VQ2260 takes 512 KiB when its id is not answered.
//
//   VQ2260  erases [startAddr aligned down to 4 KB, end of flash), 64 KB blocks where aligned (a
//           part of unknown size: up to the end of the image's last sector);
//           progFlag 0x2 / 0x4 select the ID (6 bytes) and the name (with its NUL), 0x1 the CRC;
//           the ID rolls in form mode only.
//   VQ2250  erases 4 KB sectors from startAddr aligned down to its next 64 KB boundary, on to
//           0x30000 when that boundary lies below it, and always over the whole image range; one
//           item of infoSz bytes (at most 64) from a block of the 6 ID bytes and the 32 name bytes;
//           image, item and CRC always; the ID rolls in any mode (not an ID given by -a).
//
// Results: -9 no boot loader (or stopped), -10 baud switch, -3 start at or beyond the flash's end
// or an erase failed, -11 the image leaves the flash, -4 a sector or item
// write failed or an item leaves the flash or the image buffer, -7 CRC.
#pragma once

#include "engine/chip_profiles.h"

#include <cstdint>

class CViewCore;

// The flash end a VQ2250/VQ2260 run assumes when the JEDEC id cannot be read.
constexpr uint32_t kDefaultFlashEnd2260 = 0x80000;
// The VQ2250 erase reaches at least this far from a start below it.
constexpr uint32_t kEraseFloor2250 = 0x30000;

void _Thread_programm_2260(CViewCore* view);
void _Thread_programm_2250(CViewCore* view);

// The worker sets of the chip profiles (engine/chip_profiles.h): the program and the erase
// dispatch both start the program worker.
extern const ChipWorkers kWorkers2250;
extern const ChipWorkers kWorkers2260;
