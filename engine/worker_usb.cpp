#include "engine/worker_usb.h"

#include "engine/block_engine.h"
#include "engine/device_plan.h"
#include "engine/flash_callbacks.h"
#include "engine/op_result.h"
#include "engine/run_warning.h"
#include "engine/usb_target.h"
#include "engine/view_core.h"
#include "link/boot_frames.h"
#include "link/flash_table.h"
#include "link/hid_device.h"
#include "settings/settings_record.h"
#include "support/mtimer.h"
#include "support/numbers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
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
    // The 4 KB write blocks: the sectors the image touches, [image start aligned down, image end
    // aligned up), 0xFF around the image (erased flash stays as it is). They never pass the end of
    // a flash that holds the image.
    uint32_t writeStart = 0;
    uint64_t writeEnd = 0;     // exclusive
};

struct UsbRun {
    CViewCore& view;
    SettingsRecord& record;
    int chip;
    UsbMode mode;
    CHidDevice app;
    CHidDevice boot;
    UsbPlan plan;
    DevicePlan items;      // the device ID and name, by the chip type's row, planned with the ranges
    CDeviceClaims claims;  // the device's rolled ID, claimed under the INI lock until the run settles
    std::optional<std::string> port;  // the USB port of the run's target, once taken ("": none reported)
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

// A run that ends before the target's flash is changed, and why: the run's refusal (a Warning
// box in the form), its reason noted for the end.
int Refuse(const UsbRun& run, int code, const std::string& reason)
{
    return RefuseRunWith(run.view, code, "USB-Boot: " + reason);
}

// A step that fails once the flash may have changed: its reason noted for the end; the code.
int Fail(const UsbRun& run, int code, const std::string& reason)
{
    run.view.NoteFailure("USB-Boot: " + reason);
    return code;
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

// Takes the run's own target among the interfaces present now, once: the station's port, or
// the one target attached (none present: run.port stays unset). 1, or -9 when the interfaces
// leave it open which target is the station's.
int TakeTarget(UsbRun& run, const std::vector<HidInterfaceInfo>& app, const std::vector<HidInterfaceInfo>& boot)
{
    if (run.port)
        return OP_SUCCESS;
    const UsbTargetChoice choice = ChooseUsbTarget(app, boot, run.view.m_strUsbPort);
    if (choice.kind == UsbTargetChoice::Ambiguous)
        return Refuse(run, OP_NO_BOOT_LOADER, choice.reason);
    if (choice.kind == UsbTargetChoice::Found)
        run.port = choice.port;
    return OP_SUCCESS;
}

// Why the boot loader was not reached in time.
std::string NotReached(const UsbRun& run, const std::string& openError)
{
    const CViewCore& v = run.view;
    char ids[64];
    std::snprintf(ids, sizeof ids, " (application mode %04X:%04X, boot mode %04X:%04X)", v.m_nAppVid, v.m_nAppPid,
                  v.m_nBootVid, v.m_nBootPid);
    const std::string within = " within " + std::to_string(v.m_nTmrGetBus) + " s";
    if (!run.port)
        return "No USB target was found" + within + ids + ".";
    const std::string target = run.port->empty() ? "the USB target" : "the USB target on port " + *run.port;
    return "The boot loader of " + target + " was not reached" + within + ids +
           (openError.empty() ? std::string(".") : ": " + openError + ".");
}

// Restarts the run's own target into its boot loader until its boot-mode interface opens: 1,
// -9 (stopped, refused or timed out). Only interfaces on the target's USB port are opened; no
// other target is ever written to.
int ReachBootLoader(UsbRun& run)
{
    uint8_t frame[16];
    const uint32_t rebootLength = BuildReboot(frame);
    const CViewCore& view = run.view;
    std::string lastError;
    for (;;) {
        if (Stopped(run))
            return OP_NO_BOOT_LOADER;
        const auto app = CHidDevice::Find(view.m_nAppVid, view.m_nAppPid, view.m_nAppIntf);
        const auto boot = CHidDevice::Find(view.m_nBootVid, view.m_nBootPid, view.m_nBootIntf);
        if (int r = TakeTarget(run, app, boot); r < 1)
            return r;
        if (run.port) {
            const UsbTargetInterfaces own = InterfacesOfTarget(app, boot, *run.port);
            if (own.ambiguous)
                return Refuse(run, OP_NO_BOOT_LOADER, own.reason);
            if (own.boot && run.boot.OpenInterface(*own.boot))
                return OP_SUCCESS;
            if (own.boot)
                lastError = run.boot.LastError();
            if (own.app && run.app.OpenInterface(*own.app)) {
                SendFrame(run.app, frame, rebootLength, 30);
                run.app.CloseHandles();
            }
        }
        if (TimedOut(run))
            return Refuse(run, OP_NO_BOOT_LOADER, NotReached(run, lastError));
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
            return Fail(run, OP_NO_BOOT_LOADER,
                        "the boot loader did not answer the link check within " +
                            std::to_string(run.view.m_nTmrGetBus) + " s.");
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
        *code = Fail(run, OP_FLASH_ID_FAILED, "the device's flash id could not be read.");
        return 0;
    }
    const FlashInfo* info = FindFlashInfo(id);
    if (!info) {
        *code = Refuse(run, OP_FLASH_UNKNOWN,
                       "The device's flash part (JEDEC id " + HexText(id) +
                           ") is not in the flash table: its size is unknown, so no range can be checked; nothing "
                           "was erased or written.");
        return 0;
    }
    return info->sizeBits / 8;
}

// 1 when the image lies inside the image buffer, else the refusal's code. Checked before the
// target is rebooted.
int CheckBuffers(UsbRun& run)
{
    const UsbPlan& p = run.plan;
    if (p.image && p.imageLength > run.view.m_nImageBufSize)
        return Refuse(run, OP_WRITE_FAILED,
                      "The image length " + HexText(p.imageLength) + " is larger than the image buffer (" +
                          HexText(run.view.m_nImageBufSize) + " bytes); nothing was erased or written.");
    return OP_SUCCESS;
}

// 1 when every range of the run lies in the flash, else its code: each range in 64 bits, so
// that none can wrap onto the flash's start. A program run plans its items here (their bytes,
// ranges and code by the chip type's row).
int CheckRanges(UsbRun& run)
{
    int code = OP_SUCCESS;
    const uint64_t flashSize = FlashSize(run, &code);
    if (flashSize == 0)
        return code;
    const UsbPlan& p = run.plan;
    const std::string flash =
        " leaves the device's flash of " + HexText(flashSize) + " bytes; nothing was erased or written.";
    // The erase covers the write blocks, which cover the image.
    if ((p.image || run.mode == UsbMode::EraseOnly) && p.eraseEnd > flashSize)
        return Refuse(run, OP_FLASH_TOO_SMALL,
                      "The erase range " + HexText(p.eraseStart) + "-" + HexText(p.eraseEnd) + flash);
    if (run.mode == UsbMode::Program) {
        run.items = PlanDeviceItems(run.view, run.chip, flashSize, kUsbItemFailure);
        if (run.items.Refused())
            return RefuseRun(run.view, run.items);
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
    const uint64_t lastSectorEnd = (imageEnd + k4K - 1) & ~static_cast<uint64_t>(k4K - 1);
    p.eraseEnd = std::max<uint64_t>(kUsbEraseEnd, lastSectorEnd);
    p.writeStart = p.eraseStart;
    p.writeEnd = record.fileLen == 0 ? p.writeStart : lastSectorEnd;
    return p;
}

// ---- flash steps ----

// One erase command (op 0x20: the 4 KB sector, 0xD8: the 64 KB block at address) and its reply,
// then the erase pause: true when the reply says it was done.
bool EraseUnit(UsbRun& run, uint8_t op, uint32_t address)
{
    uint8_t frame[32];
    uint8_t reply[kReportSize];
    if (!SendFrame(run.boot, frame, BuildFlashErase(frame, op, address), 100))
        return false;
    SleepMs(10);
    uint8_t status = 0;
    if (!ReadReply(run.boot, reply, 1000) || CheckRspFlashErase(reply, op, address, &status) != 1 || status != 0)
        return false;
    SleepMs(run.view.m_nTmrErase);
    return true;
}

// One 4 KB block written at address (65 reports, m_nTmrWrite after each) and its reply, then the
// hold pause: true when the reply says it was done.
bool WriteBlock(UsbRun& run, uint32_t address, const uint8_t* block)
{
    std::vector<uint8_t> frame(kMaxFrameLen);
    uint8_t reply[kReportSize];
    const uint32_t length = BuildFlashWrite4K(frame.data(), address, block);
    SendFrame(run.boot, frame.data(), length, 30, run.view.m_nTmrWrite);
    uint8_t status = 0;
    if (!ReadReply(run.boot, reply, 1000) || CheckRspFlashWrite4K(reply, address, &status) != 1 || status != 0)
        return false;
    SleepMs(run.view.m_nTmrWHold);
    return true;
}

// Reads length bytes of the flash from address, in reads whose reply fits one report.
bool ReadFlash(UsbRun& run, uint32_t address, uint8_t* out, uint32_t length)
{
    uint8_t frame[32];
    uint8_t reply[kReportSize];
    for (uint32_t at = 0; at < length; at += kReadBackChunk) {
        const uint32_t n = std::min(kReadBackChunk, length - at);
        if (!SendFrame(run.boot, frame, BuildFlashRead(frame, address + at, static_cast<uint16_t>(n)), 30) ||
            !ReadReply(run.boot, reply, 1000) || CheckRspFlashRead(reply, address + at, n, nullptr, out + at) != 1)
            return false;
    }
    return true;
}

enum DeviceCrcResult { DEVICE_CRC_OK = 1, DEVICE_CRC_NOT_SENT = 0, DEVICE_CRC_NO_REPLY = -1 };

// The device's CRC of [address, address + length) (length above 0) to *crc.
DeviceCrcResult DeviceCrc(UsbRun& run, uint32_t address, uint32_t length, uint32_t* crc)
{
    uint8_t frame[32];
    uint8_t reply[kReportSize];
    if (!SendFrame(run.boot, frame, BuildCheckCRC(frame, address, address + length - 1), 30))
        return DEVICE_CRC_NOT_SENT;
    SleepMs(1);
    return ReadReply(run.boot, reply, 5000) && CheckRspCheckCRC(reply, crc) == 1 ? DEVICE_CRC_OK : DEVICE_CRC_NO_REPLY;
}

int Erase(UsbRun& run)
{
    CViewCore& view = run.view;
    view.SetStage(STAGE_ERASE);
    view.StartWork(run.plan.eraseStart, run.plan.eraseEnd);
    for (uint64_t a = run.plan.eraseStart; a < run.plan.eraseEnd;) {
        if (Stopped(run))
            return OP_ERASE_FAILED;
        const bool block = (a % k64K) == 0 && run.plan.eraseEnd - a >= k64K;
        const auto address = static_cast<uint32_t>(a);
        view.Report().Step(address);
        if (!EraseUnit(run, block ? kOpErase64K : kOpErase4K, address))
            return Fail(run, OP_ERASE_FAILED, "the erase at " + HexText(address) + " was not sent or got no good reply.");
        a += block ? k64K : k4K;
        view.m_nCurAddr = static_cast<uint32_t>(a);
    }
    view.WorkDone();
    return OP_SUCCESS;
}

// The image in 4 KB blocks over the sectors it touches, each block 0xFF around the image's bytes.
int Write(UsbRun& run)
{
    CViewCore& view = run.view;
    const UsbPlan& p = run.plan;
    view.SetStage(STAGE_WRITE);
    view.StartWork(0, p.writeEnd - p.writeStart);  // bytes written
    std::vector<uint8_t> block(k4K);
    const uint64_t imageEnd = uint64_t(p.imageStart) + p.imageLength;
    for (uint64_t at = p.writeStart; at < p.writeEnd; at += k4K) {
        if (Stopped(run))
            return OP_WRITE_FAILED;
        std::fill(block.begin(), block.end(), 0xFF);
        const uint64_t from = std::max<uint64_t>(at, p.imageStart);
        const uint64_t to = std::min<uint64_t>(at + k4K, imageEnd);
        std::memcpy(block.data() + (from - at), view.m_pImageBuf + (from - p.imageStart), to - from);
        const auto address = static_cast<uint32_t>(at);
        view.Report().Step(address);
        if (!WriteBlock(run, address, block.data()))
            return Fail(run, OP_WRITE_FAILED, "the write at " + HexText(address) + " got no good reply.");
        view.m_nCurAddr = view.m_nCurAddr + k4K;
    }
    view.WorkDone();
    return OP_SUCCESS;
}

// ---- the items' sector patch over HID (the block engine's callbacks; the context is the run) ----

UsbRun& RunOf(void* context)
{
    return *static_cast<UsbRun*>(context);
}

int EraseSectorCb(void* context, uint32_t address, EraseKind kind)
{
    if (kind != ERASE_KIND_4K)
        return -1;  // a patch erases single sectors only
    return EraseUnit(RunOf(context), kOpErase4K, address & ~(k4K - 1)) ? 1 : -1;
}

int ReadSectorCbUsb(void* context, uint8_t* buffer, uint32_t address)
{
    return ReadFlash(RunOf(context), address, buffer, k4K) ? 1 : -1;
}

int WriteSectorCbUsb(void* context, const uint8_t* buffer, uint32_t address)
{
    return WriteBlock(RunOf(context), address, buffer) ? 1 : -1;
}

int ReadCrcCbUsb(void* context, uint32_t address, uint32_t length, uint32_t* crc)
{
    return DeviceCrc(RunOf(context), address, length, crc) == DEVICE_CRC_OK ? 1 : -1;
}

void SectorLostCbUsb(void* context, uint32_t sector)
{
    ShowSectorLost(RunOf(context).view, "flash sector", sector);
}

// The planned items in their order, each patched into its sector as over the serial port (read,
// confirmed by the device's CRC, erase, merge, write, read back and compare the sector; a failed
// step puts the sector back): the download's erase need not have reached an item's sector. 1, or
// the row's item code at the first that fails, its reason naming the failed step of the sector.
int WriteItems(UsbRun& run)
{
    FlashCallbacks cb;
    cb.erase = EraseSectorCb;
    cb.read4K = ReadSectorCbUsb;
    cb.write4K = WriteSectorCbUsb;
    cb.crc = ReadCrcCbUsb;
    cb.lost = SectorLostCbUsb;
    const PlannedItem* failed = nullptr;
    if (int r = run.claims.WriteItems(run.view, run.items, cb, &run, &failed); r < 1)
        return Fail(run, r, "the item at " + HexText(failed ? failed->address : 0) + " was not written: " +
                                run.view.m_strRunFailure + ".");
    return OP_SUCCESS;
}

// The device's CRC of the image's range against the image as the items left it (an item may lie
// inside the image); the image's bytes are the loaded file's (its CRC the record's).
int CompareCrc(UsbRun& run)
{
    run.view.SetStage(STAGE_CRC_CHECK);
    if (run.plan.imageLength == 0)
        return OP_SUCCESS;  // nothing written, nothing to compare (never a wrapped end address)
    uint32_t imageCrc = 0;
    const uint32_t expected =
        ImageCrcWithItems(run.items, run.view.m_pImageBuf, run.plan.imageStart, run.plan.imageLength, &imageCrc);
    if (imageCrc != run.record.fileCRC)
        return Fail(run, OP_CRC_FAILED, "the image's bytes no longer give the image file's CRC " +
                                            HexText(run.record.fileCRC) + ".");
    uint32_t crc = 0;
    switch (DeviceCrc(run, run.plan.imageStart, run.plan.imageLength, &crc)) {
    case DEVICE_CRC_NOT_SENT: return Fail(run, OP_CRC_FAILED, "the CRC command could not be sent.");
    case DEVICE_CRC_NO_REPLY: return Fail(run, OP_CRC_FAILED, "the CRC command got no good reply.");
    default: break;
    }
    if (crc != expected)
        return Fail(run, OP_CRC_FAILED, "the device's CRC " + HexText(crc) + " differs from the image's with the "
                                        "run's items in it, " + HexText(expected) + ".");
    return OP_SUCCESS;
}

void RunFirmware(UsbRun& run)
{
    if (!run.view.m_run.rebootWhenDone)
        return;
    uint8_t frame[16];
    const uint32_t length = BuildReboot(frame);
    for (int i = 0; i < 3; ++i) {
        SendFrame(run.boot, frame, length, 30);
        SleepMs(100);
    }
}

// A device that is done keeps its ID: the claim has stored the next one; the rest of the record
// is saved and the form shows the section as saved (the record changed, loaded again).
void BookDeviceId(UsbRun& run)
{
    if (!run.claims.IdHeld())
        return;
    CViewCore& view = run.view;
    run.claims.Book(view);
    if (!view.SaveRunSettings(run.chip, &run.record, false))
        ShowIdNotSaved(view);
    view.Report().RecordChanged(true);
}

int Download(UsbRun& run)
{
    if (int r = CheckBuffers(run); r < 1)
        return r;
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
        run.view.SetStage(STAGE_FINISHED);
        return OP_SUCCESS;
    }
    if (run.plan.image) {
        if (int r = Write(run); r < 1)
            return r;
    }
    // With "Auto Increase ID" the chip section's next ID, claimed under the INI lock before the
    // items are written (a failed run gives it back while its sector has not been erased or
    // written); the command line's -a as given.
    if (int r = run.claims.Claim(run.view, run.items); r < 1)
        return r;
    if (int r = WriteItems(run); r < 1)
        return r;
    if (run.plan.image) {
        if (int r = CompareCrc(run); r < 1)
            return r;
    }
    RunFirmware(run);
    run.view.SetStage(STAGE_FINISHED);
    BookDeviceId(run);
    return OP_SUCCESS;
}

void RunUsb(CViewCore* view, UsbMode mode)
{
    UsbRun run{*view, *view->m_pSettings, view->GetOperationChipType(), mode, {}, {}, {}, {}, {}, {}};
    view->m_nResult = OP_SUCCESS;
    view->SetStage(STAGE_INIT);
    view->m_timer.Start();
    run.plan = PlanRanges(run.record, mode);
    const int result = Download(run);
    run.claims.Settle();  // a failed run's ID: booked once its item was sent, else given back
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
