#include "engine/device_plan.h"

#include "engine/app_caption.h"
#include "engine/chip_profiles.h"
#include "engine/flash_callbacks.h"
#include "engine/licence_2210.h"
#include "engine/licence_5120.h"
#include "engine/run_warning.h"
#include "engine/view_core.h"
#include "platform/ui/message_box.h"
#include "res/resource_ids.h"
#include "settings/image_status.h"
#include "settings/tlv_list.h"
#include "settings/vq2230_image.h"
#include "support/crc32.h"
#include "support/files.h"
#include "support/flash_range.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr uint32_t kNameAt2250 = kDeviceIdSize;
constexpr uint32_t kLongestItem = kItemSectorSize;
constexpr const char* kNoLicenceText2210 =
    "没有读到正确的授权码!\r\n请检查授权码文件或者选择新的授权码文件!";

const char* ItemName(DeviceItem item, const ChipProfile& row)
{
    switch (item) {
    case ITEM_DEVICE_ID: return row.idRule == DeviceIdRule::Block2250 ? "device ID and name" : "device ID";
    case ITEM_DEVICE_NAME: return "device name";
    case ITEM_LICENCE: return "licence record";
    case ITEM_ADJUST: return "calibration";
    case ITEM_FW_VERSION: return "firmware version";
    }
    return "item";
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

// The items of the row that this run writes, as progFlag bits.
uint32_t ChosenItems(const ChipProfile& row, const SettingsRecord& record)
{
    return row.deviceItemsAlways ? row.deviceItems : record.progFlag & row.deviceItems;
}

bool WritesIdItem(const ChipProfile& row)
{
    return row.idRule != DeviceIdRule::InfoRecord2230;
}

// The name is an item of its own at infoNameAddr (not in the VQ2250's ID block or the VQ2230's
// information block).
bool WritesNameItem(const ChipProfile& row)
{
    return row.nameRule != DeviceNameRule::Block2250 && row.nameRule != DeviceNameRule::InfoRecord2230;
}

// ---- The bytes of the ID and the name by the row's rules ----

std::vector<uint8_t> IdItemBytes(const ChipProfile& row, const SettingsRecord& r)
{
    uint8_t value[kDeviceIdSize];
    uint8_t id[kDeviceIdSize];
    GetDeviceId(r, value);
    OrderDeviceIdBytes(row.type, r.progFlag, value, id);
    if (row.idRule == DeviceIdRule::Block2250) {
        std::vector<uint8_t> block(kItemBlock2250, 0xFF);
        std::copy(id, id + kDeviceIdSize, block.begin());
        std::memcpy(block.data() + kNameAt2250, r.devName, kDevNameSize);
        block.resize(std::min<uint32_t>(r.infoSz, kItemBlock2250));
        return block;
    }
    const uint32_t length = row.idRule == DeviceIdRule::InfoSzUpToSix ? std::min<uint32_t>(r.infoSz, kDeviceIdSize)
                                                                      : kDeviceIdSize;
    return std::vector<uint8_t>(id, id + length);
}

uint32_t NameChars(const SettingsRecord& r)
{
    return static_cast<uint32_t>(strnlen(r.devName, kDevNameSize));
}

std::vector<uint8_t> NameItemBytes(const ChipProfile& row, const SettingsRecord& r)
{
    const auto* field = reinterpret_cast<const uint8_t*>(r.devName);
    std::vector<uint8_t> bytes;
    switch (row.nameRule) {
    case DeviceNameRule::InfoNameSz:
        bytes.assign(r.infoNameSz, 0);
        std::copy_n(field, std::min<uint32_t>(r.infoNameSz, kDevNameSize), bytes.begin());
        break;
    case DeviceNameRule::InfoNameSzUpTo32:
        bytes.assign(field, field + std::min<uint32_t>(r.infoNameSz, kDevNameSize));
        break;
    case DeviceNameRule::Field31:
        bytes.assign(r.infoNameSz, 0);
        std::copy_n(field, std::min({NameChars(r), kNameItemCharsMax, uint32_t(r.infoNameSz)}), bytes.begin());
        break;
    case DeviceNameRule::TextAndNul:
        bytes.assign(field, field + NameChars(r));
        bytes.push_back(0);
        break;
    case DeviceNameRule::Block2250:       // in the ID item
    case DeviceNameRule::InfoRecord2230:  // in the worker's information block
        break;
    }
    return bytes;
}

// The ID item's address and bytes (and, for the VQ2250, the name's), from the record's ID.
void FormIdItem(DevicePlan& plan, const ChipProfile& row, const SettingsRecord& r)
{
    GetDeviceId(r, plan.deviceId);
    for (PlannedItem& item : plan.items)
        if (item.item == ITEM_DEVICE_ID)
            item.bytes = IdItemBytes(row, r);
}

// ---- The plan ----

bool RefusePlan(DevicePlan& plan, DeviceItem item, const std::string& reason)
{
    plan.refusal = plan.itemFailure;
    plan.refusedItem = item;
    plan.reason = reason;
    return false;
}

// The item's range lies inside the flash and is neither empty nor longer than a sector; else the
// plan is refused with the reason (name: the item in it).
bool CheckItemRange(DevicePlan& plan, const PlannedItem& item, const char* name, uint64_t flashSize)
{
    const uint64_t length = item.bytes.size();
    char text[240];
    if (length == 0 || length > kLongestItem) {
        std::snprintf(text, sizeof text,
                      "The %s at 0x%x would have %llu bytes (its length setting): nothing was written.", name,
                      item.address, static_cast<unsigned long long>(length));
        return RefusePlan(plan, item.item, text);
    }
    const RangeCheck check = CheckFlashRange(item.address, length, flashSize);
    if (check == RANGE_OK)
        return true;
    std::snprintf(text, sizeof text, "The %s range 0x%x+0x%llx %s (%s): nothing was written.", name, item.address,
                  static_cast<unsigned long long>(length), RangeCheckText(check), FlashSizeText(flashSize).c_str());
    return RefusePlan(plan, item.item, text);
}

// Refuses the plan when two of its items share a byte: the later one would overwrite the earlier
// one in the device. The licence record takes licenceLength bytes when given (the record the
// claim would take; its item holds the room for it until the claim), else its bytes. The refusal
// names both items and their ranges, with the later item's code.
bool CheckItemOverlap(DevicePlan& plan, const ChipProfile& row, std::optional<uint64_t> licenceLength)
{
    auto length = [&](const PlannedItem& item) -> uint64_t {
        return item.item == ITEM_LICENCE && licenceLength ? *licenceLength : item.bytes.size();
    };
    for (size_t later = 1; later < plan.items.size(); ++later) {
        const PlannedItem& b = plan.items[later];
        for (size_t earlier = 0; earlier < later; ++earlier) {
            const PlannedItem& a = plan.items[earlier];
            const uint64_t aEnd = uint64_t(a.address) + length(a);
            const uint64_t bEnd = uint64_t(b.address) + length(b);
            if (length(a) == 0 || length(b) == 0 || a.address >= bEnd || b.address >= aEnd)
                continue;
            char text[240];
            std::snprintf(text, sizeof text,
                          "The %s range 0x%x+0x%llx overlaps the %s range 0x%x+0x%llx: the one would overwrite the "
                          "other in the device; nothing was written.",
                          ItemName(b.item, row), b.address, static_cast<unsigned long long>(length(b)),
                          ItemName(a.item, row), a.address, static_cast<unsigned long long>(length(a)));
            return RefusePlan(plan, b.item, text);
        }
    }
    return true;
}

struct Planner {
    CViewCore& view;
    const SettingsRecord& record;
    const ChipProfile& row;
    uint64_t flashSize;
    DevicePlan& plan;
    bool licenceHeld;  // an earlier try's record is written again
    bool idHeld;       // an earlier try's rolled ID is written again (its roll was checked then)
    uint32_t licenceLength = 0;  // the record the claim would take now (0: an earlier try's, checked then)

    bool Refuse(DeviceItem item, const std::string& reason) { return RefusePlan(plan, item, reason); }
    bool CheckRange(const PlannedItem& item)
    {
        return CheckItemRange(plan, item, ItemName(item.item, row), flashSize);
    }

    bool AddCalibration()
    {
        const std::string& path = view.m_run.files.calibration;
        std::vector<uint8_t> data;
        std::string reason;
        if (path.empty())
            return Refuse(ITEM_ADJUST, "The calibration item is chosen, but no calibration file is: nothing was written.");
        if (!ReadCalibrationFile(path, data, &reason))
            return Refuse(ITEM_ADJUST, "The calibration file " + path + " " + reason + ": nothing was written.");
        plan.items.push_back({ITEM_ADJUST, record.adjAddr, std::move(data)});
        return true;
    }

    // The licence record is looked up where the settings say the next one starts, so that a file
    // without a usable record refuses the run before the device is changed; the claim takes it.
    bool AddLicence()
    {
        if (record.licAddr >= flashSize) {
            PlannedItem probe{ITEM_LICENCE, record.licAddr, std::vector<uint8_t>(1)};
            return CheckRange(probe);
        }
        const uint32_t room = static_cast<uint32_t>(std::min<uint64_t>(kLongestItem, flashSize - record.licAddr));
        std::string reason;
        if (!licenceHeld && !PeekLicenceRecord(room, &reason))
            return Refuse(ITEM_LICENCE, reason);
        plan.items.push_back({ITEM_LICENCE, record.licAddr, std::vector<uint8_t>(room)});
        return true;
    }

    bool PeekLicenceRecord(uint32_t room, std::string* reason)
    {
        return PeekLicenceRecordOf(view, plan.chip, room, reason, &licenceLength);
    }

    bool Add(DeviceItem item)
    {
        switch (item) {
        case ITEM_LICENCE: return AddLicence();
        case ITEM_ADJUST: return AddCalibration();
        case ITEM_DEVICE_ID:
            if (WritesIdItem(row))
                plan.items.push_back({ITEM_DEVICE_ID, record.infoAddr, IdItemBytes(row, record)});
            return true;
        case ITEM_DEVICE_NAME:
            if (WritesNameItem(row))
                plan.items.push_back({ITEM_DEVICE_NAME, record.infoNameAddr, NameItemBytes(row, record)});
            return true;
        case ITEM_FW_VERSION: {
            const auto* version = reinterpret_cast<const uint8_t*>(record.fwVer);
            plan.items.push_back({ITEM_FW_VERSION, record.infoFwVerAddr, {version, version + kFwVerSize}});
            return true;
        }
        }
        return true;
    }

    // A version-0x100 record holds the image path where the tail's item addresses would be.
    bool CheckAddresses(uint32_t chosen)
    {
        const uint32_t own = WritesNameItem(row) ? chosen : chosen & ~uint32_t(PF_DEVICE_NAME);
        const uint32_t missing = ItemsWithoutAddress(record) & own;
        if (missing == 0)
            return true;
        char text[200];
        std::snprintf(text, sizeof text,
                      "The settings (ver=%d) hold no address for the licence record, the calibration or the device "
                      "name: nothing was written.",
                      static_cast<int>(record.ver));
        for (DeviceItem item : kItemOrder)
            if (missing & ItemBit(item))
                return Refuse(item, text);
        return Refuse(ITEM_DEVICE_NAME, text);
    }

    void Make()
    {
        const uint32_t chosen = ChosenItems(row, record);
        plan.idSource = DeviceIdSource(view, plan.chip, chosen);
        GetDeviceId(record, plan.deviceId);
        std::string used;
        if (plan.idSource == IdSource::Rolled && !idHeld && !DeviceIdRollFits(view, plan.chip, record, &used)) {
            Refuse(ITEM_DEVICE_ID, used);
            return;
        }
        if (!CheckAddresses(chosen))
            return;
        for (DeviceItem item : kItemOrder)
            if ((chosen & ItemBit(item)) && !Add(item))
                return;
        for (const PlannedItem& item : plan.items)
            if (item.item != ITEM_LICENCE && !CheckRange(item))
                return;
        CheckItemOverlap(plan, row, licenceLength);
    }
};

// The run fails for its licence record: the console line, then the refusal (the VQ2210 types'
// box in the form has its own text). Returns code.
int ReportLicenceFailure(CViewCore& view, int code, LicenceLayouts layouts, const std::string& reason)
{
    view.Report().Line("LIC code failed: " + reason);
    const std::string why = "The licence record cannot be written: " + reason;
    // The VQ2210 flow's own box, with the reason under it: the form shows no other.
    if (layouts == LicenceLayouts::Vq2210)
        return RefuseRunWith(view, code, why,
                             {std::string(kNoLicenceText2210) + "\r\n\r\n" + why, kAppCaption,
                              UI_MB_OK | UI_MB_ICONERROR, 0});
    return RefuseRunWith(view, code, why);
}

}  // namespace

bool PeekLicenceRecordOf(CViewCore& view, int chip, uint32_t capacity, std::string* reason, uint32_t* length,
                         const RunFiles* files)
{
    const std::string& format = (files ? *files : view.m_run.files).licenceFormat;
    const LicencePlaceReaderFn reader = ChipProfileOf(chip).licenceLayouts == LicenceLayouts::Vq2210
                                            ? SelectPlaceReader2210(format)
                                            : LicenceReaderOfFormat(format);
    return PeekLicenceRecordWith(view, reader, capacity, reason, length, files);
}

namespace {

// Whether the rolled ID reaches the device in a run that writes items: through its ID item (the
// VQ2250's ID block, the VQ2230's information block with the ID option), or, where the ID rolls
// only with the ID or the name (VQ2210), with the name too (the compact image's information
// sector, the VQ2220's configuration record).
bool RolledIdWritten(const ChipProfile& row, uint32_t items)
{
    return (items & PF_DEVICE_ID) || row.idRollsWithItemsOnly;
}

// Whether a good run that writes items rolls the ID: in every run, or only with the ID or the
// name (idRollsWithItemsOnly). A roll by 0 that no device gets would move the ID by nothing: it is
// no roll (nothing claimed, "pyxler.ini" left as it is). One whose ID is written stays a roll, and
// is refused (DeviceIdRollFits): every device would get the same ID.
bool RollDue(const ChipProfile& row, const SettingsRecord& record, uint32_t items)
{
    if (row.idRollsWithItemsOnly && !(items & (PF_DEVICE_ID | PF_DEVICE_NAME)))
        return false;
    return DeviceIdRollStep(row.type, record) != 0 || RolledIdWritten(row, items);
}

}  // namespace

IdSource DeviceIdSource(const CViewCore& view, int chip, uint32_t items)
{
    return DeviceIdSourceOf(view.m_run, chip, *view.m_pSettings, items);
}

IdSource DeviceIdSourceOf(const RunRequest& request, int chip, const SettingsRecord& record, uint32_t items)
{
    const ChipProfile& row = ChipProfileOf(chip);
    const bool idWritten = items & PF_DEVICE_ID;
    if (idWritten && request.idGiven)
        return IdSource::Given;  // -a
    if (request.autoIncreaseId && RollDue(row, record, items))
        return IdSource::Rolled;
    return idWritten ? IdSource::Settings : IdSource::None;
}

bool DeviceIdRollAllowed(const CViewCore& view, const RunRequest& request, int chip, const SettingsRecord& record,
                         std::string* reason)
{
    const uint32_t items = ChosenItems(ChipProfileOf(chip), record);
    return DeviceIdSourceOf(request, chip, record, items) != IdSource::Rolled ||
           DeviceIdRollFits(view, chip, record, reason);
}

DevicePlan PlanDeviceItems(CViewCore& view, int chip, uint64_t flashSize, int itemFailure, const CDeviceClaims* held)
{
    DevicePlan plan;
    plan.chip = chip;
    plan.itemFailure = itemFailure != 0 ? itemFailure : ChipProfileOf(chip).itemFailure;
    const bool licenceHeld = held && held->Licence().Held();
    const bool idHeld = held && held->IdHeld();
    Planner{view, *view.m_pSettings, ChipProfileOf(chip), flashSize, plan, licenceHeld, idHeld}.Make();
    return plan;
}

DevicePlan PlanScannedId(const CViewCore& view, int chip, uint32_t address, uint64_t flashSize)
{
    DevicePlan plan;
    plan.chip = chip;
    const ChipProfile& row = ChipProfileOf(chip);
    plan.itemFailure = row.itemFailure;
    plan.idSource = IdSource::Given;
    std::copy(view.m_scanId, view.m_scanId + kDeviceIdSize, plan.deviceId);
    PlannedItem item{ITEM_DEVICE_ID, address, std::vector<uint8_t>(kDeviceIdSize)};
    OrderDeviceIdBytes(chip, view.m_pSettings->progFlag, plan.deviceId, item.bytes.data());
    if (CheckItemRange(plan, item, "device ID", flashSize))
        plan.items.push_back(std::move(item));
    return plan;
}

void MergePlannedItems(const DevicePlan& plan, uint32_t address, uint8_t* bytes, uint32_t length)
{
    const uint64_t end = uint64_t(address) + length;
    for (const PlannedItem& item : plan.items) {
        const uint64_t from = std::max<uint64_t>(item.address, address);
        const uint64_t to = std::min<uint64_t>(uint64_t(item.address) + item.bytes.size(), end);
        if (from < to)
            std::copy(item.bytes.begin() + static_cast<ptrdiff_t>(from - item.address),
                      item.bytes.begin() + static_cast<ptrdiff_t>(to - item.address), bytes + (from - address));
    }
}

uint32_t ImageCrcWithItems(const DevicePlan& plan, const uint8_t* image, uint32_t start, uint32_t length,
                           uint32_t* imageCrc)
{
    // Piece by piece: no copy of the whole image.
    constexpr uint32_t kPiece = 0x10000;
    std::vector<uint8_t> piece(std::min(length, kPiece));
    uint32_t crc = kCrc32Start;
    uint32_t plain = kCrc32Start;
    for (uint64_t done = 0; done < length;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(kPiece, length - done));
        if (imageCrc)
            plain = Crc32Update(plain, image + done, n);
        std::copy_n(image + done, n, piece.begin());
        MergePlannedItems(plan, static_cast<uint32_t>(start + done), piece.data(), n);
        crc = Crc32Update(crc, piece.data(), n);
        done += n;
    }
    if (imageCrc)
        *imageCrc = plain;
    return crc;
}

void OrderDeviceIdBytes(int chip, uint32_t progFlag, const uint8_t id[kDeviceIdSize], uint8_t out[kDeviceIdSize])
{
    const DeviceIdRule rule = ChipProfileOf(chip).idRule;
    const bool byFlag = rule == DeviceIdRule::SixBytes || rule == DeviceIdRule::InfoSzUpToSix;
    std::copy(id, id + kDeviceIdSize, out);
    if (byFlag && (progFlag & PF_BIG_ENDIAN_ID))
        std::reverse(out, out + kDeviceIdSize);
}

int RefuseRun(CViewCore& view, const DevicePlan& plan)
{
    if (plan.refusedItem == ITEM_LICENCE)
        return ReportLicenceFailure(view, plan.refusal, ChipProfileOf(plan.chip).licenceLayouts, plan.reason);
    return RefuseRunWith(view, plan.refusal, plan.reason);
}

namespace {

// The bytes a patched piece of an item replaced in its sector.
struct PatchedPiece {
    uint32_t address;
    std::vector<uint8_t> held;
};

// Puts back what the pieces held, the last patched first; a sector that cannot be brought back
// goes to the lost callback.
void RestorePieces(void* context, const std::vector<PatchedPiece>& pieces, const FlashCallbacks& cb)
{
    FlashCallbacks quiet = cb;
    quiet.lost = nullptr;  // told once below, not also by the restore's own patch
    quiet.progress = nullptr;
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        const auto length = static_cast<uint32_t>(piece->held.size());
        if (PatchFlashSector(context, piece->address, piece->held.data(), length, quiet) < 1 && cb.lost)
            cb.lost(context, piece->address & ~(kItemSectorSize - 1));
    }
}

}  // namespace

int PatchFlashBytes(void* context, uint32_t address, const uint8_t* data, uint32_t length, const FlashCallbacks& cb,
                    uint32_t* failedSector)
{
    std::vector<PatchedPiece> patched;
    std::vector<uint8_t> held(kItemSectorSize);
    uint64_t at = address;
    const uint64_t end = at + length;
    while (at < end) {
        const uint64_t piece = std::min<uint64_t>(end, (at / kItemSectorSize + 1) * kItemSectorSize) - at;
        if (int r = PatchFlashSector(context, static_cast<uint32_t>(at), data + (at - address),
                                     static_cast<uint32_t>(piece), cb, held.data());
            r < 1) {
            RestorePieces(context, patched, cb);
            if (failedSector)
                *failedSector = static_cast<uint32_t>(at) & ~(kItemSectorSize - 1);
            return r;
        }
        const auto offset = static_cast<ptrdiff_t>(at % kItemSectorSize);
        patched.push_back({static_cast<uint32_t>(at), {held.begin() + offset, held.begin() + offset + piece}});
        at += piece;
    }
    return PATCH_SECTOR_OK;
}

namespace {

// Why the patch of an item's sector failed (result, a PatchSectorResult, at the sector's address,
// read through cb).
std::string ItemPatchFailure(const char* item, int result, uint32_t sector, const FlashCallbacks& cb)
{
    char where[160];
    std::snprintf(where, sizeof where, "the %s sector at 0x%.8x", item, sector);
    const std::string at = where;
    switch (result) {
    case PATCH_SECTOR_READ_FAILED:
        return "the read of " + at + " failed or could not be confirmed (" + UnconfirmedReadText(cb) +
               "): nothing was erased";
    case PATCH_SECTOR_ERASE_FAILED: return "the erase of " + at + " failed";
    case PATCH_SECTOR_WRITE_FAILED: return "the write of " + at + " failed";
    case PATCH_SECTOR_READ_BACK_FAILED: return "the read-back of " + at + " failed";
    case PATCH_SECTOR_DIFFERS: return at + " does not read back as written";
    default: return "the patch of " + at + " failed";
    }
}

}  // namespace

int PatchItemBytes(CViewCore& view, const char* item, uint32_t address, const uint8_t* data, uint32_t length,
                   const FlashCallbacks& cb, void* context)
{
    const std::string before = view.m_strRunFailure;
    uint32_t sector = address;
    const int r = PatchFlashBytes(context, address, data, length, cb, &sector);
    if (r >= 1)
        return r;
    std::string reason = ItemPatchFailure(item, r, sector, cb);
    if (view.m_strRunFailure != before)
        reason += ": " + view.m_strRunFailure;  // what a command noted, the device's status say
    view.NoteFailure(reason);
    return r;
}

void ShowIdNotSaved(const CViewCore& view)
{
    ShowRunWarning(view, view.m_bChinese ? kIdNotSavedCn : kIdNotSavedEn);
}

// ---- The claim step ----

namespace {

// The block engine's callbacks of one item, with the claim step in between: before each erase
// and write of the item's sectors goes out, the claim step is told; every callback reaches the
// worker's own with the worker's context (the view, unless the worker gives its own).
struct ItemWatch {
    void* context;  // the worker's own callbacks' context
    const FlashCallbacks* cb;
    CDeviceClaims* claims;
    DeviceItem item;
    // The item's bytes in the flash: a command counts when its unit holds one of them (every
    // command of an item's own patch does).
    uint64_t itemBegin = 0;
    uint64_t itemEnd = UINT64_MAX;

    // The item's claim is booked when the command's unit [address, address + size) holds a byte of
    // the item.
    void Before(uint32_t address, uint32_t size)
    {
        if (address < itemEnd && itemBegin < uint64_t(address) + size)
            claims->Sending(item);
    }
};

ItemWatch& WatchOf(void* context)
{
    return *static_cast<ItemWatch*>(context);
}

// The bytes an erase of kind takes at address (aligned down to its unit).
uint32_t EraseUnit(EraseKind kind)
{
    switch (kind) {
    case ERASE_KIND_64K: return kEngineBlock64K;
    case ERASE_KIND_32K: return kEngineBlock32K;
    case ERASE_KIND_4K: break;
    }
    return kEngineSectorSize;
}

int WatchedErase(void* context, uint32_t address, EraseKind kind)
{
    ItemWatch& w = WatchOf(context);
    const uint32_t unit = EraseUnit(kind);
    w.Before(address & ~(unit - 1), unit);
    return w.cb->erase(w.context, address, kind);
}

int WatchedWrite(void* context, const uint8_t* buffer, uint32_t address)
{
    ItemWatch& w = WatchOf(context);
    w.Before(address & ~(kEngineSectorSize - 1), kEngineSectorSize);
    return w.cb->write4K(w.context, buffer, address);
}

int WatchedRead(void* context, uint8_t* buffer, uint32_t address)
{
    ItemWatch& w = WatchOf(context);
    return w.cb->read4K(w.context, buffer, address);
}

int WatchedProgress(void* context, uint32_t address)
{
    ItemWatch& w = WatchOf(context);
    return w.cb->progress(w.context, address);
}

int WatchedCrc(void* context, uint32_t address, uint32_t length, uint32_t* crc)
{
    ItemWatch& w = WatchOf(context);
    return w.cb->crc(w.context, address, length, crc);
}

void WatchedLost(void* context, uint32_t sector)
{
    ItemWatch& w = WatchOf(context);
    w.cb->lost(w.context, sector);
}

FlashCallbacks WatchedCallbacks(const FlashCallbacks& cb)
{
    FlashCallbacks watched = cb;
    watched.erase = cb.erase ? WatchedErase : nullptr;
    watched.write4K = cb.write4K ? WatchedWrite : nullptr;
    watched.read4K = cb.read4K ? WatchedRead : nullptr;
    watched.progress = cb.progress ? WatchedProgress : nullptr;
    watched.crc = cb.crc ? WatchedCrc : nullptr;
    watched.lost = cb.lost ? WatchedLost : nullptr;
    return watched;
}

}  // namespace

bool CDeviceClaims::ClaimId(CViewCore& view, int chip, SettingsRecord& record, IdSource source)
{
    if (source != IdSource::Rolled || m_id.Held())
        return true;  // nothing to claim, or an earlier try's claim (its item was sent) serves again
    m_view = &view;
    uint8_t before[kDeviceIdSize];
    GetDeviceId(record, before);
    std::string reason;
    if (!ClaimDeviceId(view, chip, record, DeviceIdRollStep(chip, record), m_id, &reason)) {
        RefuseRunWith(view, OP_ITEM_FAILED, reason);  // the caller ends with its own item code
        return false;
    }
    m_idSent = false;
    m_chip = chip;
    m_record = &record;
    std::copy(before, before + kDeviceIdSize, m_idBefore);
    return true;
}

int CDeviceClaims::Claim(CViewCore& view, DevicePlan& plan)
{
    m_view = &view;
    const ChipProfile& row = ChipProfileOf(plan.chip);
    if (!ClaimId(view, plan.chip, *view.m_pSettings, plan.idSource))
        return plan.itemFailure;
    FormIdItem(plan, row, *view.m_pSettings);
    for (PlannedItem& item : plan.items) {
        if (item.item != ITEM_LICENCE)
            continue;
        if (m_licence.Held()) {
            item.bytes = m_licenceRecord;  // the record an earlier try sent
            continue;
        }
        uint32_t length = 0;
        std::string reason;
        const auto room = static_cast<uint32_t>(item.bytes.size());
        const int number = row.licenceLayouts == LicenceLayouts::Vq2210
                               ? ClaimLicenceRecord2210(view, item.bytes.data(), room, &length, m_licence, &reason)
                               : view.ClaimLicenceRecord(item.bytes.data(), room, &length, m_licence, &reason);
        if (number < 1) {
            GiveBackUnsent();
            return ReportLicenceFailure(view, plan.itemFailure, row.licenceLayouts, reason);
        }
        m_licenceSent = false;
        item.bytes.resize(length);
        m_licenceRecord = item.bytes;
        // Another run may have taken the record looked up when the run was planned: the one
        // claimed must not reach into a later item either (nothing has been sent: it goes back).
        if (!CheckItemOverlap(plan, row, std::nullopt)) {
            GiveBackUnsent();
            return RefuseRun(view, plan);
        }
    }
    return OP_SUCCESS;
}

void CDeviceClaims::Sending(DeviceItem item)
{
    if (item == ITEM_DEVICE_ID && m_id.Held())
        m_idSent = true;
    if (item == ITEM_LICENCE && m_licence.Held())
        m_licenceSent = true;
}

int CDeviceClaims::PatchItem(CViewCore& view, DeviceItem item, uint32_t address, const uint8_t* data, uint32_t length,
                             const FlashCallbacks& cb, void* context)
{
    ItemWatch watch{context ? context : &view, &cb, this, item};
    return PatchItemBytes(view, ItemName(item, ChipProfileOf(view.GetOperationChipType())), address, data, length,
                          WatchedCallbacks(cb), static_cast<void*>(&watch));
}

int CDeviceClaims::WriteRegionHolding(CViewCore& view, DeviceItem item, uint32_t itemAddress, uint32_t itemLength,
                                      uint32_t address, const uint8_t* data, uint32_t length, const FlashCallbacks& cb,
                                      void* context)
{
    ItemWatch watch{context ? context : &view, &cb, this, item, itemAddress, uint64_t(itemAddress) + itemLength};
    return WriteFlashRegion(static_cast<void*>(&watch), address, data, length, WatchedCallbacks(cb));
}

int CDeviceClaims::WriteItems(CViewCore& view, const DevicePlan& plan, FlashCallbacks cb, void* context,
                              const PlannedItem** failed)
{
    if (plan.items.empty())
        return OP_SUCCESS;
    cb.current = nullptr;  // the items publish no address
    view.SetStage(STAGE_DEVICE_ITEMS);
    for (const PlannedItem& item : plan.items) {
        const auto length = static_cast<uint32_t>(item.bytes.size());
        if (PatchItem(view, item.item, item.address, item.bytes.data(), length, cb, context) < 1) {
            if (failed)
                *failed = &item;
            return plan.itemFailure;
        }
    }
    return OP_SUCCESS;
}

int CDeviceClaims::KeepId(CViewCore& view)
{
    m_id.Commit();
    uint8_t next[kDeviceIdSize];
    for (size_t i = 0; i < kDeviceIdSize; ++i)
        next[i] = static_cast<uint8_t>(IniValueToInt(m_id.After()[i], 0));
    SetDeviceId(*m_record, next);
    const ChipProfile& row = ChipProfileOf(m_chip);
    const std::string& image = view.m_run.files.image;
    if (row.idInInfoBlock2230)
        return view.PatchImageInfo2230(INFO_TAG_DEV_ADDR, next, kDeviceIdSize, image);
    if (row.idInImage) {
        const int status = view.WriteInfoToImage(image);
        const bool noFile = status == IMAGE_NOT_HELD && !IsFileExist(image);
        return noFile ? IMAGE_OK : status;
    }
    return IMAGE_OK;
}

void CDeviceClaims::GiveBackId()
{
    if (!m_id.Held())
        return;
    m_id.GiveBack();
    SetDeviceId(*m_record, m_idBefore);
}

int CDeviceClaims::Book(CViewCore& view)
{
    m_view = &view;
    if (m_licence.Held()) {
        m_licence.Commit();
        view.Report().RecordChanged(false);  // the form shows the licence file's new counter
    }
    return m_id.Held() ? KeepId(view) : IMAGE_OK;
}

void CDeviceClaims::Settle()
{
    const bool licence = m_licence.Held() && m_licenceSent;
    const bool id = m_id.Held() && m_idSent;
    if (m_view && (licence || id)) {
        CViewCore& view = *m_view;
        if (licence)
            m_licence.Commit();
        const int image = id ? KeepId(view) : IMAGE_OK;
        view.Report().RecordChanged(false);  // the form shows the next ID and the licence counter
        if (image != IMAGE_OK)
            ShowIdNotSaved(view);
    }
    GiveBackUnsent();
}

void CDeviceClaims::GiveBackUnsent()
{
    if (!m_licenceSent)
        m_licence.GiveBack();
    if (!m_idSent)
        GiveBackId();
}
