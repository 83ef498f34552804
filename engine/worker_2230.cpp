// The VQ2230 worker (engine/worker_2230.h).
#include "engine/worker_2230.h"

#include "engine/block_engine.h"
#include "engine/device_plan.h"
#include "engine/flash_callbacks.h"
#include "engine/op_result.h"
#include "engine/protect_guard.h"
#include "engine/readback_5120.h"
#include "engine/run_warning.h"
#include "engine/view_core.h"
#include "link/boot_constants.h"
#include "link/flash_table.h"
#include "settings/image_status.h"
#include "settings/settings_record.h"
#include "settings/vq2230_image.h"
#include "support/flash_range.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kSector = kFlashSectorSize;
constexpr uint32_t kBitsPerByte = 8;
constexpr uint32_t kAnyImagePart = PF_MAIN_BIN | PF_DEVICE_ID | PF_DEVICE_NAME;

using Block = std::array<uint8_t, kInfoBlockSize2230>;

// One run: the image's layout, the flash, the device's identity and the block it gets.
struct Run {
    explicit Run(CViewCore& v) : view(v), record(*v.m_pSettings), chip(v.GetOperationChipType()) {}

    CViewCore& view;
    SettingsRecord& record;
    int chip;
    ImageRegions2230 regions;
    uint32_t jedecId = 0;
    uint64_t flashSize = 0;
    uint8_t deviceId[kDeviceIdSize] = {};
    char deviceName[kDevNameSize] = {};
    Block block{};             // the block written to the device (a copy; the image keeps its own)
    DevicePlan items;          // where the device ID comes from (the block carries it)
};

bool MainImage(const Run& run)
{
    return run.record.progFlag & PF_MAIN_BIN;
}

// The erase covers [startAddr, S - 0x1000): the flash's last sector is kept.
uint64_t EraseEnd(const Run& run)
{
    return uint64_t(run.regions.flashSize) - kImageTail2230;
}

// Region 1 on the device: from startAddr 0 it covers sector 0 at least.
uint64_t Region1Length(const Run& run)
{
    const uint64_t length = run.regions.region1Length;
    return run.record.startAddr == 0 ? std::max<uint64_t>(length, kSector) : length;
}

// A range the run refuses: code, with the reason told.
int Refuse(Run& run, int code, const char* what, uint64_t start, uint64_t length, const char* why)
{
    char text[240];
    std::snprintf(text, sizeof text, "The %s range 0x%llx+0x%llx %s (flash 0x%llx bytes, image flash 0x%x bytes): "
                  "nothing was written.", what, static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(length), why, static_cast<unsigned long long>(run.flashSize),
                  run.regions.flashSize);
    return RefuseRunWith(run.view, code, text);
}

// A range [start, start + length) of the erase [low, high): true when inside.
bool InsideErase(uint64_t start, uint64_t length, uint64_t low, uint64_t high)
{
    return start >= low && start <= high && length <= high - start;
}

// Every range the run erases and writes, checked before the device is changed: 1, -3 for the
// erase, -4 for a region or the information sector.
int CheckRanges(Run& run)
{
    const ImageRegions2230& g = run.regions;
    run.items = PlanDeviceItems(run.view, run.chip, run.flashSize);
    if (run.items.Refused())
        return RefuseRun(run.view, run.items);
    if (CheckFlashRange(g.blockStart, kInfoBlockSize2230, run.flashSize) != RANGE_OK)
        return Refuse(run, OP_WRITE_FAILED, "information sector", g.blockStart, kInfoBlockSize2230, "leaves the flash");
    if (!MainImage(run))
        return OP_SUCCESS;
    const uint64_t start = run.record.startAddr;
    const uint64_t end = EraseEnd(run);
    if (start >= end || CheckFlashRange(start, end - start, run.flashSize) != RANGE_OK)
        return Refuse(run, OP_ERASE_FAILED, "erase", start, start < end ? end - start : 0,
                      "does not lie below the flash's last sector");
    const uint64_t length1 = Region1Length(run);
    if (!InsideErase(start, length1, start, end))
        return Refuse(run, OP_WRITE_FAILED, "region 1", start, length1, "does not lie inside the erased range");
    if (g.region2Length != 0 && !InsideErase(g.region2Start, g.region2Length, start, end))
        return Refuse(run, OP_WRITE_FAILED, "region 2", g.region2Start, g.region2Length,
                      "does not lie inside the erased range");
    // Moved away from 0, region 1 must not reach into region 2 or the information sector.
    const uint64_t next = g.region2Length != 0 ? g.region2Start : g.blockStart;
    if (start != 0 && start + length1 > next)
        return Refuse(run, OP_WRITE_FAILED, "region 1", start, length1, "overlaps region 2 or the information sector");
    return OP_SUCCESS;
}

// The flash id, its row and its size against the image's, in the stage of the flash check: 1,
// -16, -14 or -11.
int ReadFlash(Run& run)
{
    char text[160];
    run.view.SetStage(STAGE_FLASH_SIZE);
    if (run.view.ReadFlashId(&run.jedecId) != 1) {
        run.view.NoteFailure(OpResultReason(OP_FLASH_ID_FAILED));
        return OP_FLASH_ID_FAILED;
    }
    const FlashInfo* flash = FindFlashInfo(run.jedecId);
    if (!flash) {
        std::snprintf(text, sizeof text, "The device's flash part (JEDEC id 0x%X) is not in the flash table.",
                      run.jedecId);
        return RefuseRunWith(run.view, OP_FLASH_UNKNOWN, text);
    }
    run.flashSize = flash->sizeBits / kBitsPerByte;
    if (run.flashSize < run.regions.flashSize) {
        std::snprintf(text, sizeof text, "The device's flash of 0x%llx bytes is smaller than the image's of 0x%x.",
                      static_cast<unsigned long long>(run.flashSize), run.regions.flashSize);
        return RefuseRunWith(run.view, OP_FLASH_TOO_SMALL, text);
    }
    return OP_SUCCESS;
}

// What the device answered when its address and name were read (ReadDeviceInfoTags' result).
const char* IdentityAnswer(int nameLength)
{
    switch (nameLength) {
    case -1: return "its sector 0 reads all 0xFF: the device is blank, no VQ2230 image holds them";
    case -2: return "a read of its flash failed or could not be confirmed by the device's CRC";
    case -3: return "its sector 0 names no flash size: it holds no VQ2230 image";
    case -4: return "its information sector holds no address record (0xCF11) or no name record (0xCF10)";
    default: return "its name record (0xCF10) is empty";
    }
}

// The address and name the device holds now, read in the stage of the device items: 1, or -2
// for a blank device, a missing record, an empty name or a failed read, with what the device
// answered.
int ReadDeviceIdentity(Run& run)
{
    run.view.SetStage(STAGE_DEVICE_ITEMS);
    const int nameLength = ReadDeviceInfoTags(run.view, run.deviceId, reinterpret_cast<uint8_t*>(run.deviceName));
    if (nameLength >= 1 && strnlen(run.deviceName, kDevNameSize) != 0)
        return OP_SUCCESS;
    return RefuseRunWith(run.view, OP_UNPROTECT_FAILED,
                         std::string("The device's address and name, which it keeps, cannot be read: ") +
                             IdentityAnswer(nameLength) + ". Nothing was erased or written.");
}

// The block the device gets, on a copy of the image's block: without the ID option the device's
// own address, with it the plan's ID (the one the form shows, or the claimed one when it rolls;
// on the command line the ID of -a); without the name option the device's own name. 1, or -4
// when a record cannot be set (the device would otherwise take an address or name it must not).
int PrepareBlock(Run& run)
{
    const uint8_t* image = run.view.m_pImageBuf + run.regions.blockStart;
    std::copy(image, image + kInfoBlockSize2230, run.block.begin());
    const uint32_t flags = run.record.progFlag;
    auto set = [&run](uint16_t tag, const void* data, size_t length) {
        return InfoSetRecord(run.block.data(), run.block.size(), tag, data, static_cast<uint16_t>(length)) == 1;
    };
    const bool ownId = !(flags & PF_DEVICE_ID);
    bool ok = set(INFO_TAG_DEV_ADDR, ownId ? run.deviceId : run.items.deviceId, kDeviceIdSize);
    if (ok && !(flags & PF_DEVICE_NAME))
        ok = set(INFO_TAG_DEV_NAME, run.deviceName, strnlen(run.deviceName, kDevNameSize));
    if (ok)
        return OP_SUCCESS;
    return RefuseRunWith(run.view, OP_WRITE_FAILED, "The information block has no room for the device's address "
                                                    "or name record: nothing was written.");
}

int EraseImageRange(Run& run)
{
    CViewCore& view = run.view;
    view.SetStage(STAGE_ERASE);
    const uint32_t start = run.record.startAddr;
    const auto length = static_cast<uint32_t>(EraseEnd(run) - start);
    view.StartWork(start, uint64_t(start) + length);
    if (EraseRegionOf(view, start, length, GeneralFlashCallbacks(view)) < 1)
        return OP_ERASE_FAILED;
    view.WorkDone();
    return OP_SUCCESS;
}

// Region 1 (from startAddr 0 without sector 0, which goes last), region 2, then sector 0.
int WriteRegions(Run& run)
{
    CViewCore& view = run.view;
    const uint8_t* image = view.m_pImageBuf;
    const uint32_t start = run.record.startAddr;
    const auto length1 = static_cast<uint32_t>(Region1Length(run));
    const ImageRegions2230& g = run.regions;
    const FlashCallbacks cb = GeneralFlashCallbacks(view);
    view.SetStage(STAGE_WRITE);
    // The regions lie in the erased range, region 2 after region 1: the work runs over both.
    const uint64_t end = g.region2Length != 0 ? uint64_t(g.region2Start) + g.region2Length : uint64_t(start) + length1;
    view.StartWork(start, end);
    const uint32_t skip = start == 0 ? kSector : 0;
    if (WriteRegionOf(view, start + skip, image + skip, length1 - skip, cb) < 1)
        return OP_WRITE_FAILED;
    if (g.region2Length != 0 && WriteRegionOf(view, g.region2Start, image + g.region2Start, g.region2Length, cb) < 1)
        return OP_WRITE_FAILED;
    if (start == 0) {
        view.SetStage(STAGE_WRITE_SECTOR0);
        FlashCallbacks head = cb;
        head.current = nullptr;
        if (WriteFlashRegion(&view, 0, image, kSector, head) < 1)
            return OP_WRITE_FAILED;
    }
    view.WorkDone();
    return OP_SUCCESS;
}

// Both regions against the device's CRC: 1 or -7.
int CompareRegions(Run& run)
{
    CViewCore& view = run.view;
    const ImageRegions2230& g = run.regions;
    const uint8_t* image = view.m_pImageBuf;
    const auto length1 = static_cast<uint32_t>(Region1Length(run));
    view.SetStage(STAGE_CRC_CHECK);
    if (VerifyRangeCrc(image, length1, view.m_port, run.record.startAddr, nullptr) < 1 ||
        VerifyRangeCrc(image + g.region2Start, g.region2Length, view.m_port, g.region2Start, nullptr) < 1)
        return OP_CRC_FAILED;
    return OP_SUCCESS;
}

int WriteImage(Run& run)
{
    if (!MainImage(run))
        return OP_SUCCESS;
    if (int r = EraseImageRange(run); r < 1)
        return r;
    if (int r = WriteRegions(run); r < 1)
        return r;
    return CompareRegions(run);
}

// The block into the device's information sector: read, erase, merge, write, read back, compare.
// With the ID option the block carries the plan's ID: its claim is booked from the sector's first
// erase or write on.
int WriteInfoSector(Run& run, CDeviceClaims& claims)
{
    CViewCore& view = run.view;
    view.SetStage(STAGE_DEVICE_ITEMS);
    const DeviceItem item = (run.record.progFlag & PF_DEVICE_ID) ? ITEM_DEVICE_ID : ITEM_DEVICE_NAME;
    if (claims.PatchItem(view, item, run.regions.blockStart, run.block.data(), kInfoBlockSize2230,
                         GeneralFlashCallbacks(view)) < 1)
        return OP_WRITE_FAILED;
    return OP_SUCCESS;
}

// The rolled ID, claimed right before the information sector is written: the block takes it.
int ClaimId(Run& run, CDeviceClaims& claims)
{
    if (run.items.idSource != IdSource::Rolled)
        return OP_SUCCESS;
    if (int r = claims.Claim(run.view, run.items); r < 1)
        return r;
    return PrepareBlock(run);
}

// The device holds the claimed ID: the claim is kept, the record's ID advances and the image
// (buffer and file) takes the next ID. A file that cannot be rewritten is reported.
void RollDeviceId(Run& run, CDeviceClaims& claims)
{
    if (!claims.IdHeld())
        return;
    CViewCore& view = run.view;
    const int status = claims.Book(view);
    if (status != IMAGE_OK) {
        const std::string& path = view.m_run.files.image;
        const char* why = status == IMAGE_WRITE_FAILED ? "could not be written" : "is not the loaded image";
        ShowRunWarning(view, "The next device ID is saved in the settings file, but the image file \"" + path +
                                 "\" " + why + ": it still holds the previous ID.");
    }
    view.Report().RecordChanged(false);
}

// Everything after the connect; the guard protects the flash again and a claimed ID settles on
// every way out of a failed run (booked once the information sector was erased or written).
int ProgramDevice(Run& run)
{
    CViewCore& view = run.view;
    if (int r = ReadFlash(run); r < 1)
        return r;
    if (int r = CheckRanges(run); r < 1)
        return r;
    CProtectGuard guard(view);
    view.SetStage(STAGE_UNPROTECT);
    if (guard.Unprotect(run.jedecId) < 1)
        return OP_UNPROTECT_FAILED;
    if (int r = ReadDeviceIdentity(run); r < 1)
        return r;
    if (int r = PrepareBlock(run); r < 1)
        return r;
    if (int r = WriteImage(run); r < 1)
        return r;
    CDeviceClaims claims;  // settles on every way out of a failed run
    if (int r = ClaimId(run, claims); r < 1)
        return r;
    if (int r = WriteInfoSector(run, claims); r < 1)
        return r;
    view.SetStage(STAGE_PROTECT);
    if (guard.Protect() < 1)
        return OP_PROTECT_FAILED;
    RollDeviceId(run, claims);
    view.SetStage(STAGE_FINISHED);
    return OP_SUCCESS;
}

} // namespace

void _Thread_programm_2230(CViewCore* view)
{
    Run run(*view);
    if (!(run.record.progFlag & kAnyImagePart)) {
        view->SetStage(STAGE_FINISHED);
        view->FinishOperationLite(OP_SUCCESS);
        return;
    }
    if (GetImageRegions2230(view->m_pImageBuf, view->m_nImageBufSize, run.regions) != IMAGE_OK) {
        view->FinishOperationLite(RefuseRunWith(*view, OP_NO_INFO_RECORD,
                                                "The VQ2230 image lacks its information block or its record 0xBA10: "
                                                "nothing was written."));
        return;
    }
    view->m_nResult = OP_SUCCESS;
    view->SetStage(STAGE_CAPTURE_BUS);
    if (view->ConnectDevice2210(static_cast<float>(view->m_nTmrGetBus)) < 1)
        return;  // the connect has ended the operation
    view->FinishOperationLite(ProgramDevice(run));
}

extern const ChipWorkers kWorkers2230 = {
    .family = "VQ2230", .program = _Thread_programm_2230, .erase = _Thread_programm_2230};
