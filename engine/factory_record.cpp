#include "engine/factory_record.h"

#include "engine/run_warning.h"
#include "engine/view_core.h"
#include "platform/atomic_file.h"
#include "settings/licence_counter.h"
#include "support/files.h"
#include "support/textfields.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

constexpr const char* kPathSeparator = "/";
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kFailedEn = "The factory record file could not be written: ";
constexpr const char* kFailedCn = "工厂记录文件无法写入: ";

// The last part of a path.
std::string FileNameOf(const std::string& path)
{
    return GetField(path, CountFields(path, kPathSeparator), kPathSeparator);
}

} // namespace

RecordTime LocalRecordTime()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    RecordTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    t.millisecond = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    return t;
}

std::string FormatRecordLine(const RecordTime& time, const std::string& adjustPath, const std::string& licencePath,
                             const std::string& counter, const std::string& offset)
{
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d:%3d,", time.year, time.month, time.day,
                  time.hour, time.minute, time.second, time.millisecond);
    std::string line = stamp;
    if (adjustPath.empty()) {
        line += ",,";
    } else {
        const std::string name = FileNameOf(adjustPath);
        line += GetField(name, 1, ".") + "," + name + ",";
    }
    if (licencePath.empty())
        line += ",,,";
    else
        line += FileNameOf(licencePath) + "," + counter + "," + offset + ",";
    return line;
}

std::string CViewCore::BuildRecordLine() const
{
    // The run's own files (its request), never what another station has since stored.
    const std::string& adjust = m_run.files.calibration;
    const std::string& licence = m_run.files.licence;
    std::string counter, offset;
    if (m_licenceBooking && !licence.empty()) {
        counter = m_licenceBooking->counter;
        offset = m_licenceBooking->offset;
    } else if (!licence.empty()) {
        const LicenceCounterValues values =
            ReadLicenceCounter(GetOperationChipSection(), licence, m_run.files.licenceKey);
        counter = values.counter.value_or("0");
        offset = values.offset.value_or("0");
    }
    return FormatRecordLine(m_recordTime ? m_recordTime() : LocalRecordTime(), adjust, licence, counter, offset);
}

bool CViewCore::AppendFactoryRecord()
{
    if (m_strRecordFile.empty())
        return true;
    const std::string line = BuildRecordLine();
    // A missing (or empty) file starts with the header; the choice is made under the file's lock,
    // so of two instances that both find it missing only one writes the header. Whether the path
    // is a regular file is decided there too (a check before it would race with the instance
    // that creates the file).
    std::string why;
    const bool written = AppendOrStartFile(m_strRecordFile, kFactoryRecordHeader + m_strLicNames + kLineEnd + line,
                                           kLineEnd + line, &why);
    if (!written) {
        // The run keeps its result, but the missing line must not go unnoticed: the file and the
        // system's reason.
        ShowRunWarning(*this, (m_bChinese ? kFailedCn : kFailedEn) + m_strRecordFile + ": " + why);
    }
    return written;
}
