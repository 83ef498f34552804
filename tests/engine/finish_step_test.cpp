// The finish step: what it does to the device port, the operation state and the run's end as
// reported, by the run's request (the form's or the command line's), stage and result; run on a
// worker thread as the workers do. What the form and the console make of the end:
// tests/app/console_report_test.cpp and tests/app/run_progress_test.cpp.
#include "support/cli_options.h"
#include "tests/engine/view_fixture.h"

#include <chrono>
#include <climits>
#include <thread>

namespace {

using namespace std::chrono_literals;
constexpr uint32_t kWorkingRate = 2000000;

// Puts the rig in the state of a running operation: port open at the working rate with the
// target switched to it, the form busy (form mode), a scanned-ID write marked, one /f image, and
// the run's request of its mode.
void StartOperation(ViewRig& rig, bool gui)
{
    CViewCore& v = rig.view;
    v.m_bGuiMode = gui ? 1 : 0;
    v.m_strComPort = ViewRig::kPortName;
    v.m_form.SetCurSel(IDC_PORT_COMBO, 0);
    ASSERT_EQ(v.OpenMainPort(kBootBaudRate, gui ? kPortOfForm : std::string(ViewRig::kPortName)), 1);
    ASSERT_EQ(v.SetBaudRate(kWorkingRate), 1);
    if (gui) {
        v.SetProgramButton(0);
        v.m_form.SetTimer(TIMER_STATUS, 30);
    }
    v.m_nResult = 1;
    v.m_bScanBusy = 1;
    v.m_extraImages.Allocate(kExtraImageSlots * sizeof(ExtraImage));
    v.m_nExtraImages = 1;
    BeginTestRun(v);
    rig.device->ClearActions();
}

struct FinishCase {
    const char* what;
    bool gui;
    bool lite;
    uint32_t stage;
    int result;
    uint32_t options;
    bool runFirmware;  // check box 1021
    int chip;          // the chip combo's selection (form) or -t (command line)
    // What follows from it:
    std::string actions;  // of the device port (CRecordingDevice)
    bool extraFreed;
};

const std::string kFailedRestore =
    "reboot@2000000 x3, close, open, baud 115200, reboot@115200 x3, close";

TEST(FinishStep, TheRequestStageAndResultGivePortActionsAndTheEnd)
{
    const uint32_t R = CLI_REBOOT;
    const std::vector<FinishCase> cases = {
        // ---- the form's request ----
        {"form, success", true, false, 19, 1, 0, false, CHIP_VQ5120, "close", true},
        {"form, success, Run Firmware on a VQ5120 keeps the port open", true, false, 19, 1, 0, true, CHIP_VQ5120,
         "reboot@2000000 x3", true},
        {"form, success, Run Firmware on a VQ5190 closes it", true, false, 19, 1, 0, true, CHIP_VQ5190,
         "reboot@2000000 x3, close", true},
        {"form, lite, Run Firmware closes the port on every chip", true, true, 19, 1, 0, true, CHIP_VQ5120,
         "reboot@2000000 x3, close", false},
        {"form, CRC failure: reboot at the working rate and at 115200", true, false, 8, -7, 0, true, CHIP_VQ5120,
         kFailedRestore, true},
        {"form, lite, failure", true, true, 5, -4, 0, false, CHIP_VQ2230, kFailedRestore, false},
        {"form, stage 19 with a failure code restores as a success", true, false, 19, -5, 0, false, CHIP_VQ5120,
         "close", true},
        // ---- the command line's request ----
        {"cli, success", false, false, 19, 1, 0, false, CHIP_VQ5120, "close", true},
        {"cli, CRC mismatch", false, false, 8, -7, 0, false, CHIP_VQ5120, "close", true},
        {"cli, reboot first", false, false, 19, 1, R, false, CHIP_VQ5120, "reboot@2000000 x3, close", true},
        {"cli, reboot after a failure too", false, false, 5, -4, R, false, CHIP_VQ5120, "reboot@2000000 x3, close",
         true},
        {"cli, lite: /f table kept", false, true, 5, -4, R, false, CHIP_VQ5120, "reboot@2000000 x3, close", false},
    };

    CVirtualClock clock;
    for (const FinishCase& c : cases) {
        SCOPED_TRACE(c.what);
        ViewRig rig;
        CViewCore& v = rig.view;
        v.m_nCliOptions = c.options;
        v.m_form.SetCheck(IDC_CHK_RUN_FIRMWARE, c.runFirmware ? 1 : 0);
        v.m_form.SetCurSel(IDC_CHIP_COMBO, c.gui ? c.chip : -1);
        v.m_nCliChip = c.gui ? kNoChipType : c.chip;
        StartOperation(rig, c.gui);
        v.m_nStage = c.stage;

        int returned = 0;
        std::thread worker([&] { returned = c.lite ? v.FinishOperationLite(c.result)
                                                   : v.FinishOperation(c.result, __func__, __LINE__); });
        worker.join();

        EXPECT_EQ(returned, c.result);
        EXPECT_EQ(rig.device->Actions(), c.actions);
        EXPECT_EQ(v.m_extraImages.Get() == nullptr, c.extraFreed);
        EXPECT_EQ(v.m_bFinished, 1);
        EXPECT_EQ(v.m_bScanBusy, 0);
        EXPECT_EQ(v.m_nResult, c.result);
        EXPECT_EQ(rig.report.Ends(), 1);
        EXPECT_EQ(rig.report.Result(), c.result);
        EXPECT_EQ(rig.report.Reason(), c.result >= 1 ? "" : OpResultReason(c.result));
        EXPECT_EQ(v.m_nRunChip, kNoChipType) << "the run's chip type is let go";
    }
}

// A failure's reason is the one the run noted, else the code's own meaning.
TEST(FinishStep, TheEndNamesTheReasonTheRunNoted)
{
    ViewRig rig;
    rig.view.NoteFailure("the erase at 0x00012000 reported failure (status 1)");
    rig.view.FinishOperation(OP_ERASE_FAILED);
    EXPECT_EQ(rig.report.Reason(), "the erase at 0x00012000 reported failure (status 1)");

    rig.report.Clear();
    BeginTestRun(rig.view);  // a new run forgets it
    rig.view.FinishOperation(OP_CRC_FAILED);
    EXPECT_EQ(rig.report.Reason(), "the device's CRC differs from the image's, or the CRC command failed");
}

TEST(FinishStep, ProcessExitStatusIsTheExitCodeModulo256AndNeverHidesAFailure)
{
    const std::vector<std::pair<int32_t, int>> cases = {
        {1, 0},       {0, 255},     {-1, 254},   {-7, 248},   {-9, 246},  {-20, 235},
        {-25, 230},   {-255, 1},    {-256, 255}, {-511, 1},   {INT32_MIN, 255},
    };
    for (const auto& [field, status] : cases) {
        EXPECT_EQ(ProcessExitStatus(field), status) << field;
        if (field != 1) {
            EXPECT_NE(ProcessExitStatus(field), 0) << field;
        }
    }
}

class FinishFormTest : public ViewFixture {};

TEST_F(FinishFormTest, StopDuringARunReleasesTheUserInterfaceBeforeTheEnd)
{
    StartOperation(rig, true);
    EXPECT_EQ(view.m_form.GetText(IDC_BTN_PROGRAM), "Stop");
    EXPECT_FALSE(view.m_form.IsEnabled(IDC_BTN_READ_FLASH));
    EXPECT_EQ(view.m_nStop, 0u);
    EXPECT_EQ(view.m_bFinished, 0);
    std::thread worker([this] {
        while (!view.m_nStop)  // a worker polling the stop request while it captures the bus
            std::this_thread::sleep_for(1ms);
        view.FinishOperation(OP_NO_BOOT_LOADER, __func__, __LINE__);
    });
    view.m_nStop = 1;  // Stop pressed
    ASSERT_TRUE(view.m_form.Loop().PumpUntil([this] { return view.m_bFinished != 0; }, 20s));
    worker.join();
    EXPECT_EQ(view.m_nResult, OP_NO_BOOT_LOADER);
    EXPECT_EQ(report.Result(), OP_NO_BOOT_LOADER);
    EXPECT_FALSE(view.m_port.IsOpen());
}

TEST_F(FinishFormTest, APortThatIsGoneDoesNotStopTheRestore)
{
    StartOperation(rig, true);
    view.m_nStage = STAGE_WRITE;
    view.m_form.SetCurSel(IDC_PORT_COMBO, -1);  // the adapter was unplugged: the list lost it
    EXPECT_EQ(view.FinishOperation(OP_WRITE_FAILED), OP_WRITE_FAILED);
    EXPECT_EQ(device->Actions(), "reboot@2000000 x3, close");
    EXPECT_EQ(report.Result(), OP_WRITE_FAILED);
    EXPECT_EQ(view.m_nResult, OP_WRITE_FAILED);
}

TEST_F(FinishFormTest, AReprotectRequestProtectsTheUnprotectedFlashOfAFailedRun)
{
    StartOperation(rig, true);
    target.SetStatusRegister(0, 0x1C);
    ASSERT_EQ(view.UnprotectFlash(0x1540C8), 1);
    view.m_nStage = STAGE_ERASE;
    view.FinishOperation(OP_ERASE_FAILED);
    EXPECT_EQ(target.StatusRegister(0), 0x00);  // no request: left as the run left it

    target.Restart(SimState::BootLoader, MTimerCounter());  // the next run catches the boot loader
    StartOperation(rig, true);
    ASSERT_EQ(view.UnprotectFlash(0x1540C8), 1);
    view.m_bReprotect = 1;
    view.FinishOperation(OP_ERASE_FAILED);
    EXPECT_EQ(target.StatusRegister(0), 0x1C);
}

TEST_F(FinishFormTest, ButtonCaptionsFollowTheLanguage)
{
    view.m_bChinese = 1;
    view.SetProgramButton(0);
    EXPECT_EQ(view.m_form.GetText(IDC_BTN_PROGRAM), "停止");
    view.m_bFinished = 1;
    view.SetProgramButton(1);
    EXPECT_EQ(view.m_form.GetText(IDC_BTN_PROGRAM), "烧录");
    EXPECT_EQ(view.m_nStop, 1u);
}

TEST_F(FinishFormTest, ResultPictureBySign)
{
    const std::vector<std::pair<int, int>> cases = {
        {1, IDB_RESULT_OK}, {2, IDB_RESULT_OK}, {0, IDB_RESULT_IDLE}, {-1, IDB_RESULT_FAIL}, {-255, IDB_RESULT_FAIL}};
    for (const auto& [result, bitmap] : cases) {
        view.SetResultBitmap(result);
        EXPECT_EQ(view.m_form.GetPicture(IDC_RESULT_PICTURE), bitmap) << result;
    }
}

}  // namespace
