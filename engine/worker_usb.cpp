#include "engine/worker_usb.h"

#include "engine/device_items.h"
#include "engine/device_plan.h"
#include "engine/op_result.h"
#include "engine/view_core.h"
#include "link/boot_frames.h"
#include "link/flash_table.h"
#include "link/hid_device.h"
#include "res/resource_ids.h"
#include "settings/settings_record.h"
#include "support/mtimer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kReportSize = 64;        // frame bytes in one report
constexpr uint32_t kUsbEraseEnd = 0x80000;  // the erase covers at least up to here
constexpr uint32_t k4K = 0x1000;
constexpr uint32_t k64K = 0x10000;
constexpr uint8_t kOpErase4K = 0x20;
constexpr uint8_t kOpErase64K = 0xD8;
constexpr uint32_t kReadBackChunk = 32;     // a read reply of this many bytes fits one report

enum class UsbMode { Program, EraseOnly };

// The ranges of one run, checked in 64 bits before anything is erased.
struct UsbPlan {
    bool image = false;        // erase and write the image
    uint32_t eraseStart = 0;
    uint64_t eraseEnd = 0;     // exclusive
    uint32_t imageStart = 0;
    uint32_t imageLength = 0;  // bytes written and covered by the CRC
};

struct UsbRun {
    CViewCore& view;
    SettingsRecord& record;
    int chip;
    UsbMode mode;
    CHidDevice app;
    CHidDevice boot;
    UsbPlan plan;
    CDeviceClaims claims;  // the device's rolled ID, claimed under the INI lock until the run is done
};

int Finish(CViewCore& view, int result)
{
    return view.FinishOperation(result, __func__, __LINE__);
}

bool Stopped(const UsbRun& run)
{
    return run.view.m_nStop != 0;
}

bool TimedOut(const UsbRun& run)
{
    return run.view.m_timer.GetElapsed() > run.view.m_nTmrGetBus;
}

// Sends one frame, cut into 64-byte reports; a short last piece is filled with 0xFF. pauseMs
// follows each report of a frame longer than one report. False when a report was not sent.
bool SendFrame(CHidDevice& hid, const uint8_t* frame, uint32_t length, int timeoutMs, uint32_t pauseMs = 0)
{
    uint8_t report[kReportSize];
    for (uint32_t at = 0; at < length; at += kReportSize) {
        const uint32_t n = std::min(kReportSize, length - at);
        std::memset(report, 0xFF, sizeof report);
        std::memcpy(report, frame + at, n);
        if (hid.WriteReport(report, sizeof report, timeoutMs) != 1)
            return false;
        if (length > kReportSize)
            SleepMs(pauseMs);
    }
    return true;
}

// One report of reply; false when none came in time.
bool ReadReply(CHidDevice& hid, uint8_t* reply, int timeoutMs)
{
    std::memset(reply, 0, kReportSize);
    return hid.ReadReport(reply, kReportSize, timeoutMs) > 0;
}

// ---- connect ----

// Restarts the firmware into its boot loader until the boot-mode interface opens: 1 or -9.
int ReachBootLoader(UsbRun& run)
{
    uint8_t frame[16];
    const uint32_t rebootLength = BuildReboot(frame);
    for (;;) {
        if (Stopped(run))
            return OP_NO_BOOT_LOADER;
        if (run.app.OpenByVidPid(run.view.m_nAppVid, run.view.m_nAppPid, run.view.m_nAppIntf)) {
            SendFrame(run.app, frame, rebootLength, 30);
            run.app.CloseHandles();
        }
        if (run.boot.OpenByVidPid(run.view.m_nBootVid, run.view.m_nBootPid, run.view.m_nBootIntf))
            return OP_SUCCESS;
        if (TimedOut(run))
            return OP_NO_BOOT_LOADER;
        SleepMs(20);
    }
}

// Link checks until the boot loader answers: 1 or -9.
int LinkCheck(UsbRun& run)
{
    uint8_t frame[16];
    uint8_t reply[kReportSize];
    const uint32_t length = BuildLinkCheck(frame);
    for (;;) {
        if (Stopped(run))
            return OP_NO_BOOT_LOADER;
        SendFrame(run.boot, frame, length, 30);
        SleepMs(5);
        if (ReadReply(run.boot, reply, 1000) && CheckRspLinkCheck(reply) == 1)
            return OP_SUCCESS;
        if (TimedOut(run))
            return OP_NO_BOOT_LOADER;
    }
}

// ---- checks before the flash is changed ----

// The flash size from the part's JEDEC id; 0 when it cannot be read or is not in the table.
uint64_t FlashSize(UsbRun& run, int* code)
{
    uint8_t frame[32];
    uint8_t reply[kReportSize];
    uint32_t id = 0;
    uint8_t status = 0;
    if (!SendFrame(run.boot, frame, BuildFlashGetMID(frame), 30) || !ReadReply(run.boot, reply, 1000) ||
        CheckRspFlashGetMID(reply, &status, &id) != 1) {
        *code = OP_FLASH_ID_FAILED;
        return 0;
    }
    const FlashInfo* info = FindFlashInfo(id);
    if (!info) {
        *code = OP_FLASH_UNKNOWN;
        return 0;
    }
    return info->sizeBits / 8;
}

uint32_t NameLength(const SettingsRecord& record)
{
    return static_cast<uint32_t>(strnlen(record.devName, kDevNameSize));
}

bool Fits(uint64_t address, uint64_t length, uint64_t flashSize)
{
    return address + length <= flashSize;
}

// 1 when every range of the run lies in the flash and the image buffer, else its code.
int CheckRanges(UsbRun& run)
{
    int code = OP_SUCCESS;
    const uint64_t flashSize = FlashSize(run, &code);
    if (flashSize == 0)
        return code;
    const UsbPlan& p = run.plan;
    if (p.image && p.imageLength > run.view.m_nImageBufSize)
        return OP_WRITE_FAILED;
    if ((p.image || run.mode == UsbMode::EraseOnly) && p.eraseEnd > flashSize)
        return OP_FLASH_TOO_SMALL;
    if (run.mode == UsbMode::Program) {
        const uint32_t flags = run.record.progFlag;
        if ((flags & PF_DEVICE_ID) && !Fits(run.record.infoAddr, kDeviceIdSize, flashSize))
            return OP_ITEM_FAILED;
        if ((flags & PF_DEVICE_NAME) && !Fits(run.record.infoNameAddr, NameLength(run.record), flashSize))
            return OP_ITEM_FAILED;
    }
    return OP_SUCCESS;
}

UsbPlan PlanRanges(const SettingsRecord& record, UsbMode mode)
{
    UsbPlan p;
    p.image = mode == UsbMode::Program && (record.progFlag & PF_MAIN_BIN);
    p.imageStart = record.startAddr;
    p.imageLength = record.fileLen;
    p.eraseStart = record.startAddr & ~(k4K - 1);
    const uint64_t imageEnd = static_cast<uint64_t>(record.startAddr) + record.fileLen;
    p.eraseEnd = std::max<uint64_t>(kUsbEraseEnd, (imageEnd + k4K - 1) & ~static_cast<uint64_t>(k4K - 1));
    return p;
}

// ---- flash steps ----

int Erase(UsbRun& run)
{
    CViewCore& view = run.view;
    view.m_nStage = STAGE_ERASE;
    view.m_nCurAddr = 0;
    uint8_t frame[32];
    uint8_t reply[kReportSize];
    for (uint64_t a = run.plan.eraseStart; a < run.plan.eraseEnd;) {
        if (Stopped(run))
            return OP_ERASE_FAILED;
        const bool block = (a % k64K) == 0 && run.plan.eraseEnd - a >= k64K;
        const uint8_t op = block ? kOpErase64K : kOpErase4K;
        const auto address = static_cast<uint32_t>(a);
        if (!SendFrame(run.boot, frame, BuildFlashErase(frame, op, address), 100))
            return OP_ERASE_FAILED;
        SleepMs(10);
        uint8_t status = 0;
        if (!ReadReply(run.boot, reply, 1000) || CheckRspFlashErase(reply, op, address, &status) != 1 || status != 0)
            return OP_ERASE_FAILED;
        SleepMs(view.m_nTmrErase);
        a += block ? k64K : k4K;
        view.m_nCurAddr = static_cast<uint32_t>(a);
    }
    return OP_SUCCESS;
}

int Write(UsbRun& run)
{
    CViewCore& view = run.view;
    view.m_nStage = STAGE_WRITE;
    view.m_nCurAddr = 0;
    std::vector<uint8_t> frame(kMaxFrameLen);
    std::vector<uint8_t> block(k4K);
    uint8_t reply[kReportSize];
    for (uint32_t offset = 0; offset < run.plan.imageLength; offset += k4K) {
        if (Stopped(run))
            return OP_WRITE_FAILED;
        // The last block carries the image buffer's 0xFF bytes behind the image (within it).
        std::fill(block.begin(), block.end(), 0xFF);
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(k4K, view.m_nImageBufSize - offset));
        std::memcpy(block.data(), view.m_pImageBuf + offset, n);
        const uint32_t address = run.plan.imageStart + offset;
        const uint32_t length = BuildFlashWrite4K(frame.data(), address, block.data());
        SendFrame(run.boot, frame.data(), length, 30, view.m_nTmrWrite);
        uint8_t status = 0;
        if (!ReadReply(run.boot, reply, 1000) || CheckRspFlashWrite4K(reply, address, &status) != 1 || status != 0)
            return OP_WRITE_FAILED;
        SleepMs(view.m_nTmrWHold);
        view.m_nCurAddr = view.m_nCurAddr + k4K;
    }
    return OP_SUCCESS;
}

// Reads back what an item write left in the flash: an item written on flash that was not erased
// keeps the old bits and must not count as written.
bool ReadBackEquals(UsbRun& run, uint32_t address, const uint8_t* data, uint32_t length)
{
    uint8_t frame[32];
    uint8_t reply[kReportSize];
    uint8_t got[kReadBackChunk];
    for (uint32_t at = 0; at < length; at += kReadBackChunk) {
        const uint32_t n = std::min(kReadBackChunk, length - at);
        if (!SendFrame(run.boot, frame, BuildFlashRead(frame, address + at, static_cast<uint16_t>(n)), 30) ||
            !ReadReply(run.boot, reply, 1000) || CheckRspFlashRead(reply, address + at, n, nullptr, got) != 1 ||
            std::memcmp(got, data + at, n) != 0)
            return false;
    }
    return true;
}

// One item written with one frame and read back: 1 or -5.
int WriteItem(UsbRun& run, uint32_t address, const uint8_t* data, uint32_t length)
{
    uint8_t frame[kMaxFrameLen];
    uint8_t reply[kReportSize];
    if (!SendFrame(run.boot, frame, BuildFlashWrite(frame, address, data, length), 30))
        return OP_ITEM_FAILED;
    SleepMs(10);
    uint8_t status = 0;
    if (!ReadReply(run.boot, reply, 1000) || CheckRspFlashWrite(reply, address, &status, nullptr) != 1 || status != 0)
        return OP_ITEM_FAILED;
    SleepMs(10);
    return ReadBackEquals(run, address, data, length) ? OP_SUCCESS : OP_ITEM_FAILED;
}

int WriteItems(UsbRun& run)
{
    run.view.m_nStage = STAGE_DEVICE_ITEMS;
    const SettingsRecord& record = run.record;
    if (record.progFlag & PF_DEVICE_ID) {
        uint8_t id[kDeviceIdSize];
        DeviceIdBytes(record, id);
        if (int r = WriteItem(run, record.infoAddr, id, kDeviceIdSize); r < 1)
            return r;
    }
    if (record.progFlag & PF_DEVICE_NAME) {
        const uint32_t n = NameLength(record);
        if (int r = WriteItem(run, record.infoNameAddr, reinterpret_cast<const uint8_t*>(record.devName), n); r < 1)
            return r;
    }
    return OP_SUCCESS;
}

int CompareCrc(UsbRun& run)
{
    run.view.m_nStage = STAGE_CRC_CHECK;
    if (run.plan.imageLength == 0)
        return OP_SUCCESS;  // nothing written, nothing to compare (never a wrapped end address)
    uint8_t frame[32];
    uint8_t reply[kReportSize];
    const uint32_t start = run.plan.imageStart;
    const uint32_t end = start + run.plan.imageLength - 1;
    uint32_t crc = 0;
    if (!SendFrame(run.boot, frame, BuildCheckCRC(frame, start, end), 30))
        return OP_CRC_FAILED;
    SleepMs(1);
    if (!ReadReply(run.boot, reply, 5000) || CheckRspCheckCRC(reply, &crc) != 1 || crc != run.record.fileCRC)
        return OP_CRC_FAILED;
    return OP_SUCCESS;
}

void RunFirmware(UsbRun& run)
{
    if (!run.view.m_form.GetCheck(IDC_CHK_RUN_FIRMWARE))
        return;
    uint8_t frame[16];
    const uint32_t length = BuildReboot(frame);
    for (int i = 0; i < 3; ++i) {
        SendFrame(run.boot, frame, length, 30);
        SleepMs(100);
    }
}

// The device ID by the claim step (engine/device_plan.h): with "Auto Increase ID" the chip
// section's next ID, claimed under the INI lock before the items are written (overlapping runs
// never share one; a failed run gives it back when the run ends); the command line's -a as
// given. 1, or -5 when the settings file cannot be written.
int ClaimDeviceId(UsbRun& run)
{
    const IdSource source =
        DeviceIdSource(run.view, run.chip, run.record.progFlag & (PF_DEVICE_ID | PF_DEVICE_NAME));
    if (run.claims.ClaimId(run.view, run.chip, run.record, source))
        return OP_SUCCESS;
    ShowIdNotSaved(run.view);
    return OP_ITEM_FAILED;
}

// A device that is done keeps its ID: the claim has stored the next one; the rest of the record
// is saved and the form shows the section as saved.
void BookDeviceId(UsbRun& run)
{
    if (!run.claims.IdHeld())
        return;
    CViewCore& view = run.view;
    run.claims.Book(view);
    if (!view.SaveChipSettings(run.chip, &run.record, false))
        ShowIdNotSaved(view);
    view.LoadChipSettings(run.chip, &run.record);
    view.RefreshUiFromRecord();
}

int Download(UsbRun& run)
{
    if (int r = ReachBootLoader(run); r < 1)
        return r;
    if (int r = LinkCheck(run); r < 1)
        return r;
    if (int r = CheckRanges(run); r < 1)
        return r;
    if (run.plan.image || run.mode == UsbMode::EraseOnly) {
        if (int r = Erase(run); r < 1)
            return r;
    }
    if (run.mode == UsbMode::EraseOnly) {
        run.view.m_nStage = STAGE_FINISHED;
        return OP_SUCCESS;
    }
    if (run.plan.image) {
        if (int r = Write(run); r < 1)
            return r;
    }
    if (int r = ClaimDeviceId(run); r < 1)
        return r;
    if (int r = WriteItems(run); r < 1)
        return r;
    if (run.plan.image) {
        if (int r = CompareCrc(run); r < 1)
            return r;
    }
    RunFirmware(run);
    run.view.m_nStage = STAGE_FINISHED;
    BookDeviceId(run);
    return OP_SUCCESS;
}

void RunUsb(CViewCore* view, UsbMode mode)
{
    UsbRun run{*view, *view->m_pSettings, view->GetOperationChipType(), mode, {}, {}, {}, {}};
    view->m_nResult = OP_SUCCESS;
    view->m_nStage = STAGE_INIT;
    view->m_timer.Start();
    run.plan = PlanRanges(run.record, mode);
    const int result = Download(run);
    run.claims.GiveBack();  // a failed run's ID (a device that is done has booked it)
    run.app.CloseHandles();
    run.boot.CloseHandles();
    Finish(*view, result);
}

} // namespace

void _Thread_programm_usb(CViewCore* view)
{
    RunUsb(view, UsbMode::Program);
}

void _Thread_erase_usb(CViewCore* view)
{
    RunUsb(view, UsbMode::EraseOnly);
}

extern const ChipWorkers kWorkersUsb = {
    .family = "USB-Boot", .program = _Thread_programm_usb, .erase = _Thread_erase_usb};
