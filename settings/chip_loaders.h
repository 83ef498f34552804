// Per-chip settings: a chip type's SettingsRecord loaded from its section of "pyxler.ini"
// together with its image file, and saved back.
//
// There are fifteen loaders, some shared by several chip types; a chip type's row
// (engine/chip_profiles.cpp) names its loader and chip code. A loader reads the section's
// keys with its chip type's defaults, loads the image named by "fileName" into the image buffer
// and sets the record's fileLen and fileCRC from it by the chip type's rule (aligned to 256 or
// 4096 bytes, or the VQ2210 and VQ2230 rules), and builds the side-file list of a version-0x200
// record. A loader overwrites only the fields it sets; every other byte of the record keeps what
// an earlier load left. The section is the chip type's name in the UI language.
#pragma once

#include <cstdint>
#include <string>

#include "settings/image_file.h"
#include "settings/side_files.h"

struct SettingsRecord;

enum ChipLoadResult : int {
    LOAD_DONE = 0,
    LOAD_NO_FLASH_SIZE = -1,   // VQ2230: the image names no flash size (the loader stopped early)
    LOAD_NO_INFO_BLOCK = -2,   // VQ2230: the image has no information block (stopped early)
    LOAD_IMAGE_REFUSED = -3,   // the image does not fit in the image buffer: loaded as 0 bytes
    LOAD_NO_CHIP_TYPE = -4,    // no such loader or no section (a type outside 0 to 18): nothing loaded
    LOAD_NO_RECORD = -5,       // no record to load into (the view's buffers are not allocated)
};

// What a loader works on besides the record, and the check states it reads for the form.
struct ChipLoadContext {
    ImageBufferRef image;           // the buffer the image file is loaded into
    bool chinese = false;           // UI language of the messages
    bool takeIdFromImage = false;   // VQ2210: take device ID, name and infoAddr from the image
    const SideFilePaths* own = nullptr;  // the station's files, taken before the section's
    // Boxes 1018 ("autoUpdateID", "Auto Increase ID") and 1021 ("Reboot"): 1 ticked, 0 clear,
    // -1 when the loader stopped before reading them.
    int autoUpdateId = -1;
    int reboot = -1;
};

// What a chip type's row gives the loaders: its loader by name ("LoadSettings5120"), the chip
// code the loader stores, and the section (the chip type's name in the UI language).
struct ChipRecordKey {
    const char* loader = nullptr;
    uint32_t chipCode = 0;
    std::string section;
};

// Loads a record with the key's loader from the key's section. Returns a ChipLoadResult.
int LoadChipRecord(const ChipRecordKey& key, SettingsRecord& record, ChipLoadContext& context);

// True when name is one of the fifteen loaders.
bool IsChipLoader(const char* name);

// Writes the record's values to chip type `type`'s section, all in one replace of the file: the
// device ID bytes, "devName", "qty", "fileLen", "fileCRC", "mCnt", "startAddr", "infoAddr",
// "infoSz", "idStep", "fileName" (version 0x100), "autoUpdateID", "Reboot", "progFlag", and for
// version 0x200 "licAddr", "adjAddr", "infoNameAddr", "infoNameSz"; numbers in signed decimal.
// Never "ver", the side-file paths or the keys other parts of the program keep. A text value ends
// at a line break, which an INI line cannot hold. False for a type outside 0 to 18 or when the
// file could not be written (*why, when given, then says why: WriteIniSections). Without withId
// the device ID keys are left as they are (a run whose next ID was claimed under the INI lock,
// settings/device_claim.h, must not write it again).
bool SaveChipRecord(int type, const SettingsRecord& record, bool autoUpdateId, bool reboot, bool chinese,
                    bool withId = true, std::string* why = nullptr);
