// Form initialisation (form mode): the texts of the UI language, the chip type's settings, the
// port lists and the port timer, the INI switches that show or hide controls, the factory
// panels' rates and status fields, the layout, the start-address list and its hint.
#include "app/pyxler_view.h"

#include "app/form_texts.h"
#include "platform/ui/message_box.h"
#include "settings/chip_types.h"
#include "settings/ini_keys.h"
#include "settings/ini_store.h"
#include "support/numbers.h"

#include <cstdio>
#include <string>

namespace {

constexpr unsigned kPortTimerMs = 1000;
constexpr int kFormBottomMargin = 50;
constexpr int kStartListGap = 2;
constexpr int kStartListHeight = 150;
constexpr int kTipMaxWidth = 300;
constexpr int kInitialFormBaud = 1;  // "921600", until the port's adapter picks the list
constexpr const char* kStartAddressTip = "Please double click to choose start address";
constexpr const char* kPanelDefaultBaud = "115200";

// The controls of the USB ids, shown while "USB-Boot" is ticked.
constexpr int kUsbControls[] = {IDC_LBL_BOOT_USB, IDC_BOOT_USB, IDC_LBL_APP_USB, IDC_APP_USB, IDC_BTN_SAVE_USB};

// Four is the least number of hex digits, not a cut: ids 0x5 and 0x1234 with interface 2 give
// "vid=0x0005,pid=0x1234,intf=2", and an id above 0xffff prints in full. Even three full 32-bit
// values take under 50 characters, so the buffer never truncates.
std::string UsbIdText(uint32_t vid, uint32_t pid, uint32_t intf)
{
    char text[64];
    std::snprintf(text, sizeof text, "vid=0x%.4x,pid=0x%.4x,intf=%d", vid, pid, static_cast<int>(intf));
    return text;
}

}  // namespace

// Both -1 (no selection) and kChipTypeCount (one past the last row) give 0, so the result can
// index a table of kChipTypeCount entries.
int ChipTypeOfCurSel(int curSel)
{
    return curSel >= 0 && curSel < kChipTypeCount ? curSel : 0;
}

// The chip combo is emptied before it is filled, but the baud rates are only appended, so the baud
// combo must be empty when this runs. The result is always 0.
int CPyxlerView::InitFormTexts()
{
    m_form.SetLanguage(m_bChinese ? kUiLanguageChineseSimplified : kUiLanguageUsEnglish);
    for (size_t i = 0; i < kFormTextCount; ++i)
        m_form.SetText(kFormTexts[i].id, m_bChinese ? kFormTexts[i].chinese : kFormTexts[i].english);
    m_chipCombo.ResetContent();
    // Rows go in by ascending chip type because InitFormMode passes a chip type to SetCurSel as
    // the row number.
    for (int type = 0; type < kChipTypeCount; ++type)
        m_chipCombo.AddString(GetChipName(type, m_bChinese != 0));
    for (const char* rate : kFormBaudRates)
        m_form.AddString(IDC_BAUD_COMBO, rate);
    m_form.SetCurSel(IDC_BAUD_COMBO, kInitialFormBaud);
    return 0;
}

// The order matters: texts and combo rows exist before anything is selected in them, and the
// chip's settings are loaded before the record is shown.
void CPyxlerView::InitFormMode()
{
    m_bGuiMode = 1;
    InitFormTexts();

    // A "cursel" that names no chip type selects the first one: no chip type -1 reaches the
    // per-chip tables.
    const int chip = ChipTypeOfCurSel(m_nCurSel);
    m_chipCombo.SetCurSel(chip);
    LoadChipSettings(chip, m_pSettings);

    CUiComboBox portCombo;
    portCombo.Attach(&m_form, IDC_PORT_COMBO);
    RefreshComPortList(portCombo, m_comPortNames, m_strPortRoot);
    // This must follow the filling of the port list, as it reads the chosen port. With a CH340
    // port the three start rates are replaced by that adapter's six, and without a remembered
    // index row 2, "1000000", is selected. With no port chosen the start list stays.
    OnCbnSelchangePort();

    m_form.SetTimer(TIMER_PORTS, kPortTimerMs);
    ApplyBaudSelection();
    ShowControlsForChip(chip);

    InitUsbIds();
    RefreshUiFromRecord();
    // The same value that CFormReport::End passes after a successful run.
    SetResultBitmap(1);
    m_form.SetFocus(IDC_IMAGE_CRC);

    if (m_bSelLocked) {
        for (int id : {IDC_CHIP_COMBO, IDC_START_ADDR, IDC_LENGTH})
            m_form.Enable(id, false);
    }
    const bool usbBoot = m_form.GetCheck(IDC_CHK_USB_BOOT) != 0;
    for (int id : kUsbControls)
        m_form.Show(id, usbBoot);
    // A missing key counts as 0, so both eFuse buttons stay hidden until the INI file enables
    // them.
    m_form.Show(IDC_BTN_READ_EFUSE, GetIniInt(kIniCommonSection, "enEfuseRead", 0) != 0);
    m_form.Show(IDC_BTN_GEN_EFUSE_ENCRYPT, GetIniInt(kIniCommonSection, "enDoEfuse", 0) != 0);

    m_bFilling = 0;
    m_bInitDone = 1;

    InitPanels();
    const UiRect view = m_form.GetFormRect();
    // The origin is 0,0 wherever the form lies, and the bottom margin is left out: a form 600 high
    // gives a rectangle 550 high.
    m_rcForm = UiRect{0, 0, view.cx, view.cy - kFormBottomMargin};
    ApplyFactoryMode(static_cast<int>(m_bFactoryMode));

    CreateStartAddressList();
    m_tooltip.Create(&m_form, IDC_TOOLTIP);
    m_tooltip.AddTool(IDC_START_ADDR, kStartAddressTip);
    m_tooltip.SetMaxTipWidth(kTipMaxWidth);
    m_tooltip.Activate(true);
    if (m_bFactoryMode)
        ExplainPanelButtons();
}

// LoadUsbSettings comes first so that the two fields show the loaded ids.
void CPyxlerView::InitUsbIds()
{
    LoadUsbSettings();
    m_form.SetText(IDC_APP_USB, UsbIdText(m_nAppVid, m_nAppPid, m_nAppIntf));
    m_form.SetText(IDC_BOOT_USB, UsbIdText(m_nBootVid, m_nBootPid, m_nBootIntf));
}

// Panels are numbered from 1 in control ids and INI keys, while m_panelStatus starts at 0, hence
// the k - 1.
void CPyxlerView::InitPanels()
{
    for (int k = 1; k <= kFactoryPanelCount; ++k) {
        const int combo = PanelBaudComboId(k);
        for (const char* rate : kPanelBaudRates)
            m_form.AddString(combo, rate);
        char key[32];
        std::snprintf(key, sizeof key, "Panel_Baudrate_%d", k);
        // The panel's rate is stored as text, not as an index like the form's own rate. A text
        // that matches no row selects row 0, which is also "115200", the default for a missing
        // key.
        const int item = m_form.FindStringExact(combo, -1, GetIniString(kIniCommonSection, key, kPanelDefaultBaud));
        m_form.SetCurSel(combo, item < 0 ? 0 : item);
    }
    for (int k = 1; k <= kFactoryPanelCount; ++k) {
        m_panelStatus[k - 1].PreSubclassWindow();
        SetPanelStatus(PanelStatusId(k), PANEL_IDLE);
    }
}

// Places the list directly under the edit and as wide as it: an edit at y 100 and 20 high puts the
// list at y 122. It starts hidden with its first address selected.
void CPyxlerView::CreateStartAddressList()
{
    const UiRect edit = m_form.GetRect(IDC_START_ADDR);
    UiControlTemplate list;
    list.id = IDC_START_ADDR_LIST;
    list.kind = UiControlKind::ComboBoxEdit;
    list.rect = UiRect{edit.x, edit.Bottom() + kStartListGap, edit.cx, kStartListHeight};
    list.style = UI_STYLE_VSCROLL | UI_STYLE_TABSTOP;
    // The control has to exist in the form before its id can take strings, a selection or a
    // visibility.
    m_form.AddControl(list);
    for (const char* address : kStartAddresses)
        m_form.AddString(IDC_START_ADDR_LIST, address);
    m_form.SetCurSel(IDC_START_ADDR_LIST, 0);
    m_form.Show(IDC_START_ADDR_LIST, false);
}
