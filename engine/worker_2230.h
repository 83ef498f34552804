// The VQ2230 worker (chip type VQ2230; program and erase both start it).
//
// _Thread_programm_2230, with the image's information block (settings/vq2230_image.h): flash
// size S, the block at S - O, the region lengths L1 and L2 of its record 0xBA10.
//   1. progFlag without the main image (0x1), the device ID (0x2) and the name (0x4): done (1).
//   2. No information block or record 0xBA10 in the image: -13.
//   3. ConnectDevice2210 with m_nTmrGetBus; it ends the run itself when it fails.
//   4. Flash id (-16), its row of the flash table (-14), flash smaller than S (-11). Every range
//      the run erases or writes is then checked in 64 bits before anything changes: the erase
//      [startAddr, S - 0x1000) must be a range of the flash (-3), region 1 at startAddr and
//      region 2 at its image offset must lie inside it (-4); the device ID's source is planned
//      (engine/device_plan.h).
//   5. Unprotect (-2); the flash is protected again on every way out.
//   6. The device's own address and name from its information sector; a blank device, a missing
//      record or an empty name: -2 before anything is erased.
//   7. The block for the device is made on a copy of the image's block: without 0x2 it gets the
//      device's own address, without 0x4 the device's own name; with 0x2 the plan's ID (the one
//      the form and the image show; on the command line the ID of -a) (-4 when a record cannot
//      be set).
//   8. With 0x1: erase (-3), region 1 (from startAddr 0: its body from 0x1000, sector 0 last),
//      region 2 (-4), each compared with the device's CRC (-7).
//   9. Form mode with "Auto Increase ID": the ID is claimed under the INI lock (the shown one,
//      unless the settings are past it; -4 when the settings file cannot be written) and the
//      block made again with it.
//  10. The block patched into the device's sector at S - O, read back and compared (-4).
//  11. Protect (-8).
//  12. A claimed ID is booked: the record's ID advances by idStep and the image's address record
//      takes it; the image file (when the run's image is the file the buffer holds) is
//      rewritten atomically with the first S - 0x1000 bytes. A file that cannot be rewritten is
//      reported; the next ID is kept in the settings file by the claim either way.
// A failed run gives the claimed ID back while the information sector has not been erased or
// written (the image buffer and file stay as they were); from then on the ID is booked as in
// step 12 (the claim step's rule, engine/device_plan.h). The run ends with FinishOperationLite.
#pragma once

#include "engine/chip_profiles.h"

class CViewCore;

void _Thread_programm_2230(CViewCore* view);

// The workers of chip type VQ2230 (its chip-profile row).
extern const ChipWorkers kWorkers2230;
