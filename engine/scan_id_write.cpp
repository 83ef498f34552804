#include "engine/scan_id_write.h"

#include "engine/bus_acquire.h"
#include "engine/chip_profiles.h"
#include "engine/op_result.h"
#include "engine/run_warning.h"
#include "engine/view_core.h"
#include "link/boot_intf.h"
#include "platform/ui/message_box.h"
#include "res/resource_ids.h"
#include "settings/settings_record.h"
#include "support/mtimer.h"
#include "support/numbers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kSector = 0x1000;
constexpr unsigned kScanTimerMs = 10;
constexpr uint8_t kOpErase4K = 0x20;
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

// The common start: the device port at 115200 and the busy form. False (with the message, no
// finish step) when the port cannot be opened.
bool StartWrite(CViewCore& view)
{
    if (view.OpenMainPort(kBootBaudRate, kPortOfForm) != 1) {
        if (view.m_bChinese)
            UiMessageBox("没有烧录设备", "");
        else
            UiMessageBox("please insert UART device first", "Warning", UI_MB_OKCANCEL, kUiLanguageUsEnglish);
        view.ReleaseOperationChipType();
        view.m_bScanBusy = 0;
        return false;
    }
    view.m_bStatusByRun = 0;
    view.SetProgramButton(0);
    view.m_form.SetTimer(TIMER_STATUS, kScanTimerMs);
    view.m_timer.Start();
    view.m_nResult = OP_SUCCESS;
    view.m_nStage = STAGE_INIT;
    return true;
}

// The six ID bytes as the writers of 5120 and 2250 put them: reversed with progFlag 0x200.
std::array<uint8_t, kDeviceIdSize> OrderedId(const CViewCore& view)
{
    std::array<uint8_t, kDeviceIdSize> id;
    std::memcpy(id.data(), view.m_scanId, kDeviceIdSize);
    if (view.m_pSettings->progFlag & PF_BIG_ENDIAN_ID)
        std::reverse(id.begin(), id.end());
    return id;
}

// infoAddr's six bytes must lie inside one sector.
bool IdFitsSector(uint32_t address)
{
    return address % kSector <= kSector - kDeviceIdSize;
}

// The refusal of an ID that would cross its sector's end (before anything is touched), then the
// common start.
bool StartIdWrite(CViewCore& view)
{
    if (!IdFitsSector(view.m_pSettings->infoAddr)) {
        UiMessageBox("The device-ID address crosses the end of its 4 KB sector.", "");
        view.ReleaseOperationChipType();
        view.m_bScanBusy = 0;
        return false;
    }
    return StartWrite(view);
}

// ---- The ID sector: read, erase, write, verify, restore ----
//
// The sector is read and kept before it is erased. From the erase on no stop request is looked
// at: the sector is written and verified, or, when the erase or the write fails, the kept sector
// is written back, so no way out leaves the device without the bytes it held.

// The codes a writer ends with when a step of its ID sector fails.
struct SectorCodes {
    int read;
    int erase;
    int write;  // the write, or its read-back
};

// Read: the sector as the device holds it. False when stopped or unreadable.
bool ReadIdSector(CViewCore& view, uint32_t sector, Sector& kept)
{
    return !Stopped(view) && view.ReadSector(sector, kept.data()) >= 1;
}

// Erase: a reply that reports a failure is a failed erase.
bool EraseIdSector(CViewCore& view, uint32_t sector)
{
    CBootIntf boot;
    boot.Attach(&view.m_port);
    return boot.FlashErase(kOpErase4K, sector) >= 1 && boot.LastStatus() == 0;
}

// Verify: the device's sector read back equals data. A write on protected flash answers success
// and changes nothing, so only the read-back shows whether the bytes are there.
bool VerifyIdSector(CViewCore& view, uint32_t sector, const Sector& data)
{
    Sector back{};
    return view.ReadSector(sector, back.data()) >= 1 && back == data;
}

// Write and verify.
bool WriteIdSector(CViewCore& view, uint32_t sector, const Sector& data)
{
    return view.WriteSector(sector, data.data()) >= 1 && VerifyIdSector(view, sector, data);
}

// Restore, after a failed erase or write: the kept sector written back and read back (a sector
// that still holds it is left alone). A sector that cannot be brought back is named in a warning.
void RestoreIdSector(CViewCore& view, uint32_t sector, const Sector& kept)
{
    if (VerifyIdSector(view, sector, kept) ||
        (EraseIdSector(view, sector) && WriteIdSector(view, sector, kept)))
        return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "The device-ID sector at 0x%.8x could not be restored after the failed erase or write: "
                  "its earlier content may be lost.",
                  sector);
    ShowRunWarning(view, text);
}

// Replaces the kept sector by wanted: erase, write and verify, restoring the kept sector when a
// step fails. A stop request is honoured only before the erase. 1 or the failing step's code.
int ReplaceIdSector(CViewCore& view, uint32_t sector, const Sector& kept, const Sector& wanted,
                    const SectorCodes& codes)
{
    if (Stopped(view))
        return codes.erase;
    view.m_nStage = STAGE_ERASE;
    if (!EraseIdSector(view, sector)) {
        RestoreIdSector(view, sector, kept);
        return codes.erase;
    }
    view.m_nStage = STAGE_DEVICE_ITEMS;
    if (!WriteIdSector(view, sector, wanted)) {
        RestoreIdSector(view, sector, kept);
        return codes.write;
    }
    return OP_SUCCESS;
}

// Read, modify and write of an ID sector: the six bytes go to offset, the other bytes of the
// sector are kept. 1 or a code.
int PatchIdSector(CViewCore& view, uint32_t sector, uint32_t offset, const uint8_t* id, const SectorCodes& codes)
{
    Sector kept{};
    if (!ReadIdSector(view, sector, kept))
        return codes.read;
    Sector wanted = kept;
    std::memcpy(wanted.data() + offset, id, kDeviceIdSize);
    return ReplaceIdSector(view, sector, kept, wanted, codes);
}

// The VQ5120 and VQ2250 writers: the ID at infoAddr, in their order.
int PatchInfoAddr(CViewCore& view, const SectorCodes& codes)
{
    const uint32_t infoAddr = view.m_pSettings->infoAddr;
    view.m_nStage = STAGE_DEVICE_ITEMS;
    return PatchIdSector(view, infoAddr & ~(kSector - 1), infoAddr % kSector, OrderedId(view).data(), codes);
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
        view.m_nStage = STAGE_SET_BAUD;
        if (view.SetBaudRate(view.GetBaudRate()) < 1)
            return Finish(view, OP_BAUD_FAILED);
    }
    return OP_SUCCESS;
}

// The ID sector named by the device's sector 0, checked against edit 1023: the sector, or 0
// with *code set.
uint32_t IdSector2210(CViewCore& view, int* code)
{
    Sector zero{};
    if (view.ReadSector(0, zero.data()) < 1 ||
        std::memcmp(zero.data() + kTagOffset2210, kTag2210, sizeof kTag2210 - 1) != 0) {
        *code = OP_READ_FAILED;
        return 0;
    }
    const uint32_t sector = kIdSectors2210[zero[kFlagOffset2210] & 3];
    const std::string text = view.m_form.GetText(IDC_INFO_ADDR);
    if (KeepHexDigits(text) != text) {
        *code = OP_READ_FAILED;
        return 0;
    }
    if (static_cast<uint64_t>(ParseInt64(text)) != sector) {
        char shown[16];
        std::snprintf(shown, sizeof shown, "0x%.8x", sector);
        view.m_form.SetText(IDC_INFO_ADDR, shown);
    }
    return sector;
}

// The steps between the unprotect and the protect: 1 or the code.
int WriteId2210(CViewCore& view)
{
    int code = OP_SUCCESS;
    const uint32_t sector = IdSector2210(view, &code);
    if (sector == 0)
        return code;
    view.m_nCurAddr = sector >> 12;
    view.m_nStage = STAGE_READ_BACK;
    // The ID at the sector's start, always least significant byte first.
    return PatchIdSector(view, sector, 0, view.m_scanId, {OP_READ_FAILED, OP_ERASE_FAILED, OP_WRITE_FAILED});
}

// ---- the three writers ----

} // namespace

int ScanIdWrite2210(CViewCore* view)
{
    if (!StartWrite(*view))
        return 0;
    if (int r = Capture2210(*view); r < 1)
        return r;
    view->m_nStage = STAGE_UNPROTECT;
    uint32_t flashId = 0;
    if (view->ReadFlashId(&flashId) < 1)
        return Finish(*view, OP_BAUD_FAILED);
    // From the unprotect on (a failed one may have cleared some bits) every way out protects the
    // flash again, the first failure's code kept.
    const int written = view->SetFlashProtect(flashId, 0) < 1 ? OP_BAUD_FAILED : WriteId2210(*view);
    view->m_nStage = STAGE_UNPROTECT;
    const bool protectedAgain = view->SetFlashProtect(flashId, 1) >= 1;
    if (written < 1)
        return written == OP_READ_FAILED ? view->FinishOperationLite(written) : Finish(*view, written);
    if (!protectedAgain)
        return Finish(*view, OP_PROTECT_FAILED);
    view->m_nStage = STAGE_FINISHED;
    view->RebootDevice();
    return Finish(*view, OP_SUCCESS);
}

int ScanIdWrite2250(CViewCore* view)
{
    if (!StartIdWrite(*view))
        return 0;
    SleepMs(10);
    CBootIntf boot;
    boot.Attach(&view->m_port);
    while (boot.LinkCheck(kLinkCheckWindowText) < 1) {
        if (Stopped(*view) || view->m_timer.GetElapsed() > view->m_nTmrGetBus)
            return Finish(*view, OP_NO_BOOT_LOADER);
    }
    SleepMs(20);
    view->m_nStage = STAGE_SET_BAUD;
    if (view->SetBaudRate(view->GetBaudRate()) < 1)
        return Finish(*view, OP_BAUD_FAILED);
    SleepMs(100);
    if (int r = PatchInfoAddr(*view, {OP_ERASE_FAILED, OP_ERASE_FAILED, OP_WRITE_FAILED}); r < 1)
        return Finish(*view, r);
    // The record takes the ID (in memory, not saved) once the device holds it.
    SetDeviceId(*view->m_pSettings, OrderedId(*view).data());
    view->m_nStage = STAGE_FINISHED;
    return Finish(*view, OP_SUCCESS);
}

int ScanIdWrite5120(CViewCore* view)
{
    if (!StartIdWrite(*view))
        return 0;
    if (CaptureByText(*view) < 1)
        return Finish(*view, OP_NO_BOOT_LOADER);
    if (int r = PatchInfoAddr(*view, {OP_ITEM_FAILED, OP_ITEM_FAILED, OP_ITEM_FAILED}); r < 1)
        return Finish(*view, r);
    view->m_nStage = STAGE_FINISHED;
    return Finish(*view, OP_SUCCESS);
}

int ScanIdWriteThread(CViewCore* view)
{
    const ScanIdWriter writer = ChipProfileOf(view->GetOperationChipType()).scanIdWriter;
    return writer ? writer(view) : ScanIdWrite2210(view);
}
