#include "engine/worker_5120n.h"

#include "engine/block_engine.h"
#include "engine/bus_acquire.h"
#include "engine/device_plan.h"
#include "engine/flash_callbacks.h"
#include "engine/op_result.h"
#include "engine/readback_2210.h"
#include "engine/readback_5120.h"
#include "engine/protect_guard.h"
#include "engine/run_warning.h"
#include "engine/security_boot.h"
#include "engine/security_constants.h"
#include "engine/th25q16hb.h"
#include "engine/view_core.h"
#include "engine/vq_family_steps.h"
#include "link/boot_intf.h"
#include "platform/ui/message_box.h"
#include "settings/chip_types.h"
#include "settings/image_file.h"
#include "settings/settings_record.h"
#include "support/files.h"
#include "support/flash_range.h"
#include "support/mtimer.h"
#include "support/numbers.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

constexpr const char* kEraseAllQuestionCn = "当前已勾选全部擦除，是否要继续擦除这个flash?";
constexpr const char* kEraseAllQuestionEn =
    "Current choose the func \"EraseAll\", do you want to continue Erase this flash?";
constexpr const char* kEraseLengthCn = "擦除长度过长，会擦除校准值,授权等信息";
constexpr const char* kEraseLengthEn =
    "If the erase length is too long, the calibration value,authorization and other information will be erased";
constexpr const char* kCheckMainBinCn = "请勾选 main bin按钮";
constexpr const char* kCheckMainBinEn = "Please check the main bin button";
constexpr const char* kReadDone = "Done Successfully";
constexpr const char* kDumpNotWritten = "The dump file could not be written: ";

constexpr uint32_t kWaitLongMs = 30000;
constexpr uint32_t kWaitShortMs = 10000;
constexpr uint32_t kLongWaitIds[] = {0x15701C, 0x16411C, 0x16611C};
constexpr uint32_t kShortWaitIds[] = {0x1765C8, 0x1665C8, 0x1565C8};

// The erase worker's warning and clip, for the two flash sizes that have them.
struct EraseLimit {
    uint64_t flashSize;
    uint64_t warnAbove;  // S + L above this asks first
};
constexpr EraseLimit kEraseLimits[] = {{0x200000, 0x1FC000}, {0x400000, 0x370000}};

// Where the program workers of the VQ5120N family and the VQ2280 differ.
struct ProgramRules {
    uint32_t identifiedStage;  // the stage once the flash part is known
    bool askBeforeEraseAll;    // a question before the whole-chip erase, then the wait by id
    int writeTries;
    bool crcTimeoutByLength;   // else the fixed 10 s
    bool th25Check;
    bool efuseWithImageOnly;   // eFuse values only in a run that writes the main image
    bool secureBoot;           // progFlag 0x40 asks for security boot
    uint32_t efuseRegister;    // the eFuse controller's register argument
    bool efuseFirst;           // eFuse before the flash is changed, else after the image's CRC
};

constexpr ProgramRules kRules5120N = {STAGE_FLASH_SIZE, true, kWriteTries, true, true,
                                      true, true, security::kEfuseCtrl5120N, false};
constexpr ProgramRules kRules2280 = {STAGE_UNPROTECT, false, 1, false, false,
                                     false, false, security::kEfuseCtrlVq2280, true};
// The erase and read-back workers take the flash part alone.
constexpr ProgramRules kRulesOther = kRules5120N;
constexpr int kFixedCrcTimeout = 10;

// The state of one run.
struct Run {
    CViewCore& view;
    SettingsRecord& record;
    int chip;
    const ProgramRules& rules;
    FlashPart flash;
    DevicePlan items;  // the per-device items, planned once the flash is known
};

Run StartRun(CViewCore* view, const ProgramRules& rules = kRulesOther)
{
    view->m_nResult = OP_SUCCESS;
    view->SetStage(STAGE_CAPTURE_BUS);
    return Run{*view, *view->m_pSettings, view->GetOperationChipType(), rules, {}, {}};
}

int Finish(Run& run, int result)
{
    return run.view.FinishOperation(result, __func__, __LINE__);
}

// A question in the UI language: true when the answer is yes; else the refusal is noted.
bool Ask(CViewCore& view, const char* chinese, const char* english, unsigned buttons, int yes)
{
    const UiMessageBoxRequest question = view.m_bChinese
                                             ? UiMessageBoxRequest{chinese, "", buttons, 0}
                                             : UiMessageBoxRequest{english, kWarningCaption, buttons, kUiLanguageUsEnglish};
    if (view.Report().Ask(question) == yes)
        return true;
    view.NoteFailure(std::string("declined: ") + english);
    return false;
}

// The refusal of a range that leaves the flash: -11 with the reason (what the run then left
// undone: "written", or "read" for a read-back).
int RefuseOutsideFlash(Run& run, const char* what, uint64_t start, uint64_t length, const char* undone = "written")
{
    return RefuseRunWith(run.view, OP_FLASH_TOO_SMALL,
                         std::string("The ") + what + " range " + HexText(start) + "+" + HexText(length) +
                             " leaves the device's flash of " + HexText(run.flash.size) + " bytes: nothing was " +
                             undone + ".");
}

// The flash id and its row, in the stage of the flash check: 1, -16 or -14 (naming the part).
int IdentifyFlashPart(Run& run)
{
    run.view.SetStage(STAGE_FLASH_SIZE);
    const int r = IdentifyFlash(run.view, &run.flash);
    if (r == OP_FLASH_UNKNOWN)
        run.view.NoteFailure("the device's flash part (JEDEC id " + HexText(run.flash.id) +
                             ") is not in the flash table");
    return r;
}

bool MainImage(const SettingsRecord& record)
{
    return record.progFlag & PF_MAIN_BIN;
}

// The eFuse values (0x20) and, for the VQ5120N family, security boot (0x40) this run asks for:
// the family only in a run that writes the main image, the VQ2280 in any run.
bool EfuseAsked(const Run& run)
{
    const bool main = MainImage(run.record);
    return (run.record.progFlag & PF_EFUSE) && (main || !run.rules.efuseWithImageOnly);
}

bool SecureBootAsked(const Run& run)
{
    return MainImage(run.record) && run.rules.secureBoot && (run.record.progFlag & PF_OTP);
}

// Refusals that need no target: an image the buffer does not hold, and a key file the eFuse or
// security-boot step would not find or whose values it would refuse (checked again, whole, by
// that step before its first write).
int Preflight(Run& run)
{
    const SettingsRecord& r = run.record;
    if (MainImage(r) && (r.fileLen == 0 || r.fileLen > run.view.m_nImageBufSize))
        return RefuseRunWith(run.view, OP_WRITE_FAILED,
                             "The image (" + HexText(r.fileLen) + " bytes) is empty or larger than the image buffer (" +
                                 HexText(run.view.m_nImageBufSize) + " bytes): nothing was written.");
    if (EfuseAsked(run) || SecureBootAsked(run))
        return CheckEfuseAndSecureBootInputs(&run.view);
    return OP_SUCCESS;
}

// The eFuse values and security boot, once per run, at the step the rules put them in (first):
// the VQ5120N family after the image has been written and its CRC compared (nothing is burnt for
// a run that fails before), the VQ2280 first, before the flash is changed (after the capture and
// the reads that check the run's ranges). No step of the run repeats it, and the eFuse code reads
// every cell first and programs only what it does not hold yet.
int ProgramSecurity(Run& run, bool first)
{
    if (first != run.rules.efuseFirst || (!EfuseAsked(run) && !SecureBootAsked(run)))
        return OP_SUCCESS;
    return ProgramEfuseAndSecureBoot(&run.view, run.rules.efuseRegister);
}

// Every range the run writes lies inside the flash: -11 for the image, the row's item code (-4)
// for an item (the plan of the items).
int CheckRanges(Run& run)
{
    const SettingsRecord& r = run.record;
    if (run.flash.size < r.fileLen || (MainImage(r) && !RangeInside(r.startAddr, r.fileLen, run.flash.size)))
        return RefuseOutsideFlash(run, "image", r.startAddr, r.fileLen);
    run.items = PlanDeviceItems(run.view, run.chip, run.flash.size);
    return run.items.Refused() ? RefuseRun(run.view, run.items) : OP_SUCCESS;
}

int Identify(Run& run)
{
    if (int r = IdentifyFlashPart(run); r < 1)
        return r;
    run.view.SetStage(run.rules.identifiedStage);
    return OP_SUCCESS;
}

// The TH25Q16HB's check and adjustment: 1, -22 or -21. The check switches the protection, so
// the guard is armed first.
int CheckTh25(Run& run, CProtectGuard& guard)
{
    if (!run.rules.th25Check || run.flash.id != kTh25JedecId)
        return OP_SUCCESS;
    IRunReport& report = run.view.Report();
    run.view.SetStage(STAGE_BAD_FLASH);
    guard.Unprotect(run.flash.id);
    CBootIntf boot;
    boot.Attach(&run.view.m_port);
    if (th25q16hb_detect_bad_flash(boot, run.view) != 1) {
        report.Print("Detected Bad TH25Q_16HB       \n");
        return OP_BAD_FLASH;
    }
    report.Print("\nPatch for TH25Q_16HB\n");
    if (th25q16hb_patch(boot) == 0) {
        report.Print("Patch err for TH25Q_16HB\n");
        return OP_TH25_ADJUST_FAILED;
    }
    report.Print("Patched for TH25Q_16HB\n");
    return OP_SUCCESS;
}

int Unprotect(Run& run, CProtectGuard& guard)
{
    run.view.SetStage(STAGE_UNPROTECT);
    return guard.Unprotect(run.flash.id) < 1 ? OP_UNPROTECT_FAILED : OP_SUCCESS;
}

int Protect(Run& run, CProtectGuard& guard)
{
    run.view.SetStage(STAGE_PROTECT);
    return guard.Protect() < 1 ? OP_PROTECT_FAILED : OP_SUCCESS;
}

// The whole chip in one command: its work is that one step.
int EraseAll(Run& run)
{
    CBootIntf boot;
    boot.Attach(&run.view.m_port);
    run.view.StartWork(0, 1);
    if (boot.FlashEraseAll() < 1)
        return OP_ERASE_FAILED;
    if (run.rules.askBeforeEraseAll)
        SleepMs(EraseAllWaitMs(run.flash.id));
    run.view.WorkDone();
    return OP_SUCCESS;
}

int EraseRange(Run& run)
{
    const FlashCallbacks cb = GeneralFlashCallbacks(run.view);
    const uint32_t start = run.record.startAddr;
    run.view.StartWork(start, uint64_t(start) + run.record.fileLen);
    if (EraseRegionOf(run.view, start, run.record.fileLen, cb) < 1)
        return OP_ERASE_FAILED;
    run.view.WorkDone();
    return OP_SUCCESS;
}

bool EraseWholeChip(const SettingsRecord& record)
{
    return record.progFlag & PF_ERASE_ALL;
}

// Up to the rules' number of writes of the image; with a whole-chip erase each failed try waits
// before the next.
int WriteImage(Run& run)
{
    const FlashCallbacks cb = GeneralFlashCallbacks(run.view);
    const uint32_t start = run.record.startAddr;
    for (int t = 1; t <= run.rules.writeTries; ++t) {
        run.view.StartWork(start, uint64_t(start) + run.record.fileLen);
        if (WriteRegionOf(run.view, start, run.view.m_pImageBuf, run.record.fileLen, cb) >= 1) {
            run.view.WorkDone();
            return OP_SUCCESS;
        }
        if (EraseWholeChip(run.record) && t < run.rules.writeTries)
            SleepMs(kWriteRetryPauseMs);
    }
    return OP_WRITE_FAILED;
}

int ProgramImage(Run& run)
{
    CViewCore& view = run.view;
    view.SetStage(STAGE_ERASE);
    if (EraseWholeChip(run.record)) {
        if (run.rules.askBeforeEraseAll &&
            !Ask(view, kEraseAllQuestionCn, kEraseAllQuestionEn, UI_MB_YESNO, UI_IDYES))
            return OP_ERASE_FAILED;
        if (int r = EraseAll(run); r < 1)
            return r;
    } else if (int r = EraseRange(run); r < 1) {
        return r;
    }
    view.SetStage(STAGE_WRITE);
    if (int r = WriteImage(run); r < 1)
        return r;
    view.SetStage(STAGE_CRC_CHECK);
    const uint32_t length = run.record.fileLen;
    return CompareImageCrc(view, run.record.startAddr, length,
                           run.rules.crcTimeoutByLength ? CrcTimeoutSeconds(length) : kFixedCrcTimeout);
}

// The per-device items, with their values claimed right before they are written.
int WriteItems(Run& run, CDeviceClaims& claims)
{
    if (int r = claims.Claim(run.view, run.items); r < 1)
        return r;
    return claims.WriteItems(run.view, run.items, GeneralFlashCallbacks(run.view));
}

// A good run keeps its claims; the section is shown as the run left it.
void Book(Run& run, CDeviceClaims& claims)
{
    claims.Book(run.view);
    run.view.Report().RecordChanged(true);
}

// One device, from the flash id to the booking. The guard protects the flash again and the
// claims settle on every way out of a failed run (a claim whose item was sent, also before a
// failed protect, stays booked), before the finish step closes the port.
int Program(Run& run)
{
    CProtectGuard guard(run.view);
    CDeviceClaims claims;
    if (int r = Identify(run); r < 1)
        return r;
    if (int r = CheckRanges(run); r < 1)
        return r;
    if (int r = ProgramSecurity(run, true); r < 1)
        return r;
    if (int r = CheckTh25(run, guard); r < 1)
        return r;
    if (int r = Unprotect(run, guard); r < 1)
        return r;
    if (MainImage(run.record)) {
        if (int r = ProgramImage(run); r < 1)
            return r;
    }
    if (int r = ProgramSecurity(run, false); r < 1)
        return r;
    if (int r = WriteItems(run, claims); r < 1)
        return r;
    if (int r = Protect(run, guard); r < 1)
        return r;
    Book(run, claims);
    run.view.SetStage(STAGE_FINISHED);
    return OP_SUCCESS;
}

// The erase worker's warning for long ranges on 2 and 4 MB parts, then the clip to the flash's
// end: 1, or -14 when the warning is not confirmed.
int LimitEraseLength(Run& run)
{
    SettingsRecord& r = run.record;
    const uint64_t end = uint64_t(r.startAddr) + r.fileLen;
    for (const EraseLimit& limit : kEraseLimits) {
        if (run.flash.size != limit.flashSize)
            continue;
        if (end > limit.warnAbove && !Ask(run.view, kEraseLengthCn, kEraseLengthEn, UI_MB_OKCANCEL, UI_IDOK))
            return OP_FLASH_UNKNOWN;  // the warning declined
        if (end > limit.flashSize && r.startAddr < limit.flashSize)
            r.fileLen = static_cast<uint32_t>(limit.flashSize - r.startAddr);
    }
    return OP_SUCCESS;
}

int Erase(Run& run)
{
    CProtectGuard guard(run.view);
    if (int r = IdentifyFlashPart(run); r < 1)
        return r;
    run.view.SetStage(STAGE_UNPROTECT);
    if (int r = LimitEraseLength(run); r < 1)
        return r;
    if (!RangeInside(run.record.startAddr, run.record.fileLen, run.flash.size))
        return RefuseOutsideFlash(run, "erase", run.record.startAddr, run.record.fileLen);
    if (int r = Unprotect(run, guard); r < 1)
        return r;
    run.view.SetStage(STAGE_ERASE);
    if (int r = EraseWholeChip(run.record) ? EraseAll(run) : EraseRange(run); r < 1)
        return r;
    return Protect(run, guard);
}

// ---- Read back ----

std::string DateTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "_%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// The -r path as given; else, as the form's runs name it, beside the image:
// "<chip>_<image base>_dump_<date>_<time>.bin" ("/" of the chip's name as "-").
std::string DumpPath(const Run& run, const std::string& dateTime)
{
    if (!run.view.m_strDumpFile.empty())
        return run.view.m_strDumpFile;
    const std::string& image = run.view.m_run.files.image;
    const size_t slash = image.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : image.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? image : image.substr(slash + 1);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos)
        base.resize(dot);
    std::string chip = GetChipName(run.chip, run.view.m_bChinese != 0);
    std::replace(chip.begin(), chip.end(), '/', '-');
    return folder + chip + "_" + base + "_dump" + dateTime + ".bin";
}

int ReadSectors(Run& run)
{
    CViewCore& view = run.view;
    const uint32_t start = run.record.startAddr;
    const uint32_t length = run.record.fileLen;
    // The progress counts the bytes of whole sectors read.
    view.StartWork(0, AlignUp(length, kEngineSectorSize));
    for (uint64_t offset = 0; offset < length; offset += kEngineSectorSize) {
        if (view.m_nStop.load() != 0) {
            view.NoteFailure("the read-back was stopped");
            return OP_READ_FAILED;
        }
        const auto address = static_cast<uint32_t>(start + offset);
        if (!ReadSectorTries(view, address, view.m_pReadBuf + offset)) {
            view.NoteFailure("the sector at " + HexText(address) + " could not be read");
            return OP_READ_FAILED;
        }
        view.m_nCurAddr = view.m_nCurAddr.Load() + kEngineSectorSize;
        view.Report().Step(address);
    }
    view.WorkDone();
    return OP_SUCCESS;
}

// The read-back reads whole sectors into the read-back buffer: why one of readBufSize bytes
// cannot hold them, or why the range leaves the address space; empty when it can run.
std::string ReadBackProblem5120N(const SettingsRecord& r, uint32_t readBufSize)
{
    if (!MainImage(r))
        return {};
    const uint64_t sectors = AlignUp(r.fileLen, kEngineSectorSize);
    if (sectors > readBufSize)
        return "The read-back reads whole 4 KB sectors: the length " + HexText(r.fileLen) + " needs " +
               HexText(sectors) + " bytes, more than the read-back buffer of " + HexText(readBufSize) +
               " bytes (rdFileBufSz).";
    return ReadRangeProblem(r.startAddr, r.fileLen, readBufSize, kAddressSpace);
}

// The read-back's check before the device: -1 with the reason when it cannot run.
int CheckReadBuffer(Run& run)
{
    const std::string problem = ReadBackProblem5120N(run.record, run.view.m_nReadBufSize);
    return problem.empty() ? OP_SUCCESS : RefuseRunWith(run.view, OP_READ_FAILED, problem);
}

int ReadBack(Run& run, const std::string& path)
{
    const SettingsRecord& r = run.record;
    if (int c = IdentifyFlashPart(run); c < 1)
        return c;
    if (!RangeInside(r.startAddr, r.fileLen, run.flash.size))
        return RefuseOutsideFlash(run, "read-back", r.startAddr, r.fileLen, "read");
    run.view.SetStage(STAGE_READ_BACK);
    if (int c = ReadSectors(run); c < 1)
        return c;
    if (std::string why; !WriteBufferToFile(run.view.m_pReadBuf, r.fileLen, path, kWriteReplace, &why)) {
        const std::string text = kDumpNotWritten + path + ": " + why;
        return RefuseRunWith(run.view, OP_READ_FAILED, text, {text, kWarningCaption, UI_MB_OK, 0});
    }
    return OP_SUCCESS;
}

// The summary after the finish step, the run's closing report.
void ShowReadSummary(const Run& run, const std::string& summary)
{
    const bool chinese = run.view.m_bChinese != 0;
    if (summary.empty())
        run.view.Report().Notice(chinese ? UiMessageBoxRequest{kCheckMainBinCn, "", UI_MB_OKCANCEL, 0}
                                         : UiMessageBoxRequest{kCheckMainBinEn, kWarningCaption, UI_MB_OKCANCEL,
                                                               kUiLanguageUsEnglish});
    else
        run.view.Report().Notice(chinese ? UiMessageBoxRequest{summary, "", UI_MB_OK, 0}
                                         : UiMessageBoxRequest{summary, kWarningCaption, UI_MB_OKCANCEL, 0});
}

void RunProgramWorker(CViewCore* view, const ProgramRules& rules)
{
    Run run = StartRun(view, rules);
    if (int r = Preflight(run); r < 1) {
        Finish(run, r);
        return;
    }
    if (GrabBus(*view, static_cast<float>(view->m_nTmrGetBus)) < 1)
        return;  // the capture has ended the operation
    Finish(run, Program(run));
}

}  // namespace

uint32_t EraseAllWaitMs(uint32_t jedecId)
{
    if (std::find(std::begin(kLongWaitIds), std::end(kLongWaitIds), jedecId) != std::end(kLongWaitIds))
        return kWaitLongMs;
    if (std::find(std::begin(kShortWaitIds), std::end(kShortWaitIds), jedecId) != std::end(kShortWaitIds))
        return kWaitShortMs;
    return 0;
}

void _Thread_programm_5120n(CViewCore* view)
{
    RunProgramWorker(view, kRules5120N);
}

void _Thread_programm_2280(CViewCore* view)
{
    RunProgramWorker(view, kRules2280);
}

void _Erase_programm_5120n(CViewCore* view)
{
    Run run = StartRun(view);
    if (GrabBus(*view, static_cast<float>(view->m_nTmrGetBus)) < 1)
        return;
    const int r = Erase(run);
    if (r < 1) {
        Finish(run, r);
        return;
    }
    view->SetStage(STAGE_FINISHED);
    Finish(run, OP_SUCCESS);
}

void _Thread_Read_5120N(CViewCore* view)
{
    const std::string dateTime = DateTimeText();
    Run run = StartRun(view);
    if (int r = CheckReadBuffer(run); r < 1) {
        Finish(run, r);
        return;
    }
    if (GrabBus(*view, static_cast<float>(view->m_nTmrGetBus)) < 1)
        return;
    std::string summary;
    if (MainImage(run.record)) {
        if (int r = ReadBack(run, DumpPath(run, dateTime)); r < 1) {
            Finish(run, r);
            return;
        }
        summary = kReadDone;
    }
    view->SetStage(STAGE_FINISHED);
    Finish(run, OP_SUCCESS);
    ShowReadSummary(run, summary);
}

extern const ChipWorkers kWorkers5120N = {.family = "VQ5120N",
                                          .program = _Thread_programm_5120n,
                                          .erase = _Erase_programm_5120n,
                                          .readBack = _Thread_Read_5120N,
                                          .readBackProblem = ReadBackProblem5120N};
extern const ChipWorkers kWorkers2280 = {.family = "VQ2280",
                                         .program = _Thread_programm_2280,
                                         .erase = _Thread_programm_2280,
                                         .readBack = _Thread_Read_2210};
