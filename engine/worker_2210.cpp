// The VQ2210 download worker (engine/vq2210.h).
#include "engine/vq2210.h"

#include "engine/app_caption.h"
#include "engine/block_engine.h"
#include "engine/bus_acquire.h"
#include "engine/device_plan.h"
#include "engine/flash_callbacks.h"
#include "engine/licence_2210.h"
#include "engine/op_result.h"
#include "engine/readback_2210.h"
#include "engine/readback_5120.h"
#include "engine/run_warning.h"
#include "engine/view_core.h"
#include "engine/vq2210_config.h"
#include "link/boot_constants.h"
#include "link/flash_table.h"
#include "platform/ui/message_box.h"
#include "settings/chip_types.h"
#include "settings/device_claim.h"
#include "settings/image_file.h"
#include "settings/image_status.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "settings/vq2210_image.h"
#include "support/crc32.h"
#include "support/mtimer.h"
#include "support/numbers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kSector = kFlashSectorSize;
constexpr uint32_t kBitsPerByte = 8;
constexpr uint32_t kTwoMiB = 0x200000;
constexpr uint32_t kLastSectorOf2MiB = 0x1FF000;
constexpr uint32_t kLastSectorOf1MiB = 0xFF000;
constexpr uint32_t kCompactHeadEnd = 0x4000;  // compact layout: [0, 0x4000), info sector, tail
constexpr uint32_t kCompactTailStart = 0x5000;
constexpr uint32_t kPauseAfterRebootMs = 10;
constexpr int kRebootRounds = 3;
constexpr uint32_t kRebootRates[] = {2000000, 1000000, kBootBaudRate};

using Sector = std::array<uint8_t, kSector>;

// What one try writes where, worked out and checked before the device is changed.
struct Plan {
    Layout2210 layout;
    uint32_t jedecId = 0;
    uint32_t flashSize = 0;
    uint32_t infoAddr = 0;     // the information area
    uint32_t writeLength = 0;  // image bytes [0, writeLength) go to startAddr
    uint32_t eraseLength = 0;  // from startAddr up to the flash's last sector
};

// ---- The plan ----

bool InsideFlash(uint64_t start, uint64_t length, uint32_t flashSize)
{
    return start + length <= flashSize;
}

// 1, or the try's code for an image or a range that does not fit, with the reason told.
int MakePlan(CViewCore& view, Plan& plan)
{
    const SettingsRecord& r = *view.m_pSettings;
    const std::string flash = " (flash " + HexText(plan.flashSize) + " bytes): nothing was written.";
    if (GetLayout2210(view.m_pImageBuf, view.m_nImageBufSize, plan.layout) != IMAGE_OK)
        return RefuseRunWith(view, OP_UNPROTECT_FAILED, "The loaded image is too short to hold its layout flags.");
    const Layout2210& layout = plan.layout;
    if (!layout.compact && layout.sizeCode == kSizeCodeNone2210)  // the information area is undefined
        return RefuseRunWith(view, OP_UNPROTECT_FAILED, "The image names no flash size (size code 3).");
    const uint32_t span = layout.compact ? uint32_t(r.fileLen) : layout.flashSize - kInfoBelowFlashEnd2210;
    if (span > plan.flashSize)
        return RefuseRunWith(view, OP_IMAGE_TOO_LARGE,
                             "The image's " + HexText(span) + " bytes do not fit the flash" + flash,
                             {kImageTooLargeText2210, kAppCaption, UI_MB_OK | UI_MB_ICONERROR, 0});
    plan.infoAddr = layout.infoBase;
    if (!InsideFlash(plan.infoAddr, kSector, plan.flashSize))
        return RefuseRunWith(view, OP_ITEM_FAILED, "The information sector at " + HexText(plan.infoAddr) +
                                                       " leaves the flash" + flash);
    if (r.progFlag & PF_MAIN_BIN) {
        plan.writeLength = layout.compact ? uint32_t(r.fileLen) : plan.infoAddr;
        if (plan.writeLength < kSector || plan.writeLength > view.m_nImageBufSize ||
            !InsideFlash(r.startAddr, plan.writeLength, plan.flashSize))
            return RefuseRunWith(view, OP_ITEM_FAILED, "The image range " + HexText(r.startAddr) + "+" +
                                                           HexText(plan.writeLength) +
                                                           " leaves the image buffer or the flash" + flash);
        if (uint64_t(r.startAddr) + kSector >= plan.flashSize)
            return RefuseRunWith(view, OP_ERASE_FAILED, "The start address " + HexText(r.startAddr) +
                                                            " leaves no room below the flash's last sector" + flash);
        plan.eraseLength = plan.flashSize - kSector - r.startAddr;
    }
    return OP_SUCCESS;
}

// A step of the try failed: its code, with the reason noted.
int TryFailed(CViewCore& view, int code, const std::string& reason)
{
    view.NoteFailure(reason);
    return code;
}

// The reason when there is one, else the step's own.
std::string ReasonOr(const std::string& reason, const char* otherwise)
{
    return reason.empty() ? otherwise : reason;
}

// ---- The device steps ----

// The download's progress: each step reported, and the watchdog fed.
int KeepAliveCb(void* context, uint32_t address)
{
    ReportStepCb(context, address);
    return static_cast<CViewCore*>(context)->WatchdogKeepAlive();
}

// Reads the sector at address into buffer, confirmed by the device's CRC (a byte changed on the
// line would otherwise be judged or copied as the device's).
bool ReadConfirmed(CViewCore& view, uint32_t address, Sector& buffer)
{
    return ReadSectorConfirmed(&view, GeneralFlashCallbacks(view), buffer.data(), address) == 1;
}

// Erases the flash's last sector and confirms that it reads blank.
bool EraseLastSector(CViewCore& view)
{
    Sector check{};
    return view.EraseSector(kLastSectorOf2MiB) == 1 && ReadConfirmed(view, kLastSectorOf2MiB, check) &&
           IsBlankWords(check.data(), kSector) == 1;
}

// On a 2 MiB flash whose last sector is blank, the sector at 0xFF000 is copied there and read
// back before the erase takes the source away; "" when that is done or not due, else why not.
// Both reads are confirmed before they are trusted. The copy counts as begun from its first erase
// or write on (m_nCopy2210). One that does not read back right is erased again at once, while its
// source is still in place, so that no later run takes it for the device's data; should that
// erase fail, the run's next try erases and copies again.
std::string CopyLastSector(CViewCore& view, uint32_t flashSize)
{
    if (flashSize != kTwoMiB)
        return "";
    Sector last{}, source{};
    const bool again = view.m_nCopy2210 == 1;
    if (!again) {
        if (!ReadConfirmed(view, kLastSectorOf2MiB, last))
            return "the flash's last sector could not be read and confirmed by the device's CRC";
        if (IsBlankWords(last.data(), kSector) != 1)
            return "";
    }
    if (!ReadConfirmed(view, kLastSectorOf1MiB, source))
        return "the sector at 0xFF000 could not be read and confirmed by the device's CRC: nothing was copied "
               "or erased";
    view.m_nCopy2210 = 1;
    if ((!again || view.EraseSector(kLastSectorOf2MiB) == 1) && view.WriteSector(kLastSectorOf2MiB, source.data()) == 1 &&
        ReadConfirmed(view, kLastSectorOf2MiB, last) && last == source) {
        view.m_nCopy2210 = 0;
        return "";
    }
    const std::string failed = "the copy of the sector at 0xFF000 to the flash's last sector did not read back "
                               "right; the sector at 0xFF000 is untouched";
    if (!EraseLastSector(view))
        return failed + ", but the failed copy could not be erased: a later run would take it for the data of "
                        "0xFF000";
    view.m_nCopy2210 = 0;
    return failed + " and the failed copy was erased";
}

int ErasePhase(CViewCore& view, const Plan& plan)
{
    view.SetStage(STAGE_ERASE);
    if (const std::string failure = CopyLastSector(view, plan.flashSize); !failure.empty())
        return TryFailed(view, OP_ERASE_FAILED, failure);
    const uint32_t start = view.m_pSettings->startAddr;
    const FlashCallbacks cb = GeneralFlashCallbacks(view, KeepAliveCb);
    view.StartWork(start, uint64_t(start) + plan.eraseLength);
    if (const int r = EraseFlashRegion(&view, start, plan.eraseLength, cb); r < 1)
        return TryFailed(view, OP_ERASE_FAILED, ReasonOr(FirstSectorReadFailure(true, r, start, cb), "an erase failed"));
    view.WorkDone();
    return OP_SUCCESS;
}

// Whether the image write carries the run's device ID: the compact layout writes the information
// sector with the image, and the run writes or rolls an ID.
bool ImageHoldsId(const Plan& plan, const DevicePlan& items)
{
    return plan.layout.compact && plan.writeLength > plan.layout.infoBase && items.idSource != IdSource::None;
}

// While the image is written, its information sector in the buffer holds the run's device ID:
// the bytes of the plan's ID item (which the items write there again after the verify), or a
// rolled ID the run writes nowhere else, id0 first as the image keeps it. The buffer gets its
// own bytes back after, so the image and its file take the next ID as before (Book, the settings
// save). Only the ID bytes the image write reaches are changed.
class RunIdInImage {
public:
    RunIdInImage(uint8_t* image, const Plan& plan, const DevicePlan* items)
        : m_at(image + plan.layout.infoBase),
          m_length(items ? std::min(kInfoIdSize2210, plan.writeLength - plan.layout.infoBase) : 0)
    {
        if (m_length == 0)
            return;
        uint8_t id[kInfoIdSize2210];
        std::copy_n(items->deviceId, kInfoIdSize2210, id);
        for (const PlannedItem& item : items->items)
            if (item.item == ITEM_DEVICE_ID)
                std::copy_n(item.bytes.begin(), std::min<size_t>(item.bytes.size(), kInfoIdSize2210), id);
        std::copy_n(m_at, m_length, m_held);
        std::copy_n(id, m_length, m_at);
    }
    ~RunIdInImage() { std::copy_n(m_held, m_length, m_at); }
    RunIdInImage(const RunIdInImage&) = delete;
    RunIdInImage& operator=(const RunIdInImage&) = delete;

    // How many ID bytes the image write carries (0: none of the run's).
    uint32_t Length() const { return m_length; }

private:
    uint8_t* m_at;
    uint32_t m_length;
    uint8_t m_held[kInfoIdSize2210] = {};
};

// The image body first, sector 0 (which holds the chip tag) last. items: the run's items when the
// image carries the run's device ID (ImageHoldsId), which the claim step books from the first
// write of the information sector on; else null.
int WritePhase(CViewCore& view, const Plan& plan, CDeviceClaims& claims, const DevicePlan* items)
{
    view.SetStage(STAGE_WRITE);
    const uint32_t start = view.m_pSettings->startAddr;
    const FlashCallbacks cb = GeneralFlashCallbacks(view, KeepAliveCb);
    view.StartWork(start, uint64_t(start) + plan.writeLength);
    const RunIdInImage id(view.m_pImageBuf, plan, items);
    if (const int r = claims.WriteRegionHolding(view, ITEM_DEVICE_ID, start + plan.layout.infoBase, id.Length(),
                                                start + kSector, view.m_pImageBuf + kSector,
                                                plan.writeLength - kSector, cb);
        r < 1)
        return TryFailed(view, OP_ITEM_FAILED,
                         ReasonOr(FirstSectorReadFailure(false, r, start + kSector, cb), "a write failed"));
    FlashCallbacks head = cb;
    head.cancel = nullptr;
    head.current = nullptr;
    if (const int r = WriteFlashRegion(&view, start, view.m_pImageBuf, kSector, head); r < 1)
        return TryFailed(view, OP_ITEM_FAILED,
                         ReasonOr(FirstSectorReadFailure(false, r, start, head), "the write of sector 0 failed"));
    view.WorkDone();
    return OP_SUCCESS;
}

int VerifyCompact(CViewCore& view, const Plan& plan)
{
    const SettingsRecord& r = *view.m_pSettings;
    const uint8_t* image = view.m_pImageBuf;
    uint32_t crc = 0;
    if (!DeviceRangeCrc(view, 0, kCompactHeadEnd, &crc))
        return TryFailed(view, -2, "the CRC command over [0, 0x4000) failed");
    if (crc != Crc32Update(kCrc32Start, image, kCompactHeadEnd))
        return TryFailed(view, -5, "the device's CRC of [0, 0x4000) differs from the image's");
    const uint32_t tail = r.fileLen > kCompactTailStart ? r.fileLen - kCompactTailStart : 0;
    if (!DeviceRangeCrc(view, kCompactTailStart, tail, &crc))
        return TryFailed(view, -3, "the CRC command over the image's tail failed");
    Sector info{};
    if (view.ReadSector(plan.infoAddr, info.data()) != 1)
        return TryFailed(view, -4, "the information sector could not be read back");
    const char* deviceName = reinterpret_cast<const char*>(info.data() + kInfoNameOffset2210);
    const uint32_t host = NameCrc2210(Crc32Update(kCrc32Start, image + kCompactTailStart, tail), r.devName);
    if (NameCrc2210(crc, deviceName) != host)
        return TryFailed(view, -1, "the device's CRC of the image's tail and name differs from the image's");
    return OP_SUCCESS;
}

int VerifyPhase(CViewCore& view, const Plan& plan)
{
    view.SetStage(STAGE_CRC_CHECK);
    Sector info{};
    if (view.ReadSector(plan.infoAddr, info.data()) < 0)
        return TryFailed(view, -8, "the information sector could not be read");
    if (plan.layout.compact)
        return VerifyCompact(view, plan);
    const SettingsRecord& r = *view.m_pSettings;
    uint32_t crc = 0;
    if (!DeviceRangeCrc(view, r.startAddr, plan.infoAddr, &crc) || NameCrc2210(crc, r.devName) != r.fileCRC)
        return TryFailed(view, -8, "the device's CRC differs from the image's, or the CRC command failed");
    return OP_SUCCESS;
}

void SetInfoItems(SettingsRecord& r, uint32_t infoAddr)
{
    r.infoAddr = infoAddr;
    r.infoSz = kInfoIdSize2210;
    r.infoNameAddr = infoAddr + kInfoNameOffset2210;
    r.infoNameSz = kInfoNameSize2210;
}

// The steps after the unprotect; the caller protects again on a failure.
int ProgramUnprotected(CViewCore& view, const Plan& plan, DevicePlan& items, CDeviceClaims& claims)
{
    SettingsRecord& r = *view.m_pSettings;
    const bool main = r.progFlag & PF_MAIN_BIN;
    if (main) {
        const int header = CheckDeviceHeader2210(view);
        if (header == -1)
            return TryFailed(view, OP_UNPROTECT_FAILED, "the device's sector 0 could not be read");
        // A blank sector 0 skips the erase, unless an earlier try of this run chose to erase:
        // it may have erased sector 0 and stopped before the rest.
        view.m_nTry2210 = header == 1 && view.m_nTry2210 == 0 ? 0 : 1;
    }
    if (view.WatchdogFeedMax() < 1)
        return TryFailed(view, OP_BAUD_FAILED, "the watchdog period could not be written");
    if (main && view.m_nTry2210 == 1)
        if (int e = ErasePhase(view, plan); e < 1)
            return e;
    // An image that carries the run's device ID is written once the ID is claimed; else the
    // claim comes right before the items.
    const bool idInImage = main && ImageHoldsId(plan, items);
    if (idInImage)
        if (int c = claims.Claim(view, items); c < 1)
            return c;
    if (main)
        if (int w = WritePhase(view, plan, claims, idInImage ? &items : nullptr); w < 1)
            return w;
    if (view.WatchdogOff2210() < 1)
        return TryFailed(view, OP_WRITE_FAILED, "the watchdog could not be switched off");
    if (main)
        if (int v = VerifyPhase(view, plan); v < 1)
            return v;
    if (!idInImage)
        if (int c = claims.Claim(view, items); c < 1)
            return c;
    if (int w = claims.WriteItems(view, items, GeneralFlashCallbacks(view)); w < 1)
        return w;
    view.SetStage(STAGE_PROTECT);
    if (view.ProtectFlash(plan.jedecId) < 1)
        return TryFailed(view, kProtectFailed2210, OpResultReason(OP_PROTECT_FAILED));
    return OP_SUCCESS;
}

// ---- Booking a device that is done ----

// The use counter of the run's image goes up by 1 in one locked step, so that no count is lost.
void CountImageUse(const CViewCore& view)
{
    const std::string section = view.GetOperationChipSection();
    const std::string& key = view.m_run.files.image;
    if (key.empty())
        return;
    CIniClaim count;
    if (count.Claim(section, {key}, [](CIniClaim::Values& v) {
            v[0] = std::to_string(static_cast<uint32_t>(IniValueToInt(v[0], 0)) + 1u);
            return true;
        }))
        count.Commit();
}

// Keeps the claims of a device that is done (a rolled ID's next one goes into the image and its
// file); then, with the ID or name bit, counts the image's use and saves the record: the form
// with its ID (or, rolled, without: its claim stored it), the command line without (its -a is
// written to the device only).
int BookDevice(CViewCore& view, CDeviceClaims& claims)
{
    view.SetStage(STAGE_FINISHED);
    const bool rolled = claims.IdHeld();
    const int image = claims.Book(view);
    SettingsRecord& r = *view.m_pSettings;
    if (r.progFlag & (PF_DEVICE_ID | PF_DEVICE_NAME)) {
        CountImageUse(view);
        const bool saved = view.SaveRunSettings(CHIP_VQ2210, &r, view.m_run.storesRecordId && !rolled);
        if (!saved || image != IMAGE_OK)
            ShowIdNotSaved(view);
        view.Report().RecordChanged(false);
    }
    view.m_bTakeIdFromImage = 1;
    return OP_SUCCESS;
}

// Up to two tries. Before the next try the claims of a failed one go back unless their item was
// sent: those stay booked, and the next try writes the same values. A try refused before the
// device was changed is not repeated.
int DownloadWithRetry(CViewCore& view, CDeviceClaims& claims)
{
    int r = OP_SUCCESS;
    view.m_nTry2210 = 0;
    view.m_nCopy2210 = 0;
    for (uint32_t attempt = 0; attempt < kDownloadTries2210; ++attempt) {
        claims.GiveBackUnsent();
        view.NoteFailure("");  // each try names its own failure
        bool refused = false;
        r = Download2210(&view, claims, &refused);
        if (r >= 1 || refused)
            return r;
    }
    return r;
}

} // namespace

int IsErased(const uint8_t* buffer, uint32_t byteCount)
{
    return IsBlankWords(buffer, byteCount) == 1 ? 1 : -1;
}

int CheckDeviceHeader2210(CViewCore& view)
{
    Sector sector{};
    if (view.ReadSector(0, sector.data()) != 1)
        return -1;
    if (IsErased(sector.data(), kSector) == 1)
        return 1;
    Layout2210 layout;
    const bool tagged = std::memcmp(sector.data() + kChipTagOffset2210, "VQ2210", 6) == 0;
    if (!tagged || GetLayout2210(sector.data(), kSector, layout) != IMAGE_OK || layout.sizeCode == kSizeCodeNone2210)
        return -2;
    return layout.compact ? -static_cast<int>(kTwoMiB) : -static_cast<int>(layout.flashSize);
}

int Download2210(CViewCore* viewPtr, CDeviceClaims& claims, bool* refused)
{
    CViewCore& view = *viewPtr;
    view.SetStage(STAGE_UNPROTECT);
    Plan plan;
    if (view.ReadFlashId(&plan.jedecId) != 1)
        return TryFailed(view, OP_READ_FAILED, "the flash id could not be read");
    if (refused)
        *refused = true;  // until the plan holds, a failure is a refusal before the device changed
    const FlashInfo* flash = FindFlashInfo(plan.jedecId);
    if (!flash)
        return RefuseRunWith(view, OP_FLASH_UNKNOWN, "The device's flash part (JEDEC id " + HexText(plan.jedecId) +
                                                         ") is not in the flash table: nothing was written.");
    plan.flashSize = flash->sizeBits / kBitsPerByte;
    if (int p = MakePlan(view, plan); p < 1)
        return p;
    SetInfoItems(*view.m_pSettings, plan.infoAddr);  // the ID and name go to the information area
    DevicePlan items = PlanDeviceItems(view, CHIP_VQ2210, plan.flashSize, 0, &claims);
    if (items.Refused())
        return RefuseRun(view, items);
    if (refused)
        *refused = false;
    // A failed unprotect may have cleared some protection bits: it takes the same way out.
    const int r = view.UnprotectFlash(plan.jedecId) < 1
                      ? TryFailed(view, OP_UNPROTECT_FAILED, OpResultReason(OP_UNPROTECT_FAILED))
                      : ProgramUnprotected(view, plan, items, claims);
    if (r < 1) {
        // Nothing stays switched on: the watchdog off, the flash protected; the code stays. A
        // failure may have left the replies out of step with the commands (a host stalled past
        // a time-out): the link is re-synchronised first.
        ClearStaleReplies(view);
        view.WatchdogOff2210();
        view.ProtectFlash(plan.jedecId);
    }
    return r;
}

void _Thread_programm_2210(CViewCore* view)
{
    const int connected = view->ConnectDevice2210(static_cast<float>(view->m_nTmrGetBus));
    if (connected < 1)
        return;  // the connect has ended the operation
    // A failed run settles its claims (the destructors) before the finish step: those whose item
    // was sent stay booked.
    int r = OP_SUCCESS;
    {
        CDeviceClaims claims;
        if (connected == kConnectedVq2220) {
            // The records of the image and the register file are built first: a refusal comes
            // before the claim (which may store the next ID) and before the device is touched.
            BtConfigRecords2210 records;
            r = PrepareBtConfig2210(*view, records);
            // The configuration records carry the ID with the name.
            const uint32_t items = view->m_pSettings->progFlag & (PF_DEVICE_ID | PF_DEVICE_NAME);
            if (r >= 1 &&
                !claims.ClaimId(*view, CHIP_VQ2210, *view->m_pSettings, DeviceIdSource(*view, CHIP_VQ2210, items)))
                r = OP_ITEM_FAILED;  // the claim has said why
            if (r >= 1)  // the MAC-and-name record carries a rolled ID
                r = ApplyBtConfig2210(*view, records, [&claims] { claims.Sending(ITEM_DEVICE_ID); });
            if (r >= 1)
                r = BookDevice(*view, claims);
            view->SetStage(STAGE_FINISHED);
        } else {
            r = DownloadWithRetry(*view, claims);
            if (r >= 1)
                r = BookDevice(*view, claims);
        }
    }
    view->FinishOperationLite(r);
}

bool CliImageRule2210(CViewCore& view, uint32_t loaded)
{
    SettingsRecord& r = *view.m_pSettings;
    const uint64_t aligned = AlignUp(loaded, kImageAlignSector);
    Layout2210 layout;
    if (aligned > view.m_nImageBufSize || GetLayout2210(view.m_pImageBuf, view.m_nImageBufSize, layout) != IMAGE_OK)
        return false;
    if (!layout.compact && layout.sizeCode == kSizeCodeNone2210)
        return false;
    const auto length = static_cast<uint32_t>(aligned);
    uint32_t crc = 0;
    if (CalcImageCrc2210(view.m_pImageBuf, view.m_nImageBufSize, length, CrcLength2210(layout, false, length), r,
                         crc) != IMAGE_OK)
        return false;
    r.fileLen = length;
    r.fileCRC = crc;
    return true;
}

uint32_t NameCrc2210(uint32_t crc, const char* name)
{
    return Crc32Update(crc, name, static_cast<uint32_t>(strnlen(name, kDevNameSize)));
}

extern const ChipWorkers kWorkers2210 = {
    .family = "VQ2210",
    .program = _Thread_programm_2210,
    .erase = _Thread_programm_2210,
    .readBack = _Thread_Read_2210,
    .verify = _Thread_Verify_2210};

void OnBtnRebootDevice2210(CViewCore& view)
{
    for (uint32_t rate : kRebootRates) {
        if (view.OpenMainPort(rate, kPortOfForm) != 1)
            continue;
        for (int round = 0; round < kRebootRounds; ++round) {
            view.Reboot2210Thrice();
            SleepMs(kPauseAfterRebootMs);
        }
        view.CloseMainPort();
    }
}
