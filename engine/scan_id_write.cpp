#include "engine/scan_id_write.h"

#include "engine/block_engine.h"
#include "engine/bus_acquire.h"
#include "engine/chip_profiles.h"
#include "engine/device_plan.h"
#include "engine/flash_callbacks.h"
#include "engine/op_result.h"
#include "engine/run_warning.h"
#include "engine/view_core.h"
#include "link/boot_intf.h"
#include "link/flash_table.h"
#include "platform/ui/message_box.h"
#include "settings/settings_record.h"
#include "support/mtimer.h"
#include "support/numbers.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kSector = 0x1000;
constexpr unsigned kScanDrawMs = 10;  // the form draws a scanned-ID write every 10 ms
constexpr uint32_t kTagOffset2210 = 0x110;
constexpr uint32_t kFlagOffset2210 = 0x117;
constexpr const char kTag2210[] = "VQ2210";
constexpr uint32_t kIdSectors2210[4] = {0xFD000, 0x7D000, 0x1FD000, 0xFD000};

using Sector = std::array<uint8_t, kSector>;

int Finish(CViewCore& view, int result)
{
    return view.FinishOperation(result, __func__, __LINE__);
}

bool Stopped(const CViewCore& view)
{
    return view.m_nStop != 0;
}

// The common start: the device port at 115200 and the run begun (the busy form). False (with
// the refusal, no finish step) when the port cannot be opened.
bool StartWrite(CViewCore& view)
{
    if (view.OpenMainPort(kBootBaudRate, view.m_run.port) != 1) {
        view.Report().Refusal(view.m_bChinese ? UiMessageBoxRequest{"没有烧录设备", "", UI_MB_OK, 0}
                                              : UiMessageBoxRequest{"please insert UART device first", "Warning",
                                                                    UI_MB_OKCANCEL, kUiLanguageUsEnglish});
        view.ReleaseOperationChipType();
        view.m_bScanBusy = 0;
        return false;
    }
    view.m_bStatusByRun = 0;  // the status display draws the run's state
    view.Report().Begin(kScanDrawMs);
    view.m_nResult = OP_SUCCESS;
    view.SetStage(STAGE_INIT);
    return true;
}

// ---- The scanned ID: planned, then patched into its sector ----
//
// The ID is the operator's, written as given: its bytes and range come from the item plan
// (PlanScannedId: the chip type's idRule, the 64-bit range check against the flash the device
// reports) before the device is touched. The patch is the block engine's (PatchFlashSector via
// PatchFlashBytes): each sector is read, confirmed by the device's CRC and kept, erased, written
// and read back; when the erase or the write fails the kept sector is written back, so no way
// out leaves the device without the bytes it held. No stop request is looked at from the erase
// on.

// The codes a writer ends with when a step of its ID sector fails.
struct SectorCodes {
    int read;
    int erase;
    int write;  // the write, or its read-back
};

CViewCore& ViewOf(void* context)
{
    return *static_cast<CViewCore*>(context);
}

// Erase (EraseBlockCb: a reply that reports a failure is a failed erase, its status noted).
int EraseIdSectorCb(void* context, uint32_t address, EraseKind kind)
{
    ViewOf(context).SetStage(STAGE_ERASE);
    return EraseBlockCb(context, address, kind);
}

int WriteIdSectorCb(void* context, const uint8_t* buffer, uint32_t address)
{
    CViewCore& view = ViewOf(context);
    view.SetStage(STAGE_DEVICE_ITEMS);
    return view.WriteSector(address, buffer);
}

void IdSectorLostCb(void* context, uint32_t sector)
{
    ShowSectorLost(ViewOf(context), "device-ID sector", sector);
}

FlashCallbacks IdSectorCallbacks()
{
    FlashCallbacks cb;
    cb.erase = EraseIdSectorCb;
    cb.read4K = ReadSectorCbFwd;
    cb.write4K = WriteIdSectorCb;
    cb.crc = ReadCrcCb;  // the sector read is confirmed by the device's CRC before its erase
    cb.lost = IdSectorLostCb;
    return cb;
}

// The plan of the scanned ID at address on the flash whose JEDEC id the device reported: 1, or
// the chip type's item code once the operator has been told why it is refused (a range that
// leaves the flash, or a flash part the table does not know: no range can be checked).
int PlanId(CViewCore& view, uint32_t jedecId, uint32_t address, DevicePlan& plan)
{
    const int chip = view.GetOperationChipType();
    const FlashInfo* part = FindFlashInfo(jedecId);
    if (!part) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "The device's flash part (JEDEC id 0x%X) is not in the flash table: its size is unknown, so "
                      "the device ID's range cannot be checked; nothing was written.",
                      jedecId);
        return RefuseRunWith(view, ChipProfileOf(chip).itemFailure, text);
    }
    plan = PlanScannedId(view, chip, address, part->sizeBits / 8);
    return plan.Refused() ? RefuseRun(view, plan) : OP_SUCCESS;
}

// The VQ5120 and VQ2250 writers: the plan of the ID at infoAddr on the flash the device reports.
int PlanInfoAddr(CViewCore& view, DevicePlan& plan)
{
    uint32_t jedecId = 0;
    if (view.ReadFlashId(&jedecId) < 1)
        return RefuseRunWith(view, ChipProfileOf(view.GetOperationChipType()).itemFailure,
                             "The device's flash id could not be read: the device ID's range cannot be checked; "
                             "nothing was written.");
    return PlanId(view, jedecId, view.m_pSettings->infoAddr, plan);
}

// Patches the planned ID into the flash: 1 or the failing step's code. A stop request is
// honoured only before the sector is read.
int PatchId(CViewCore& view, const DevicePlan& plan, const SectorCodes& codes)
{
    if (Stopped(view))
        return codes.read;
    const PlannedItem& id = plan.items.front();
    const auto length = static_cast<uint32_t>(id.bytes.size());
    switch (PatchItemBytes(view, "device ID", id.address, id.bytes.data(), length, IdSectorCallbacks(), &view)) {
    case PATCH_SECTOR_OK: return OP_SUCCESS;
    case PATCH_SECTOR_READ_FAILED: return codes.read;
    case PATCH_SECTOR_ERASE_FAILED: return codes.erase;
    default: return codes.write;
    }
}

// ---- VQ2210 ----

int Capture2210(CViewCore& view)
{
    if (int r = GrabBus(view, static_cast<float>(view.m_nTmrGetBus)); r < 1)
        return r;  // the capture has finished the operation
    CBootIntf boot;
    boot.Attach(&view.m_port);
    while (boot.Handshake() < 1) {
        if (Stopped(view) || view.m_timer.GetElapsed() > view.m_nTmrGetBus)
            return Finish(view, OP_NO_BOOT_LOADER);
    }
    if (view.m_nBaudSel == 1 || view.m_nBaudSel == 2) {
        view.SetStage(STAGE_SET_BAUD);
        if (view.SetBaudRate(view.GetBaudRate()) < 1)
            return Finish(view, OP_BAUD_FAILED);
    }
    return OP_SUCCESS;
}

// The ID sector named by the device's sector 0, checked against the ID-address edit's text the
// run started with: the sector, or 0 with *code set and the reason noted. Sector 0 is read as
// the ID sector is, confirmed by the device's CRC: a flag bit changed on the line would send the
// ID into another sector.
uint32_t IdSector2210(CViewCore& view, int* code)
{
    Sector zero{};
    const char* failure = nullptr;
    if (ReadSectorConfirmed(&view, IdSectorCallbacks(), zero.data(), 0) < 1)
        failure = "the device's sector 0 could not be read and confirmed by the device's CRC";
    else if (std::memcmp(zero.data() + kTagOffset2210, kTag2210, sizeof kTag2210 - 1) != 0)
        failure = "the device's sector 0 does not carry the VQ2210 tag";
    if (failure) {
        *code = OP_READ_FAILED;
        view.NoteFailure(failure);
        return 0;
    }
    const uint32_t sector = kIdSectors2210[zero[kFlagOffset2210] & 3];
    const std::string& text = view.m_run.idAddressText;
    if (KeepHexDigits(text) != text) {
        *code = RefuseRunWith(view, OP_READ_FAILED, "The ID address \"" + text + "\" is not a hexadecimal number.");
        return 0;
    }
    if (static_cast<uint64_t>(ParseInt64(text)) != sector)
        view.Report().ShowIdAddress(sector);
    return sector;
}

// The steps between the unprotect and the protect: 1 or the code.
int WriteId2210(CViewCore& view, uint32_t sector, const DevicePlan& plan)
{
    view.StartWork(sector >> 12, (sector >> 12) + 1);  // the sector's number
    view.SetStage(STAGE_READ_BACK);
    return PatchId(view, plan, {OP_READ_FAILED, OP_ERASE_FAILED, OP_WRITE_FAILED});
}

// ---- the three writers ----

} // namespace

int ScanIdWrite2210(CViewCore* view)
{
    if (!StartWrite(*view))
        return 0;
    if (int r = Capture2210(*view); r < 1)
        return r;
    view->SetStage(STAGE_UNPROTECT);
    uint32_t flashId = 0;
    if (view->ReadFlashId(&flashId) < 1)
        return Finish(*view, OP_BAUD_FAILED);
    // The ID goes to the start of the ID sector that the device's sector 0 names, always.
    int code = OP_SUCCESS;
    const uint32_t sector = IdSector2210(*view, &code);
    if (sector == 0)
        return view->FinishOperationLite(code);
    DevicePlan plan;
    if (int r = PlanId(*view, flashId, sector, plan); r < 1)
        return Finish(*view, r);
    // From the unprotect on (a failed one may have cleared some bits) every way out protects the
    // flash again, the first failure's code kept.
    const int written = view->SetFlashProtect(flashId, 0) < 1 ? OP_BAUD_FAILED : WriteId2210(*view, sector, plan);
    view->SetStage(STAGE_UNPROTECT);
    const bool protectedAgain = view->SetFlashProtect(flashId, 1) >= 1;
    if (written < 1)
        return written == OP_READ_FAILED ? view->FinishOperationLite(written) : Finish(*view, written);
    if (!protectedAgain)
        return Finish(*view, OP_PROTECT_FAILED);
    view->WorkDone();
    view->SetStage(STAGE_FINISHED);
    view->RebootDevice();
    return Finish(*view, OP_SUCCESS);
}

int ScanIdWrite2250(CViewCore* view)
{
    if (!StartWrite(*view))
        return 0;
    SleepMs(10);
    CBootIntf boot;
    boot.Attach(&view->m_port);
    while (boot.LinkCheck(kLinkCheckWindowText) < 1) {
        if (Stopped(*view) || view->m_timer.GetElapsed() > view->m_nTmrGetBus)
            return Finish(*view, OP_NO_BOOT_LOADER);
    }
    SleepMs(20);
    view->SetStage(STAGE_SET_BAUD);
    if (view->SetBaudRate(view->GetBaudRate()) < 1)
        return Finish(*view, OP_BAUD_FAILED);
    SleepMs(100);
    view->SetStage(STAGE_DEVICE_ITEMS);
    DevicePlan plan;
    if (int r = PlanInfoAddr(*view, plan); r < 1)
        return Finish(*view, r);
    view->StartWork(0, 1);  // the one sector
    if (int r = PatchId(*view, plan, {OP_ERASE_FAILED, OP_ERASE_FAILED, OP_WRITE_FAILED}); r < 1)
        return Finish(*view, r);
    view->WorkDone();
    // The record takes the ID (in memory, not saved) once the device holds it.
    SetDeviceId(*view->m_pSettings, plan.deviceId);
    view->SetStage(STAGE_FINISHED);
    return Finish(*view, OP_SUCCESS);
}

int ScanIdWrite5120(CViewCore* view)
{
    if (!StartWrite(*view))
        return 0;
    if (CaptureByText(*view) < 1)
        return Finish(*view, OP_NO_BOOT_LOADER);
    view->SetStage(STAGE_DEVICE_ITEMS);
    DevicePlan plan;
    if (int r = PlanInfoAddr(*view, plan); r < 1)
        return Finish(*view, r);
    view->StartWork(0, 1);  // the one sector
    if (int r = PatchId(*view, plan, {OP_ITEM_FAILED, OP_ITEM_FAILED, OP_ITEM_FAILED}); r < 1)
        return Finish(*view, r);
    view->WorkDone();
    view->SetStage(STAGE_FINISHED);
    return Finish(*view, OP_SUCCESS);
}

int ScanIdWriteThread(CViewCore* view)
{
    const ScanIdWriter writer = ChipProfileOf(view->GetOperationChipType()).scanIdWriter;
    return writer ? writer(view) : ScanIdWrite2210(view);
}
