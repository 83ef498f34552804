// The card of an offline programmer box: "config.wst" (the settings record's head with every file
// name replaced by a name formed from the file's CRC-32), the image under its CRC name and the
// enabled side files copied under theirs.
//
// The card is built whole in memory first (every side file read, every range checked), so a
// refusal comes before anything is written; then the previous "config.wst" is removed and the
// files are written, "config.wst" last, so a card whose files could not all be written holds no
// configuration at all (neither the new one nor the previous batch's).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SettingsRecord;

// The card layouts by chip family. Which chip type writes which one is a property of its row
// (ChipProfile::sdCardWriter, engine/chip_profiles.h).
enum SdCardWriter : int {
    SD_WRITER_NONE = 0,  // not an SD-card chip type
    SD_WRITER_2250,      // VQ2260 and VQ2250 cards: licence file
    SD_WRITER_5120,      // VQ5120 and VQ5140 cards: licence file, then calibration file
    SD_WRITER_2230,      // VQ2230 card: eFuse key file; always the version-0x200 form
    SD_WRITER_2210,      // VQ2210 card: eFuse key file, then calibration file
};

enum SdCardResult : int {
    SD_CARD_DONE = 1,
    SD_CARD_NO_FOLDER = -1,        // the folder text is empty
    SD_CARD_BAD_RECORD = -2,       // a record version without a card form
    SD_CARD_NO_IMAGE = -3,         // no image bytes, or more than the image buffer holds
    SD_CARD_SIDE_FILE = -4,        // a side file is missing, unreadable or too long for its field
    SD_CARD_LIST_FULL = -5,        // the file list does not fit in the record
    SD_CARD_WRITE_FAILED = -6,     // a file of the card could not be written
    SD_CARD_NO_INFO_BLOCK = -7,    // VQ2230: the image has no header or information block for the ID
    SD_CARD_ID_NOT_SAVED = -8,     // the card is written, but the advanced device ID could not be saved
    SD_CARD_ID_REFUSED = -9,       // "Auto Increase ID" cannot roll (a step of 0, the ID range used up): nothing written
};

constexpr const char* kCardConfigName = "config.wst";

// One file of the card: its name in the folder and its bytes.
struct CardFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

struct SdCardPlan {
    int result = SD_CARD_DONE;   // SD_CARD_DONE, or why the card cannot be made
    std::string failedPath;      // the side file (or the file) that failed, when one did
    std::vector<CardFile> files; // side files, the image, "config.wst" last
};

// The CRC name of a file: "%.8X" of the CRC-32 of its whole content (started at 0xFFFFFFFF, not
// inverted) followed by the file name's extension from its last "." (none when it has no ".";
// a "." in a folder's name does not count). False when the file cannot be read (the name is then
// the CRC of no bytes, "FFFFFFFF" and the extension).
bool GetCrcFileName(const std::string& path, std::string& name);

// The image bytes a card carries: fileLen, or for a version-0x100 VQ2210 card the length its
// layout flags give (size code 0 or 3: 0xFD000, 1: 0x7D000, 2: 0x1FD000; the compact layout:
// fileLen). 0 when the flags byte lies outside the image.
uint32_t CardImageLength(SdCardWriter writer, const SettingsRecord& record, const uint8_t* image, uint32_t imageSize);

// Builds the card's files for the writer from the record and the loaded image.
SdCardPlan PlanSdCard(SdCardWriter writer, const SettingsRecord& record, const uint8_t* image, uint32_t imageSize);

// Writes the planned files into folder (a text prefix: the names are appended to it), each
// created or replaced, "config.wst" last. A "config.wst" already in the folder (a card used
// before) is removed before the first file is written, so a card that fails half-way holds no
// configuration a box could take. SD_CARD_DONE, SD_CARD_NO_FOLDER, or SD_CARD_WRITE_FAILED with
// the path in *failedPath and the system's reason in *reason ("No space left on device").
// written (when set) is called once, as soon as the first file is in the folder (each write
// replaces its file whole or not at all): from then on the card may carry the record's values
// (the export's claim step books them).
int WriteSdCardFiles(const SdCardPlan& plan, const std::string& folder, std::string* failedPath = nullptr,
                     std::string* reason = nullptr, const std::function<void()>& written = {});
