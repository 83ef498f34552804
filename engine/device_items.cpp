#include "engine/device_items.h"

#include "engine/app_caption.h"
#include "engine/view_core.h"
#include "link/boot_constants.h"
#include "platform/ui/message_box.h"
#include "settings/device_claim.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "support/bytebuf.h"
#include "support/files.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr uint32_t kOffsetMask = kItemSectorSize - 1;
constexpr const char* kNoLicenceText =
    "没有读到正确的授权码!\r\n请检查授权码文件或者选择新的授权码文件!";

using SectorBuffer = std::array<uint8_t, kItemSectorSize>;

uint32_t SectorOf(uint32_t address)
{
    return address & ~kOffsetMask;
}

uint32_t OffsetOf(uint32_t address)
{
    return address & kOffsetMask;
}

bool FitsInSector(uint32_t address, uint64_t length)
{
    return OffsetOf(address) + length <= kItemSectorSize;
}

// The sector commands, on the view's device port.
bool ReadSector(CViewCore& view, uint32_t sector, uint8_t* buffer)
{
    return view.ReadSector(sector, buffer) == 1;
}

bool EraseAndWrite(CViewCore& view, uint32_t sector, const uint8_t* buffer)
{
    return view.EraseBlock(kSpiErase4K, sector) == 1 && view.WriteSector(sector, buffer) == 1;
}

// The common read-modify-write of an item of length bytes at address.
int RewriteItem(CViewCore& view, uint32_t address, const uint8_t* data, uint32_t length)
{
    if (!FitsInSector(address, length))
        return kItemFailed;
    SectorBuffer sector{};
    if (!ReadSector(view, SectorOf(address), sector.data()))
        return kItemFailed;
    std::memcpy(sector.data() + OffsetOf(address), data, length);
    if (!EraseAndWrite(view, SectorOf(address), sector.data()))
        return kItemFailed;
    return kItemWritten;
}

uint32_t ItemBit(DeviceItem item)
{
    switch (item) {
    case ITEM_DEVICE_ID: return PF_DEVICE_ID;
    case ITEM_DEVICE_NAME: return PF_DEVICE_NAME;
    case ITEM_LICENCE: return PF_LIC_CODE;
    case ITEM_ADJUST: return PF_ADJUST;
    case ITEM_FW_VERSION: return PF_FW_VERSION;
    }
    return 0;
}

} // namespace

void DeviceIdBytes(const SettingsRecord& record, uint8_t out[kDeviceIdSize])
{
    GetDeviceId(record, out);
    if (record.progFlag & PF_BIG_ENDIAN_ID)
        std::reverse(out, out + kDeviceIdSize);
}

int CViewCore::LoadAdjustFile(uint8_t* destination, const std::string& path)
{
    uint32_t length = 0;
    CByteBuf data(ReadFileAlloc(&length, path));
    if (!data || length == 0 || length > kAdjustFileMax)
        return 0;
    std::memcpy(destination, data.Get(), length);
    return static_cast<int>(length);
}

int WriteLicenceItem(CViewCore& view, LicenceClaimFn claimRecord, CIniClaim* licence)
{
    const uint32_t address = view.m_pSettings->licAddr;
    if (!FitsInSector(address, kLicenceCheckSize))
        return kItemFailed;
    const uint32_t sector = SectorOf(address);
    const uint32_t offset = OffsetOf(address);
    SectorBuffer buffer{};
    if (!ReadSector(view, sector, buffer.data()))
        return kItemFailed;
    if (!claimRecord)
        return kItemUnusable;
    CIniClaim ownClaim;
    CIniClaim& claim = licence ? *licence : ownClaim;
    std::string reason;
    if (claimRecord(view, buffer.data() + offset, kItemSectorSize - offset, nullptr, claim, &reason) < 1) {
        view.ConsolePrint("LIC code failed: " + reason);
        UiMessageBox(kNoLicenceText, kAppCaption, UI_MB_OK | UI_MB_ICONERROR);
        return kItemUnusable;
    }
    SectorBuffer check{};
    if (!EraseAndWrite(view, sector, buffer.data()) || !ReadSector(view, sector, check.data()) ||
        std::memcmp(check.data() + offset, buffer.data() + offset, kLicenceCheckSize) != 0) {
        claim.GiveBack();
        return kItemFailed;
    }
    if (!licence)
        claim.Commit();  // else the caller keeps it once the whole run has succeeded
    return kItemWritten;
}

int WriteAdjustItem(CViewCore& view)
{
    const char* path = FindTlv(*view.m_pSettings, TLV_ADJUST_FILE);
    if (!path)
        return kItemWritten;
    std::array<uint8_t, kAdjustFileMax> data{};
    const int length = view.LoadAdjustFile(data.data(), path);
    if (length < 1)
        return kItemUnusable;
    return RewriteItem(view, view.m_pSettings->adjAddr, data.data(), static_cast<uint32_t>(length));
}

int WriteIdItem(CViewCore& view)
{
    uint8_t id[kDeviceIdSize];
    DeviceIdBytes(*view.m_pSettings, id);
    return RewriteItem(view, view.m_pSettings->infoAddr, id, kDeviceIdSize);
}

int WriteNameItem(CViewCore& view)
{
    const SettingsRecord& record = *view.m_pSettings;
    const uint32_t chars = static_cast<uint32_t>(
        std::min<size_t>(strnlen(record.devName, kDevNameSize), kNameItemCharsMax));
    // infoNameSz zero bytes, the name's characters over their start (even past infoNameSz).
    const uint32_t length = std::max<uint32_t>(record.infoNameSz, chars);
    if (!FitsInSector(record.infoNameAddr, length))
        return kItemFailed;
    SectorBuffer item{};
    std::memcpy(item.data(), record.devName, chars);
    return RewriteItem(view, record.infoNameAddr, item.data(), length);
}

int WriteVersionItem(CViewCore& view)
{
    const SettingsRecord& record = *view.m_pSettings;
    return RewriteItem(view, record.infoFwVerAddr, reinterpret_cast<const uint8_t*>(record.fwVer), kFwVerSize);
}

int WritePerDeviceItems(CViewCore& view, LicenceClaimFn claimRecord, CIniClaim* licence)
{
    view.m_nStage = STAGE_DEVICE_ITEMS;
    const uint32_t flags = view.m_pSettings->progFlag;
    for (DeviceItem item : kItemOrder) {
        if (!(flags & ItemBit(item)))
            continue;
        int r = kItemWritten;
        switch (item) {
        case ITEM_LICENCE: r = WriteLicenceItem(view, claimRecord, licence); break;
        case ITEM_ADJUST: r = WriteAdjustItem(view); break;
        case ITEM_DEVICE_ID: r = WriteIdItem(view); break;
        case ITEM_DEVICE_NAME: r = WriteNameItem(view); break;
        case ITEM_FW_VERSION: r = WriteVersionItem(view); break;
        }
        if (r < 1)
            return r;
    }
    return kItemWritten;
}
