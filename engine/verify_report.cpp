/*
 * Builds the text that sets the file's CRC beside the device's, shows it and, for chip types with
 * a log file, appends it as one line. The chip type's profile row decides the address label,
 * whether a name is printed and which log is used. sector must hold a full 4096 bytes, since the
 * name may be searched for up to its end.
 */
#include "engine/verify_report.h"

#include "engine/chip_profiles.h"
#include "engine/view_core.h"
#include "platform/ui/message_box.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "support/files.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kSector = 4096;
constexpr uint32_t kNameOffset = 6;

std::string AddressLine(const VerifyReportLines& lines, const uint8_t* sector)
{
    std::string line = lines.addressLabel ? lines.addressLabel : "";
    char digits[4];
    // The highest index is printed first, and each byte takes two digits, so 0x0A becomes "0A".
    for (int i = kDeviceIdSize - 1; i >= 0; --i) {
        std::snprintf(digits, sizeof digits, "%.2X", sector[i]);
        line += digits;
    }
    return line + "\r\n";
}

// The name at offset 6, up to its NUL or the sector's end. The locale's character set is UTF-8,
// so the device's UTF-8 text is shown as it is.
std::string NameOf(const uint8_t* sector)
{
    const auto* begin = reinterpret_cast<const char*>(sector) + kNameOffset;
    // The limit of 4090 bytes stops the search inside the sector when no NUL is present, as in an
    // erased one.
    return std::string(begin, strnlen(begin, kSector - kNameOffset));
}

}  // namespace

std::string VerifyReportText(int chipType, uint32_t fileCrc, const uint8_t* sector, uint32_t deviceCrc)
{
    char crcs[96];
    std::snprintf(crcs, sizeof crcs, "src file CRC\t=0x%.8x\r\n2210 CRC\t=0x%.8x\r\n", fileCrc, deviceCrc);
    const VerifyReportLines& lines = ChipProfileOf(chipType).verifyReport;
    std::string text = crcs + AddressLine(lines, sector);
    if (lines.deviceName)
        text += "蓝牙设备名=" + NameOf(sector);
    return text;
}

std::string VerifyLogPath(int chipType)
{
    const char* name = ChipProfileOf(chipType).verifyReport.logFile;
    if (!name)
        return {};
    const std::string dir = GetDirOfPath(GetIniPath());
    return dir.empty() ? std::string() : dir + name;
}

int ShowVerifyReport(CViewCore& view, const uint8_t* sector, uint32_t deviceCrc)
{
    const int chipType = view.GetOperationChipType();
    const uint32_t fileCrc = view.m_pSettings->fileCRC;
    const std::string text = VerifyReportText(chipType, fileCrc, sector, deviceCrc);
    // The mismatch sentence goes only into this copy, so the log line holds both CRCs but not the
    // warning.
    std::string shown = text;
    if (fileCrc != deviceCrc)
        shown += view.m_bChinese ? "\r\nCRC不一致: 设备中的程序与文件不同" : "\r\nCRC MISMATCH: the device does not hold the image";
    UiMessageBox(shown, "");

    const std::string log = VerifyLogPath(chipType);
    if (log.empty())
        return 0;
    std::string line = text;
    // Each search resumes at the comma just put in, so the loop moves on and ends: "A\r\nB\r\n"
    // becomes "A,B,". This also keeps a "\r\n" inside a device name from splitting the entry.
    for (size_t at = line.find("\r\n"); at != std::string::npos; at = line.find("\r\n", at))
        line.replace(at, 2, ",");
    line += "\r\n";
    WriteBufferToFile(line.data(), static_cast<uint32_t>(line.size()), log, kWriteAppend);
    return 0;
}
