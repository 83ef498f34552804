#include "engine/worker_2250.h"

#include "engine/block_engine.h"
#include "engine/device_plan.h"
#include "engine/flash_callbacks.h"
#include "engine/op_result.h"
#include "engine/readback_5120.h"
#include "engine/view_core.h"
#include "engine/vq_family_steps.h"
#include "link/boot_constants.h"
#include "link/boot_intf.h"
#include "settings/chip_types.h"
#include "settings/image_file.h"
#include "settings/settings_record.h"
#include "support/flash_range.h"
#include "support/mtimer.h"

#include <algorithm>
#include <array>
#include <cstring>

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
        if (view.m_nStop.load() != 0 || timer.GetElapsed() > static_cast<double>(view.m_nTmrGetBus))
            return OP_NO_BOOT_LOADER;
    }
}

int SwitchBaud(Run& run)
{
    run.view.m_nStage = STAGE_SET_BAUD;
    const uint32_t rate = run.view.GetBaudRate();
    if (rate == kBootBaudRate) {
        SleepMs(kPauseAtBootRateMs);
        return OP_SUCCESS;
    }
    return run.view.SetBaudRate(rate) < 1 ? OP_BAUD_FAILED : OP_SUCCESS;
}

// The flash's end from its JEDEC id: 512 KiB when the id cannot be read, -14 for an unknown part.
int FindFlashEnd(Run& run)
{
    FlashPart part;
    const int r = IdentifyFlash(run.view, &part);
    if (r == OP_FLASH_UNKNOWN)
        return r;
    if (r >= 1)
        run.flashEnd = part.size;
    return OP_SUCCESS;
}

// The image's sectors lie inside the flash and the image buffer, and the items' plan holds.
int CheckRanges(Run& run)
{
    const SettingsRecord& r = run.record;
    if (AlignDown(r.startAddr, kSector) >= run.flashEnd)
        return OP_ERASE_FAILED;
    const uint64_t written = AlignUp(r.fileLen, kSector);
    if (!RangeInside(r.startAddr, written, run.flashEnd))
        return OP_FLASH_TOO_SMALL;
    if (written > run.view.m_nImageBufSize)
        return OP_WRITE_FAILED;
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

int Erase2250(Run& run)
{
    CViewCore& view = run.view;
    const uint64_t boundary = AlignUp(run.record.startAddr, kBlock64K);
    view.m_nCurAddr = 1;
    for (uint64_t a = AlignDown(run.record.startAddr, kSector); a < EraseEnd2250(run.record); a += kSector) {
        if (view.EraseBlock(kSpiErase4K, static_cast<uint32_t>(a)) < 1)
            return OP_ERASE_FAILED;
        if (a >= boundary)
            view.m_nCurAddr = view.m_nCurAddr.Load() + kSector;
    }
    return OP_SUCCESS;
}

int Erase2260(Run& run)
{
    CViewCore& view = run.view;
    for (uint64_t a = AlignDown(run.record.startAddr, kSector); a < run.flashEnd;) {
        const bool block = a % kBlock64K == 0 && run.flashEnd - a >= kBlock64K;
        if (view.EraseBlock(block ? kSpiErase64K : kSpiErase4K, static_cast<uint32_t>(a)) < 1)
            return OP_ERASE_FAILED;
        view.m_nCurAddr = view.m_nCurAddr.Load() + (block ? kSectorsPer64K : 1);
        a += block ? kBlock64K : kSector;
    }
    return OP_SUCCESS;
}

// The image in 4 KB sectors from startAddr; the last one carries the buffer's 0xFF padding.
int WriteImage(Run& run)
{
    CViewCore& view = run.view;
    const bool is2250 = run.chip == Chip::Vq2250;
    view.m_nStage = STAGE_WRITE;
    view.m_nCurAddr = is2250 ? 0 : 1;
    for (uint32_t offset = 0; offset < run.record.fileLen; offset += kSector) {
        if (view.WriteSector(run.record.startAddr + offset, view.m_pImageBuf + offset) < 1)
            return OP_WRITE_FAILED;
        view.m_nCurAddr = view.m_nCurAddr.Load() + (is2250 ? kSector : 1);
    }
    return OP_SUCCESS;
}

// The ID and name, with a rolled ID claimed right before they are written.
int WriteItems(Run& run, CDeviceClaims& claims)
{
    if (int r = claims.Claim(run.view, run.items); r < 1)
        return r;
    return WritePlannedItems(run.view, run.items, GeneralFlashCallbacks(run.view, nullptr));
}

int CompareCrc(Run& run)
{
    if (run.chip == Chip::Vq2260 && !(run.record.progFlag & PF_MAIN_BIN))
        return OP_SUCCESS;
    run.view.m_nStage = STAGE_CRC_CHECK;
    uint32_t crc = 0;
    if (run.view.ReadFlashCrc(run.record.startAddr, run.record.fileLen, &crc) < 1 || crc != run.record.fileCRC)
        return OP_CRC_FAILED;
    return OP_SUCCESS;
}

// A good run keeps its claims; the form shows the section as the run left it.
void Book(Run& run, CDeviceClaims& claims)
{
    claims.Book(run.view);
    if (run.view.m_bGuiMode) {
        run.view.LoadChipSettings(ChipType(run), &run.record);
        run.view.RefreshUiFromRecord();
    }
}

int Program(Run& run)
{
    if (int r = WaitForBootLoader(run); r < 1)
        return r;
    if (int r = SwitchBaud(run); r < 1)
        return r;
    run.view.m_nStage = STAGE_ERASE;
    if (int r = FindFlashEnd(run); r < 1)
        return r;
    if (int r = CheckRanges(run); r < 1)
        return r;
    CDeviceClaims claims;  // given back on a failed run's way out
    if (int r = run.chip == Chip::Vq2250 ? Erase2250(run) : Erase2260(run); r < 1)
        return r;
    if (int r = WriteImage(run); r < 1)
        return r;
    if (int r = WriteItems(run, claims); r < 1)
        return r;
    if (int r = CompareCrc(run); r < 1)
        return r;
    run.view.m_nStage = STAGE_FINISHED;
    Book(run, claims);
    return OP_SUCCESS;
}

void RunWorker(CViewCore* view, Chip chip)
{
    view->m_nResult = OP_SUCCESS;
    view->m_nStage = STAGE_INIT;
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
