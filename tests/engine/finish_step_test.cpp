// The finish step: what it does to the device port, the console, the form and the exit status,
// by mode, stage, result and command-line options; run on a worker thread as the workers do.
#include "support/cli_options.h"
#include "support/log_console.h"
#include "tests/engine/view_fixture.h"
#include "tests/common/console_capture.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;
constexpr int64_t kMs = 1'000'000;
constexpr uint32_t kWorkingRate = 2000000;

// Puts the rig in the state of a running operation: port open at the working rate with the
// target switched to it, the form busy (form mode), a scanned-ID write marked, one /f image.
void StartOperation(ViewRig& rig, bool gui)
{
    CViewCore& v = rig.view;
    v.m_bGuiMode = gui ? 1 : 0;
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
    rig.device->ClearActions();
}

struct FinishCase {
    const char* what;
    bool gui;
    bool lite;
    uint32_t stage;
    int result;
    uint32_t options;
    int channel;
    int exitDelay;     // -T
    bool runFirmware;  // check box 1021
    int chip;          // the chip combo's selection (form) or -t (command line)
    // What follows from it:
    std::string actions;  // of the device port (CRecordingDevice)
    std::string console;
    int64_t waitedMs;     // virtual time the finish took
    bool extraFreed;
    int exitStatus;       // ProcessExitStatus of the exit-code field afterwards
};

const std::string kFailedRestore =
    "reboot@2000000 x3, close, open, baud 115200, reboot@115200 x3, close";

TEST(FinishStep, ModeStageResultAndOptionsGivePortActionsConsoleBytesAndExitStatus)
{
    const uint32_t C = CLI_CONSOLE, R = CLI_REBOOT, W = CLI_EXIT_DELAY, H = CLI_CHANNEL;
    const std::vector<FinishCase> cases = {
        // ---- form mode: nothing printed, the exit code stays 0 (status 255: exit code -1) ----
        {"form, success", true, false, 19, 1, C, 0, 0, false, CHIP_VQ5120, "close", "", 0, false, 255},
        {"form, success, Run Firmware on a VQ5120 keeps the port open", true, false, 19, 1, 0, 0, 0, true,
         CHIP_VQ5120, "reboot@2000000 x3", "", 30, false, 255},
        {"form, success, Run Firmware on a VQ5190 closes it", true, false, 19, 1, 0, 0, 0, true, CHIP_VQ5190,
         "reboot@2000000 x3, close", "", 30, false, 255},
        {"form, lite, Run Firmware closes the port on every chip", true, true, 19, 1, 0, 0, 0, true, CHIP_VQ5120,
         "reboot@2000000 x3, close", "", 30, false, 255},
        {"form, CRC failure: reboot at the working rate and at 115200", true, false, 8, -7, C | R | W, 3, 5, true,
         CHIP_VQ5120, kFailedRestore, "", 60, false, 255},
        {"form, lite, failure", true, true, 5, -4, 0, 0, 0, false, CHIP_VQ2230, kFailedRestore, "", 60, false, 255},
        {"form, stage 19 with a failure code restores as a success", true, false, 19, -5, 0, 0, 0, false,
         CHIP_VQ5120, "close", "", 0, false, 255},
        // ---- command line ----
        {"cli, success, quiet", false, false, 19, 1, 0, 0, 0, false, CHIP_VQ5120, "close", "", 0, true, 0},
        {"cli, success", false, false, 19, 1, C, 0, 0, false, CHIP_VQ5120, "close", "\r\nSUCCESS\r\n", 0, true, 0},
        {"cli, CRC mismatch", false, false, 8, -7, C, 0, 0, false, CHIP_VQ5120, "close", "\r\nFAIL code=-7!!!\r\n", 0,
         true, 248},
        {"cli, result 0 is a failure", false, false, 7, 0, C, 0, 0, false, CHIP_VQ5120, "close",
         "\r\nFAIL code=0!!!\r\n", 0, true, 255},
        {"cli, channel form of success", false, false, 19, 1, C | H, 3, 0, false, CHIP_VQ5120, "close",
         "\r\nchn3:\tSUCCESS!!!\r", 0, true, 0},
        {"cli, channel form of failure", false, false, 0, -9, C | H, 7, 0, false, CHIP_VQ5120, "close",
         "\r\nchn7:\tFAIL code=-9!!!\r", 0, true, 246},
        {"cli, channel without console prints nothing", false, false, 19, 1, H, 7, 0, false, CHIP_VQ5120, "close", "",
         0, true, 0},
        {"cli, reboot first", false, false, 19, 1, R | C, 0, 0, false, CHIP_VQ5120, "reboot@2000000 x3, close",
         "\r\nSUCCESS\r\n", 30, true, 0},
        {"cli, wait -T seconds", false, false, 19, 1, W, 0, 5, false, CHIP_VQ5120, "close", "", 5000, true, 0},
        {"cli, -T without option 0x40 does not wait", false, false, 19, 1, 0, 0, 5, false, CHIP_VQ5120, "close", "",
         0, true, 0},
        {"cli, negative -T waits nothing", false, false, 19, 1, W, 0, -3, false, CHIP_VQ5120, "close", "", 0, true, 0},
        {"cli, -255 must not end with status 0", false, false, 18, -255, C, 0, 0, false, CHIP_VQ2210, "close",
         "\r\nFAIL code=-255!!!\r\n", 0, true, 1},
        {"cli, lite: reboot and close, no line, no wait, /f table kept", false, true, 5, -4, C | R | W | H, 2, 5, false,
         CHIP_VQ5120, "reboot@2000000 x3, close", "", 30, false, 251},
        {"cli, lite success", false, true, 19, 1, C, 0, 0, false, CHIP_VQ5120, "close", "", 0, false, 0},
    };

    CVirtualClock clock;
    for (const FinishCase& c : cases) {
        SCOPED_TRACE(c.what);
        ViewRig rig;
        CViewCore& v = rig.view;
        v.m_nCliOptions = c.options;
        v.m_nChannel = c.channel;
        v.m_nExitDelay = c.exitDelay;
        v.m_form.SetCheck(IDC_CHK_RUN_FIRMWARE, c.runFirmware ? 1 : 0);
        v.m_form.SetCurSel(IDC_CHIP_COMBO, c.gui ? c.chip : -1);
        v.m_nCliChip = c.gui ? kNoChipType : c.chip;
        StartOperation(rig, c.gui);
        v.m_nStage = c.stage;
        ConsoleCapture console;

        const int64_t t0 = MTimerCounter();
        int returned = 0;
        std::thread worker([&] { returned = c.lite ? v.FinishOperationLite(c.result)
                                                   : v.FinishOperation(c.result, __func__, __LINE__); });
        worker.join();
        const int64_t waited = MTimerCounter() - t0;
        v.m_form.Loop().PumpPending();

        EXPECT_EQ(returned, c.result);
        EXPECT_EQ(rig.device->Actions(), c.actions);
        EXPECT_EQ(console.Text(), c.console);
        EXPECT_EQ(waited, c.waitedMs * kMs);
        EXPECT_EQ(v.m_extraImages.Get() == nullptr, c.extraFreed);
        EXPECT_EQ(ProcessExitStatus(v.m_nExitCode), c.exitStatus);
        EXPECT_EQ(v.m_bFinished, 1);
        EXPECT_EQ(v.m_bScanBusy, 0);
        if (c.gui) {
            EXPECT_EQ(v.m_nResult, c.result);
            EXPECT_EQ(v.m_nStop, 1u);
            EXPECT_FALSE(v.m_form.Loop().HasTimer(TIMER_STATUS));
            EXPECT_EQ(rig.timerCalls, std::vector<int>{TIMER_STATUS});  // the final draw
            EXPECT_EQ(v.m_form.GetText(IDC_BTN_PROGRAM), "Program");
            EXPECT_TRUE(v.m_form.IsEnabled(IDC_BTN_READ_FLASH));
            EXPECT_TRUE(v.m_form.IsEnabled(IDC_BTN_COMPARE));
            EXPECT_TRUE(v.m_form.IsEnabled(IDC_BTN_SAVE_DISPLAY_NAME));
            EXPECT_FALSE(v.m_form.Loop().QuitRequested());
            EXPECT_EQ(v.m_nExitCode, 0);
        } else {
            EXPECT_EQ(v.m_nResult, 1);  // untouched: nothing draws it
            EXPECT_TRUE(rig.timerCalls.empty());
            EXPECT_EQ(v.m_form.GetText(IDC_BTN_PROGRAM), "Programm");
            EXPECT_TRUE(v.m_form.Loop().QuitRequested());  // the main window closes
            EXPECT_EQ(v.m_nExitCode, c.result);
        }
    }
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

TEST_F(FinishFormTest, StopDuringARunReleasesTheUserInterfaceBeforeTheFormIsTouched)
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
    view.m_form.Loop().PumpPending();
    EXPECT_EQ(view.m_nResult, OP_NO_BOOT_LOADER);
    EXPECT_EQ(view.m_form.GetText(IDC_BTN_PROGRAM), "Program");
    EXPECT_FALSE(view.m_port.IsOpen());
}

TEST_F(FinishFormTest, APortThatIsGoneDoesNotStopTheRestore)
{
    StartOperation(rig, true);
    view.m_nStage = STAGE_WRITE;
    view.m_form.SetCurSel(IDC_PORT_COMBO, -1);  // the adapter was unplugged: the list lost it
    EXPECT_EQ(view.FinishOperation(OP_WRITE_FAILED), OP_WRITE_FAILED);
    EXPECT_EQ(device->Actions(), "reboot@2000000 x3, close");
    EXPECT_EQ(view.m_form.GetText(IDC_BTN_PROGRAM), "Program");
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
