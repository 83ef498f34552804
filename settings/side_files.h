// A station's own choice of files: the image and the side files (licence, calibration, eFuse key
// file) a window shows or a run took when it started.
#pragma once

#include <optional>
#include <string>

struct SettingsRecord;

// The files a loader (settings/chip_loaders.h) takes instead of the section's "fileName",
// "liciencefile", "adjustfile" and "efuse_key_file": another window or station on the same
// settings file may have chosen other files since. nullopt: the section's.
struct SideFilePaths {
    std::optional<std::string> image;
    std::optional<std::string> licence;
    std::optional<std::string> adjust;
    std::optional<std::string> efuseKey;
};

// The files a record names: a version-0x100 record its image path, any other the items of its
// side-file list (a path that is missing or empty stays nullopt).
SideFilePaths SideFilesOfRecord(const SettingsRecord& record);
