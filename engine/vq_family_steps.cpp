#include "engine/vq_family_steps.h"

#include "engine/block_engine.h"
#include "engine/device_items.h"
#include "engine/flash_callbacks.h"
#include "engine/op_result.h"
#include "engine/run_warning.h"
#include "engine/security_boot.h"
#include "engine/view_core.h"
#include "link/boot_constants.h"
#include "link/boot_intf.h"
#include "link/flash_table.h"
#include "platform/ui/message_box.h"
#include "res/resource_ids.h"
#include "settings/device_claim.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "support/crc32.h"
#include "support/files.h"
#include "support/flash_range.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace {

constexpr uint32_t kBitsPerByte = 8;
constexpr uint64_t kBytesPerMiB = 1048576;
constexpr uint64_t kCrcSecondsPerMiB = 5;
constexpr int kCrcTimeoutFloor = 10;

}  // namespace

int PatchFlashBytes(CViewCore& view, uint32_t address, const uint8_t* data, uint32_t length)
{
    FlashCallbacks cb = GeneralFlashCallbacks(view, nullptr);
    cb.current = nullptr;  // the items publish no address
    uint64_t at = address;
    const uint64_t end = at + length;
    while (at < end) {
        const uint64_t piece = std::min<uint64_t>(end, (at / kFlashSectorSize + 1) * kFlashSectorSize) - at;
        if (PatchFlashSector(&view, static_cast<uint32_t>(at), data + (at - address), static_cast<uint32_t>(piece),
                             cb) < 1)
            return OP_WRITE_FAILED;
        at += piece;
    }
    return OP_SUCCESS;
}

int IdentifyFlash(CViewCore& view, FlashPart* part)
{
    if (view.ReadFlashId(&part->id) < 1)
        return OP_FLASH_ID_FAILED;
    const FlashInfo* row = FindFlashInfo(part->id);
    if (!row)
        return OP_FLASH_UNKNOWN;
    part->size = row->sizeBits / kBitsPerByte;
    return OP_SUCCESS;
}

int CrcTimeoutSeconds(uint32_t length)
{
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
    return device == Crc32Update(kCrc32Start, view.m_pImageBuf, length) ? OP_SUCCESS : OP_CRC_FAILED;
}

uint32_t IdItemLength(const SettingsRecord& record)
{
    return std::min<uint32_t>(record.infoSz, kDeviceIdSize);
}

uint32_t NameItemLength(const SettingsRecord& record)
{
    return std::min<uint32_t>(record.infoNameSz, kDevNameSize);
}

bool ItemsInFlash(const SettingsRecord& record, uint64_t flashSize)
{
    if ((record.progFlag & PF_DEVICE_ID) && !RangeInside(record.infoAddr, IdItemLength(record), flashSize))
        return false;
    if ((record.progFlag & PF_DEVICE_NAME) && !RangeInside(record.infoNameAddr, NameItemLength(record), flashSize))
        return false;
    return true;
}

int PatchIdItem(CViewCore& view, const SettingsRecord& record)
{
    uint8_t id[kDeviceIdSize];
    DeviceIdBytes(record, id);
    return PatchFlashBytes(view, record.infoAddr, id, IdItemLength(record));
}

int PatchNameItem(CViewCore& view, const SettingsRecord& record)
{
    return PatchFlashBytes(view, record.infoNameAddr, reinterpret_cast<const uint8_t*>(record.devName),
                 NameItemLength(record));
}

int ClaimRunDeviceId(CViewCore& view, SettingsRecord& record, int chip, bool counted, CIniClaim& claim)
{
    if (!counted || !view.m_form.GetCheck(IDC_CHK_AUTO_INCREASE_ID))
        return OP_SUCCESS;
    if (view.ClaimDeviceId(chip, record, claim))
        return OP_SUCCESS;
    ShowRunWarning(view, view.m_bChinese ? kIdNotSavedCn : kIdNotSavedEn);
    return OP_WRITE_FAILED;
}

void BookRunDeviceId(CViewCore& view, SettingsRecord& record, int chip, CIniClaim& claim, bool reload)
{
    claim.Commit();
    if (reload) {
        view.LoadChipSettings(chip, &record);
        view.RefreshUiFromRecord();
    }
}
