/*
 * Checks the view object before and after its dialog is created. A new view has unbound control
 * handles, empty fields and no settings; Create() builds the form from the dialog template and
 * ties the handles to their control ids. From then on the handles and m_form act on the same
 * controls, so a value set through one is read back through the other.
 */
#include "app/pyxler_view.h"
#include "res/dialog_template.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(PyxlerView, StartValuesOfTheFormFields)
{
    CPyxlerView v;
    EXPECT_FALSE(v.m_chipCombo.IsBound());
    EXPECT_FALSE(v.m_otpCheck.IsBound());
    EXPECT_FALSE(v.m_progress.IsBound());
    // An unbound combo answers -1, the value for no selection, so it can be asked before Create().
    EXPECT_EQ(v.m_chipCombo.GetCurSel(), -1);
    EXPECT_TRUE(v.m_strDrivePath.empty());
    EXPECT_EQ(v.m_bChipChanging, 0u);
    EXPECT_EQ(v.m_bFactoryMode, 0u);
    for (uint8_t running : v.m_bPanelRunning)
        EXPECT_EQ(running, 0);
    EXPECT_EQ(v.m_rcForm, UiRect{});
    EXPECT_TRUE(v.m_comPortNames.empty());
    EXPECT_EQ(v.m_nCliChip, kNoChipType);
    EXPECT_EQ(v.GetSettings(), nullptr);
}

TEST(PyxlerView, CreateBuildsDialog101AndBindsTheHandles)
{
    CPyxlerView v;
    ASSERT_TRUE(v.Create());
    EXPECT_EQ(v.m_form.ControlIds().size(), FindDialogTemplate(IDD_FORM)->items.size());
    EXPECT_FALSE(v.Create());  // only once

    EXPECT_TRUE(v.m_chipCombo.IsBound());
    EXPECT_EQ(v.m_chipCombo.Id(), IDC_CHIP_COMBO);
    EXPECT_EQ(v.m_otpCheck.Id(), IDC_CHK_OTP);
    EXPECT_EQ(v.m_progress.Id(), IDC_PROGRESS);
    EXPECT_EQ(v.m_scanPortCombo.Id(), IDC_SCANNER_PORT_COMBO);
    // The status controls lie 11 ids apart, one to a factory panel: panel 3 has 1106 + 3 * 11 =
    // 1139.
    const int statusIds[] = {1106, 1117, 1128, 1139, 1150, 1161, 1172, 1183};
    for (int k = 0; k < kFactoryPanelCount; ++k) {
        EXPECT_EQ(v.m_panelStatus[k].Id(), statusIds[k]);
        EXPECT_EQ(v.m_form.GetState(statusIds[k])->kind, UiControlKind::ColorStatic);
    }

    // Handles reach the form: a worker's progress through the handle is the control's.
    v.m_progress.SetRange32(0, 0x1000);
    v.m_progress.SetPos(0x800);
    EXPECT_EQ(v.m_form.GetPos(IDC_PROGRESS), 0x800);
    v.m_otpCheck.SetCheck(1);
    EXPECT_EQ(v.m_form.GetCheck(IDC_CHK_OTP), 1);

    // Visibility from the template: the Erase flash button and the factory panels start hidden.
    EXPECT_FALSE(v.m_form.IsVisible(IDC_BTN_ERASE_FLASH));
    EXPECT_FALSE(v.m_form.IsVisible(PanelGroupId(3)));
    EXPECT_TRUE(v.m_form.IsVisible(IDC_BTN_PROGRAM));
    EXPECT_EQ(v.m_form.GetText(IDC_BTN_PROGRAM), "Programm");
    EXPECT_EQ(v.m_form.GetFormRect().cx, FindDialogTemplate(IDD_FORM)->cx);
}

}  // namespace
