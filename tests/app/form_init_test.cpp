// The form's initialisation on the form model (no window): texts of the language, the chosen
// chip type (a "cursel" that names none selects the first), the INI switches, the USB ids, the
// panels' rates and status fields, the layouts, the start-address list and its hint, and the
// close request while a run is on.
#include "app/form_texts.h"
#include "app/pyxler_app.h"
#include "app/pyxler_view.h"
#include "platform/ui/dialog_script.h"
#include "res/dialog_template.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "tests/common/scoped_ini.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Runs CPyxlerView's initialisation against INI text written for each case, then reads the outcome
// back from the form's controls and the view's fields. The order is fixed: the INI file is written
// first, Create follows, and OnInitialUpdate comes last, so whatever it should act on must be in
// place by then. Most tests go through Init and the fixture's view, while those that compare
// several configurations build a fresh INI and view in each pass. The last test goes past start-up
// and imitates a run with a waiting worker thread.
class FormInit : public ::testing::Test {
protected:
    // The view started in form mode with these [common] lines.
    void Init(const std::string& common, const std::string& more = "")
    {
        // The extra text follows the [common] lines, so it can open a section of its own, as the
        // USB test does with [USBsetting].
        WriteText(m_ini.Path(), "[common]\r\n" + common + more);
        ASSERT_TRUE(m_view.Create());
        m_view.m_form.SetMenu({{"&System", {{"&Enter Factory", ID_FACTORY_MODE}, {"E&xit", ID_APP_EXIT}}}});
        m_view.OnInitialUpdate();
    }
    CForm& Form() { return m_view.m_form; }

    // Declared before the view, so the INI is set up before the view is constructed and outlives
    // it on destruction.
    ScopedIni m_ini;
    CPyxlerView m_view;
};

TEST_F(FormInit, ACurselThatNamesNoChipTypeSelectsTheFirst)
{
    // 18 is the last index accepted; 19 is the first one past the end and falls back to 0, as -1
    // and 1000 do.
    const struct {
        const char* cursel;
        int chip;
    } cases[] = {{"4", 4}, {"18", 18}, {"0", 0}, {"-1", 0}, {"19", 0}, {"1000", 0}, {"", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cursel);
        ScopedIni ini;
        // An empty entry leaves the cursel line out altogether. The missing key expects type 1,
        // unlike an index out of range, which expects 0.
        WriteText(ini.Path(), std::string("[common]\r\n") + (*c.cursel ? "cursel=" + std::string(c.cursel) + "\r\n" : ""));
        CPyxlerView view;
        ASSERT_TRUE(view.Create());
        view.OnInitialUpdate();
        EXPECT_EQ(view.m_chipCombo.GetCurSel(), c.chip);
        EXPECT_EQ(view.GetOperationChipType(), c.chip);
        EXPECT_EQ(view.m_form.GetText(IDC_CHIP_COMBO), g_chipNamesEn[c.chip]);
    }
}

TEST_F(FormInit, TextsComeFromTheColumnOfTheLanguage)
{
    for (const int language : {0, 1}) {
        SCOPED_TRACE(language);
        ScopedIni ini;
        WriteText(ini.Path(), "[common]\r\nlanguage=" + std::to_string(language) + "\r\n");
        CPyxlerView view;
        ASSERT_TRUE(view.Create());
        view.OnInitialUpdate();
        for (size_t i = 0; i < kFormTextCount; ++i)
            EXPECT_EQ(view.m_form.GetText(kFormTexts[i].id), language ? kFormTexts[i].chinese : kFormTexts[i].english);
        // Checked with ASSERT so that the loop below reads only items that exist.
        ASSERT_EQ(view.m_form.GetCount(IDC_CHIP_COMBO), kChipTypeCount);
        for (int t = 0; t < kChipTypeCount; ++t)
            EXPECT_EQ(view.m_form.GetItemText(IDC_CHIP_COMBO, t), GetChipName(t, language == 1));
    }
}

TEST_F(FormInit, TheFormIsLiveWithItsTimerFocusAndPicture)
{
    Init("cursel=4\r\n");
    EXPECT_EQ(m_view.m_bGuiMode, 1);
    EXPECT_EQ(m_view.m_bFilling, 0);
    EXPECT_EQ(m_view.m_bInitDone, 1u);
    EXPECT_TRUE(Form().Loop().HasTimer(TIMER_PORTS));
    EXPECT_EQ(Form().GetFocus(), IDC_IMAGE_CRC);
    EXPECT_EQ(Form().GetPicture(IDC_RESULT_PICTURE), IDB_RESULT_OK);
    EXPECT_EQ(Form().GetCount(IDC_BAUD_COMBO), 3);
    // With no rate in the INI, the second of the three rates is expected.
    EXPECT_EQ(Form().GetCurSel(IDC_BAUD_COMBO), 1);
    for (int id : {IDC_CHIP_COMBO, IDC_START_ADDR, IDC_LENGTH})
        EXPECT_TRUE(Form().IsEnabled(id)) << id;
    // None of the INI switches is set here; the next test shows the two efuse buttons appearing
    // once theirs are.
    for (int id : {IDC_BTN_READ_EFUSE, IDC_BTN_GEN_EFUSE_ENCRYPT, IDC_BOOT_USB, IDC_BTN_SAVE_USB})
        EXPECT_FALSE(Form().IsVisible(id)) << id;
}

TEST_F(FormInit, IniSwitchesLockAndShowControls)
{
    Init("selLocked=1\r\nenEfuseRead=1\r\nenDoEfuse=1\r\n");
    for (int id : {IDC_CHIP_COMBO, IDC_START_ADDR, IDC_LENGTH})
        EXPECT_FALSE(Form().IsEnabled(id)) << id;
    EXPECT_TRUE(Form().IsVisible(IDC_BTN_READ_EFUSE));
    EXPECT_TRUE(Form().IsVisible(IDC_BTN_GEN_EFUSE_ENCRYPT));
}

TEST_F(FormInit, UsbIdsFromTheirSectionOrTheirDefaults)
{
    // The ids are accepted in hexadecimal and in decimal: 42 is shown as 0x002a, padded to four
    // digits. No boot keys are given, so the boot line below must come from the defaults.
    Init("", "[USBsetting]\r\nappVid=0x1234\r\nappPid=42\r\nappIntfNo=2\r\n");
    EXPECT_EQ(Form().GetText(IDC_APP_USB), "vid=0x1234,pid=0x002a,intf=2");
    EXPECT_EQ(Form().GetText(IDC_BOOT_USB), "vid=0x10c4,pid=0x0033,intf=0");
    EXPECT_EQ(m_view.m_nAppVid, 0x1234u);
    EXPECT_EQ(m_view.m_nBootPid, 0x33u);
}

TEST_F(FormInit, PanelsTakeTheirStoredRateOrTheFirstAndShowIdle)
{
    // Panel 5's rate is the last of the six, index 5. Panel 3 expects index 0, the same as the
    // panels that have no line.
    Init("Panel_Baudrate_3=250000\r\nPanel_Baudrate_5=3000000\r\n");
    for (int k = 1; k <= kFactoryPanelCount; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Form().GetCount(PanelBaudComboId(k)), 6);
        EXPECT_EQ(Form().GetCurSel(PanelBaudComboId(k)), k == 5 ? 5 : 0);
        const UiControlState status = *Form().GetState(PanelStatusId(k));
        EXPECT_EQ(status.text, "IDLE");
        EXPECT_EQ(status.textColor, 0xF0F0F0u);
        EXPECT_EQ(status.backColor, 0x00FF00u);
        EXPECT_EQ(status.font, (UiFont{"Arial", 12, true}));
    }
}

TEST_F(FormInit, PanelStatesShowTheirTextsAndColours)
{
    Init("");
    // The last row passes a bare 7 and expects the idle look, so a state without a look of its own
    // falls back to idle.
    const struct {
        int state;
        const char* text;
        UiColor textColor, backColor;
    } cases[] = {{PANEL_PASS, "PASS", 0xF0F0F0, 0x00FF00},
                 {PANEL_FAIL, "FAIL", 0xF0F0F0, 0x0000FF},
                 {PANEL_RUNNING, "RUNNING", 0xFF0000, 0xF0F0F0},
                 {PANEL_IDLE, "IDLE", 0xF0F0F0, 0x00FF00},
                 {7, "IDLE", 0xF0F0F0, 0x00FF00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Every case goes to the same field, so each state must replace both colours of the one
        // before: idle after RUNNING turns the background from 0xF0F0F0 back to 0x00FF00.
        m_view.SetPanelStatus(PanelStatusId(6), c.state);
        const UiControlState s = *Form().GetState(PanelStatusId(6));
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.textColor, c.textColor);
        EXPECT_EQ(s.backColor, c.backColor);
    }
    m_view.SetPanelStatus(IDC_STATUS_TEXT, PANEL_RUNNING);  // not a status field
    EXPECT_EQ(Form().GetText(IDC_STATUS_TEXT), "");
}

TEST_F(FormInit, TheLayoutsSetTheFormsWidthAndTheMenuNeverOffersTheSwitch)
{
    for (const int factory : {0, 1}) {
        SCOPED_TRACE(factory);
        ScopedIni ini;
        WriteText(ini.Path(), "[common]\r\nFactoryMode=" + std::to_string(factory) + "\r\n");
        CPyxlerView view;
        ASSERT_TRUE(view.Create());
        // The menu must be set before OnInitialUpdate, which is expected to take the factory entry
        // out in both modes.
        view.m_form.SetMenu({{"&System", {{"&Enter Factory", ID_FACTORY_MODE}, {"E&xit", ID_APP_EXIT}}}});
        view.OnInitialUpdate();
        const std::vector<UiMenu> menu = view.m_form.GetMenu();
        ASSERT_EQ(menu.size(), 1u);
        EXPECT_EQ(menu[0].items, (std::vector<UiMenuItem>{{"E&xit", ID_APP_EXIT}}));
        // Factory mode widens the form by 700, from 795 to 1495; the height stays at 720.
        EXPECT_EQ(view.m_form.GetFormRect(), (UiRect{0, 0, factory ? 1495 : 795, 720}));
        EXPECT_EQ(view.m_form.IsVisible(IDC_BTN_PROGRAM), !factory);
        EXPECT_EQ(view.m_form.IsVisible(IDC_BTN_START_ALL), factory == 1);
        EXPECT_EQ(view.m_form.IsVisible(IDC_PANEL1_TEXT), factory == 1);
        EXPECT_EQ(view.m_form.IsVisible(PanelProgressId(8)), factory == 1);
    }
}

TEST_F(FormInit, TheStartAddressListHidesBelowItsEditAndTheHintIsRegistered)
{
    Init("");
    // The edit's rectangle is read from the form, so the expected place of the list follows the
    // edit if the dialog's layout changes.
    const UiRect edit = Form().GetRect(IDC_START_ADDR);
    const UiControlState list = *Form().GetState(IDC_START_ADDR_LIST);
    EXPECT_EQ(list.kind, UiControlKind::ComboBoxEdit);
    EXPECT_EQ(list.rect, (UiRect{edit.x, edit.Bottom() + 2, edit.cx, 150}));
    EXPECT_FALSE(list.visible);
    // Compared as text, so the order and the case of the hex digits count.
    EXPECT_EQ(list.items, (std::vector<std::string>{"0x11000", "0x20f0", "0x709000", "0x70A000"}));
    EXPECT_EQ(list.selection, 0);
    const UiControlState tip = *Form().GetState(IDC_TOOLTIP);
    EXPECT_EQ(tip.tools, (std::vector<std::pair<int, std::string>>{{IDC_START_ADDR, "Please double click to choose start address"}}));
    EXPECT_EQ(tip.maxTipWidth, 300);
    EXPECT_TRUE(tip.active);
}

// The close request: without a run the window closes at once; during a run the user is asked,
// and No keeps the window and the run.
TEST_F(FormInit, CloseRequestAsksOnlyDuringARun)
{
    Init("");
    CUiDialogScript script;
    // Atomic because the test thread sets it while the worker polls it.
    std::atomic<bool> release{false};
    m_view.m_bFinished = 0;
    m_view.m_hWorker.Start([&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(m_view.IsOperationRunning());
    // Queued before the request, because the box is answered from the script while OnCloseRequest
    // runs.
    script.QueueAnswer(UI_IDNO);
    EXPECT_FALSE(m_view.OnCloseRequest());
    EXPECT_EQ(script.BoxTexts(), (std::vector<std::string>{"An operation is running. Stop it and close the window?"}));
    EXPECT_FALSE(Form().Loop().QuitRequested());
    // Must come before Join: the worker loops until it sees this flag, so joining first would wait
    // forever.
    release = true;
    m_view.m_hWorker.Join();

    // Nothing here sets m_bFinished again, so the end of the worker has to be enough for the run
    // to count as over.
    EXPECT_FALSE(m_view.IsOperationRunning());
    EXPECT_TRUE(m_view.OnCloseRequest());
    // Still the one box from the first request, so the second close asked nothing.
    EXPECT_EQ(script.Boxes().size(), 1u);
    EXPECT_TRUE(Form().Loop().QuitRequested());
}

}  // namespace
