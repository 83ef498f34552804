#include "engine/worker_2250.h"

#include "engine/block_engine.h"
#include "engine/bus_acquire.h"
#include "engine/device_plan.h"
#include "engine/flash_callbacks.h"
#include "engine/op_result.h"
#include "engine/readback_5120.h"
#include "engine/run_warning.h"
#include "engine/view_core.h"
#include "engine/vq_family_steps.h"
#include "link/boot_constants.h"
#include "link/boot_intf.h"
#include "settings/chip_types.h"
#include "settings/image_file.h"
#include "settings/settings_record.h"
#include "support/flash_range.h"
#include "support/mtimer.h"
#include "support/numbers.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr float kLinkWindow2260 = 0.01f;
constexpr uint32_t kPauseAtBootRateMs = 10;
constexpr uint32_t kSector = kFlashSectorSize;
constexpr uint32_t kBlock64K = 0x10000;
constexpr uint32_t kSectorsPer64K = kBlock64K / kSector;

enum class Chip { Vq2250, Vq2260 };

// The state of one run.
struct Run {
    CViewCore& view;
    SettingsRecord& record;
    Chip chip;
    uint64_t flashEnd = kDefaultFlashEnd2260;
    DevicePlan items;  // the ID and name, planned once the flash is known
};

int ChipType(const Run& run)
{
    return run.chip == Chip::Vq2250 ? CHIP_VQ2250 : CHIP_VQ2260;
}

uint64_t AlignDown(uint64_t n, uint64_t unit)
{
    return n / unit * unit;
}

int Finish(CViewCore& view, int result)
{
    return view.FinishOperation(result, __func__, __LINE__);
}

// Link checks until the boot loader answers: 1, or -9 when stopped or timed out.
int WaitForBootLoader(Run& run)
{
    CViewCore& view = run.view;
    CBootIntf boot;
    boot.Attach(&view.m_port);
    MTimer timer;
    timer.Start();
    for (;;) {
        const int r = run.chip == Chip::Vq2250 ? view.CaptureBus() : boot.LinkCheck(kLinkWindow2260);
        if (r >= 1)
            return OP_SUCCESS;
        if (view.m_nStop.load() != 0) {
            view.NoteFailure(kCaptureStoppedReason);
            return OP_NO_BOOT_LOADER;
        }
        if (timer.GetElapsed() > static_cast<double>(view.m_nTmrGetBus)) {
            view.NoteFailure(NoAnswerReason(view.m_nTmrGetBus));
            return OP_NO_BOOT_LOADER;
        }
    }
}

int SwitchBaud(Run& run)
{
    run.view.SetStage(STAGE_SET_BAUD);
    const uint32_t rate = run.view.GetBaudRate();
    if (rate == kBootBaudRate) {
        SleepMs(kPauseAtBootRateMs);
        return OP_SUCCESS;
    }
    if (run.view.SetBaudRate(rate) >= 1)
        return OP_SUCCESS;
    run.view.NoteFailure("the switch to " + std::to_string(rate) + " baud failed");
    return OP_BAUD_FAILED;
}

// The flash's end from its JEDEC id. A part the flash table does not hold leaves it unknown (the
// VQ2260's end is open), as does an id the VQ2250 does not answer (its runs never needed the
// size); the VQ2260 takes 512 KiB when the id is not answered. An unknown end checks the ranges
// against the 32-bit address space only.
void FindFlashEnd(Run& run)
{
    FlashPart part;
    const int r = IdentifyFlash(run.view, &part);
    if (r >= 1)
        run.flashEnd = part.size;
    else if (r == OP_FLASH_UNKNOWN || run.chip == Chip::Vq2250)
        run.flashEnd = kFlashSizeUnknown;
    else
        run.flashEnd = kDefaultFlashEnd2260;
}

// The VQ2260's erase end: the flash's end, or with an open end the end of the image's last sector.
uint64_t EraseEnd2260(const Run& run)
{
    if (run.flashEnd != kFlashSizeUnknown)
        return run.flashEnd;
    return AlignUp(uint64_t(run.record.startAddr) + run.record.fileLen, kSector);
}

// The image's sectors lie inside the flash and the image buffer (and so does the erase: it ends
// at a 64 KB boundary, the flash's end or the image's last sector), and the items' plan holds.
int CheckRanges(Run& run)
{
    const SettingsRecord& r = run.record;
    const std::string flash = " (" + FlashSizeText(run.flashEnd) + "): nothing was erased or written.";
    if (AlignDown(r.startAddr, kSector) >= run.flashEnd)
        return RefuseRunWith(run.view, OP_ERASE_FAILED, "The start address " + HexText(r.startAddr) +
                                                            " lies past the flash's end" + flash);
    const uint64_t written = AlignUp(r.fileLen, kSector);
    if (!RangeInside(r.startAddr, written, run.flashEnd))
        return RefuseRunWith(run.view, OP_FLASH_TOO_SMALL, "The image range " + HexText(r.startAddr) + "+" +
                                                               HexText(written) + " leaves the flash" + flash);
    if (written > run.view.m_nImageBufSize)
        return RefuseRunWith(run.view, OP_WRITE_FAILED, "The image's " + HexText(written) +
                                                            " bytes are more than the image buffer holds" + flash);
    run.items = PlanDeviceItems(run.view, ChipType(run), run.flashEnd);
    return run.items.Refused() ? RefuseRun(run.view, run.items) : OP_SUCCESS;
}

// The VQ2250's erase end: the next 64 KB boundary at or above the start, at least 0x30000, and
// at least the end of the image's last sector.
uint64_t EraseEnd2250(const SettingsRecord& record)
{
    const uint64_t boundary = AlignUp(record.startAddr, kBlock64K);
    const uint64_t fixed = boundary < kEraseFloor2250 ? kEraseFloor2250 : boundary;
    return std::max<uint64_t>(fixed, AlignUp(uint64_t(record.startAddr) + record.fileLen, kSector));
}

// One erase command: its address, its opcode and what it adds to the published progress.
struct EraseStep {
    uint64_t address;
    uint8_t opcode;
    uint32_t progress;
};

// The VQ2250 erases in 4 KB steps; its progress starts at 1 and counts the bytes erased beyond
// the first 64 KB boundary. The VQ2260 erases 64 KB blocks where aligned, to the flash's end (an
// open end: to the end of the image's last sector); its progress counts sectors.
std::vector<EraseStep> EraseSteps(const Run& run)
{
    std::vector<EraseStep> steps;
    const uint64_t start = AlignDown(run.record.startAddr, kSector);
    if (run.chip == Chip::Vq2250) {
        const uint64_t boundary = AlignUp(run.record.startAddr, kBlock64K);
        for (uint64_t a = start; a < EraseEnd2250(run.record); a += kSector)
            steps.push_back({a, kSpiErase4K, a >= boundary ? kSector : 0});
        return steps;
    }
    const uint64_t end = EraseEnd2260(run);
    for (uint64_t a = start; a < end;) {
        const bool block = a % kBlock64K == 0 && end - a >= kBlock64K;
        steps.push_back({a, block ? kSpiErase64K : kSpiErase4K, block ? kSectorsPer64K : 1});
        a += block ? kBlock64K : kSector;
    }
    return steps;
}

int Erase(Run& run)
{
    CViewCore& view = run.view;
    const std::vector<EraseStep> steps = EraseSteps(run);
    const uint32_t first = run.chip == Chip::Vq2250 ? 1 : 0;
    uint64_t total = first;
    for (const EraseStep& step : steps)
        total += step.progress;
    view.StartWork(first, total);
    for (const EraseStep& step : steps) {
        if (view.EraseBlock(step.opcode, static_cast<uint32_t>(step.address)) < 1)
            return OP_ERASE_FAILED;
        view.m_nCurAddr = view.m_nCurAddr.Load() + step.progress;
        view.Report().Step(static_cast<uint32_t>(step.address));
    }
    view.WorkDone();
    return OP_SUCCESS;
}

// The image in 4 KB sectors from startAddr; the last one carries the buffer's 0xFF padding. The
// VQ2250's progress counts the bytes written from 0, the VQ2260's the sectors from 1.
int WriteImage(Run& run)
{
    CViewCore& view = run.view;
    const bool is2250 = run.chip == Chip::Vq2250;
    const uint32_t unit = is2250 ? kSector : 1;
    const uint32_t first = is2250 ? 0 : 1;
    view.SetStage(STAGE_WRITE);
    view.StartWork(first, first + uint64_t(AlignUp(run.record.fileLen, kSector) / kSector) * unit);
    for (uint32_t offset = 0; offset < run.record.fileLen; offset += kSector) {
        const uint32_t address = run.record.startAddr + offset;
        if (view.WriteSector(address, view.m_pImageBuf + offset) < 1)
            return OP_WRITE_FAILED;
        view.m_nCurAddr = view.m_nCurAddr.Load() + unit;
        view.Report().Step(address);
    }
    view.WorkDone();
    return OP_SUCCESS;
}

// The ID and name, with a rolled ID claimed right before they are written.
int WriteItems(Run& run, CDeviceClaims& claims)
{
    if (int r = claims.Claim(run.view, run.items); r < 1)
        return r;
    return claims.WriteItems(run.view, run.items, GeneralFlashCallbacks(run.view));
}

// The device's CRC of the image's range against the image as the items left it (an item may lie
// inside the image); the image's bytes are the loaded file's (its CRC the record's).
int CompareCrc(Run& run)
{
    if (run.chip == Chip::Vq2260 && !(run.record.progFlag & PF_MAIN_BIN))
        return OP_SUCCESS;
    run.view.SetStage(STAGE_CRC_CHECK);
    const SettingsRecord& r = run.record;
    uint32_t imageCrc = 0;
    const uint32_t expected = ImageCrcWithItems(run.items, run.view.m_pImageBuf, r.startAddr, r.fileLen, &imageCrc);
    if (imageCrc != r.fileCRC)
        return OP_CRC_FAILED;
    uint32_t crc = 0;
    if (run.view.ReadFlashCrc(r.startAddr, r.fileLen, &crc) < 1 || crc != expected)
        return OP_CRC_FAILED;
    return OP_SUCCESS;
}

// A good run keeps its claims; the section is shown as the run left it.
void Book(Run& run, CDeviceClaims& claims)
{
    claims.Book(run.view);
    run.view.Report().RecordChanged(true);
}

int Program(Run& run)
{
    if (int r = WaitForBootLoader(run); r < 1)
        return r;
    if (int r = SwitchBaud(run); r < 1)
        return r;
    run.view.SetStage(STAGE_ERASE);
    FindFlashEnd(run);
    if (int r = CheckRanges(run); r < 1)
        return r;
    CDeviceClaims claims;  // settles on a failed run's way out: booked once the ID item was sent
    if (int r = Erase(run); r < 1)
        return r;
    if (int r = WriteImage(run); r < 1)
        return r;
    if (int r = WriteItems(run, claims); r < 1)
        return r;
    if (int r = CompareCrc(run); r < 1)
        return r;
    run.view.SetStage(STAGE_FINISHED);
    Book(run, claims);
    return OP_SUCCESS;
}

void RunWorker(CViewCore* view, Chip chip)
{
    view->m_nResult = OP_SUCCESS;
    view->SetStage(STAGE_INIT);
    Run run{*view, *view->m_pSettings, chip, kDefaultFlashEnd2260, {}};
    Finish(*view, Program(run));
}

}  // namespace

void _Thread_programm_2260(CViewCore* view)
{
    RunWorker(view, Chip::Vq2260);
}

void _Thread_programm_2250(CViewCore* view)
{
    RunWorker(view, Chip::Vq2250);
}

extern const ChipWorkers kWorkers2250 = {
    .family = "VQ2250", .program = _Thread_programm_2250, .erase = _Thread_programm_2250};
extern const ChipWorkers kWorkers2260 = {.family = "VQ2260",
                                         .program = _Thread_programm_2260,
                                         .erase = _Thread_programm_2260,
                                         .verify = _Thread_Verify_2260};
