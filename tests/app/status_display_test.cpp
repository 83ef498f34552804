// The status display, the timers and the keys of the form, on the form model without a window:
// the status texts by stage and result on a virtual clock, the function keys (posted only for a
// shown and enabled button), the keyboard wedge, and the port-list timer's panel fill.
#include "app/status_display.h"

#include "app/pyxler_view.h"
#include "engine/op_result.h"
#include "platform/ui/message_box.h"
#include "settings/chip_types.h"
#include "tests/app/form_view.h"
#include "tests/common/fake_sysfs.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <cctype>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char* kHeadEn = "Flash ID:0x00000000\r\nTime:1.500s\r\nSpeed of Programm:115200bps\r\n";

struct StatusCase {
    const char* what;
    uint32_t stage;
    uint32_t curAddr;
    int32_t result;
    uint32_t flashId;
    bool chinese;
    std::string text;
    int picture;
    bool movesProgress;
};

TEST(StatusDisplay, TextsPicturesAndProgressByStageAndResult)
{
    const std::vector<StatusCase> cases = {
        {"programming", STAGE_WRITE, 0x11000, 1, 0, false, std::string(kHeadEn) + "programming flash:0x00011000...", 0,
         true},
        {"erase failed: suffix without blank", STAGE_ERASE, 0x11000, OP_ERASE_FAILED, 0, false,
         std::string(kHeadEn) + "erasing flash:0x00011000...FAILED", -1, true},
        {"CRC failed while running", STAGE_CRC_CHECK, 0, OP_CRC_FAILED, 0, false,
         std::string(kHeadEn) + "verifing code ...FAILED", -1, false},
        {"finished with the CRC failure", STAGE_FINISHED, 0, OP_CRC_FAILED, 0, false,
         std::string(kHeadEn) + "Download FAILED", -1, false},
        {"finished", STAGE_FINISHED, 0x12345, 1, 0, false, std::string(kHeadEn) + "Download Success", 1, false},
        {"trailing blank kept", 13, 0, 1, 0, false, std::string(kHeadEn) + "operate ", 0, false},
        {"reading: the reading line alone", STAGE_READ_BACK, 0x2000, 1, 0x1540C8, false,
         "Time:1.500s\r\nSpeed of Reading:115200bps\r\nreading flash:0x00002000...", 0, true},
        {"the flash id the run read", STAGE_INIT, 0, 1, 0x1540C8, false,
         "Flash ID:0x001540c8\r\nTime:1.500s\r\nSpeed of Programm:115200bps\r\nInit...", 0, false},
        {"last table stage", 18, 0, 1, 0, false, std::string(kHeadEn) + "IMAGE_SIZE", 0, false},
        {"stage above the table: no text", 20, 0, 1, 0, false, kHeadEn, 0, false},
        {"stage far above the table, failed", 0xFFFFFFFF, 0, -1, 0, false, std::string(kHeadEn) + "FAILED", -1,
         false},
        {"Chinese erase failed", STAGE_ERASE, 0x11000, OP_ERASE_FAILED, 0, true,
         "Flash ID:0x00000000\r\n耗时：1.500s\r\n烧录速度:115200bps\r\n擦除flash:0x00011000失败", -1, true},
        {"Chinese finished", STAGE_FINISHED, 0, 1, 0, true,
         "Flash ID:0x00000000\r\n耗时：1.500s\r\n烧录速度:115200bps\r\n下载成功", 1, false},
        {"Chinese reading", STAGE_READ_BACK, 0x1000, 1, 0, true, "耗时：1.500s\r\n读取速度:115200bps\r\n读取flash:0x00001000",
         0, true},
    };
    for (const StatusCase& c : cases) {
        StatusInputs in;
        in.stage = c.stage;
        in.curAddr = c.curAddr;
        in.result = c.result;
        in.seconds = 1.5;
        in.baud = 115200;
        in.flashId = c.flashId;
        in.chinese = c.chinese;
        const StatusDisplay shown = DescribeStatus(in);
        EXPECT_EQ(shown.text, c.text) << c.what;
        EXPECT_EQ(shown.picture, c.picture) << c.what;
        EXPECT_EQ(shown.movesProgress, c.movesProgress) << c.what;
    }
}

// A form view in form mode with its handlers bound (Create), a baud list on 115200 and a
// recorder of message boxes.
class FormStatus : public ::testing::Test {
protected:
    FormStatus()
    {
        PrepareFormView(view, 0x1000, CHIP_VQ5120);
        view.m_form.AddString(IDC_BAUD_COMBO, "115200");
        view.m_form.SetCurSel(IDC_BAUD_COMBO, 0);
        m_previous = SetMessageBoxHandler([this](const UiMessageBoxRequest& box) {
            std::lock_guard<std::mutex> lock(m_lock);
            boxes.push_back(box.text);
            return UI_IDOK;
        });
    }
    ~FormStatus() override
    {
        view.StopThreads();
        SetMessageBoxHandler(m_previous);
    }
    std::vector<std::string> Boxes()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return boxes;
    }
    // What the user's posted commands reached: handlers replaced by recorders.
    void RecordClicks(std::vector<int>& seen)
    {
        for (int id : {IDC_BTN_BROWSE, IDC_BTN_PROGRAM, IDC_BTN_COMPARE, IDC_BTN_SCANNER})
            view.m_form.OnNotify(id, UI_BN_CLICKED, [&seen, id] { seen.push_back(id); });
    }

    CVirtualClock clock;
    CPyxlerView view;
    std::mutex m_lock;
    std::vector<std::string> boxes;
    UiMessageBoxHandler m_previous;
};

// Timer 1 through the form's loop: the state of the moment on the virtual clock, the picture and
// the progress bar; the final call after the finish shows the end.
TEST_F(FormStatus, TimerOneDrawsTheOperationStateOnTheVirtualClock)
{
    view.m_progress.SetRange32(0, 0x200000);
    view.SetResultBitmap(0);
    view.m_timer.Start();
    clock.Advance(1'500'000'000);
    view.m_nStage = STAGE_WRITE;
    view.m_nCurAddr = 0x11000;
    view.m_nResult = 1;
    view.m_form.PostTimer(TIMER_STATUS);
    view.m_form.Loop().PumpPending();
    EXPECT_EQ(view.m_form.GetText(IDC_STATUS_TEXT), std::string(kHeadEn) + "programming flash:0x00011000...");
    EXPECT_EQ(view.m_form.GetPos(IDC_PROGRESS), 0x11000);
    EXPECT_EQ(view.m_form.GetPicture(IDC_RESULT_PICTURE), IDB_RESULT_IDLE);

    view.m_nStage = STAGE_CRC_CHECK;
    view.m_nResult = OP_CRC_FAILED;
    view.m_form.PostTimer(TIMER_STATUS);
    view.m_form.Loop().PumpPending();
    EXPECT_EQ(view.m_form.GetText(IDC_STATUS_TEXT), std::string(kHeadEn) + "verifing code ...FAILED");
    EXPECT_EQ(view.m_form.GetPicture(IDC_RESULT_PICTURE), IDB_RESULT_FAIL);
    EXPECT_EQ(view.m_form.GetPos(IDC_PROGRESS), 0x11000);  // only stages 4, 5 and 10 move it

    view.m_nStage = STAGE_FINISHED;
    view.m_nFlashIdShown = 0xEF4016;
    view.m_form.PostTimer(TIMER_STATUS);
    view.m_form.Loop().PumpPending();
    EXPECT_EQ(view.m_form.GetText(IDC_STATUS_TEXT),
              "Flash ID:0x00ef4016\r\nTime:1.500s\r\nSpeed of Programm:115200bps\r\nDownload FAILED");
}

// F5, F7, F8 and F9 post their button's click only while the button is shown and enabled; the
// key is consumed either way.
TEST_F(FormStatus, FunctionKeysPostOnlyForAShownEnabledButton)
{
    std::vector<int> seen;
    RecordClicks(seen);
    const struct {
        uint32_t key;
        int button;
    } keys[] = {{UI_KEY_F5, IDC_BTN_BROWSE}, {UI_KEY_F7, IDC_BTN_PROGRAM}, {UI_KEY_F8, IDC_BTN_COMPARE},
                {UI_KEY_F9, IDC_BTN_SCANNER}};
    for (const auto& k : keys) {
        for (const char* state : {"shown", "hidden", "disabled"}) {
            view.m_form.Show(k.button, std::string(state) != "hidden");
            view.m_form.Enable(k.button, std::string(state) != "disabled");
            seen.clear();
            EXPECT_TRUE(view.m_form.UserKeyDown(k.key)) << k.key << " " << state;
            view.m_form.Loop().PumpPending();
            EXPECT_EQ(seen, std::string(state) == "shown" ? std::vector<int>{k.button} : std::vector<int>{})
                << k.key << " " << state;
        }
        view.m_form.Show(k.button, true);
        view.m_form.Enable(k.button, true);
    }
    EXPECT_FALSE(view.m_form.UserKeyDown('A'));  // scanner off: the control gets the key
}

// During a run (the form busy) F7 acts as Stop and F8 starts nothing; in the factory layout F7
// finds Program hidden.
TEST_F(FormStatus, DuringARunF8IsDeadAndInTheFactoryLayoutF7IsDead)
{
    std::vector<int> seen;
    RecordClicks(seen);
    view.SetProgramButton(0);
    EXPECT_EQ(view.m_form.GetText(IDC_BTN_PROGRAM), "Stop");
    view.m_form.UserKeyDown(UI_KEY_F8);
    view.m_form.UserKeyDown(UI_KEY_F5);
    view.m_form.UserKeyDown(UI_KEY_F7);
    view.m_form.Loop().PumpPending();
    EXPECT_EQ(seen, std::vector<int>{IDC_BTN_PROGRAM});  // only Stop
    view.m_bFinished = 1;
    view.SetProgramButton(1);

    seen.clear();
    view.ApplyFactoryMode(1);
    view.m_form.UserKeyDown(UI_KEY_F7);
    view.m_form.Loop().PumpPending();
    EXPECT_TRUE(seen.empty());
}

// The keyboard wedge: hex digits collected as upper case, Enter hands exactly 12 to the
// scanned-ID write, a shorter code is dropped and the next full one taken.
TEST_F(FormStatus, TheKeyboardWedgeHandsTwelveDigitsToTheScannedIdWrite)
{
    view.m_bScanMode = 1;
    auto type = [&](const std::string& keys) {
        for (char c : keys)
            EXPECT_TRUE(view.m_form.UserKeyDown(static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(c)))))
                << c;
        EXPECT_TRUE(view.m_form.UserKeyDown(UI_KEY_RETURN));
    };
    type("12345678901");  // eleven: dropped silently
    EXPECT_FALSE(view.m_hScanWriter.IsHeld());
    EXPECT_TRUE(view.m_scanKeys.empty());
    EXPECT_FALSE(view.m_form.UserKeyDown('G'));  // not a hex digit: the control gets it

    type("12Ab34567890");
    ASSERT_TRUE(view.m_hScanWriter.IsHeld());
    view.m_hScanWriter.Join();  // no device port chosen: the write refuses to start
    const int edits[] = {IDC_ID5, IDC_ID4, IDC_ID3, IDC_ID2, IDC_ID1, IDC_ID0};
    const char* texts[] = {"12", "AB", "34", "56", "78", "90"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(view.m_form.GetText(edits[i]), texts[i]);
    const uint8_t id[6] = {0x90, 0x78, 0x56, 0x34, 0xAB, 0x12};
    EXPECT_EQ(std::vector<uint8_t>(view.m_scanId, view.m_scanId + 6), std::vector<uint8_t>(id, id + 6));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"please insert UART device first"});
    EXPECT_EQ(view.m_bScanBusy, 0);

    // A write still marked running drops the next code.
    view.m_bScanBusy = 1;
    view.m_form.SetText(IDC_ID5, "00");
    type("AABBCCDDEEFF");
    EXPECT_EQ(view.m_form.GetText(IDC_ID5), "00");
}

// Timer 2 in the factory layout: one port per panel for the first ports; the lists are rebuilt
// only when the port count changes and no panel runs.
TEST_F(FormStatus, ThePortTimerGivesEachPanelOnePort)
{
    FakeSysfs sys;
    view.m_strPortRoot = sys.ClassDir();
    view.m_bFactoryMode = 1;
    for (int i = 0; i < 3; ++i)
        sys.AddUart("ttyS" + std::to_string(i), 4);
    view.OnTimer(TIMER_PORTS);
    EXPECT_EQ(view.m_form.GetCount(IDC_PORT_COMBO), 3);
    for (int k = 1; k <= kFactoryPanelCount; ++k) {
        EXPECT_EQ(view.m_form.GetCount(PanelPortComboId(k)), k <= 3 ? 1 : 0) << k;
        if (k <= 3) {
            EXPECT_EQ(view.m_form.GetText(PanelPortComboId(k)), "/dev/ttyS" + std::to_string(k - 1)) << k;
        }
    }
    // A panel running: the lists stay as they are.
    view.m_bPanelRunning[2] = 1;
    for (int i = 3; i < 11; ++i)
        sys.AddUart("ttyS" + std::to_string(i), 4);
    view.OnTimer(TIMER_PORTS);
    EXPECT_EQ(view.m_form.GetCount(PanelPortComboId(4)), 0);
    // Stopped again: eleven ports, eight panels, in the ports' text order.
    view.m_bPanelRunning[2] = 0;
    view.OnTimer(TIMER_PORTS);
    EXPECT_EQ(view.m_form.GetText(PanelPortComboId(1)), "/dev/ttyS0");
    EXPECT_EQ(view.m_form.GetText(PanelPortComboId(2)), "/dev/ttyS1");
    EXPECT_EQ(view.m_form.GetText(PanelPortComboId(3)), "/dev/ttyS10");  // text order: S10 before S2
    EXPECT_EQ(view.m_form.GetText(PanelPortComboId(4)), "/dev/ttyS2");
    EXPECT_EQ(view.m_form.GetCount(PanelPortComboId(8)), 1);
    // Same count: a user's choice in a panel is not overwritten.
    view.m_form.SetCurSel(PanelPortComboId(1), -1);
    view.OnTimer(TIMER_PORTS);
    EXPECT_EQ(view.m_form.GetCurSel(PanelPortComboId(1)), -1);
}

// The VQ5160 safe mode's hint and start-address list follow the mouse; other chip types ignore it.
TEST_F(FormStatus, TheSafeModeHintFollowsTheMouse)
{
    view.m_tooltip.Create(&view.m_form, IDC_TOOLTIP);
    view.m_tooltip.AddTool(IDC_START_ADDR, "hint");
    view.m_tooltip.Activate(true);
    UiControlTemplate list;
    list.id = IDC_START_ADDR_LIST;
    list.kind = UiControlKind::ComboBoxEdit;
    list.visible = false;
    view.m_form.AddControl(list);

    view.m_form.UserMouse(UiInputType::MouseMove, IDC_START_ADDR);
    EXPECT_EQ(view.m_form.GetState(IDC_TOOLTIP)->shownFor, 0);
    view.m_form.UserMouse(UiInputType::LButtonDblClk, IDC_START_ADDR);
    EXPECT_FALSE(view.m_form.IsVisible(IDC_START_ADDR_LIST));

    view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ5160_SAFE_MODE);
    view.m_form.UserMouse(UiInputType::MouseMove, IDC_START_ADDR);
    EXPECT_EQ(view.m_form.GetState(IDC_TOOLTIP)->shownFor, IDC_START_ADDR);
    view.m_form.UserMouse(UiInputType::LButtonDblClk, IDC_START_ADDR);
    EXPECT_TRUE(view.m_form.IsVisible(IDC_START_ADDR_LIST));
}

}  // namespace
