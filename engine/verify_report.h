// The verify report: the image's CRC beside the device's, the device address (and for the
// VQ2210 its name) from the device's information sector, shown in a message box (standard error
// on the command line) and, for the VQ2260 and VQ2210, appended as one line to a log file beside
// "pyxler.ini" ("2260verify.log", "2210verify.log").
#pragma once

#include <cstdint>
#include <string>

class CViewCore;

// The report's text for the chip type: "src file CRC\t=0x%.8x\r\n", "2210 CRC\t=0x%.8x\r\n", the
// address line (most significant byte first) after the label of the chip row's verifyReport,
// and the name when the row says so (engine/chip_profiles.h), taken from sector (4096 bytes:
// the device ID at 0, the name at 6).
std::string VerifyReportText(int chipType, uint32_t fileCrc, const uint8_t* sector, uint32_t deviceCrc);

// The log file the chip row names, beside "pyxler.ini"; empty for a type that keeps no log.
std::string VerifyLogPath(int chipType);

// Shows the report of the run's chip type and appends its log line (the text's "\r\n" made ","
// and one "\r\n" at the end). When the two CRCs differ the box says so plainly. Returns 0; a
// log that cannot be written leaves the report shown.
int ShowVerifyReport(CViewCore& view, const uint8_t* sector, uint32_t deviceCrc);
