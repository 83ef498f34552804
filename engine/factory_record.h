// The factory record file: a CSV log with one line per VQ5120 device programmed with success,
// at the view's m_strRecordFile (INI [common] "logFile" or -w; empty switches it off).
//
// The file is created with the header "Time,MAC,LIC_FILE,Triple_File,Record_No,Offset_Byte"
// followed by the view's m_strLicNames; lines are separated by "\r\n" and the file does not end
// with one. A line: the local time, the run's calibration file's name before its first "." and
// the whole name, the run's licence file's name, its use counter and next-record offset as the
// run's claim stored them in the INI file; every field followed by ",". Paths are cut at their
// last '/'.
#pragma once

#include <string>

constexpr const char* kFactoryRecordHeader = "Time,MAC,LIC_FILE,Triple_File,Record_No,Offset_Byte";

// A moment of local time with milliseconds.
struct RecordTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The licence counter and next offset a run booked for its device (the values its claim stored),
// which its record line shows even when another run has booked since.
struct LicenceBooking {
    std::string counter;
    std::string offset;
};

// The local time now.
RecordTime LocalRecordTime();

// One record line (no line end). An empty path leaves its fields empty; counter and offset are
// the INI texts of the licence file's keys.
std::string FormatRecordLine(const RecordTime& time, const std::string& adjustPath, const std::string& licencePath,
                             const std::string& counter, const std::string& offset);
