/*
 * Translates the numbers a worker publishes into what is shown or returned: a result code into a
 * failure text, a stage into whether the device may be altered, and an exit-code field into a
 * process status. The three functions hold no state and do not call one another, so they need no
 * set order and also accept values outside the enums.
 */
#include "engine/op_result.h"

namespace {

constexpr int64_t kStatusModulus = 256;
// Stands in for a failure whose exit code is a multiple of 256.
constexpr int kFailureWrappedToZero = 1;

} // namespace

const char* OpResultReason(int result)
{
    switch (result) {
    case OP_READ_FAILED: return "a flash read failed";
    case OP_UNPROTECT_FAILED: return "clearing the flash protection failed";
    case OP_ERASE_FAILED: return "an erase failed";
    case OP_WRITE_FAILED: return "a write failed";
    case OP_ITEM_FAILED: return "a per-device item (licence record, calibration, device ID or name) failed";
    case OP_CRC_FAILED: return "the device's CRC differs from the image's, or the CRC command failed";
    case OP_PROTECT_FAILED: return "protecting the flash again failed";
    case OP_NO_BOOT_LOADER: return "the boot loader gave no answer in time, or the run was stopped";
    case OP_BAUD_FAILED: return "the baud-rate switch or a preparatory command failed";
    case OP_FLASH_TOO_SMALL: return "the flash is smaller than the image";
    case OP_EFUSE_FAILED: return "the eFuse write failed or its key file is missing";
    case OP_NO_INFO_RECORD: return "the VQ2230 image lacks its information record 0xBA10";
    case OP_FLASH_UNKNOWN: return "the flash part is not in the flash table";
    case OP_FLASH_ID_FAILED: return "the flash id could not be read";
    case OP_REG_FIXUP_FAILED: return "the VQ2240 register fix-up failed";
    case OP_TH25_ADJUST_FAILED: return "the TH25Q16HB adjustment failed";
    case OP_BAD_FLASH: return "the TH25Q16HB check found a bad flash";
    case OP_SECURE_BOOT_FAILED: return "the security-boot step failed or its key file is missing";
    case OP_SECURE_ENABLE_FAILED: return "a secure-boot enable step failed";
    case OP_VQ5160_REG_FAILED: return "clearing bit 27 of the VQ5160's register 0x802010 failed";
    case OP_IMAGE_TOO_LARGE: return "the VQ2210 image does not fit the flash";
    // Codes without a case, such as 0 or -6, still get a text; 1 and above count as success.
    default: return result >= OP_SUCCESS ? "" : "the run failed";
    }
}

bool StageMayChangeDevice(uint32_t stage)
{
    switch (stage) {
    case STAGE_INIT:
    case STAGE_CAPTURE_BUS:
    case STAGE_SET_BAUD:
    case STAGE_CRC_CHECK:
    case STAGE_READ_BACK:
    case STAGE_FLASH_SIZE:
    case STAGE_FINISHED: return false;
    // A stage not listed above counts as changing the device, so a newly added one is treated with
    // caution until it is listed.
    default: return true;
    }
}

int ProcessExitStatus(int32_t exitCodeField)
{
    // Widened first, because INT32_MIN - 1 does not fit 32 bits. A field of -7 gives -8; % keeps
    // the sign in C++, so 256 is added and the second % yields 248.
    const int64_t exitCode = static_cast<int64_t>(exitCodeField) - 1;
    const int64_t status = ((exitCode % kStatusModulus) + kStatusModulus) % kStatusModulus;
    if (exitCode != 0 && status == 0)
        return kFailureWrappedToZero;
    return static_cast<int>(status);
}
