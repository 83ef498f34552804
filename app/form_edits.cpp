// The form's value checks and small handlers: number and ID byte edits kept within their
// limits, the device-name limit, the chip-type change, the start-address list, the baud radio
// buttons and the USB id Save button.
#include "app/pyxler_view.h"

#include "engine/chip_profiles.h"
#include "engine/run_warning.h"
#include "platform/ui/message_box.h"
#include "settings/ini_keys.h"
#include "settings/ini_store.h"
#include "support/charset.h"
#include "support/numbers.h"
#include "support/textfields.h"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kIniKeyCurSel = "cursel";
constexpr const char* kIniKeyStartAddr = "startAddr";
constexpr const char* kUsbSection = "USBsetting";
constexpr int kDeviceNameCut = 31;  // bytes of UTF-8 the VQ2210 name edit keeps

enum class EditCheck { Number, HexByte };

struct CheckedEdit {
    int id;
    EditCheck check;
    uint64_t largest;
};

constexpr CheckedEdit kCheckedEdits[] = {
    {IDC_QUANTITY, EditCheck::Number, 100000},
    {IDC_START_ADDR, EditCheck::Number, 0xFFFFFFFF},
    {IDC_LENGTH, EditCheck::Number, 0xFFFFFFFF},
    {IDC_INFO_ADDR, EditCheck::Number, 0xFFFFFFFF},
    {IDC_INFO_LEN, EditCheck::Number, 256},
    {IDC_ID_STEP, EditCheck::Number, 150},
    {IDC_ID0, EditCheck::HexByte, 255},
    {IDC_ID0 + 1, EditCheck::HexByte, 255},
    {IDC_ID0 + 2, EditCheck::HexByte, 255},
    {IDC_ID0 + 3, EditCheck::HexByte, 255},
    {IDC_ID0 + 4, EditCheck::HexByte, 255},
    {IDC_ID5, EditCheck::HexByte, 255},
};

// The longest beginning of text whose value fits (the text itself when it does).
std::string LongestFittingBeginning(std::string text, bool hex, uint64_t largest)
{
    while (!text.empty() && !ParseUnsignedWithin(text, hex, largest, nullptr))
        text.pop_back();
    return text;
}

// The number edits' boxes: English in a "Warning" box with OK and Cancel; Chinese in the plain box.
void TellNumberEdit(bool chinese, const char* chineseText, const char* englishText)
{
    if (chinese)
        UiMessageBox(chineseText, "");
    else
        UiMessageBox(englishText, "Warning", UI_MB_OKCANCEL, kUiLanguageUsEnglish);
}

// The ID byte edits' boxes: the plain box in both languages.
void TellHexByteEdit(bool chinese, const char* chineseText, const char* englishText)
{
    UiMessageBox(chinese ? chineseText : englishText, "");
}

// One check: filter, then range. tell shows a message in the UI language.
template <typename Tell>
void CheckEdit(CForm& form, int id, bool hex, uint64_t largest, bool chinese, Tell tell)
{
    const std::string text = form.GetText(id);
    const std::string filtered = KeepHexDigits(text);
    if (filtered != text) {
        tell(chinese, "请输入16进制数", "please input hex-number");
        form.SetText(id, filtered);
        return;
    }
    if (ParseUnsignedWithin(text, hex, largest, nullptr))
        return;
    tell(chinese, "输入超范围", "out of allowed range");
    form.SetText(id, LongestFittingBeginning(text, hex, largest));
}

// A whole number: "0x" and one or more hex digits, or one or more decimal digits.
bool IsWholeNumber(const std::string& text)
{
    const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    return !digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos;
}

// Reads "key=value" of a USB id text (the default when the key is absent); false when the value
// is no whole number up to largest.
bool UsbIdValue(const std::string& text, const char* key, const char* defaultText, uint64_t largest,
                std::string& valueText, uint32_t& value)
{
    valueText = IniGetValue(text, "", key, defaultText, ",");
    uint64_t parsed = 0;
    if (!IsWholeNumber(valueText) || !ParseUnsignedWithin(valueText, false, largest, &parsed))
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

}  // namespace

int CPyxlerView::CheckNumberEdit(int id, uint64_t largest)
{
    if (m_bFilling)
        return 0;
    CheckEdit(m_form, id, false, largest, m_bChinese != 0, TellNumberEdit);
    return 0;
}

int CPyxlerView::CheckHexByteEdit(int id, uint64_t largest)
{
    if (m_bFilling)
        return 0;
    CheckEdit(m_form, id, true, largest, m_bChinese != 0, TellHexByteEdit);
    return 0;
}

// The VQ2210 types' name edit cut to 31 bytes of UTF-8; true when something was cut. Nothing
// while the form is filled from the record or the chip type changes.
static bool CutDeviceName(CForm& form, bool paused)
{
    if (paused || !ChipProfileOf(form.GetCurSel(IDC_CHIP_COMBO)).idInImage)
        return false;
    const std::string text = form.GetText(IDC_DEVICE_NAME);
    const std::string cut = TruncateMbcsForUtf8(text, kDeviceNameCut);
    if (cut == text)
        return false;
    form.SetText(IDC_DEVICE_NAME, cut);
    return true;
}

void CPyxlerView::OnKillfocusDeviceName()
{
    if (!CutDeviceName(m_form, m_bChipChanging || m_bFilling))
        return;
    if (m_bChinese)
        UiMessageBox("输入的设备名太长", "");
    else
        UiMessageBox("Device name should be less than 32 chars", "Warning", UI_MB_OKCANCEL, kUiLanguageUsEnglish);
}

void CPyxlerView::OnChangeDeviceName()
{
    if (CutDeviceName(m_form, m_bChipChanging || m_bFilling))
        UiMessageBox("输入的设备名太长", "");
}

void CPyxlerView::OnSelchangeChipType()
{
    // The worker reads the record and the image buffer that a reload would replace.
    if (RefuseWhileRunning())
        return;
    m_bChipChanging = 1;
    const int chip = m_form.GetCurSel(IDC_CHIP_COMBO);
    if (chip >= 0 && chip != GetIniInt(kIniCommonSection, kIniKeyCurSel, 0)) {
        WriteIniInt(kIniCommonSection, kIniKeyCurSel, chip);
        LoadChipSettings(chip, m_pSettings);
        ShowControlsForChip(chip);
        if (m_bFactoryMode)
            ShowLayoutButtons(1);
    }
    RefreshUiFromRecord();
    m_bChipChanging = 0;
}

void CPyxlerView::OnSelchangeStartAddrList()
{
    const std::string address = m_form.GetText(IDC_START_ADDR_LIST);
    m_form.SetText(IDC_START_ADDR, address);
    m_form.Show(IDC_START_ADDR_LIST, false);
    const std::string section = m_form.GetText(IDC_CHIP_COMBO);
    if (!section.empty())
        WriteIniString(section, kIniKeyStartAddr, address);
}

void CPyxlerView::OnRadio115200()
{
    m_nBaudSel = 0;
    ApplyBaudSelection();
}

void CPyxlerView::OnRadio1M()
{
    m_nBaudSel = 1;
    ApplyBaudSelection();
}

void CPyxlerView::OnRadio2M()
{
    m_nBaudSel = 2;
    ApplyBaudSelection();
}

bool CPyxlerView::OnBtnSaveUsbSetting()
{
    struct UsbKey {
        int edit;
        const char* key;
        const char* defaultText;
        uint64_t largest;
        uint32_t CViewCore::*field;
        const char* iniKey;
    };
    static constexpr UsbKey kKeys[] = {
        {IDC_APP_USB, "vid", "0x0416", 0xFFFF, &CViewCore::m_nAppVid, "appVid"},
        {IDC_APP_USB, "pid", "0x0602", 0xFFFF, &CViewCore::m_nAppPid, "appPid"},
        {IDC_APP_USB, "intf", "3", 0xFF, &CViewCore::m_nAppIntf, "appIntfNo"},
        {IDC_BOOT_USB, "vid", "0x10c4", 0xFFFF, &CViewCore::m_nBootVid, "bootVid"},
        {IDC_BOOT_USB, "pid", "0x0033", 0xFFFF, &CViewCore::m_nBootPid, "bootPid"},
        {IDC_BOOT_USB, "intf", "0", 0xFF, &CViewCore::m_nBootIntf, "bootIntfNo"},
    };
    // Every value is read before anything changes: one bad value refuses the whole save.
    std::vector<std::pair<std::string, std::string>> texts;
    uint32_t values[std::size(kKeys)] = {};
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        const UsbKey& k = kKeys[i];
        std::string text;
        if (!UsbIdValue(m_form.GetText(k.edit), k.key, k.defaultText, k.largest, text, values[i])) {
            UiMessageBox(std::string(m_bChinese ? "USB 设置无效: " : "Invalid USB setting: ") + k.key + "=" + text, "");
            return false;
        }
        texts.emplace_back(k.iniKey, text);
    }
    for (size_t i = 0; i < std::size(kKeys); ++i)
        this->*kKeys[i].field = values[i];
    if (std::string why; !WriteIniStrings(kUsbSection, texts, &why)) {
        UiMessageBox(SettingsNotSavedText(m_bChinese != 0, why), "");
        return false;
    }
    return true;
}

void CPyxlerView::BindFormEdits()
{
    for (const CheckedEdit& edit : kCheckedEdits) {
        auto check = [this, edit] {
            if (edit.check == EditCheck::Number)
                CheckNumberEdit(edit.id, edit.largest);
            else
                CheckHexByteEdit(edit.id, edit.largest);
        };
        m_form.OnNotify(edit.id, UI_EN_CHANGE, check);
        m_form.OnNotify(edit.id, UI_EN_KILLFOCUS, check);
    }
    m_form.OnNotify(IDC_DEVICE_NAME, UI_EN_KILLFOCUS, [this] { OnKillfocusDeviceName(); });
    m_form.OnNotify(IDC_DEVICE_NAME, UI_EN_CHANGE, [this] { OnChangeDeviceName(); });
    m_form.OnNotify(IDC_CHIP_COMBO, UI_CBN_SELCHANGE, [this] { OnSelchangeChipType(); });
    m_form.OnNotify(IDC_START_ADDR_LIST, UI_CBN_SELCHANGE, [this] { OnSelchangeStartAddrList(); });
    m_form.OnNotify(IDC_PORT_COMBO, UI_CBN_SELCHANGE, [this] { OnCbnSelchangePort(); });
    m_form.OnNotify(IDC_BAUD_COMBO, UI_CBN_SELCHANGE, [this] { OnCbnSelchangeBaud(); });
    m_form.OnNotify(IDC_RADIO_115200, UI_BN_CLICKED, [this] { OnRadio115200(); });
    m_form.OnNotify(IDC_RADIO_1M, UI_BN_CLICKED, [this] { OnRadio1M(); });
    m_form.OnNotify(IDC_RADIO_2M, UI_BN_CLICKED, [this] { OnRadio2M(); });
    m_form.OnNotify(IDC_BTN_BROWSE, UI_BN_CLICKED, [this] { OnBtnBrowse(); });
    m_form.OnNotify(IDC_BTN_SAVE_DISPLAY_NAME, UI_BN_CLICKED, [this] { OnBtnSaveDisplayName(); });
    m_form.OnNotify(IDC_BTN_SAVE_USB, UI_BN_CLICKED, [this] { OnBtnSaveUsbSetting(); });
}
