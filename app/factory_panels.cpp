// The factory layout: switching between the normal form and the eight download panels, and the
// coloured status field of each panel.
#include "app/pyxler_view.h"

#include "engine/chip_visibility.h"
#include "settings/ini_keys.h"
#include "settings/ini_store.h"

namespace {

// Space kept right of the right-most control of the layout.
constexpr int kFormRightMargin = 35;
constexpr const char* kPanelStatusFace = "Arial";
constexpr int kPanelStatusPoints = 12;
constexpr const char* kPanelHintEn =
    "The download panels do not program or erase devices: START only marks a panel, and ERASE has "
    "nothing to do. Program and erase from the normal layout (FactoryMode=0 in pyxler.ini).";
constexpr const char* kPanelHintCn =
    "下载面板不烧录也不擦除设备：START 只标记面板，ERASE 不做任何事。请在普通界面烧录和擦除"
    "（pyxler.ini 中 FactoryMode=0）。";
constexpr const char* kPanelNoteEn = "START/ERASE off: no programming";
constexpr const char* kPanelNoteCn = "START/ERASE 已停用：不烧录";

// The operation buttons of the normal layout and the common buttons of the factory layout.
constexpr int kNormalButtons[] = {IDC_BTN_PROGRAM, IDC_BTN_READ_FLASH, IDC_BTN_ERASE_FLASH};
constexpr int kFactoryButtons[] = {IDC_BTN_START_ALL, IDC_BTN_STOP_ALL, IDC_BTN_ERASE_ALL};

struct PanelLook {
    const char* text;
    UiColor textColor;  // 0x00BBGGRR
    UiColor backColor;
};

PanelLook LookOf(int state)
{
    // The values are 0x00BBGGRR, so red sits in the low byte: 0x0000FF is red and 0xFF0000 is
    // blue, the reverse of the usual RGB notation.
    constexpr UiColor kLightGrey = 0xF0F0F0;
    constexpr UiColor kGreen = 0x00FF00;
    constexpr UiColor kRed = 0x0000FF;
    constexpr UiColor kBlue = 0xFF0000;
    switch (state) {
    case PANEL_PASS: return {"PASS", kLightGrey, kGreen};
    case PANEL_FAIL: return {"FAIL", kLightGrey, kRed};
    case PANEL_RUNNING: return {"RUNNING", kBlue, kLightGrey};
    // Takes PANEL_IDLE and any state without a case of its own. Its colours equal those of PASS,
    // so only the text tells the two apart.
    default: return {"IDLE", kLightGrey, kGreen};
    }
}

}  // namespace

// A nonzero argument selects the factory buttons. The chip-type handler calls this again after
// ShowControlsForChip when factory mode is on, because that step works from the chip type and the
// normal buttons must stay hidden in the factory layout.
void CPyxlerView::ShowLayoutButtons(int on)
{
    if (on) {
        for (int id : kNormalButtons)
            m_form.Show(id, false);
    } else {
        // The normal layout offers the operation buttons as the chip type shows them.
        const int chip = m_form.GetCurSel(IDC_CHIP_COMBO);
        const bool readEnabled = GetIniInt(kIniCommonSection, kIniKeyEnableRead, kEnableReadDefault) != 0;
        const bool usbBoot = m_form.GetCheck(IDC_CHK_USB_BOOT) != 0;
        // Visibility is worked out afresh from the current chip type, the read setting and the USB
        // boot check box, so returning to the normal layout does not simply show all three
        // buttons.
        for (int id : kNormalButtons)
            m_form.Show(id, ChipShowsControl(chip, id, readEnabled, usbBoot) != 0);
    }
    for (int id : kFactoryButtons)
        m_form.Show(id, on != 0);
}

void CPyxlerView::ApplyFactoryMode(int on)
{
    // The menu never offers the switch: the layout follows "FactoryMode" alone.
    m_form.SetMenuItemText(ID_FACTORY_MODE, on ? "&Exit Factory Mode" : "&Enter Factory Mode");
    m_form.RemoveMenuItem(ID_FACTORY_MODE);

    ShowLayoutButtons(on);
    m_form.Show(IDC_PANEL1_TEXT, on != 0);
    for (int id = IDC_PANEL_FIRST; id <= IDC_PANEL_LAST; ++id)
        m_form.Show(id, on != 0);
    // No panel starts a device operation: START offers nothing to run, ERASE nothing to erase.
    for (int id : {IDC_BTN_START_ALL, IDC_BTN_ERASE_ALL})
        m_form.Enable(id, false);
    // The STOP buttons are left as they are; just START and ERASE are disabled, in both layouts.
    for (int k = 1; k <= kFactoryPanelCount; ++k) {
        m_form.Enable(PanelStartId(k), false);
        m_form.Enable(PanelEraseId(k), false);
    }

    // Only the form's width changes. The factory layout is measured by the text field of panel 5,
    // the normal one by the Browse button. With a right edge of 800 and a form x of 20, the width
    // becomes 800 + 35 - 20 = 815.
    const int rightMost = on ? PanelTextId(5) : IDC_BTN_BROWSE;
    m_rcForm.cx = m_form.GetRect(rightMost).Right() + kFormRightMargin - m_rcForm.x;
    m_form.SetFormRect(m_rcForm);
}

// Finds the panel by comparing control ids, because callers pass the status field's id and not the
// panel number. Panels count from 1 and the array from 0, so panel 3 uses m_panelStatus[2]. An id
// that belongs to no panel changes nothing.
void CPyxlerView::SetPanelStatus(int statusId, int state)
{
    for (int k = 1; k <= kFactoryPanelCount; ++k) {
        if (PanelStatusId(k) != statusId)
            continue;
        CXColorStatic& field = m_panelStatus[k - 1];
        const PanelLook look = LookOf(state);
        field.SetBold(true);
        field.SetFont(kPanelStatusFace, kPanelStatusPoints);
        field.SetWindowText(look.text);
        field.SetTextColor(look.textColor);
        field.SetBackgroundColor(look.backColor);
        return;
    }
}

// Sets the flag and the status field and starts no worker. The range check protects the k - 1
// index: 0 would reach in front of the array.
void CPyxlerView::OnBtnPanelStart(int k)
{
    if (k < 1 || k > kFactoryPanelCount)
        return;
    m_bPanelRunning[k - 1] = 1;
    SetPanelStatus(PanelStatusId(k), PANEL_RUNNING);
}

void CPyxlerView::OnBtnPanelStop(int k)
{
    if (k < 1 || k > kFactoryPanelCount)
        return;
    m_bPanelRunning[k - 1] = 0;
    SetPanelStatus(PanelStatusId(k), PANEL_IDLE);
}

// Bound to the ERASE button of each panel, which ApplyFactoryMode disables; a call has no effect.
void CPyxlerView::OnBtnPanelErase(int) {}

void CPyxlerView::OnBtnStartAll()
{
    for (int k = 1; k <= kFactoryPanelCount; ++k)
        SetPanelStatus(PanelStatusId(k), PANEL_RUNNING);
    for (int k = 1; k <= kFactoryPanelCount; ++k) {
        const int combo = PanelBaudComboId(k);
        // The running flag needs a selected combo entry whose text is not empty. For a panel
        // without one, the flag keeps its earlier value.
        if (m_form.GetCurSel(combo) >= 0 && !m_form.GetText(combo).empty())
            m_bPanelRunning[k - 1] = 1;
    }
}

// Resets flag and status for every panel without looking at the combos, so it also clears flags
// set by the single START handlers.
void CPyxlerView::OnBtnStopAll()
{
    for (int k = 1; k <= kFactoryPanelCount; ++k)
        m_bPanelRunning[k - 1] = 0;
    for (int k = 1; k <= kFactoryPanelCount; ++k)
        SetPanelStatus(PanelStatusId(k), PANEL_IDLE);
}

void CPyxlerView::OnStnClickedStartAddr() {}

void CPyxlerView::ExplainPanelButtons()
{
    // The language is read once per call: texts already set do not follow a later change of
    // m_bChinese until this runs again.
    const char* hint = m_bChinese ? kPanelHintCn : kPanelHintEn;
    for (int id : {IDC_BTN_START_ALL, IDC_BTN_ERASE_ALL})
        m_tooltip.AddTool(id, hint);
    for (int k = 1; k <= kFactoryPanelCount; ++k) {
        m_tooltip.AddTool(PanelStartId(k), hint);
        m_tooltip.AddTool(PanelEraseId(k), hint);
        // The hint needs the mouse: each panel says it in its text field too.
        m_form.SetText(PanelTextId(k), m_bChinese ? kPanelNoteCn : kPanelNoteEn);
    }
}

void CPyxlerView::BindFactoryPanels()
{
    // k is captured by value, so each handler keeps its own panel number; a reference would dangle
    // once the loop has ended. IDC_BTN_ERASE_ALL gets no handler here, and ApplyFactoryMode
    // disables that button.
    for (int k = 1; k <= kFactoryPanelCount; ++k) {
        m_form.OnNotify(PanelStartId(k), UI_BN_CLICKED, [this, k] { OnBtnPanelStart(k); });
        m_form.OnNotify(PanelStopId(k), UI_BN_CLICKED, [this, k] { OnBtnPanelStop(k); });
        m_form.OnNotify(PanelEraseId(k), UI_BN_CLICKED, [this, k] { OnBtnPanelErase(k); });
    }
    m_form.OnNotify(IDC_BTN_START_ALL, UI_BN_CLICKED, [this] { OnBtnStartAll(); });
    m_form.OnNotify(IDC_BTN_STOP_ALL, UI_BN_CLICKED, [this] { OnBtnStopAll(); });
    m_form.OnNotify(IDC_LBL_START_ADDR, UI_STN_CLICKED, [this] { OnStnClickedStartAddr(); });
}
