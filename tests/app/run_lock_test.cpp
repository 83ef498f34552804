// One run at a time in form mode, against the simulated target on a pseudo-terminal: while a
// run waits for its boot loader, every control but Stop is disabled, the function keys and the
// user's chip change reach nothing, every start refuses and nothing reloads the record or the
// image; F7 stops the run. In the factory layout F7 starts nothing.
#include "app/pyxler_view.h"
#include "engine/op_result.h"
#include "platform/ui/message_box.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "tests/app/form_view.h"
#include "tests/common/scoped_ini.h"
#include "tests/sim/sim_pty.h"
#include "tests/sim/sim_target.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kRunBound = 120s;
constexpr const char* kRunOnEn = "An operation is running: wait until it has ended.";

class RunLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimConfig silent;
        silent.bootLoaderPresent = false;  // the run waits for it until stopped
        m_target = std::make_unique<CSimTarget>(silent);
        m_server = std::make_unique<CSimPtyServer>(*m_target);
        std::string error;
        ASSERT_TRUE(m_server->Start(&error)) << error;
        WriteText(m_ini.File("app.bin"), std::string(4096, '\x5a'));
        WriteText(m_ini.File("other.bin"), std::string(8192, '\x33'));
        WriteText(m_ini.Path(), "[common]\r\ntmrGetBus=600\r\n[VQ5120]\r\nfileName=" + m_ini.File("app.bin") +
                                    "\r\nstartAddr=0x11000\r\nprogFlag=1\r\n[VQ2210]\r\nfileName=" +
                                    m_ini.File("other.bin") + "\r\n");
        PrepareVq5120FormOnPort(view, m_server->SlavePath());
        if (HasFatalFailure())
            return;
        view.m_bInitDone = 1;
        m_previous = SetMessageBoxHandler([this](const UiMessageBoxRequest& box) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_boxes.push_back(box.text);
            return UI_IDOK;
        });
    }
    void TearDown() override
    {
        if (view.IsOperationRunning())
            view.StopRunningOperation();
        view.StopThreads();
        SetMessageBoxHandler(m_previous);
        if (m_server)
            m_server->Stop();
    }
    std::vector<std::string> Boxes()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_boxes;
    }
    void Pump() { view.m_form.Loop().PumpPending(); }

    ScopedIni m_ini;
    std::unique_ptr<CSimTarget> m_target;
    std::unique_ptr<CSimPtyServer> m_server;
    CPyxlerView view;
    std::mutex m_lock;
    std::vector<std::string> m_boxes;
    UiMessageBoxHandler m_previous;
};

TEST_F(RunLock, DuringARunOnlyStopActsAndNothingStartsOrReloads)
{
    ASSERT_TRUE(view.m_form.UserClick(IDC_BTN_PROGRAM));
    ASSERT_TRUE(view.IsOperationRunning());
    const uint32_t worker = view.m_dwWorkerTid;
    EXPECT_EQ(view.m_form.GetText(IDC_BTN_PROGRAM), "Stop");

    // Every input control but Stop is disabled, Erase flash among them.
    for (int id : {IDC_BTN_ERASE_FLASH, IDC_BTN_READ_FLASH, IDC_BTN_COMPARE, IDC_BTN_BROWSE, IDC_CHIP_COMBO,
                   IDC_PORT_COMBO, IDC_BAUD_COMBO, IDC_START_ADDR, IDC_CHK_MAIN_BIN, IDC_BTN_OPEN_PORT,
                   IDC_BTN_SCANNER, IDC_BTN_REBOOT_2210})
        EXPECT_FALSE(view.m_form.IsEnabled(id)) << id;
    EXPECT_TRUE(view.m_form.IsEnabled(IDC_BTN_PROGRAM));
    EXPECT_TRUE(view.m_form.IsEnabled(IDC_STATUS_TEXT));  // read-only: stays readable

    // The image the run writes from, and the record, must not change under it.
    const std::vector<uint8_t> image(view.m_pImageBuf, view.m_pImageBuf + 4096);
    const uint32_t fileLen = view.m_pSettings->fileLen;
    WriteIniString("VQ5120", "fileName", m_ini.File("other.bin"));  // what a reload would take

    // F8, F5: their buttons are disabled; the user's chip change and clicks are refused.
    EXPECT_TRUE(view.m_form.UserKeyDown(UI_KEY_F8));
    EXPECT_TRUE(view.m_form.UserKeyDown(UI_KEY_F5));
    EXPECT_FALSE(view.m_form.UserSelect(IDC_CHIP_COMBO, CHIP_VQ2210));
    EXPECT_FALSE(view.m_form.UserClick(IDC_BTN_ERASE_FLASH));
    Pump();
    // Starts made by the program itself refuse as well.
    view.OnBtnCompare();
    view.OnBtnEraseFlash();
    view.OnBtnReadFlash();
    view.StartErase();
    Pump();

    EXPECT_EQ(view.m_dwWorkerTid, worker);
    EXPECT_TRUE(view.IsOperationRunning());
    EXPECT_EQ(view.m_form.GetCurSel(IDC_CHIP_COMBO), CHIP_VQ5120);
    EXPECT_EQ(std::vector<uint8_t>(view.m_pImageBuf, view.m_pImageBuf + 4096), image);
    EXPECT_EQ(view.m_pSettings->fileLen, fileLen);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kRunOnEn});  // the one from StartErase

    // F7 is Stop: the run ends with its own code and the controls come back.
    EXPECT_TRUE(view.m_form.UserKeyDown(UI_KEY_F7));
    ASSERT_TRUE(view.m_form.Loop().PumpUntil([this] { return view.m_bFinished != 0; }, kRunBound));
    view.m_hWorker.Join();
    Pump();
    EXPECT_EQ(view.m_nResult, OP_NO_BOOT_LOADER);
    const std::string status = view.m_form.GetText(IDC_STATUS_TEXT);
    EXPECT_EQ(status.substr(status.size() - 6), "FAILED") << status;
    EXPECT_EQ(view.m_form.GetPicture(IDC_RESULT_PICTURE), IDB_RESULT_FAIL);
    for (int id : {IDC_BTN_ERASE_FLASH, IDC_BTN_READ_FLASH, IDC_CHIP_COMBO, IDC_START_ADDR})
        EXPECT_TRUE(view.m_form.IsEnabled(id)) << id;
}

// Two windows on one settings file: this window shows its own licence file and image; another
// window has stored its own since. Program runs with this window's files (the record reloaded from
// the settings keeps them), and the run's request holds them for the whole run.
TEST_F(RunLock, ARunTakesTheWindowsOwnFilesNotThoseAnotherWindowStoredSince)
{
    const std::string own = m_ini.File("own.csv"), others = m_ini.File("others.csv");
    WriteText(own, "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\n");
    WriteText(others, "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\n");
    ASSERT_TRUE(WriteIniString("VQ5120", "liciencefile", own));
    view.LoadChipSettings(CHIP_VQ5120, view.m_pSettings);
    view.RefreshUiFromRecord();
    const std::vector<uint8_t> image(view.m_pImageBuf, view.m_pImageBuf + 4096);
    // The other window stores its choices.
    ASSERT_TRUE(WriteIniStrings("VQ5120", {{"liciencefile", others}, {"fileName", m_ini.File("other.bin")}}));

    view.OnBtnProgram();
    ASSERT_TRUE(view.IsOperationRunning());
    EXPECT_EQ(view.m_run.files.licence, own);
    EXPECT_EQ(view.m_run.files.image, m_ini.File("app.bin"));
    EXPECT_EQ(std::vector<uint8_t>(view.m_pImageBuf, view.m_pImageBuf + 4096), image) << "its own image loaded";
    EXPECT_EQ(view.m_form.GetText(IDC_LICENCE_PATH), own) << "and shown";
    view.StopRunningOperation();
    view.m_hWorker.Join();
    Pump();
}

TEST_F(RunLock, AControlDisabledBeforeTheRunStaysDisabledAfterIt)
{
    view.m_form.Enable(IDC_CHIP_COMBO, false);  // "selLocked"
    view.OnBtnProgram();
    ASSERT_TRUE(view.IsOperationRunning());
    view.StopRunningOperation();
    view.m_hWorker.Join();
    Pump();
    EXPECT_FALSE(view.m_form.IsEnabled(IDC_CHIP_COMBO));
    EXPECT_TRUE(view.m_form.IsEnabled(IDC_START_ADDR));
}

TEST_F(RunLock, InTheFactoryLayoutF7StartsNothing)
{
    view.ApplyFactoryMode(1);
    EXPECT_TRUE(view.m_form.UserKeyDown(UI_KEY_F7));
    Pump();
    EXPECT_FALSE(view.m_hWorker.IsHeld());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_NE(view.m_form.GetText(IDC_BTN_PROGRAM), "Stop");
}

// A scanned-ID write holds the device: a start from the form refuses, and so does the Reboot2210
// button; once it is let go they may start.
TEST_F(RunLock, AHeldOperationRefusesEveryStart)
{
    ASSERT_TRUE(view.TryTakeOperationChipType());
    view.StartProgram();
    view.StartReadFlash();
    EXPECT_FALSE(view.m_hWorker.IsHeld());
    EXPECT_EQ(Boxes(), (std::vector<std::string>{kRunOnEn, kRunOnEn}));
    view.m_bChinese = 1;
    view.StartVerify();
    EXPECT_EQ(Boxes().back(), "正在烧录，请等待当前操作结束");
    view.ReleaseOperationChipType();
    EXPECT_TRUE(view.TryTakeOperationChipType());
    view.ReleaseOperationChipType();
}

}  // namespace
