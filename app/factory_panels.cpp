// The factory layout: switching between the normal form and the eight download panels, and the
// coloured status field of each panel.
#include "app/pyxler_view.h"

#include <algorithm>

namespace {

// Space kept right of the right-most control of the layout.
constexpr int kFormRightMargin = 35;
constexpr const char* kPanelStatusFace = "Arial";
constexpr int kPanelStatusPoints = 12;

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
    constexpr UiColor kLightGrey = 0xF0F0F0;
    constexpr UiColor kGreen = 0x00FF00;
    constexpr UiColor kRed = 0x0000FF;
    constexpr UiColor kBlue = 0xFF0000;
    switch (state) {
    case PANEL_PASS: return {"PASS", kLightGrey, kGreen};
    case PANEL_FAIL: return {"FAIL", kLightGrey, kRed};
    case PANEL_RUNNING: return {"RUNNING", kBlue, kLightGrey};
    default: return {"IDLE", kLightGrey, kGreen};
    }
}

}  // namespace

void CPyxlerView::ApplyFactoryMode(int on)
{
    // The menu never offers the switch: the layout follows "FactoryMode" alone.
    m_form.SetMenuItemText(ID_FACTORY_MODE, on ? "&Exit Factory Mode" : "&Enter Factory Mode");
    m_form.RemoveMenuItem(ID_FACTORY_MODE);

    for (int id : kNormalButtons)
        m_form.Show(id, !on);
    for (int id : kFactoryButtons)
        m_form.Show(id, on != 0);
    m_form.Show(IDC_PANEL1_TEXT, on != 0);
    for (int id = IDC_PANEL_FIRST; id <= IDC_PANEL_LAST; ++id)
        m_form.Show(id, on != 0);

    const int rightMost = on ? PanelTextId(5) : IDC_BTN_BROWSE;
    m_rcForm.cx = m_form.GetRect(rightMost).Right() + kFormRightMargin - m_rcForm.x;
    m_form.SetFormRect(m_rcForm);
}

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
