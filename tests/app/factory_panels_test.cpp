// The factory layout on the form model (no window): the panel buttons and their status fields,
// START and ERASE offered disabled with their hint (no panel starts a device operation), and the
// normal layout's operation buttons following the chip type.
#include "app/pyxler_view.h"
#include "engine/chip_visibility.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "tests/common/fake_sysfs.h"
#include "tests/common/scoped_ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class FactoryPanels : public ::testing::Test {
protected:
    void Init(const std::string& common)
    {
        WriteText(m_ini.Path(), "[common]\r\n" + common);
        m_view.m_strPortRoot = m_sys.ClassDir();
        ASSERT_TRUE(m_view.Create());
        m_view.m_form.SetMenu({{"&System", {{"&Enter Factory", ID_FACTORY_MODE}, {"E&xit", ID_APP_EXIT}}}});
        m_view.OnInitialUpdate();
    }
    CForm& Form() { return m_view.m_form; }
    void ExpectStatus(int k, const char* text, UiColor textColor, UiColor backColor)
    {
        SCOPED_TRACE(k);
        const UiControlState s = *Form().GetState(PanelStatusId(k));
        EXPECT_EQ(s.text, text);
        EXPECT_EQ(s.textColor, textColor);
        EXPECT_EQ(s.backColor, backColor);
        EXPECT_EQ(s.font, (UiFont{"Arial", 12, true}));
    }
    // Every panel control's state and the running marks, to show that nothing changed.
    std::string Snapshot()
    {
        std::string all;
        for (int id = IDC_PANEL_FIRST; id <= IDC_PANEL_LAST; ++id) {
            const UiControlState s = *Form().GetState(id);
            all += std::to_string(id) + s.text + std::to_string(s.textColor) + std::to_string(s.backColor) +
                   std::to_string(s.visible) + std::to_string(s.enabled) + std::to_string(s.selection) + ";";
        }
        for (uint8_t running : m_view.m_bPanelRunning)
            all += std::to_string(running);
        return all;
    }

    static constexpr UiColor kLightGrey = 0xF0F0F0;
    static constexpr UiColor kGreen = 0x00FF00;
    static constexpr UiColor kBlue = 0xFF0000;

    FakeSysfs m_sys;
    ScopedIni m_ini;
    CPyxlerView m_view;
};

TEST_F(FactoryPanels, TheFactoryLayoutOffersStartAndEraseDisabledWithTheirReason)
{
    Init("FactoryMode=1\r\n");
    EXPECT_FALSE(Form().IsVisible(IDC_BTN_PROGRAM));
    EXPECT_EQ(Form().GetMenu().at(0).items, (std::vector<UiMenuItem>{{"E&xit", ID_APP_EXIT}}));
    const UiControlState tip = *Form().GetState(IDC_TOOLTIP);
    std::vector<int> offered = {IDC_BTN_START_ALL, IDC_BTN_ERASE_ALL};
    for (int k = 1; k <= kFactoryPanelCount; ++k) {
        offered.push_back(PanelStartId(k));
        offered.push_back(PanelEraseId(k));
    }
    for (int id : offered) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(Form().IsVisible(id));
        EXPECT_FALSE(Form().IsEnabled(id));
        bool hinted = false;
        for (const auto& [control, hint] : tip.tools)
            hinted |= control == id && hint.find("do not program or erase devices") != std::string::npos;
        EXPECT_TRUE(hinted);
        // A click on a disabled button reaches no handler.
        const std::string before = Snapshot();
        EXPECT_FALSE(Form().UserClick(id));
        EXPECT_EQ(Snapshot(), before);
    }
    for (int id : {IDC_BTN_STOP_ALL, PanelStopId(1), PanelStopId(8)})
        EXPECT_TRUE(Form().IsEnabled(id)) << id;
    // Each panel says so where it can be read without the mouse.
    for (int k = 1; k <= kFactoryPanelCount; ++k)
        EXPECT_EQ(Form().GetText(PanelTextId(k)), "START/ERASE off: no programming") << k;
}

// The hint of the disabled START and ERASE buttons shows under the mouse in the window's language,
// whichever chip type is chosen; the start-address hint stays the one chip type's that offers it.
TEST(FactoryPanelHint, ShowsInTheWindowsLanguageOverTheDisabledButtonsForEveryChipType)
{
    const char* const hints[] = {
        "The download panels do not program or erase devices: START only marks a panel, and ERASE has nothing to "
        "do. Program and erase from the normal layout (FactoryMode=0 in pyxler.ini).",
        "下载面板不烧录也不擦除设备：START 只标记面板，ERASE 不做任何事。请在普通界面烧录和擦除（pyxler.ini 中 "
        "FactoryMode=0）。",
    };
    std::vector<int> offered = {IDC_BTN_START_ALL, IDC_BTN_ERASE_ALL};
    for (int k = 1; k <= kFactoryPanelCount; ++k)
        offered.insert(offered.end(), {PanelStartId(k), PanelEraseId(k)});
    for (int language : {0, 1}) {
        for (int chip = 0; chip < kChipTypeCount; ++chip) {
            SCOPED_TRACE("language " + std::to_string(language) + ", chip type " + std::to_string(chip));
            FakeSysfs sys;
            ScopedIni ini;
            WriteText(ini.Path(), "[common]\r\nFactoryMode=1\r\nlanguage=" + std::to_string(language) +
                                      "\r\ncursel=" + std::to_string(chip) + "\r\n");
            CPyxlerView view;
            view.m_strPortRoot = sys.ClassDir();
            ASSERT_TRUE(view.Create());
            view.OnInitialUpdate();
            ASSERT_EQ(view.m_form.GetCurSel(IDC_CHIP_COMBO), chip);
            const auto shown = [&view](int underMouse) {
                view.m_form.UserMouse(UiInputType::MouseMove, underMouse);
                const UiControlState tip = *view.m_form.GetState(IDC_TOOLTIP);
                for (const auto& [control, hint] : tip.tools)
                    if (control == tip.shownFor)
                        return std::make_pair(control, hint);
                return std::make_pair(0, std::string());
            };
            for (int id : offered)
                EXPECT_EQ(shown(id), std::make_pair(id, std::string(hints[language]))) << id;
            EXPECT_EQ(shown(IDC_BTN_STOP_ALL).first, 0) << "no hint over a control without one";
            const bool addressHint = chip == CHIP_VQ5160_SAFE_MODE;
            EXPECT_EQ(shown(IDC_START_ADDR).first, addressHint ? IDC_START_ADDR : 0);
        }
    }
}

TEST_F(FactoryPanels, StartMarksAPanelRunningAndStopMarksItIdle)
{
    Init("FactoryMode=1\r\n");
    m_view.OnBtnPanelStart(3);
    ExpectStatus(3, "RUNNING", kBlue, kLightGrey);
    EXPECT_EQ(PanelStatusId(3), 1128);
    EXPECT_EQ(m_view.m_bPanelRunning[2], 1);
    for (int k : {1, 2, 4, 8}) {
        ExpectStatus(k, "IDLE", kLightGrey, kGreen);
        EXPECT_EQ(m_view.m_bPanelRunning[k - 1], 0);
    }
    ASSERT_TRUE(Form().UserClick(PanelStopId(3)));
    ExpectStatus(3, "IDLE", kLightGrey, kGreen);
    EXPECT_EQ(m_view.m_bPanelRunning[2], 0);
    // Panels outside 1 to 8 are no panels.
    const std::string before = Snapshot();
    m_view.OnBtnPanelStart(0);
    m_view.OnBtnPanelStart(9);
    m_view.OnBtnPanelStop(-1);
    EXPECT_EQ(Snapshot(), before);
}

// While a panel is marked running the port-list timer leaves the panels' port lists alone.
TEST_F(FactoryPanels, ARunningPanelKeepsThePortListTimerOffThePanelsPortLists)
{
    m_sys.AddUsbSerial("ttyUSB0", "1-1", 0x1a86, 0x7523, "", "USB Serial", "ch341");
    Init("FactoryMode=1\r\n");
    m_view.OnTimer(TIMER_PORTS);
    ASSERT_EQ(Form().GetCount(PanelPortComboId(1)), 1);
    m_view.OnBtnPanelStart(3);
    m_sys.AddUsbSerial("ttyUSB1", "1-2", 0x10c4, 0xea60, "", "CP2102", "cp210x");
    m_view.OnTimer(TIMER_PORTS);
    EXPECT_EQ(Form().GetCount(IDC_PORT_COMBO), 2);      // the form's own list follows
    EXPECT_EQ(Form().GetCount(PanelPortComboId(2)), 0);  // the panels' lists wait
    ASSERT_TRUE(Form().UserClick(PanelStopId(3)));
    m_view.OnTimer(TIMER_PORTS);
    EXPECT_EQ(Form().GetCount(PanelPortComboId(2)), 1);
}

TEST_F(FactoryPanels, StartAllMarksPanelsWithABaudRateAndStopAllShowsIdleEverywhere)
{
    Init("FactoryMode=1\r\n");
    Form().SetCurSel(PanelBaudComboId(6), -1);
    m_view.OnBtnStartAll();
    for (int k = 1; k <= kFactoryPanelCount; ++k) {
        ExpectStatus(k, "RUNNING", kBlue, kLightGrey);
        EXPECT_EQ(m_view.m_bPanelRunning[k - 1], k == 6 ? 0 : 1) << k;
    }
    ASSERT_TRUE(Form().UserClick(IDC_BTN_STOP_ALL));
    for (int k = 1; k <= kFactoryPanelCount; ++k) {
        ExpectStatus(k, "IDLE", kLightGrey, kGreen);
        EXPECT_EQ(m_view.m_bPanelRunning[k - 1], 0) << k;
    }
}

TEST_F(FactoryPanels, EraseAndTheStartAddressLabelChangeNothing)
{
    Init("FactoryMode=1\r\n");
    m_view.OnBtnPanelStart(5);
    const std::string before = Snapshot();
    for (int k = 1; k <= kFactoryPanelCount; ++k)
        m_view.OnBtnPanelErase(k);
    m_view.OnStnClickedStartAddr();
    EXPECT_EQ(Snapshot(), before);
}

// The normal layout shows Programm, Read flash and Erase flash as the chip type's list (and
// "enRd" for Read flash) says, not all three for every chip type.
TEST_F(FactoryPanels, TheNormalLayoutsButtonsFollowTheChipType)
{
    Init("");
    for (const int enRd : {0, 1}) {
        ASSERT_TRUE(WriteIniInt("common", "enRd", enRd));
        for (int chip = 0; chip < kChipTypeCount; ++chip) {
            SCOPED_TRACE(std::to_string(chip) + " enRd " + std::to_string(enRd));
            Form().SetCurSel(IDC_CHIP_COMBO, chip);
            m_view.ApplyFactoryMode(0);
            for (int id : {IDC_BTN_PROGRAM, IDC_BTN_READ_FLASH, IDC_BTN_ERASE_FLASH})
                EXPECT_EQ(Form().IsVisible(id), ChipShowsControl(chip, id, enRd != 0) != 0) << id;
            EXPECT_FALSE(Form().IsVisible(IDC_BTN_START_ALL));
            EXPECT_FALSE(Form().IsVisible(PanelStatusId(1)));
        }
    }
    // Some chip type hides one of them, so the table above tells something.
    bool someHidden = false;
    for (int chip = 0; chip < kChipTypeCount; ++chip)
        someHidden |= ChipShowsControl(chip, IDC_BTN_ERASE_FLASH, true) == 0;
    EXPECT_TRUE(someHidden);
}

// A chip change in the factory layout shows the chip type's controls but keeps the normal
// layout's operation buttons hidden: no Programm button appears beside the panels.
TEST_F(FactoryPanels, AChipChangeKeepsTheFactoryLayout)
{
    Init("FactoryMode=1\r\ncursel=4\r\n");
    ASSERT_TRUE(Form().UserSelect(IDC_CHIP_COMBO, CHIP_VQ2250));
    ASSERT_EQ(GetIniInt("common", "cursel", -1), CHIP_VQ2250);
    for (int id : {IDC_BTN_PROGRAM, IDC_BTN_READ_FLASH, IDC_BTN_ERASE_FLASH})
        EXPECT_FALSE(Form().IsVisible(id)) << id;
    EXPECT_TRUE(Form().IsVisible(IDC_BTN_STOP_ALL));
}

}  // namespace
