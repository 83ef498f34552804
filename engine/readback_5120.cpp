/*
 * Reads flash ranges and per-device values from a target over its boot link, and compares the
 * device's CRC of a range with the image's. A run is refused on its numbers where it can be, then
 * takes the link, then has its ranges checked again once the JEDEC id has given the flash size,
 * and sends sector reads or CRC commands after that. Steps return 1 or more for success and a
 * negative result code otherwise; a worker stops at the first failure and hands that code to
 * Finish. The view's read-back buffer carries a range from the sector reads to the dump file.
 * Summaries and reports are shown after the finish step.
 */
#include "engine/readback_5120.h"

#include "engine/bus_acquire.h"
#include "engine/op_result.h"
#include "engine/run_warning.h"
#include "engine/verify_report.h"
#include "engine/view_core.h"
#include "engine/worker_2250.h"
#include "engine/worker_5120.h"
#include "link/boot_intf.h"
#include "link/flash_table.h"
#include "settings/image_file.h"
#include "settings/settings_record.h"
#include "support/crc32.h"
#include "support/files.h"
#include "support/flash_range.h"
#include "support/mtimer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

// Must stay a power of two, because the mask below splits an address with it: 0x12345 gives sector
// 0x12000 and offset 0x345.
constexpr uint32_t kSector = 4096;
constexpr uint32_t kSectorMask = kSector - 1;
constexpr int kReadTries = 5;
// At 16 bytes a line this prints as 13 full lines and a last one of 8.
constexpr uint32_t kCalibrationBytes = 216;
constexpr uint32_t kCalibrationPerLine = 16;
// At least one of these must be set for a read-back to have anything to show; with none,
// ShowSummary gets an empty text and asks for a choice instead.
constexpr uint32_t kValueFlags = PF_MAIN_BIN | PF_DEVICE_ID | PF_DEVICE_NAME | PF_LIC_CODE | PF_ADJUST;

constexpr const char* kDoneText = "Done Successfully";
constexpr const char* kNothingChosenEn = "Please check the main bin button";
constexpr const char* kNothingChosenCn = "请勾选 main bin按钮";

int Finish(CViewCore& view, int result)
{
    return view.FinishOperation(result, __func__, __LINE__);
}

// Adapter for AppendDeviceValues: a plain function pointer cannot capture the view, so it travels
// as the context, which must point to a CViewCore. Each call is a single read attempt.
int ReadViewSector(void* context, uint32_t address, uint8_t* sector)
{
    return static_cast<CViewCore*>(context)->ReadSector(address, sector);
}

// Two upper-case digits per byte without separators. Reversed, the last byte comes first: 01 02 03
// gives "030201".
std::string HexBytes(const uint8_t* bytes, uint32_t count, bool reversed)
{
    std::string text;
    char digits[4];
    for (uint32_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%.2X", bytes[reversed ? count - 1 - i : i]);
        text += digits;
    }
    return text;
}

// The bytes [offset, end) of the sector up to and including the first byte equal to `last`
// (kept when keepLast), or to the sector's end with the cut mark.
std::string TextUpTo(const uint8_t* sector, uint32_t offset, uint8_t last, bool keepLast)
{
    // The offset must be below 4096, so at least one byte is left. The search is bounded by that
    // room because flash text need not hold the end byte at all; erased flash, for one, is all
    // 0xFF.
    const auto* begin = reinterpret_cast<const char*>(sector) + offset;
    const size_t room = kSector - offset;
    const void* found = std::memchr(begin, last, room);
    if (!found)
        return std::string(begin, room) + kValueCutMark;
    // For "AB" followed by a zero the length is 2 without keepLast; for "{x}" ending at its brace
    // it is 3 with it.
    const size_t length = static_cast<const char*>(found) - begin + (keepLast ? 1 : 0);
    return std::string(begin, length);
}

// Stops at the sector's end, since the buffer holds one sector. From offset 0xF80 only 128 of the
// 216 bytes are left: eight full lines, then the cut mark.
std::string CalibrationLines(const uint8_t* sector, uint32_t offset)
{
    const uint32_t count = std::min(kCalibrationBytes, kSector - offset);
    std::string text = "Adjust:";
    char digits[4];
    for (uint32_t i = 0; i < count; ++i) {
        // True for byte 0 as well, so the first row starts on its own line below the heading.
        if (i % kCalibrationPerLine == 0)
            text += "\r\n";
        std::snprintf(digits, sizeof digits, "%.2X,", sector[offset + i]);
        text += digits;
    }
    if (count < kCalibrationBytes)
        text += kValueCutMark;
    return text + "\r\n";
}

// The dump file of the run: the command line's -r file, or the dated name the form's runs take.
std::string DumpFileOf(const CViewCore& view, const std::tm& local)
{
    return view.m_strDumpFile.empty() ? ReadBackDumpName(local) : view.m_strDumpFile;
}

// The summary after the finish step, the closing report of the run (in the UI language).
void ShowSummary(const CViewCore& view, const std::string& summary)
{
    const bool chinese = view.m_bChinese != 0;
    // A run that read something has at least a label or the done text in its summary, so empty can
    // stand for "nothing was chosen".
    if (summary.empty())
        view.Report().Notice(chinese ? UiMessageBoxRequest{kNothingChosenCn, "", UI_MB_OKCANCEL, 0}
                                     : UiMessageBoxRequest{kNothingChosenEn, "Alert", UI_MB_OK, kUiLanguageUsEnglish});
    else
        view.Report().Notice(chinese ? UiMessageBoxRequest{summary, "", UI_MB_OK, 0}
                                     : UiMessageBoxRequest{summary, "Warning", UI_MB_OKCANCEL, kUiLanguageUsEnglish});
}

// The read-back's device work after the capture: the range, its dump, the values. 1 or -1.
int ReadDevice(CViewCore& view, const SettingsRecord& record, const std::string& dumpFile, std::string& summary)
{
    view.SetStage(STAGE_READ_BACK);
    // A run for the values alone skips this block and writes no dump file.
    if (record.progFlag & PF_MAIN_BIN) {
        if (int r = ReadRangeIntoBuffer(view, record.startAddr, record.fileLen, kSector); r < 1)
            return r;
        // The dump is written before the values are read, so a value sector that fails later ends
        // the run with -1 but leaves the file on disk.
        if (int r = WriteDumpFile(view, dumpFile, record.fileLen); r < 1)
            return r;
        summary = kDoneText;
    }
    if (!AppendDeviceValues(record, ReadViewSector, &view, summary))
        return OP_READ_FAILED;
    view.SetStage(STAGE_FINISHED);
    return OP_SUCCESS;
}

// The link checks of the verify: 1 when the boot loader answered within m_nTmrGetBus seconds,
// else -9 (also on a stop request).
int WaitForLink(CViewCore& view)
{
    // The caller must have started m_timer, as the time limit is measured from there. One capture
    // is tried before stop and limit are looked at, and a stop request takes precedence over a
    // timeout.
    while (view.CaptureBus() < 1) {
        if (view.m_nStop.load() != 0) {
            view.NoteFailure(kCaptureStoppedReason);
            return OP_NO_BOOT_LOADER;
        }
        if (view.m_timer.GetElapsed() > view.m_nTmrGetBus) {
            view.NoteFailure(NoAnswerReason(view.m_nTmrGetBus));
            return OP_NO_BOOT_LOADER;
        }
    }
    return OP_SUCCESS;
}

// The device's flash, from its JEDEC id (fallback when the flash table lacks the part), and the
// run's ranges against it: problem(flashSize) says why they leave it, empty when they fit. 1; -1
// when the id cannot be read; -11, with the reason shown, for a range past the flash end.
template <class Problem>
int CheckAgainstFlash(CViewCore& view, uint64_t fallback, Problem problem)
{
    view.SetStage(STAGE_FLASH_SIZE);
    const uint64_t flashSize = DeviceFlashSize(view, fallback);
    // 0 is reserved for an id that could not be read, so a caller must not pass 0 as the fallback.
    if (flashSize == 0)
        return OP_READ_FAILED;
    // The callable gets the size in bytes and returns a reason, which lets the read-back and the
    // verify share this step with their own range rules.
    if (const std::string why = problem(flashSize); !why.empty())
        return RefuseRunWith(view, OP_FLASH_TOO_SMALL, why);
    return OP_SUCCESS;
}

// Why the verify's reads leave a flash of flashSize bytes: the 4 KB read at infoAddr and the CRC
// range. Empty when they fit.
std::string VerifyRangeProblem(const SettingsRecord& record, uint64_t flashSize)
{
    // Built first because both messages below end with it. An unknown size gets its own wording,
    // as there is no byte count to print.
    char end[96];
    if (flashSize == kFlashSizeUnknown)
        std::snprintf(end, sizeof end, "the end of the address space (the flash size is unknown)");
    else
        std::snprintf(end, sizeof end, "the end of the 0x%llX-byte flash", static_cast<unsigned long long>(flashSize));
    char text[240];
    if (!RangeInside(record.startAddr, record.fileLen, flashSize)) {
        std::snprintf(text, sizeof text, "The verify range 0x%X + 0x%X runs past %s", uint32_t(record.startAddr),
                      uint32_t(record.fileLen), end);
        return text;
    }
    // This read starts at infoAddr itself, not at its sector's start, so a full 4096 bytes must
    // follow it: in a 0x80000-byte flash 0x7F000 is the last address that fits.
    if (!RangeInside(record.infoAddr, kSector, flashSize)) {
        std::snprintf(text, sizeof text, "The 4 KB read at the device-ID address 0x%X runs past %s",
                      uint32_t(record.infoAddr), end);
        return text;
    }
    return {};
}

}  // namespace

std::string ReadBackDumpName(const std::tm& local)
{
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets: 123 and 2 print as 2023 and
    // 3.
    char name[96];
    std::snprintf(name, sizeof name, "vq5120s_dump-%4d-%2d-%2d-%2d-%2d-%2d.bin", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

// Checks only what progFlag selects and returns the first problem found, the range before the
// values.
std::string ReadBackRangeProblem(const SettingsRecord& record, uint32_t bufferSize, uint64_t flashSize)
{
    char text[200];
    const uint32_t flags = record.progFlag;
    if (flags & PF_MAIN_BIN) {
        if (std::string problem = ReadRangeProblem(record.startAddr, record.fileLen, bufferSize, flashSize);
            !problem.empty())
            return problem;
    }
    // An ID may end exactly at the sector's end. The other values are not refused for crossing it:
    // they are cut and marked when read.
    if ((flags & PF_DEVICE_ID) && (record.infoAddr & kSectorMask) + kDeviceIdSize > kSector) {
        std::snprintf(text, sizeof text, "The device ID at 0x%X crosses the end of its 4 KB sector",
                      uint32_t(record.infoAddr));
        return text;
    }
    struct Value {
        uint32_t flag;
        const char* name;
        uint32_t address;
    };
    const Value values[] = {{PF_DEVICE_ID, "device ID", record.infoAddr},
                            {PF_DEVICE_NAME, "device name", record.infoNameAddr},
                            {PF_LIC_CODE, "licence text", record.licAddr},
                            {PF_ADJUST, "calibration", record.adjAddr}};
    for (const Value& v : values) {
        // The address is rounded down because the whole sector is read. With a 2 MiB flash
        // 0x1FFFFC needs sector 0x1FF000 and fits, while 0x200000 does not.
        if ((flags & v.flag) && !RangeInside(v.address & ~kSectorMask, kSector, flashSize)) {
            std::snprintf(text, sizeof text, "The %s at 0x%X lies past the end of the 0x%llX-byte flash", v.name,
                          v.address, static_cast<unsigned long long>(flashSize));
            return text;
        }
    }
    return {};
}

// With the whole address space as the flash size a 32-bit value address cannot fall outside, so
// before the connect only the range and an ID across its sector's end can refuse the run.
std::string ReadBackProblem5120(const SettingsRecord& record, uint32_t bufferSize)
{
    return ReadBackRangeProblem(record, bufferSize, kAddressSpace);
}

bool AppendDeviceValues(const SettingsRecord& record, SectorReader read, void* context, std::string& summary)
{
    // One buffer serves all the values, and each load overwrites it; a value must be turned into
    // text before the next load.
    std::array<uint8_t, kSector> sector{};
    const uint32_t flags = record.progFlag;
    // Loads the sector holding the address; the value's offset in it is the low 12 bits.
    auto load = [&](uint32_t address) { return read(context, address & ~kSectorMask, sector.data()) >= 1; };
    if (flags & PF_DEVICE_ID) {
        if (!load(record.infoAddr))
            return false;
        const uint32_t offset = record.infoAddr & kSectorMask;
        // The range check already refuses an ID that crosses its sector; the limit keeps a caller
        // that skipped that check inside the buffer.
        const uint32_t count = std::min<uint32_t>(kDeviceIdSize, kSector - offset);
        // Without PF_BIG_ENDIAN_ID the bytes print last to first, so 03 02 01 in flash reads
        // "010203".
        summary = "MAC:" + HexBytes(sector.data() + offset, count, !(flags & PF_BIG_ENDIAN_ID)) +
                  (count < kDeviceIdSize ? kValueCutMark : "") + "\r\n";
    }
    if (flags & PF_DEVICE_NAME) {
        if (!load(record.infoNameAddr))
            return false;
        summary += "SSID:" + TextUpTo(sector.data(), record.infoNameAddr & kSectorMask, 0, false) + "\r\n";
    }
    if (flags & PF_LIC_CODE) {
        if (!load(record.licAddr))
            return false;
        // The closing brace belongs to the licence text and is kept, unlike the zero that ends the
        // name.
        summary += "LIC:" + TextUpTo(sector.data(), record.licAddr & kSectorMask, '}', true) + "\r\n";
    }
    if (flags & PF_ADJUST) {
        if (!load(record.adjAddr))
            return false;
        summary += CalibrationLines(sector.data(), record.adjAddr & kSectorMask);
    }
    return true;
}

void _Thread_Read_5120(CViewCore* view)
{
    // Taken before the capture, so a dated dump name tells when the run started, not when the data
    // arrived.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const SettingsRecord& record = *view->m_pSettings;
    // Refused here, the run has sent nothing to the target yet.
    if (const std::string problem = ReadBackProblem5120(record, view->m_nReadBufSize); !problem.empty()) {
        Finish(*view, RefuseRunWith(*view, OP_READ_FAILED, problem));
        return;
    }
    if (GrabBusByText(*view) < 1)
        return;  // the capture has ended the operation
    // The same rules again, now with the real flash size: a range inside the 32-bit space can
    // still leave the chip.
    if (int r = CheckAgainstFlash(*view, kDefaultFlashSize5120,
                                  [&](uint64_t flashSize) { return ReadBackRangeProblem(record, view->m_nReadBufSize, flashSize); });
        r < 1) {
        Finish(*view, r);
        return;
    }
    const std::string dumpFile = DumpFileOf(*view, local);
    std::string summary;
    if (int r = ReadDevice(*view, record, dumpFile, summary); r < 1) {
        Finish(*view, r);
        return;
    }
    Finish(*view, OP_SUCCESS);
    // The finish comes first, so the operation has already ended when the summary appears. Without
    // a value flag an empty text goes in, which brings up the reminder to choose something.
    ShowSummary(*view, (record.progFlag & kValueFlags) ? summary : std::string());
}

namespace {

// The verify of the VQ5120 and the VQ2260: link checks, the form's rate, the flash id and the
// ranges against the flash (flashDefault when the table lacks the part), the 4 KB at infoAddr
// (the device ID first) and the device CRC of the image range, then the report. With
// mismatchFails a device CRC that differs from fileCRC ends -7, and the report still shows both.
void VerifyByInfoSector(CViewCore& view, bool mismatchFails, uint64_t flashDefault)
{
    const SettingsRecord& record = *view.m_pSettings;
    view.m_nResult = OP_SUCCESS;
    view.SetStage(STAGE_INIT);
    // Must precede WaitForLink, which measures its limit on this timer.
    view.m_timer.Start();
    std::array<uint8_t, kSector> sector{};
    // Each later step runs only while r is at least 1, so the first failure's code survives to the
    // single Finish below and no command follows a failed step.
    int r = WaitForLink(view);
    if (r >= 1)
        r = SwitchToSelectedRate(view);
    if (r >= 1)
        r = CheckAgainstFlash(view, flashDefault, [&](uint64_t flashSize) { return VerifyRangeProblem(record, flashSize); });
    if (r >= 1 && !ReadSectorTries(view, record.infoAddr, sector.data()))
        r = OP_READ_FAILED;
    uint32_t deviceCrc = kCrc32Start;
    if (r >= 1) {
        view.SetStage(STAGE_CRC_CHECK);
        view.StartWork(0, 1);  // one comparison
        if (!DeviceRangeCrc(view, record.startAddr, record.fileLen, &deviceCrc))
            r = OP_CRC_FAILED;
        else
            view.WorkDone();
    }
    if (r < 1) {
        Finish(view, r);
        return;
    }
    // Without mismatchFails a differing CRC still finishes as a success, and the difference shows
    // only in the report.
    if (mismatchFails && deviceCrc != record.fileCRC) {
        view.NoteFailure("the device's CRC differs from the image's");
        Finish(view, OP_CRC_FAILED);
    } else {
        view.SetStage(STAGE_FINISHED);
        Finish(view, OP_SUCCESS);
    }
    // Reached after a match and after a mismatch; runs that failed earlier have left, so both the
    // sector and the device CRC are filled here.
    ShowVerifyReport(view, sector.data(), deviceCrc);
}

}  // namespace

bool ReadSectorTries(CViewCore& view, uint32_t address, uint8_t* sector)
{
    for (int i = 0; i < kReadTries; ++i)
        if (view.ReadSector(address, sector) >= 1)
            return true;
    return false;
}

int ReadRangeIntoBuffer(CViewCore& view, uint32_t start, uint32_t length, uint32_t progressPerSector)
{
    std::array<uint8_t, kSector> sector{};
    // 64-bit positions, so a range that ends at 4 GiB neither wraps its end to 0 nor keeps the
    // loop running.
    const uint64_t first = start & ~kSectorMask;
    const uint64_t end = uint64_t(start) + length;
    // Counts the sectors touched, not the bytes asked for: start 0x1800 with length 0x1000 spans
    // 0x1000 to 0x2800, so 0x1800 rounds up to two sectors, or 8192 units at 4096 per sector.
    view.StartWork(0, AlignUp(end - first, kSector) / kSector * progressPerSector);
    uint32_t sectors = 0;
    for (uint64_t at = first; at < end; at += kSector) {
        // Looked at once per sector, so a stop takes effect after the current sector's tries.
        if (view.m_nStop.load() != 0) {
            view.NoteFailure("the read-back was stopped");
            return OP_READ_FAILED;
        }
        if (!ReadSectorTries(view, static_cast<uint32_t>(at), sector.data())) {
            char text[80];
            std::snprintf(text, sizeof text, "the sector at 0x%.8llx could not be read",
                          static_cast<unsigned long long>(at));
            view.NoteFailure(text);
            return OP_READ_FAILED;
        }
        // Cuts the sector to the part inside the range. For start 0x1800 and length 0x1000 the
        // first pass copies the sector's upper 0x800 bytes to buffer offset 0, the second the next
        // sector's lower 0x800 bytes to offset 0x800.
        const uint64_t from = std::max<uint64_t>(at, start);
        const uint64_t to = std::min(at + kSector, end);
        std::memcpy(view.m_pReadBuf + (from - start), sector.data() + (from - at), to - from);
        view.m_nCurAddr = ++sectors * progressPerSector;
        view.Report().Step(static_cast<uint32_t>(at));
    }
    view.WorkDone();
    return OP_SUCCESS;
}

int WriteDumpFile(CViewCore& view, const std::string& path, uint32_t length)
{
    std::string why;
    if (WriteBufferToFile(view.m_pReadBuf, length, path, kWriteReplace, &why))
        return OP_SUCCESS;
    return RefuseRunWith(view, OP_READ_FAILED, "The read-back dump file " + path + " cannot be written: " + why);
}

int SwitchToSelectedRate(CViewCore& view)
{
    // Every other selection keeps the rate the link already runs at and sends nothing.
    if (view.m_nBaudSel != 1 && view.m_nBaudSel != 2)
        return OP_SUCCESS;
    view.SetStage(STAGE_SET_BAUD);
    const uint32_t rate = view.m_nBaudSel == 2 ? view.m_nBaud * 2 : view.m_nBaud;
    return view.SetBaudRate(rate) < 1 ? OP_BAUD_FAILED : OP_SUCCESS;
}

bool DeviceRangeCrc(CViewCore& view, uint32_t start, uint32_t length, uint32_t* crc)
{
    *crc = kCrc32Start;
    // Summed in 64 bits: 0xFFFFF000 + 0x2000 is 0x100001000 here but would wrap to 0x1000 in 32
    // bits and pass.
    if (uint64_t(start) + length > kAddressSpace)
        return false;
    return length == 0 || view.ReadFlashCrc(start, length, crc) >= 1;
}

std::string ReadRangeProblem(uint32_t start, uint32_t length, uint32_t bufferSize, uint64_t flashSize)
{
    char text[200];
    // The buffer is checked before the flash, so a length that breaks both limits is reported
    // against the buffer.
    if (length > bufferSize) {
        std::snprintf(text, sizeof text,
                      "The read-back length 0x%X does not fit in the read-back buffer of 0x%X bytes (rdFileBufSz)",
                      length, bufferSize);
        return text;
    }
    if (!RangeInside(start, length, flashSize)) {
        // A size of 4 GiB or more is not a real part's, so the message speaks of the address space
        // instead of a flash.
        if (flashSize >= kAddressSpace)
            std::snprintf(text, sizeof text, "The read-back range 0x%X + 0x%X runs past the end of the address space",
                          start, length);
        else
            std::snprintf(text, sizeof text, "The read-back range 0x%X + 0x%X runs past the end of the 0x%llX-byte flash",
                          start, length, static_cast<unsigned long long>(flashSize));
        return text;
    }
    return {};
}

uint64_t DeviceFlashSize(CViewCore& view, uint64_t fallback)
{
    uint32_t jedecId = 0;
    if (view.ReadFlashId(&jedecId) < 1)
        return 0;
    return FlashSizeOr(jedecId, fallback);
}

void _Thread_Verify_5120(CViewCore* view)
{
    VerifyByInfoSector(*view, false, kDefaultFlashSize5120);
}

// An unknown VQ2260 part has an open end, as in its program run.
void _Thread_Verify_2260(CViewCore* view)
{
    VerifyByInfoSector(*view, true, kFlashSizeUnknown);
}

int VerifyRangeCrc(const uint8_t* buffer, uint32_t length, CMyUartPort& port, uint32_t address,
                   RelaxedField<uint32_t>* stage)
{
    if (stage)
        *stage = STAGE_CRC_CHECK;
    if (length == 0)
        return OP_SUCCESS;  // nothing to compare: no wrapped end address is ever sent
    if (uint64_t(address) + length > kAddressSpace)
        return OP_CRC_FAILED;
    // Works on the given port with a boot object of its own, so it needs no view and can serve
    // callers that hold only a port.
    CBootIntf boot;
    boot.Attach(&port);
    uint32_t deviceCrc = 0;
    if (boot.CheckCRC(address, length, &deviceCrc, CViewCore::kReadFlashCrcTimeout) < 1)
        return OP_CRC_FAILED;
    // The host's CRC is computed only after the device has answered; the buffer must hold at least
    // length bytes.
    return Crc32Update(kCrc32Start, buffer, length) == deviceCrc ? OP_SUCCESS : OP_CRC_FAILED;
}
