// The settings record on the form: the edits and option boxes that show it, the record shown in
// them, the form read back into the record, and the device-name rule.
//
// The form is addressed by control id (res/resource_ids.h); controls the form does not hold are
// passed over. Nothing here writes "pyxler.ini": the INI section is only read, for the use
// counters that the form shows beside the file paths.
#pragma once

#include <cstdint>
#include <string>

class CForm;
struct SettingsRecord;

// Kinds of the rows of the edit table.
enum EditFieldKind : uint8_t {
    EDIT_NUMBER = 0,   // a number text (decimal, or hex with "0x"); no limits
    EDIT_ID_BYTE = 1,  // one device-ID byte as hex text; limits: smallest and largest value
    EDIT_TEXT = 2,     // a text; first limit: largest length in bytes
};

// One edit that the form writes to the chip type's INI section when it loses focus.
struct EditField {
    int id;
    EditFieldKind kind;
    int limit1;
    int limit2;
    const char* iniKey;
};
constexpr int kEditFieldCount = 20;
extern const EditField g_editFieldTable[kEditFieldCount];
// The edit's row, or null.
const EditField* FindEditField(int id);

// One option box and its bit of progFlag.
struct OptionBox {
    int id;
    uint32_t bit;
};
constexpr int kOptionBoxCount = 13;
extern const OptionBox g_optionBoxTable[kOptionBoxCount];
// The box's row, or null.
const OptionBox* FindOptionBox(int id);

// The longest device name in bytes (UTF-8).
constexpr int kDeviceNameLimit = 32;

// The device-name rule: the form's text as UTF-8 of at most 32 bytes, whole characters only.
// *cut (when given) tells whether characters were dropped.
std::string DeviceNameBytes(const std::string& text, bool* cut = nullptr);
// The record's device name (32 bytes, NUL-padded or not) as the form's text.
std::string DeviceNameText(const SettingsRecord& record);

// An ID byte's text: every character but hex digits dropped (a leading "0x" stays) and the rest
// read as a hexadecimal number, low 8 bits. filtered (when given) receives the filtered text.
uint8_t ParseIdByteText(const std::string& text, std::string* filtered = nullptr);
// A number edit's text: filtered as an ID byte's, then read as ParseInt64 reads it ("0x" selects
// hex, else decimal, up to the first other character).
int64_t ParseNumberText(const std::string& text);

// The image file a record names: the path of a version-0x100 record, the image item of a
// version-0x200 record's side-file list; empty for another version.
std::string RecordImagePath(const SettingsRecord& record);

// Shows the record on the form (the record-to-form binding without its filling flag): for
// version 0x100 and 0x200 the image path (0x100 only), the ID bytes, addresses, lengths, step,
// quantity, CRC and device name; for every version the option boxes that are shown; then, for
// version 0x200, ShowSettingsRecordOnForm. section: the chip type's INI section.
void ShowRecordOnForm(CForm& form, const SettingsRecord& record, const std::string& section);
// The version-0x200 part: the side-file paths with their use counters, the item addresses, the
// ignore ranges and the firmware version, each only where its edit is shown (the image path
// always). Nothing for another version.
void ShowSettingsRecordOnForm(CForm& form, const SettingsRecord& record, const std::string& section);

// Reads the form into the record (nothing is written to the INI file). Returns true when the
// device name had to be cut to 32 bytes (the caller tells the user).
bool CollectRecordFromForm(const CForm& form, SettingsRecord& record);
