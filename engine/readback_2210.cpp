/*
 * Checks a device's flash against the loaded image by CRC, and reads a flash range into a file the
 * user picks. The verify first derives a plan from the image alone, then connects, reads the
 * information sector and compares device CRCs, with the device name from that sector folded in.
 * The two read workers differ in how they bring the link up and in their dialog texts, and share
 * the range checks, the dialog and the dump. Helpers hand back 1 or a failure code, and the worker
 * ends the operation with it, unless the connect has already done so.
 */
#include "engine/readback_2210.h"

#include "engine/op_result.h"
#include "engine/readback_5120.h"
#include "engine/run_warning.h"
#include "engine/verify_report.h"
#include "engine/view_core.h"
#include "engine/vq2210.h"
#include "link/flash_table.h"
#include "settings/image_status.h"
#include "settings/settings_record.h"
#include "settings/vq2210_image.h"
#include "support/crc32.h"
#include "support/flash_range.h"
#include "support/shell_dialogs.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr uint32_t kSector = 4096;
constexpr uint32_t kInfoAddrNoSize = 0xFD000;       // size code 3 counts as the 1 MiB layout
constexpr uint32_t kFlashNoSize = 0x100000;
constexpr uint32_t kCompactHeadLength = 0x2000;     // compact layout: [0, 0x2000) compared alone
constexpr uint32_t kCompactTailStart = 0x5000;      // ... and [0x5000, fileLen) with the name
constexpr uint32_t kCompactImageName = kCompactInfoBase2210 + kInfoNameOffset2210;
constexpr const char* kTag2210 = "VQ2210";
constexpr const char* kDumpExtension = "bin";
constexpr int kSaveDialog = 0;
constexpr int kStartInHomeFolder = 0;

using Sector = std::array<uint8_t, kSector>;

// ---- Verify ----

int FinishLite(CViewCore& view, int result)
{
    return view.FinishOperationLite(result);
}

bool HasTag2210(const uint8_t* image, size_t size)
{
    // The size test comes first, so the compare cannot read past the end of a short image.
    return size >= kChipTagOffset2210 + std::strlen(kTag2210) &&
           std::memcmp(image + kChipTagOffset2210, kTag2210, std::strlen(kTag2210)) == 0;
}

// The information address of the size code: flash size - 0x3000, 0xFD000 for code 3.
uint32_t SizeCodeInfoAddr(const Layout2210& layout)
{
    return layout.sizeCode == kSizeCodeNone2210 ? kInfoAddrNoSize : layout.flashSize - kInfoBelowFlashEnd2210;
}

const char* DeviceName(const Sector& info)
{
    return reinterpret_cast<const char*>(info.data() + kInfoNameOffset2210);
}

// Compact layout: both device CRCs against the image's. 1, or -7.
int CompareCompact(CViewCore& view, const SettingsRecord& r, const Sector& info)
{
    // Bytes 0x2000 to 0x4FFF are not compared. PlanVerify2210 has made sure the buffer holds at
    // least 0x5000 bytes, so the head can be read from the image even when fileLen is smaller.
    const uint8_t* image = view.m_pImageBuf;
    uint32_t head = 0, tail = 0;
    if (!DeviceRangeCrc(view, 0, kCompactHeadLength, &head) ||
        head != Crc32Update(kCrc32Start, image, kCompactHeadLength))
        return OP_CRC_FAILED;
    // A fileLen of 0x5800 gives a tail of 0x800 bytes; one of 0x5000 or less gives 0 instead of
    // wrapping round, and then only the names can make the tail values differ.
    const uint32_t tailLength = r.fileLen > kCompactTailStart ? r.fileLen - kCompactTailStart : 0;
    if (!DeviceRangeCrc(view, kCompactTailStart, tailLength, &tail))
        return OP_CRC_FAILED;
    // Each side uses its own name: the image's from its information block, the device's from the
    // sector just read. A device that carries another name than the image therefore fails here.
    const uint32_t host = NameCrc2210(Crc32Update(kCrc32Start, image + kCompactTailStart, tailLength),
                                      reinterpret_cast<const char*>(image + kCompactImageName));
    return NameCrc2210(tail, DeviceName(info)) == host ? OP_SUCCESS : OP_CRC_FAILED;
}

// The device steps of the verify after the connect: the flash id, the ranges against the flash,
// the information sector. 1, or the code to end with.
int ReadInfoSector(CViewCore& view, const VerifyPlan2210& plan, Sector& info)
{
    const SettingsRecord& r = *view.m_pSettings;
    // The image's flash (1 MiB for size code 3) when the table lacks the device's part.
    const uint64_t flashSize = DeviceFlashSize(view, plan.flashSize ? plan.flashSize : kFlashNoSize);
    if (flashSize == 0) {
        view.NoteFailure("the flash id could not be read");
        return OP_READ_FAILED;
    }
    // Both ranges are checked before the sector read and the CRC commands, so the device is not
    // asked for addresses beyond its flash.
    if (!RangeInside(plan.infoAddr, kSector, flashSize))
        return RefuseRunWith(view, OP_READ_FAILED, "The information sector leaves the device's flash");
    // The compact compare starts at 0 whatever startAddr says and covers at least 0x2000 bytes,
    // hence the larger of the two lengths.
    const bool crcInside = plan.compact ? RangeInside(0, std::max<uint64_t>(r.fileLen, kCompactHeadLength), flashSize)
                                        : RangeInside(r.startAddr, plan.crcLength, flashSize);
    if (!crcInside)
        return RefuseRunWith(view, OP_CRC_FAILED, "The verify range leaves the device's flash");
    if (!ReadSectorTries(view, plan.infoAddr, info.data())) {
        view.NoteFailure("the information sector could not be read");
        return OP_READ_FAILED;
    }
    return OP_SUCCESS;
}

// ---- Read-back ----

// The dump file from a save dialog; empty, after the refusal that says so, when none was chosen.
std::string ChooseDumpFile(CViewCore& view, bool boxTexts)
{
    std::string path, extensions = kDumpExtension;
    if (SelectFileDialog(path, extensions, kSaveDialog, nullptr, kStartInHomeFolder) == 1)
        return path;
    // The English box appears only for boxTexts with m_bChinese off; otherwise the Chinese one is
    // shown. The reason handed to RefuseRunWith is the English text in both cases.
    if (boxTexts && !view.m_bChinese)
        RefuseRunWith(view, OP_READ_FAILED, kNoSaveFileEn,
                      {kNoSaveFileEn, kWarningCaption, UI_MB_OKCANCEL, kUiLanguageUsEnglish});
    else
        RefuseRunWith(view, OP_READ_FAILED, kNoSaveFileEn, {kNoSaveFileCn, "", UI_MB_OK, 0});
    return {};
}

// The read-back after the link is up: the range against the device's flash, the file, the
// sectors, the dump. 1 or the code to end with.
int ReadToChosenFile(CViewCore& view, bool box)
{
    const SettingsRecord& r = *view.m_pSettings;
    uint32_t jedecId = 0;
    if (view.ReadFlashId(&jedecId) < 1) {
        view.NoteFailure("the flash id could not be read");
        return OP_READ_FAILED;
    }
    // Without a table entry there is no size to check the range against, so the run ends before
    // the user is asked for a file.
    if (!FindFlashInfo(jedecId))
        return RefuseRunWith(view, OP_FLASH_UNKNOWN,
                             "The device's flash part is not in the flash table: its size is unknown");
    // RangeFitsBuffer could test only against the address space; now that the part is known, the
    // same range is held against its real size.
    if (std::string problem = ReadRangeProblem(r.startAddr, r.fileLen, view.m_nReadBufSize, FlashSizeOr(jedecId, 0));
        !problem.empty())
        return RefuseRunWith(view, OP_FLASH_TOO_SMALL, problem);
    // Asked before the read, so cancelling costs no transfer. An empty path means the refusal has
    // already been made, and only the code is left to return.
    const std::string path = ChooseDumpFile(view, box);
    if (path.empty())
        return OP_READ_FAILED;
    view.SetStage(STAGE_READ_BACK);
    if (int c = ReadRangeIntoBuffer(view, r.startAddr, r.fileLen, box ? 1 : kSector); c < 1)
        return c;
    if (int c = WriteDumpFile(view, path, r.fileLen); c < 1)
        return c;
    // Reached only once the dump is written; on a failure the stage stays at the read-back.
    view.SetStage(STAGE_FINISHED);
    return OP_SUCCESS;
}

// The range against the read-back buffer and the address space, before the device is touched.
bool RangeFitsBuffer(CViewCore& view)
{
    // Makes the refusal itself, so a caller that gets false only has to finish the operation.
    const SettingsRecord& r = *view.m_pSettings;
    const std::string problem = ReadRangeProblem(r.startAddr, r.fileLen, view.m_nReadBufSize, kAddressSpace);
    if (problem.empty())
        return true;
    RefuseRunWith(view, OP_READ_FAILED, problem);
    return false;
}

}  // namespace

std::string PlanVerify2210(const uint8_t* image, size_t imageSize, const SettingsRecord& record, VerifyPlan2210& plan)
{
    Layout2210 layout;
    // Reset first, so a plan left by an early return holds no values of an earlier image.
    plan = {};
    if (GetLayout2210(image, imageSize, layout) != IMAGE_OK)
        return "The loaded image is too short to hold its layout flags";
    plan.compact = layout.compact;
    plan.flashSize = layout.flashSize;
    if (layout.compact) {
        plan.infoAddr = kCompactInfoBase2210;
        if (!RangeInside(0, std::max<uint64_t>(record.fileLen, kCompactTailStart), imageSize))
            return "The image's compact-layout ranges leave the image buffer";
        return {};
    }
    plan.infoAddr = SizeCodeInfoAddr(layout);
    // A tagged image is compared over as many bytes as the information address, so 0xFD000 for
    // size code 3; an untagged one over its file length. This range is not checked against the
    // image buffer, because the host side is the stored fileCRC and no image bytes are read for
    // it.
    plan.crcLength = HasTag2210(image, imageSize) ? plan.infoAddr : uint32_t(record.fileLen);
    if (!RangeInside(record.startAddr, plan.crcLength, kAddressSpace))
        return "The verify range runs past the end of the address space";
    return {};
}

void _Thread_Verify_2210(CViewCore* view)
{
    CViewCore& v = *view;
    const SettingsRecord& r = *v.m_pSettings;
    v.SetStage(STAGE_INIT);
    VerifyPlan2210 plan;
    // Planned before the connect, so an unsuitable image is refused without touching the device.
    if (std::string problem = PlanVerify2210(v.m_pImageBuf, v.m_nImageBufSize, r, plan); !problem.empty()) {
        FinishLite(v, RefuseRunWith(v, OP_CRC_FAILED, problem));
        return;
    }
    if (v.ConnectDevice2210(static_cast<float>(v.m_nTmrGetBus)) < 1)
        return;  // the connect has ended the operation
    // Filled by ReadInfoSector and needed until the end: the name in it goes into the CRC, and the
    // report shows the sector.
    Sector info{};
    if (int c = ReadInfoSector(v, plan, info); c < 1) {
        FinishLite(v, c);
        return;
    }
    v.SetStage(STAGE_CRC_CHECK);
    v.StartWork(0, 1);  // one comparison
    if (plan.compact) {
        if (int c = CompareCompact(v, r, info); c < 1) {
            v.NoteFailure("the device's CRCs differ from the image's, or a CRC command failed");
            FinishLite(v, c);
            return;
        }
        v.WorkDone();
        v.SetStage(STAGE_FINISHED);
        FinishLite(v, OP_SUCCESS);
        // Two ranges were compared, so there is no single device CRC to show; as they matched, the
        // image's fileCRC is given instead.
        ShowVerifyReport(v, info.data(), r.fileCRC);
        return;
    }
    uint32_t deviceCrc = 0;
    if (!DeviceRangeCrc(v, r.startAddr, plan.crcLength, &deviceCrc)) {
        v.NoteFailure("the CRC command failed");
        FinishLite(v, OP_CRC_FAILED);
        return;
    }
    v.WorkDone();
    // The name is folded in before the comparison, so fileCRC has to include the name as well.
    deviceCrc = NameCrc2210(deviceCrc, DeviceName(info));
    if (deviceCrc != r.fileCRC) {
        v.NoteFailure("the device's CRC differs from the image's");
        FinishLite(v, OP_CRC_FAILED);
    } else {
        v.SetStage(STAGE_FINISHED);
        FinishLite(v, OP_SUCCESS);
    }
    // Shown for a match and a mismatch alike, after the operation has been finished, with the
    // device's CRC including the name.
    ShowVerifyReport(v, info.data(), deviceCrc);
}

void _Thread_Read_2210(CViewCore* view)
{
    CViewCore& v = *view;
    // Checked before connecting, so a range the buffer cannot hold is refused while the device is
    // still untouched.
    if (!RangeFitsBuffer(v)) {
        v.FinishOperation(OP_READ_FAILED);
        return;
    }
    if (v.ConnectDevice2210(static_cast<float>(v.m_nTmrGetBus)) < 1)
        return;  // the connect has ended the operation
    v.FinishOperation(ReadToChosenFile(v, false));
}

void _Thread_Read_offline_writer_5120(CViewCore* view)
{
    CViewCore& v = *view;
    v.m_nResult = OP_SUCCESS;
    v.SetStage(STAGE_INIT);
    if (!RangeFitsBuffer(v)) {
        v.FinishOperation(OP_READ_FAILED);
        return;
    }
    // A failed rate switch skips the read, and its code becomes the result of the operation.
    int c = SwitchToSelectedRate(v);
    if (c >= 1)
        c = ReadToChosenFile(v, true);
    v.FinishOperation(c);
}
