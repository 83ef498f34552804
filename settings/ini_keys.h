// Names in "pyxler.ini" that several parts of the program read or write: the shell's section,
// and the keys of a chip type's section that name its files.
#pragma once

#include <string>

constexpr const char* kIniCommonSection = "common";
// [common]: the factory record file.
constexpr const char* kIniKeyLogFile = "logFile";

// Chip section: the image file (version-0x100 record) and the side files.
constexpr const char* kIniKeyImageFile = "fileName";
constexpr const char* kIniKeyLicenceFile = "liciencefile";
constexpr const char* kIniKeyAdjustFile = "adjustfile";
constexpr const char* kIniKeyEfuseKeyFile = "efuse_key_file";

// Chip section: a licence file's use counter is kept under the file's path, the byte offset of
// its next record under the path followed by "Offset".
inline std::string LicenceOffsetKey(const std::string& licencePath)
{
    return licencePath + "Offset";
}
