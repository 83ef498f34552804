/*
 * Moves a settings record to and from the form's controls and converts the texts in its edits.
 * ShowRecordOnForm fills the fields shared by both record versions and the option boxes, then
 * calls ShowSettingsRecordOnForm, which adds the kSettingsVer200 fields and sets some edits a
 * second time. CollectRecordFromForm goes the other way and branches on record.ver, so the version
 * must be set before the call. File paths, ignored ranges and the image CRC are shown but not read
 * back here.
 */
#include "settings/record_form.h"

#include "platform/ui/form.h"
#include "res/resource_ids.h"
#include "settings/ini_store.h"
#include "settings/licence_counter.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "support/charset.h"
#include "support/numbers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

// FindEditField returns the first row with a given id, so a second row for the same control would
// never be found.
const EditField g_editFieldTable[kEditFieldCount] = {
    {IDC_QUANTITY, EDIT_NUMBER, 0, 0, "qty"},
    {IDC_ID_STEP, EDIT_NUMBER, 0, 0, "idStep"},
    {IDC_START_ADDR, EDIT_NUMBER, 0, 0, "startAddr"},
    {IDC_INFO_ADDR, EDIT_NUMBER, 0, 0, "infoAddr"},
    {IDC_NAME_ITEM_ADDR, EDIT_NUMBER, 0, 0, "infoNameAddr"},
    {IDC_FW_VERSION_ADDR, EDIT_NUMBER, 0, 0, "infoFwVerAddr"},
    {IDC_LICENCE_ADDR, EDIT_NUMBER, 0, 0, "licAddr"},
    {IDC_ADJUST_ADDR, EDIT_NUMBER, 0, 0, "adjAddr"},
    {IDC_LENGTH, EDIT_NUMBER, 0, 0, "fileLen"},
    {IDC_INFO_LEN, EDIT_NUMBER, 0, 0, "infoSz"},
    {IDC_NAME_ITEM_LEN, EDIT_NUMBER, 0, 0, "infoNameSz"},
    {IDC_FW_VERSION_LEN, EDIT_NUMBER, 0, 0, "infoFwVerSz"},
    {IDC_ID5, EDIT_ID_BYTE, 0, 255, "id5"},
    {IDC_ID4, EDIT_ID_BYTE, 0, 255, "id4"},
    {IDC_ID3, EDIT_ID_BYTE, 0, 255, "id3"},
    {IDC_ID2, EDIT_ID_BYTE, 0, 255, "id2"},
    {IDC_ID1, EDIT_ID_BYTE, 0, 255, "id1"},
    {IDC_ID0, EDIT_ID_BYTE, 0, 255, "id0"},
    {IDC_DEVICE_NAME, EDIT_TEXT, kDeviceNameLimit, 0, "devName"},
    {IDC_FW_VERSION, EDIT_TEXT, static_cast<int>(kFwVerSize), 0, "fwVer"},
};

// The table serves both directions: ShowRecordOnForm tests a row's bit and CollectRecordFromForm
// sets it. As progFlag is rebuilt from these rows, a flag without a row is lost when the form is
// collected.
const OptionBox g_optionBoxTable[kOptionBoxCount] = {
    {IDC_CHK_MAIN_BIN, PF_MAIN_BIN},
    {IDC_CHK_DEVICE_ID, PF_DEVICE_ID},
    {IDC_CHK_DEVICE_NAME, PF_DEVICE_NAME},
    {IDC_CHK_LIC_CODE, PF_LIC_CODE},
    {IDC_CHK_ADJUST, PF_ADJUST},
    {IDC_CHK_EFUSE, PF_EFUSE},
    {IDC_CHK_OTP, PF_OTP},
    {IDC_CHK_IGNORE_SECTIONS, PF_IGNORE_SECTIONS},
    {IDC_CHK_FW_VERSION, PF_FW_VERSION},
    {IDC_CHK_BIG_ENDIAN_ID, PF_BIG_ENDIAN_ID},
    {IDC_CHK_ERASE_ALL, PF_ERASE_ALL},
    {IDC_CHK_UPDATE_BOOT, PF_UPDATE_BOOT},
    {IDC_CHK_MAIN_WRITER, PF_MAIN_WRITER},
};

const EditField* FindEditField(int id)
{
    for (const EditField& row : g_editFieldTable)
        if (row.id == id)
            return &row;
    return nullptr;
}

const OptionBox* FindOptionBox(int id)
{
    for (const OptionBox& row : g_optionBoxTable)
        if (row.id == id)
            return &row;
    return nullptr;
}

namespace {

// The formats used here give at most 11 characters, so 32 bytes never cut a result.
std::string Format(const char* format, uint32_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The ID bytes' edits, id0 first.
constexpr int kIdEdits[kDeviceIdSize] = {IDC_ID0, IDC_ID1, IDC_ID2, IDC_ID3, IDC_ID4, IDC_ID5};

// The counter kept under a file's path in the chip section; "0" when there is none.
std::string UseCounter(const std::string& section, const char* path)
{
    return GetIniString(section, path, "0");
}

// A licence file's use counter: the count its spellings' keys hold (settings/licence_counter.h).
std::string LicenceUseCounter(const std::string& section, const std::string& path)
{
    return ReadLicenceCounter(section, path, LicenceCounterKey(path)).counter.value_or("0");
}

// Sets a file-path edit from the TLV item of tag and, when the item exists and the counter edit
// is shown, the counter edit from the file's use counter.
void ShowSideFile(CForm& form, const SettingsRecord& record, const std::string& section, uint16_t tag, int pathEdit,
                  int counterEdit)
{
    // Without the item the path edit is emptied, but the counter edit keeps its old text.
    const char* path = FindTlv(record, tag);
    form.SetText(pathEdit, path ? path : "");
    // A licence file's count may lie under several spellings of its path, so it needs its own
    // look-up; other side files are looked up under the path as stored.
    if (path && form.IsVisible(counterEdit))
        form.SetText(counterEdit, tag == TLV_LICENCE_FILE ? LicenceUseCounter(section, path) : UseCounter(section, path));
}

// The cast keeps the low 32 bits. Callers that fill 16-bit fields cut again, so 65537 typed there
// becomes 1.
uint32_t NumberOf(const CForm& form, int id)
{
    return static_cast<uint32_t>(ParseNumberText(form.GetText(id)));
}

}  // namespace

// The text goes through UTF-16 to UTF-8. A call with a null target only measures, and the next one
// fills the buffer of that size.
std::string DeviceNameBytes(const std::string& text, bool* cut)
{
    const int units = AnsiToUnicode(nullptr, text.c_str());
    std::vector<char16_t> wide(static_cast<size_t>(units));
    AnsiToUnicode(wide.data(), text.c_str(), units);
    char bytes[kDeviceNameLimit + 1] = {};
    const int length = UnicodeToUtf8(bytes, wide.data(), kDeviceNameLimit);
    // Measuring the whole name without the limit shows whether bytes were left out: a full length
    // above the kept one means the name was cut.
    if (cut)
        *cut = UnicodeToUtf8(nullptr, wide.data(), 0) > length;
    return std::string(bytes, static_cast<size_t>(length));
}

std::string DeviceNameText(const SettingsRecord& record)
{
    // devName may be filled to its last byte with no NUL, so the copy has one more zero byte to
    // end it.
    char name[kDevNameSize + 1] = {};
    std::memcpy(name, record.devName, kDevNameSize);
    const int bytes = Utf8ToUnicode(nullptr, name);
    // Utf8ToUnicode measures in bytes and the vector counts 2-byte units, hence the halving; a
    // measure of 10 gives 5 units and one spare.
    std::vector<char16_t> wide(static_cast<size_t>(bytes) / 2 + 1);
    Utf8ToUnicode(wide.data(), name);
    const int needed = UnicodeToAnsi(wide.data(), nullptr, 0);
    std::string text(static_cast<size_t>(needed), '\0');
    UnicodeToAnsi(wide.data(), text.data(), needed);
    // Cuts at the first NUL, so a terminator written by the conversion does not stay inside the
    // string.
    text.resize(std::strlen(text.c_str()));
    return text;
}

uint8_t ParseIdByteText(const std::string& text, std::string* filtered)
{
    const std::string digits = KeepHexDigits(text);
    if (filtered)
        *filtered = digits;
    std::string_view hex = digits;
    // The prefix has to go before the loop, which would otherwise take the 'x' for a digit.
    if (hex.size() >= 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X'))
        hex.remove_prefix(2);
    uint32_t value = 0;
    for (char c : hex)
        value = (value << 4) | static_cast<uint32_t>(HexDigitValue(c));
    // Only the last two digits count: "1a2" adds up to 0x1A2 and the cast leaves 0xA2. No digits
    // give 0.
    return static_cast<uint8_t>(value);
}

// The base depends on the text here, unlike in ParseIdByteText: "10" is ten here and sixteen
// there.
int64_t ParseNumberText(const std::string& text)
{
    return ParseInt64(KeepHexDigits(text));
}

std::string RecordImagePath(const SettingsRecord& record)
{
    // A path that fills fileName has no NUL, so the length is bounded by the array.
    if (record.ver == kSettingsVer100)
        return std::string(record.fileName, strnlen(record.fileName, sizeof record.fileName));
    if (record.ver == kSettingsVer200) {
        const char* path = FindTlv(record, TLV_IMAGE_FILE);
        return path ? path : "";
    }
    return "";
}

void ShowRecordOnForm(CForm& form, const SettingsRecord& record, const std::string& section)
{
    if (record.ver == kSettingsVer100 || record.ver == kSettingsVer200) {
        // For kSettingsVer200 the path is set by ShowSettingsRecordOnForm at the end, from the
        // record's TLV item.
        if (record.ver == kSettingsVer100)
            form.SetText(IDC_IMAGE_PATH, RecordImagePath(record));
        uint8_t id[kDeviceIdSize];
        GetDeviceId(record, id);
        // kIdEdits pairs byte i with its edit, and CollectRecordFromForm uses the same order, so
        // the two must change together. Byte 10 shows as "0a".
        for (uint32_t i = 0; i < kDeviceIdSize; ++i)
            form.SetText(kIdEdits[i], Format("%.2x", id[i]));
        form.SetText(IDC_START_ADDR, Format("0x%.8x", record.startAddr));
        form.SetText(IDC_INFO_ADDR, Format("0x%.8x", record.infoAddr));
        form.SetText(IDC_INFO_LEN, Format("%d", record.infoSz));
        form.SetText(IDC_ID_STEP, Format("%d", record.idStep));
        form.SetText(IDC_QUANTITY, Format("%d", record.qty));
        // For kSettingsVer200 a visible CRC edit is set again later in another format: 0xAB12 is
        // first "0000AB12", then "0x0000ab12".
        form.SetText(IDC_IMAGE_CRC, Format("%.8X", record.fileCRC));
        form.SetText(IDC_LENGTH, Format("0x%.8x", record.fileLen));
        form.SetText(IDC_DEVICE_NAME, DeviceNameText(record));
    }
    // Hidden boxes keep whatever tick they had. CollectRecordFromForm skips them too, so a stale
    // tick does not reach progFlag.
    for (const OptionBox& box : g_optionBoxTable)
        if (form.IsVisible(box.id))
            form.SetCheck(box.id, (record.progFlag & box.bit) ? 1 : 0);
    ShowSettingsRecordOnForm(form, record, section);
}

void ShowSettingsRecordOnForm(CForm& form, const SettingsRecord& record, const std::string& section)
{
    if (record.ver != kSettingsVer200)
        return;
    // Optional edits are filled only while visible, so the form has to show the chip type's
    // controls before this runs.
    auto shown = [&form](int id) { return form.IsVisible(id); };
    const char* image = FindTlv(record, TLV_IMAGE_FILE);
    form.SetText(IDC_IMAGE_PATH, image ? image : "");
    // A record without an image item empties the path above but leaves the program counter's text
    // alone.
    if (image && shown(IDC_PROGRAM_COUNTER))
        form.SetText(IDC_PROGRAM_COUNTER, UseCounter(section, image));
    if (shown(IDC_LENGTH))
        form.SetText(IDC_LENGTH, Format("0x%.8x", record.fileLen));
    if (shown(IDC_IMAGE_CRC))
        form.SetText(IDC_IMAGE_CRC, Format("0x%.8x", record.fileCRC));
    if (shown(IDC_LICENCE_PATH))
        ShowSideFile(form, record, section, TLV_LICENCE_FILE, IDC_LICENCE_PATH, IDC_LIC_COUNTER);
    if (shown(IDC_LICENCE_ADDR))
        form.SetText(IDC_LICENCE_ADDR, Format("0x%.8x", record.licAddr));
    if (shown(IDC_ADJUST_PATH))
        ShowSideFile(form, record, section, TLV_ADJUST_FILE, IDC_ADJUST_PATH, IDC_ADJUST_COUNTER);
    if (shown(IDC_EFUSE_KEY_PATH)) {
        const char* key = FindTlv(record, TLV_EFUSE_KEY_FILE);
        form.SetText(IDC_EFUSE_KEY_PATH, key ? key : "");
    }
    if (shown(IDC_ADJUST_ADDR))
        form.SetText(IDC_ADJUST_ADDR, Format("0x%.8x", record.adjAddr));
    if (shown(IDC_NAME_ITEM_ADDR))
        form.SetText(IDC_NAME_ITEM_ADDR, Format("0x%.8x", record.infoNameAddr));
    if (shown(IDC_NAME_ITEM_LEN))
        form.SetText(IDC_NAME_ITEM_LEN, Format("%d", record.infoNameSz));
    if (shown(IDC_IGNORE_SECTIONS)) {
        std::string ranges;
        FormatIgnDesc(record, ranges);
        form.SetText(IDC_IGNORE_SECTIONS, ranges);
    }
    // fwVer may use all kFwVerSize bytes without a NUL, so the length is bounded.
    if (shown(IDC_FW_VERSION))
        form.SetText(IDC_FW_VERSION, std::string(record.fwVer, strnlen(record.fwVer, kFwVerSize)));
}

// The result tells whether the device name was cut, not whether collecting worked. Fields that
// have no edit here, such as fileCRC, are not assigned.
bool CollectRecordFromForm(const CForm& form, SettingsRecord& record)
{
    record.startAddr = NumberOf(form, IDC_START_ADDR);
    record.fileLen = NumberOf(form, IDC_LENGTH);
    record.qty = NumberOf(form, IDC_QUANTITY);

    uint8_t id[kDeviceIdSize];
    for (uint32_t i = 0; i < kDeviceIdSize; ++i)
        id[i] = ParseIdByteText(form.GetText(kIdEdits[i]));
    SetDeviceId(record, id);

    record.infoAddr = NumberOf(form, IDC_INFO_ADDR);
    record.infoSz = static_cast<uint16_t>(NumberOf(form, IDC_INFO_LEN));
    record.idStep = static_cast<uint16_t>(NumberOf(form, IDC_ID_STEP));

    bool cut = false;
    const std::string name = DeviceNameBytes(form.GetText(IDC_DEVICE_NAME), &cut);
    // Clearing the whole field first keeps a shorter name from ending in old bytes: "AB" over
    // "WXYZ" would otherwise read "ABYZ".
    std::memset(record.devName, 0, kDevNameSize);
    std::memcpy(record.devName, name.data(), std::min(name.size(), kDevNameSize));

    // Starting from 0 drops the record's earlier flags, so the option of a hidden box ends up off
    // even if it was set.
    uint32_t flags = 0;
    for (const OptionBox& box : g_optionBoxTable)
        if (form.IsVisible(box.id) && form.GetCheck(box.id))
            flags |= box.bit;
    record.progFlag = flags;

    if (record.ver == kSettingsVer200) {
        // While its edit is hidden, this address keeps the record's value, as does the licence
        // address; adjAddr and the fields after it are read without that test.
        if (form.IsVisible(IDC_NAME_ITEM_ADDR))
            record.infoNameAddr = NumberOf(form, IDC_NAME_ITEM_ADDR);
        if (form.IsVisible(IDC_LICENCE_ADDR))
            record.licAddr = NumberOf(form, IDC_LICENCE_ADDR);
        record.adjAddr = NumberOf(form, IDC_ADJUST_ADDR);
        record.infoNameSz = static_cast<uint16_t>(NumberOf(form, IDC_NAME_ITEM_LEN));
        record.infoFwVerAddr = NumberOf(form, IDC_FW_VERSION_ADDR);
        record.infoFwVerSz = static_cast<uint16_t>(NumberOf(form, IDC_FW_VERSION_LEN));
        const std::string version = form.GetText(IDC_FW_VERSION);
        // infoFwVerSz limits the copy, so it must be set first. A 10-character text with
        // infoFwVerSz 4 copies 4 bytes, and kFwVerSize keeps a larger size inside the array.
        const size_t n = std::min({version.size(), size_t(record.infoFwVerSz), kFwVerSize});
        std::memcpy(record.fwVer, version.data(), n);
    }
    return cut;
}
