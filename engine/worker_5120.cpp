#include "engine/worker_5120.h"

#include "engine/app_caption.h"
#include "engine/block_engine.h"
#include "engine/chip_profiles.h"
#include "engine/bus_acquire.h"
#include "engine/device_plan.h"
#include "engine/flash_callbacks.h"
#include "engine/op_result.h"
#include "engine/protect_guard.h"
#include "engine/readback_5120.h"
#include "engine/run_warning.h"
#include "engine/view_core.h"
#include "platform/ui/message_box.h"
#include "link/flash_table.h"
#include "settings/chip_types.h"
#include "settings/device_claim.h"
#include "settings/image_file.h"
#include "settings/settings_record.h"
#include "support/cli_options.h"
#include "support/crc32.h"
#include "support/files.h"
#include "support/flash_range.h"
#include "support/mtimer.h"
#include "support/numbers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// ---- Safe-mode limits of the VQ5160 Safe Mode (32-bit unsigned arithmetic) ----
constexpr uint32_t kSafeAppStart = 0x11000;
constexpr uint32_t kSafeFlashEnd = 0x800000;
constexpr uint32_t kSafeRfStart = 0x709000;
constexpr uint32_t kSafeRfEnd = 0x70A000;
constexpr uint32_t kSafeRfLength = 0x1000;


constexpr const char* kCannotEraseText = "Current address can`t be erased";
constexpr const char* kRfRegionText =
    "Current address is : %x ,the Bin file will be overwrite the RF region, do you want to continue?";
constexpr const char* kBadLengthText = "Current File length is invalid";

// One range of the flash that a run erases, writes from the image buffer and compares. The erase
// and the write rewrite the whole sectors the range touches: the head of an unaligned first
// sector is read and written back, the rest of the last sector becomes 0xFF. The check covers
// all of it.
struct Span {
    uint32_t flash;   // flash address
    uint32_t image;   // offset in the image buffer
    uint32_t length;  // bytes; 0: an empty range
    uint32_t crc;     // the CRC the image bytes must give
    uint32_t headCrc = kCrc32Start;  // the device's CRC of [sector start, flash) before the erase
};

// The state of one run.
struct Run {
    explicit Run(CViewCore& v) : view(v), record(*v.m_pSettings), chip(v.GetOperationChipType()) {}

    CViewCore& view;
    SettingsRecord& record;
    int chip;
    bool inBootLoader = true;  // the target listens in its boot loader (not since a reboot)
    uint32_t flashId = 0;
    uint64_t flashSize = kDefaultFlashSize5120;
    DevicePlan items;          // the per-device items, planned with the ranges
    std::vector<ExtraImageRange> extras;  // the extra images, as their ranges were checked
};

int Finish(CViewCore& view, int result)
{
    return view.FinishOperation(result, __func__, __LINE__);
}

// The VQ5160 Safe Mode range checks (their boxes in English in both languages): 1 when the run
// may go on, else refusal.
int CheckSafeMode(Run& run, int refusal)
{
    const uint32_t s = run.record.startAddr;
    const uint32_t l = run.record.fileLen;
    auto refuse = [&](const char* text) {
        return RefuseRunWith(run.view, refusal, text, {text, kAppCaption, UI_MB_OK, 0});
    };
    if (s == kSafeAppStart && l > kSafeFlashEnd - s)
        return refuse(kCannotEraseText);
    if ((s == kSafeAppStart && l >= kSafeRfStart - s) || l >= kSafeRfEnd - s) {
        char text[160];
        std::snprintf(text, sizeof text, kRfRegionText, s);
        if (run.view.Report().Ask({text, kAppCaption, UI_MB_YESNO, 0}) == UI_IDYES)
            return OP_SUCCESS;
        run.view.NoteFailure("the question whether to overwrite the RF region was answered No");
        return refusal;
    }
    if ((s == kSafeRfStart || s == kSafeRfEnd) && l != kSafeRfLength)
        return refuse(kBadLengthText);
    return OP_SUCCESS;
}

// The command line's option 4 rewrites the boot region too.
void ApplyBootOption(CViewCore& view, SettingsRecord& record)
{
    if (view.m_nCliOptions & CLI_UPDATE_BOOT)
        record.progFlag = record.progFlag | PF_UPDATE_BOOT;
}

uint32_t ImageCrc(const CViewCore& view, uint32_t offset, uint32_t length)
{
    return Crc32Update(kCrc32Start, view.m_pImageBuf + offset, length);
}

// The ranges of the image and the boot region that progFlag selects.
std::vector<Span> ImageSpans(const SettingsRecord& record)
{
    const bool main = record.progFlag & PF_MAIN_BIN;
    const bool boot = record.progFlag & PF_UPDATE_BOOT;
    const uint32_t s = record.startAddr;
    const uint32_t l = record.fileLen;
    std::vector<Span> spans;
    if (boot)
        spans.push_back({kBootRegionStart, kBootRegionStart, kBootRegionEnd - kBootRegionStart, 0});
    if (main && boot)
        spans.push_back({s, s, l > s ? l - s : 0, 0});  // the image covers the flash from 0
    else if (main)
        spans.push_back({s, 0, l, record.fileCRC});
    return spans;
}

void SetHostCrcs(const CViewCore& view, const SettingsRecord& record, std::vector<Span>& spans)
{
    const bool mainOnly = (record.progFlag & PF_MAIN_BIN) && !(record.progFlag & PF_UPDATE_BOOT);
    if (mainOnly)
        return;  // compared with the record's fileCRC
    for (Span& span : spans)
        span.crc = ImageCrc(view, span.image, span.length);
}

uint32_t SectorStart(const Span& span)
{
    return span.flash & ~(kFlashSectorSize - 1);
}

// The end of the last sector the span touches.
uint64_t SectorEnd(const Span& span)
{
    return AlignUp(static_cast<uint64_t>(span.flash) + span.length, kFlashSectorSize);
}

// The erase and the write publish the flash address they reached: the work of each runs over
// the sectors the spans cover.
void StartSpansWork(CViewCore& view, const std::vector<Span>& spans)
{
    uint64_t low = UINT64_MAX, high = 0;
    for (const Span& span : spans) {
        if (span.length == 0)
            continue;
        low = std::min<uint64_t>(low, SectorStart(span));
        high = std::max(high, SectorEnd(span));
    }
    if (low < high)
        view.StartWork(low, high);
    else
        view.StartWork(0, 0);
}

// Continues crc over count bytes of 0xFF.
uint32_t Crc32OfErased(uint32_t crc, uint64_t count)
{
    static const std::array<uint8_t, kFlashSectorSize> erased = [] {
        std::array<uint8_t, kFlashSectorSize> bytes{};
        bytes.fill(0xFF);
        return bytes;
    }();
    for (; count > 0; count -= std::min<uint64_t>(count, erased.size()))
        crc = Crc32Update(crc, erased.data(), static_cast<uint32_t>(std::min<uint64_t>(count, erased.size())));
    return crc;
}

// Before the erase: the device's CRC of the head of each span's first sector, which the erase
// writes back, so that the check after the run covers those bytes too. 1 or -3 (its reason
// noted).
int ReadHeadCrcs(CViewCore& view, std::vector<Span>& spans)
{
    for (Span& span : spans) {
        const uint32_t sector = SectorStart(span);
        if (span.length == 0 || span.flash == sector ||
            view.ReadFlashCrc(sector, span.flash - sector, &span.headCrc) >= 1)
            continue;
        char text[120];
        std::snprintf(text, sizeof text, "the device's CRC of the sector at 0x%.8x could not be read before its erase",
                      sector);
        view.NoteFailure(text);
        return OP_ERASE_FAILED;
    }
    return OP_SUCCESS;
}

// The device's CRC of the span's whole sectors against what they must hold: the kept head, then
// the image bytes (or, after an erase alone, 0xFF), then 0xFF to the end of the last sector.
bool SectorsHold(CViewCore& view, const Span& span, bool written)
{
    const uint32_t start = SectorStart(span);
    const uint64_t end = SectorEnd(span);
    uint32_t expected = span.headCrc;
    uint64_t erased = end - span.flash;
    if (written) {
        expected = Crc32Update(expected, view.m_pImageBuf + span.image, span.length);
        erased -= span.length;
    }
    expected = Crc32OfErased(expected, erased);
    uint32_t crc = 0;
    return view.ReadFlashCrc(start, static_cast<uint32_t>(end - start), &crc) >= 1 && crc == expected;
}

int EraseSpans(CViewCore& view, const std::vector<Span>& spans)
{
    const FlashCallbacks cb = Flash5120Callbacks(view);
    StartSpansWork(view, spans);
    for (const Span& span : spans)
        if (EraseRegionOf(view, span.flash, span.length, cb) < 1)
            return OP_ERASE_FAILED;
    view.WorkDone();
    return OP_SUCCESS;
}

int WriteSpans(CViewCore& view, const std::vector<Span>& spans)
{
    const FlashCallbacks cb = Flash5120Callbacks(view);
    StartSpansWork(view, spans);
    for (const Span& span : spans)
        if (WriteRegionOf(view, span.flash, view.m_pImageBuf + span.image, span.length, cb) < 1)
            return OP_WRITE_FAILED;
    view.WorkDone();
    return OP_SUCCESS;
}

// The device's CRC of each span's whole sectors against the host's; an empty span has nothing to
// compare. The image bytes must also give the span's CRC (the record's, for the main image).
int CompareSpans(CViewCore& view, const std::vector<Span>& spans)
{
    view.Report().Line("Verifing...");
    for (const Span& span : spans) {
        if (span.length == 0)
            continue;
        if (ImageCrc(view, span.image, span.length) != span.crc || !SectorsHold(view, span, true))
            return OP_CRC_FAILED;
    }
    view.Report().Line("Verified OK...");
    return OP_SUCCESS;
}

// Erase, write, compare, then reboot the target so that it runs what was written.
int ProgramSpans(Run& run, std::vector<Span> spans)
{
    CViewCore& view = run.view;
    view.SetStage(STAGE_ERASE);
    if (int r = ReadHeadCrcs(view, spans); r < 1)
        return r;
    if (int r = EraseSpans(view, spans); r < 1)
        return r;
    view.SetStage(STAGE_WRITE);
    if (int r = WriteSpans(view, spans); r < 1)
        return r;
    view.SetStage(STAGE_CRC_CHECK);
    if (int r = CompareSpans(view, spans); r < 1)
        return r;
    RebootTarget(view);
    run.inBootLoader = false;
    SleepMs(kPauseForFirmwareMs);
    return OP_SUCCESS;
}

// Takes the bus again when the target has left its boot loader: 1, -9 or -10. Once it has, the
// stage is again the one of the step that needed it, so that a failure of that step names it.
int EnsureBootLoader(Run& run)
{
    if (run.inBootLoader)
        return OP_SUCCESS;
    const uint32_t stage = run.view.m_nStage.Load();
    const int r = GetBusAndSetBaud(run.view);
    if (r == GET_BUS_BAUD_FAILED)
        return OP_BAUD_FAILED;
    if (r < 1)
        return OP_NO_BOOT_LOADER;
    run.inBootLoader = true;
    run.view.SetStage(stage);
    return OP_SUCCESS;
}

// The flash id and the flash size it gives. A target that does not report its id keeps the
// chip type's default size; the CS option cannot go on without the id: 1 or -3 (its reason
// noted).
int ReadFlashSize(Run& run)
{
    if (run.view.ReadFlashId(&run.flashId) < 0) {
        run.flashId = 0;
        if (!run.view.m_bCsFlag)
            return OP_SUCCESS;
        run.view.NoteFailure("the flash id, which the CS option needs to clear the flash protection, could not be "
                             "read");
        return OP_ERASE_FAILED;
    }
    run.flashSize = FlashSizeOr(run.flashId, kDefaultFlashSize5120);
    return OP_SUCCESS;
}

// The CS option clears the flash protection (the guard sets it again on every way out): 1, or
// -3 with its reason noted.
int Unprotect(Run& run, CProtectGuard& guard)
{
    if (!run.view.m_bCsFlag || guard.Unprotect(run.flashId) >= 1)
        return OP_SUCCESS;
    run.view.NoteFailure("clearing the flash protection (CS option) failed");
    return OP_ERASE_FAILED;
}

// Refuses a range that leaves the flash or (when its bytes come from the image buffer at image)
// the image buffer: 1, or code with the reason told.
int CheckRange(Run& run, int code, const char* what, uint64_t flash, uint64_t length, std::optional<uint64_t> image)
{
    const RangeCheck check = image ? CheckFlashRange(flash, length, run.flashSize, *image, run.view.m_nImageBufSize)
                                   : CheckFlashRange(flash, length, run.flashSize);
    if (check == RANGE_OK)
        return OP_SUCCESS;
    char text[200];
    std::snprintf(text, sizeof text, "The %s range 0x%llx+0x%llx %s (flash 0x%llx bytes): nothing was written.", what,
                  static_cast<unsigned long long>(flash), static_cast<unsigned long long>(length),
                  RangeCheckText(check), static_cast<unsigned long long>(run.flashSize));
    return RefuseRunWith(run.view, code, text);
}

const ExtraImage* ExtraImages(const CViewCore& view)
{
    if (!(view.m_nCliOptions & CLI_EXTRA_IMAGES))
        return nullptr;
    return reinterpret_cast<const ExtraImage*>(view.m_extraImages.Get());
}

// The boot region is taken from the image at its own offsets, so the image must cover it (it
// covers the flash from address 0); with the main image too, the part from S on must not be
// empty, else the run would write the boot region alone and report the image as written. 1, or
// -4 with the reason told.
int CheckBootRegion(Run& run)
{
    const SettingsRecord& r = run.record;
    if (!(r.progFlag & PF_UPDATE_BOOT))
        return OP_SUCCESS;
    const bool main = r.progFlag & PF_MAIN_BIN;
    if (r.fileLen >= kBootRegionEnd && (!main || r.fileLen > r.startAddr))
        return OP_SUCCESS;
    char text[240];
    std::snprintf(text, sizeof text,
                  "The boot region [0x%x, 0x%x) is rewritten from the image at the same offsets, but the image "
                  "(0x%x bytes%s) does not cover %s: nothing was written.",
                  kBootRegionStart, kBootRegionEnd, static_cast<unsigned>(r.fileLen), main ? ", at 0" : "",
                  r.fileLen < kBootRegionEnd ? "the boot region" : "its start address");
    return RefuseRunWith(run.view, OP_WRITE_FAILED, text);
}

// Images of the run that would take each other's bytes: 1, or -4 with both ranges told.
int CheckImageOverlap(Run& run)
{
    const std::string problem = ImageOverlapProblem(run.record, run.record.progFlag & PF_UPDATE_BOOT, run.extras);
    return problem.empty() ? OP_SUCCESS : RefuseRunWith(run.view, OP_WRITE_FAILED, problem);
}

// Every range the run erases, writes or compares, checked before the device is changed: -4 for
// an image range (and a boot region the image does not cover), the item code (-5) for an item,
// -4 for a run that has nothing to write.
int CheckRanges(Run& run)
{
    bool writes = false;
    if (int r = CheckBootRegion(run); r < 1)
        return r;
    for (const Span& span : ImageSpans(run.record)) {
        if (int r = CheckRange(run, OP_WRITE_FAILED, "image", span.flash, span.length, span.image); r < 1)
            return r;
        writes = writes || span.length != 0;
    }
    if (const ExtraImage* table = ExtraImages(run.view)) {
        run.extras = ExtraImageRanges(table, run.view.m_nExtraImages);
        for (const ExtraImageRange& extra : run.extras) {
            if (int r = CheckRange(run, OP_WRITE_FAILED, "extra image", extra.start, extra.length, 0); r < 1)
                return r;
            writes = true;
        }
    }
    if (int r = CheckImageOverlap(run); r < 1)
        return r;
    run.items = PlanDeviceItems(run.view, run.chip, run.flashSize);
    if (run.items.Refused())
        return RefuseRun(run.view, run.items);
    if (!writes && run.items.items.empty())
        return RefuseRunWith(run.view, OP_WRITE_FAILED, "Nothing to write: the image is empty and no other item is chosen.");
    return OP_SUCCESS;
}

// The main image and the boot region as progFlag selects them.
int ProgramImage(Run& run)
{
    std::vector<Span> spans = ImageSpans(run.record);
    if (spans.empty())
        return OP_SUCCESS;
    SetHostCrcs(run.view, run.record, spans);
    return ProgramSpans(run, spans);
}

// The command line's extra images (/f), each loaded into the image buffer and programmed at its
// own address.
int ProgramExtraImages(Run& run)
{
    CViewCore& view = run.view;
    const auto* table = reinterpret_cast<const ExtraImage*>(view.m_extraImages.Get());
    view.Report().Line("\r\n");
    for (uint32_t i = 0; i < view.m_nExtraImages && table; ++i) {
        const ExtraImage& entry = table[i % kExtraImageSlots];
        if (int r = EnsureBootLoader(run); r < 1)
            return r;
        const std::string path(entry.path, strnlen(entry.path, sizeof entry.path));
        const uint32_t loaded = view.LoadBinFile(path);
        if (loaded == 0)  // a missing or unusable file programs nothing
            return RefuseRunWith(view, OP_WRITE_FAILED, "The extra image " + path + " cannot be loaded.");
        const auto length = static_cast<uint32_t>(AlignUp(loaded, kImageAlignPage));
        if (i < run.extras.size())
            run.extras[i].length = length;
        // The file may have changed since the checks: its range is checked again as loaded.
        if (int r = CheckRange(run, OP_WRITE_FAILED, "extra image", entry.addr, length, 0); r < 1)
            return r;
        if (int r = CheckImageOverlap(run); r < 1)
            return r;
        if (int r = ProgramSpans(run, {{entry.addr, 0, length, ImageCrc(view, 0, length)}}); r < 1)
            return r;
        view.Report().Line("\r\n");
    }
    return OP_SUCCESS;
}

// The per-device items, their values claimed right before they are written, each patched into
// its sector (the device's CRC confirms what was read before the erase).
int WriteItems(Run& run, CDeviceClaims& claims)
{
    if (int r = claims.Claim(run.view, run.items); r < 1)
        return r;
    return claims.WriteItems(run.view, run.items, Flash5120Callbacks(run.view));
}

// The device holds its items: the licence record is advanced and the claims kept, then the
// factory record line is written (it counts the device's own record).
void BookDevice(Run& run, CDeviceClaims& claims)
{
    CViewCore& view = run.view;
    view.m_licenceBooking.reset();
    const CIniClaim& licence = claims.Licence();
    if (licence.Held()) {
        view.m_licenceBooking = LicenceBooking{licence.After()[0].value_or("0"), licence.After()[1].value_or("0")};
        view.Report().Line("Wrote LIC code OK...");
    }
    claims.Book(view);
    view.AppendFactoryRecord();
    view.m_licenceBooking.reset();
}

// Saves the record when the run's request asks for it or its ID rolled, with the ID where its
// claim step left it: a rolled ID's next one is stored by the claim, the -a of the command line
// nowhere. The chip type's settings as saved are then shown. A save that fails leaves the run's
// result as it is, with one warning: the settings, and the system's reason.
void SaveRecord(Run& run, bool idRolled)
{
    CViewCore& view = run.view;
    bool saved = true;
    std::string why;
    if (view.m_run.saveSettings || idRolled)
        saved = view.SaveRunSettings(run.chip, &run.record, false, &why);
    view.Report().RecordChanged(true);
    if (!saved)
        ShowSettingsNotSaved(view, why);
}

// The capture and the preparation both workers share: 1 to go on, else the run has ended.
bool Prepare(Run& run, int refusal)
{
    // The safe mode is a chip type of this family only: its range checks stay in the worker.
    if (run.chip == CHIP_VQ5160_SAFE_MODE) {
        if (int r = CheckSafeMode(run, refusal); r < 1) {
            Finish(run.view, r);
            return false;
        }
    }
    if (GrabBusByText(run.view) < 1)
        return false;  // the capture has ended the operation
    run.view.SetStage(STAGE_ERASE);
    ApplyBootOption(run.view, run.record);
    return true;
}

// The flash size, the range checks and, with the CS option, the unprotect: 1 to go on.
int CheckAndUnprotect(Run& run, CProtectGuard& guard)
{
    if (int r = ReadFlashSize(run); r < 1)
        return r;
    if (int r = CheckRanges(run); r < 1)
        return r;
    return Unprotect(run, guard);
}

int WriteDevice(Run& run, CDeviceClaims& claims)
{
    CViewCore& view = run.view;
    if (int r = ProgramImage(run); r < 1)
        return r;
    const int extra = ExtraImages(view) ? ProgramExtraImages(run) : OP_SUCCESS;
    view.m_extraImages.Free();
    view.m_nExtraImages = 0;
    if (extra < 1)
        return extra;

    view.SetStage(STAGE_DEVICE_ITEMS);
    if (!run.items.items.empty()) {
        if (int r = EnsureBootLoader(run); r < 1)
            return r;
    }
    return WriteItems(run, claims);
}

// One device, from the range checks to the protection. Once the items are written the end steps
// keep their order: the licence advance, the factory record line, the ID roll and the save,
// then the protect, so a protect that fails (-8) leaves a device that is booked and recorded. The
// guard protects the flash again and the claims settle (those whose item was sent stay booked)
// on every way out of a failed run, before the finish step closes the port.
int ProgramDevice(Run& run)
{
    CViewCore& view = run.view;
    CProtectGuard guard(view, [&run] { return EnsureBootLoader(run) >= 1; });
    CDeviceClaims claims;
    if (int r = CheckAndUnprotect(run, guard); r < 1)
        return r;
    if (int r = WriteDevice(run, claims); r < 1)
        return r;
    const bool idRolled = claims.IdHeld();
    BookDevice(run, claims);
    SaveRecord(run, idRolled);
    if (guard.Armed()) {
        view.SetStage(STAGE_PROTECT);
        if (guard.Protect() < 1)
            return OP_PROTECT_FAILED;
    }
    view.SetStage(STAGE_FINISHED);
    return OP_SUCCESS;
}

// The erase run: the ranges of the image and the boot region, each checked and erased.
int EraseDevice(Run& run)
{
    CViewCore& view = run.view;
    CProtectGuard guard(view, [&run] { return EnsureBootLoader(run) >= 1; });
    if (int r = ReadFlashSize(run); r < 1)
        return r;
    std::vector<Span> spans = ImageSpans(run.record);
    for (const Span& span : spans)
        if (int r = CheckRange(run, OP_ERASE_FAILED, "erase", span.flash, span.length, std::nullopt); r < 1)
            return r;
    if (int r = Unprotect(run, guard); r < 1)
        return r;
    if (!spans.empty()) {
        if (ReadHeadCrcs(view, spans) < 1 || EraseSpans(view, spans) < 1)
            return OP_ERASE_FAILED;
        for (const Span& span : spans)
            if (span.length != 0 && !SectorsHold(view, span, false))
                return OP_ERASE_FAILED;
        SleepMs(kPauseForFirmwareMs);
    }
    if (guard.Protect() < 1)  // the stage stays at the erase
        return OP_PROTECT_FAILED;
    return OP_SUCCESS;
}

// A range one image of the run writes, named for the messages; images of one group (the boot
// region and the main image, from the same image bytes) are not compared with each other.
struct NamedRange {
    uint64_t start;
    uint64_t length;
    std::string name;
    int group;

    uint64_t End() const { return start + length; }
    std::string Text() const { return "the " + name + " " + HexText(start) + "+" + HexText(length); }
};

bool Shares(uint64_t start, uint64_t end, const NamedRange& range)
{
    return start < end && range.length != 0 && start < range.End() && range.start < end;
}

// Why the later range would take bytes of the earlier one; empty when it would not.
std::string OverlapOf(const NamedRange& earlier, const NamedRange& later)
{
    if (later.length == 0 || earlier.group == later.group)
        return {};
    if (Shares(later.start, later.End(), earlier))
        return "The images of the run overlap: " + later.Text() + " and " + earlier.Text() + ": nothing was written.";
    const uint64_t erased = AlignUp(later.End(), kFlashSectorSize);
    if (Shares(later.End(), erased, earlier))
        return "The images of the run overlap: " + later.Text() + " ends inside a 4 KB sector, whose rest its erase "
               "takes up to " + HexText(erased) + ", and " + earlier.Text() + " lies there: nothing was written.";
    return {};
}

} // namespace

std::vector<ExtraImageRange> ExtraImageRanges(const ExtraImage* table, uint32_t count)
{
    std::vector<ExtraImageRange> ranges;
    for (uint32_t i = 0; table && i < count && i < kExtraImageSlots; ++i) {
        ExtraImageRange range;
        range.start = table[i].addr;
        range.path.assign(table[i].path, strnlen(table[i].path, sizeof table[i].path));
        uint64_t length = 0;
        if (GetFileLength(range.path, &length))
            range.length = AlignUp(length, kImageAlignPage);
        ranges.push_back(std::move(range));
    }
    return ranges;
}

std::string ImageOverlapProblem(const SettingsRecord& record, bool bootRegion,
                                const std::vector<ExtraImageRange>& extras)
{
    SettingsRecord taken = record;
    taken.progFlag = bootRegion ? record.progFlag | PF_UPDATE_BOOT : record.progFlag & ~uint32_t(PF_UPDATE_BOOT);
    const std::vector<Span> spans = ImageSpans(taken);
    std::vector<NamedRange> ranges;
    for (size_t i = 0; i < spans.size(); ++i)
        ranges.push_back({spans[i].flash, spans[i].length, bootRegion && i == 0 ? "boot region" : "main image", 0});
    int group = 1;
    for (const ExtraImageRange& extra : extras)
        ranges.push_back({extra.start, extra.length, "extra image " + extra.path, group++});
    for (size_t later = 1; later < ranges.size(); ++later)
        for (size_t earlier = 0; earlier < later; ++earlier)
            if (std::string problem = OverlapOf(ranges[earlier], ranges[later]); !problem.empty())
                return problem;
    return {};
}

void _Thread_programm_5120(CViewCore* view)
{
    Run run(*view);
    if (!Prepare(run, OP_WRITE_FAILED))
        return;
    Finish(*view, ProgramDevice(run));
}

void _Erase_programm_5120(CViewCore* view)
{
    Run run(*view);
    if (!Prepare(run, OP_ERASE_FAILED))
        return;
    // The stage stays at the erase: the status keeps the erase line (the end shows the picture).
    Finish(*view, EraseDevice(run));
}

extern const ChipWorkers kWorkers5120 = {.family = "VQ5120",
                                         .program = _Thread_programm_5120,
                                         .erase = _Erase_programm_5120,
                                         .readBack = _Thread_Read_5120,
                                         .verify = _Thread_Verify_5120,
                                         .readBackProblem = ReadBackProblem5120};
extern const ChipWorkers kWorkers5160Safe = {.family = "VQ5120",
                                             .program = _Thread_programm_5120,
                                             .erase = _Erase_programm_5120,
                                             .readBack = _Thread_Read_5120,
                                             .readBackProblem = ReadBackProblem5120};
