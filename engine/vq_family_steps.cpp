/*
 * Turns device replies into operation codes: the flash id is looked up for its size, and the
 * device's CRC is compared with one computed here. The caller must report the failure.
 */
#include "engine/vq_family_steps.h"

#include "engine/op_result.h"
#include "engine/view_core.h"
#include "link/boot_intf.h"
#include "link/flash_table.h"
#include "support/crc32.h"

#include <algorithm>

namespace {

constexpr uint32_t kBitsPerByte = 8;
constexpr uint64_t kBytesPerMiB = 1048576;
constexpr uint64_t kCrcSecondsPerMiB = 5;
constexpr int kCrcTimeoutFloor = 10;

}  // namespace

int IdentifyFlash(CViewCore& view, FlashPart* part)
{
    if (view.ReadFlashId(&part->id) < 1)
        return OP_FLASH_ID_FAILED;
    const FlashInfo* row = FindFlashInfo(part->id);
    if (!row)
        return OP_FLASH_UNKNOWN;
    // The table counts bits: 16777216 become 2097152 bytes.
    part->size = row->sizeBits / kBitsPerByte;
    return OP_SUCCESS;
}

int CrcTimeoutSeconds(uint32_t length)
{
    // The product needs 64 bits for large lengths. 4 MiB gives 20 s; 1 MiB gives 5, raised to 10.
    const auto seconds = static_cast<int>(uint64_t(length) * kCrcSecondsPerMiB / kBytesPerMiB);
    return std::max(seconds, kCrcTimeoutFloor);
}

int CompareImageCrc(CViewCore& view, uint32_t start, uint32_t length, int timeoutSeconds)
{
    CBootIntf boot;
    boot.Attach(&view.m_port);
    uint32_t device = 0;
    if (boot.CheckCRC(start, length, &device, timeoutSeconds) < 1)
        return OP_CRC_FAILED;
    // The host side reads from the buffer's first byte whatever start is.
    return device == Crc32Update(kCrc32Start, view.m_pImageBuf, length) ? OP_SUCCESS : OP_CRC_FAILED;
}
