// The two values a worker publishes while it runs: the stage it is in (OpStage, in m_nStage) and
// the result the operation ends with (OpResult, in m_nResult and, on the command line, the exit
// code), and the process exit status a result gives.
#pragma once

#include <cstdint>

// The step a worker is in. A worker sets it as it enters each step and STAGE_FINISHED just
// before a successful finish; after a failure it stays at the failing step, so the display names
// that step. 0..18 index the status texts.
enum OpStage : uint32_t {
    STAGE_INIT = 0,              // start and bus capture
    STAGE_CAPTURE_BUS = 1,       // set by some workers just before the capture
    STAGE_SET_BAUD = 2,
    STAGE_UNPROTECT = 3,
    STAGE_ERASE = 4,             // the progress address is shown
    STAGE_WRITE = 5,             // address shown
    STAGE_WRITE_SECTOR0 = 6,
    STAGE_DEVICE_ITEMS = 7,      // per-device items and configuration records
    STAGE_CRC_CHECK = 8,
    STAGE_PROTECT = 9,
    STAGE_READ_BACK = 10,        // address shown
    STAGE_EFUSE = 11,
    STAGE_BAD_FLASH = 12,
    STAGE_SECURE_BOOT = 13,      // 13 to 17: security-boot steps
    STAGE_PUBLIC_KEY = 14,
    STAGE_SECURE_BOOT_ENABLE = 15,
    STAGE_DISABLE_VAULT = 16,
    STAGE_DEVICE_ID = 17,
    STAGE_FLASH_SIZE = 18,       // flash descriptor and size check
    STAGE_FINISHED = 19,
};
constexpr uint32_t kStageTextCount = 19;

// Whether a worker in this stage may send what changes the device (its flash, status register or
// eFuse): the unprotect, erase, writes, items, protect, eFuse, flash check and secure-boot stages.
// The capture, the baud switch, the flash size check, the CRC check and the read-back only read.
bool StageMayChangeDevice(uint32_t stage);

// The result an operation ends with: 1 success (also the value while it runs), else the code of
// the failing step.
enum OpResult : int32_t {
    OP_SUCCESS = 1,
    OP_READ_FAILED = -1,           // a flash, device-ID sector or read-back read; no file chosen
    OP_UNPROTECT_FAILED = -2,      // also: the offline box's flash is not in the flash table
    OP_ERASE_FAILED = -3,          // erase failed or declined; VQ5120 flash id or CS unprotect
    OP_WRITE_FAILED = -4,          // write failed or declined
    OP_ITEM_FAILED = -5,           // licence record, calibration, device ID, name
    OP_CRC_FAILED = -7,            // the CRC command failed or the CRC differs
    OP_PROTECT_FAILED = -8,
    OP_NO_BOOT_LOADER = -9,        // no answer within the time-out, or stopped while waiting
    OP_BAUD_FAILED = -10,          // also a preparatory command of the VQ2210 connect or box update
    OP_FLASH_TOO_SMALL = -11,
    OP_EFUSE_FAILED = -12,         // eFuse write failed or key file missing
    OP_NO_INFO_RECORD = -13,       // the VQ2230 image lacks record 0xBA10
    OP_FLASH_UNKNOWN = -14,        // flash id not in the table, or the erase-length warning declined
    OP_FLASH_ID_FAILED = -16,
    OP_REG_FIXUP_FAILED = -19,     // VQ2210 register fix-up
    OP_TH25_ADJUST_FAILED = -21,
    OP_BAD_FLASH = -22,            // the TH25Q16HB check found a bad flash
    OP_SECURE_BOOT_FAILED = -23,   // the security-boot writer failed or its key file is missing
    OP_SECURE_ENABLE_FAILED = -24,
    OP_VQ5160_REG_FAILED = -25,    // clearing register 0x802010 bit 27
    OP_IMAGE_TOO_LARGE = -255,     // the VQ2210 image does not fit the flash
};

// What a failure code means, for the line that names a failed run's reason when its worker noted
// none of its own; "" for success.
const char* OpResultReason(int result);

// The process exit status of a run whose exit-code field holds exitCodeField: the program's exit
// code, exitCodeField - 1 (so success, 1, gives 0), modulo 256 as Linux keeps 8 bits. A non-zero
// exit code whose low 8 bits are all 0 (-256, from OP_IMAGE_TOO_LARGE) gives 1 instead, so a
// failure never ends with status 0; no other OpResult code gives status 1.
int ProcessExitStatus(int32_t exitCodeField);
