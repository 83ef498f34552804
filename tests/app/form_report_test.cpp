// The form's report of a run, on the form model without a window: the end's idle look, its
// result picture and the status drawn once more; boxes with their own texts, captions and
// buttons; the progress bar of each step, full at its end, which the status timer never moves
// back; a device ID in the ID edits and the record shown again.
#include "app/form_report.h"

#include "app/pyxler_view.h"
#include "engine/op_result.h"
#include "platform/ui/message_box.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "tests/app/form_view.h"
#include "tests/common/scoped_ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class FormReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        PrepareFormView(view, 0x1000, CHIP_VQ5120);
        view.SetReport(view.m_formReport);
        m_previous = SetMessageBoxHandler([this](const UiMessageBoxRequest& box) {
            boxes.push_back(box);
            return UI_IDNO;
        });
    }
    void TearDown() override { SetMessageBoxHandler(m_previous); }

    ScopedIni ini;
    CPyxlerView view;
    std::vector<UiMessageBoxRequest> boxes;
    UiMessageBoxHandler m_previous;
};

TEST_F(FormReport, TheEndRestoresTheIdleFormShowsThePictureAndDrawsTheStatusOnceMore)
{
    for (const auto& [result, picture] : {std::pair{1, IDB_RESULT_OK}, std::pair{int(OP_CRC_FAILED), IDB_RESULT_FAIL}}) {
        SCOPED_TRACE(result);
        view.SetProgramButton(0);
        view.m_form.SetTimer(TIMER_STATUS, 30);
        view.m_form.SetText(IDC_STATUS_TEXT, "");
        ASSERT_FALSE(view.m_form.IsEnabled(IDC_BTN_READ_FLASH));
        view.m_nStage = STAGE_CRC_CHECK;
        view.m_nResult = result;
        view.m_bFinished = 1;  // the finish step sets it first

        view.Report().End(result, result < 1 ? "the CRC differs" : "");
        EXPECT_FALSE(view.m_form.Loop().HasTimer(TIMER_STATUS));
        EXPECT_EQ(view.m_form.GetText(IDC_BTN_PROGRAM), "Program");
        EXPECT_TRUE(view.m_form.IsEnabled(IDC_BTN_READ_FLASH));
        EXPECT_TRUE(view.m_form.IsEnabled(IDC_BTN_COMPARE));
        EXPECT_EQ(view.m_nStop, 1u);
        EXPECT_EQ(view.m_form.GetPicture(IDC_RESULT_PICTURE), picture);
        view.m_form.Loop().PumpPending();  // the status drawn once more
        EXPECT_NE(view.m_form.GetText(IDC_STATUS_TEXT).find("verifing code ..."), std::string::npos);
        EXPECT_FALSE(view.m_form.Loop().QuitRequested()) << "the window stays";
        EXPECT_EQ(view.m_nExitCode, 0);
        EXPECT_TRUE(boxes.empty()) << "the status names the failing step";
    }
}

TEST_F(FormReport, BoxesKeepTheirTextsCaptionsAndButtons)
{
    const UiMessageBoxRequest warning{"The factory record file cannot be written", "Warning",
                                      UI_MB_OK | UI_MB_ICONWARNING, 0};
    const UiMessageBoxRequest refusal{"Current address can`t be erased", "Pyxler", UI_MB_OK, 0};
    const UiMessageBoxRequest question{"do you want to continue?", "Warning", UI_MB_YESNO, kUiLanguageUsEnglish};
    const UiMessageBoxRequest notice{"Done Successfully", "", UI_MB_OK, 0};
    view.Report().Warning(warning);
    view.Report().Refusal(refusal);
    EXPECT_EQ(view.Report().Ask(question), UI_IDNO);
    view.Report().Notice(notice);
    const std::vector<UiMessageBoxRequest> shown = {warning, refusal, question, notice};
    ASSERT_EQ(boxes.size(), shown.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        const UiMessageBoxRequest& want = shown[i];
        EXPECT_EQ(boxes[i].text, want.text);
        EXPECT_EQ(boxes[i].caption, want.caption);
        EXPECT_EQ(boxes[i].type, want.type);
        EXPECT_EQ(boxes[i].languageId, want.languageId);
    }
}

// A step's work sets the bar's range and empties it; the status timer moves it to the progress
// value, never back; the step's end fills it.
TEST_F(FormReport, EachStepFillsTheBarAndTheStatusTimerNeverMovesItBack)
{
    auto draw = [this](uint32_t value) {
        view.m_nCurAddr = value;
        view.m_form.PostTimer(TIMER_STATUS);
        view.m_form.Loop().PumpPending();
        return view.m_form.GetPos(IDC_PROGRESS);
    };
    view.m_nStage = STAGE_ERASE;
    view.Report().Work(0x11000, 0x15000);
    const auto bar = view.m_form.GetState(IDC_PROGRESS);
    ASSERT_TRUE(bar.has_value());
    EXPECT_EQ(bar->rangeLow, 0x11000);
    EXPECT_EQ(bar->rangeHigh, 0x15000);
    EXPECT_EQ(bar->pos, 0x11000);
    EXPECT_EQ(draw(0x13000), 0x13000);
    view.Report().WorkDone();
    EXPECT_EQ(view.m_form.GetPos(IDC_PROGRESS), 0x15000);
    EXPECT_EQ(draw(0x14000), 0x15000) << "the last piece's start does not empty the full bar";

    // The next step starts empty again; a step of no width gets one unit.
    view.Report().Work(7, 7);
    EXPECT_EQ(view.m_form.GetState(IDC_PROGRESS)->rangeHigh, 8);
    EXPECT_EQ(view.m_form.GetPos(IDC_PROGRESS), 7);
    view.Report().WorkDone();
    EXPECT_EQ(view.m_form.GetPos(IDC_PROGRESS), 8);
}

TEST_F(FormReport, ADeviceIdAndTheRecordAreShown)
{
    view.Report().ShowDeviceId({"11", "22", "33", "44", "55", "66"});
    EXPECT_EQ(view.m_form.GetText(IDC_ID5), "11");
    EXPECT_EQ(view.m_form.GetText(IDC_ID0), "66");

    // Reloaded from the chip type's section, then shown.
    ASSERT_TRUE(WriteIniString("VQ5120", "startAddr", std::to_string(0x23000)));
    view.Report().RecordChanged(true);
    EXPECT_EQ(view.m_pSettings->startAddr, 0x23000u);
    EXPECT_EQ(view.m_form.GetText(IDC_START_ADDR), "0x00023000");
}

}  // namespace
