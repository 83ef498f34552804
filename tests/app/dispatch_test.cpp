// The dispatch and the operation buttons in form mode, against the simulated target on a
// pseudo-terminal: busy look, the worker's run, Stop, a port that does not open, the VQ5120
// erase range and its warning.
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

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kRunBound = 120s;
constexpr uint32_t kImageAddress = 0x11000;
constexpr uint32_t kImageBytes = 2048;

// A form-mode view on a VQ5120 whose port combo names the simulated target's terminal.
class FormDispatch : public ::testing::Test {
protected:
    void StartTarget(SimConfig config, const std::string& common)
    {
        m_target = std::make_unique<CSimTarget>(config);
        m_server = std::make_unique<CSimPtyServer>(*m_target);
        std::string error;
        ASSERT_TRUE(m_server->Start(&error)) << error;
        for (uint32_t i = 0; i < kImageBytes; ++i)
            m_image.push_back(static_cast<uint8_t>(i * 13 + 3));
        WriteText(m_ini.File("app.bin"), std::string(m_image.begin(), m_image.end()));
        WriteText(m_ini.Path(), "[common]\r\n" + common + "[VQ5120]\r\nfileName=" + m_ini.File("app.bin") +
                                    "\r\nstartAddr=0x11000\r\nprogFlag=1\r\n");
        PrepareVq5120FormOnPort(m_view, m_server->SlavePath());
        if (HasFatalFailure())
            return;
        m_boxes.clear();
        m_previousHandler = SetMessageBoxHandler([this](const UiMessageBoxRequest& box) {
            m_boxes.push_back(box);
            return m_answer;
        });
    }
    void TearDown() override
    {
        SetMessageBoxHandler(m_previousHandler);
        m_view.StopThreads();
        if (m_server)
            m_server->Stop();
    }
    // Pumps the form's loop until the finish step has run and its last messages are handled.
    bool PumpUntilFinished()
    {
        const bool finished = m_view.m_form.Loop().PumpUntil([this] { return m_view.m_bFinished != 0; }, kRunBound);
        m_view.m_hWorker.Join();
        m_view.m_form.Loop().PumpPending();
        return finished;
    }
    std::string Caption() const { return m_view.m_form.GetText(IDC_BTN_PROGRAM); }

    ScopedIni m_ini;
    std::unique_ptr<CSimTarget> m_target;
    std::unique_ptr<CSimPtyServer> m_server;
    std::vector<uint8_t> m_image;
    std::vector<UiMessageBoxRequest> m_boxes;
    int m_answer = UI_IDOK;
    UiMessageBoxHandler m_previousHandler;
    CPyxlerView m_view;
};

TEST_F(FormDispatch, ProgramShowsTheBusyFormRunsTheWorkerAndComesBackIdle)
{
    StartTarget({}, "tmrGetBus=20\r\n");
    m_view.StartProgram();
    EXPECT_EQ(Caption(), "Stop");
    EXPECT_FALSE(m_view.m_form.IsEnabled(IDC_BTN_READ_FLASH));
    EXPECT_TRUE(m_view.m_form.Loop().HasTimer(TIMER_STATUS));
    ASSERT_TRUE(PumpUntilFinished());
    EXPECT_EQ(m_view.m_nResult, OP_SUCCESS);
    EXPECT_EQ(Caption(), "Program");
    EXPECT_TRUE(m_view.m_form.IsEnabled(IDC_BTN_READ_FLASH));
    EXPECT_FALSE(m_view.m_form.Loop().HasTimer(TIMER_STATUS));
    EXPECT_EQ(m_target->ReadFlash(kImageAddress, kImageBytes), m_image);
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(FormDispatch, StopEndsARunThatWaitsForItsBootLoader)
{
    SimConfig silent;
    silent.bootLoaderPresent = false;
    StartTarget(silent, "tmrGetBus=600\r\n");
    m_view.StartProgram();
    ASSERT_EQ(Caption(), "Stop");
    EXPECT_TRUE(m_view.StopRunningOperation());
    EXPECT_EQ(m_view.m_bFinished, 1);
    m_view.m_hWorker.Join();
    EXPECT_EQ(m_view.m_nResult, OP_NO_BOOT_LOADER);
    EXPECT_EQ(Caption(), "Program");
    EXPECT_FALSE(m_view.StopRunningOperation());  // nothing runs now
}

TEST_F(FormDispatch, APortThatDoesNotOpenShowsTheMessageAndTheFailurePicture)
{
    StartTarget({}, "");
    m_view.m_form.ResetContent(IDC_PORT_COMBO);
    m_view.m_form.AddString(IDC_PORT_COMBO, m_ini.File("no-such-port"));
    m_view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
    m_view.StartProgram();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Please insert the Uart device first");
    EXPECT_EQ(m_boxes[0].caption, "Warning");
    EXPECT_EQ(m_boxes[0].type & UI_MB_BUTTONS_MASK, unsigned(UI_MB_OKCANCEL));
    EXPECT_EQ(m_view.m_form.GetPicture(IDC_RESULT_PICTURE), IDB_RESULT_FAIL);
    EXPECT_EQ(Caption(), "Programm");
    EXPECT_FALSE(m_view.m_hWorker.IsHeld());
}

// The erase of a range from 0x11000 that reaches past the flash's end: the warning first; Cancel
// erases nothing, OK erases up to 0x200000 and no further.
TEST_F(FormDispatch, Vq5120EraseWarnsAndCutsTheRangeAtTheFlashEnd)
{
    SimConfig big;
    big.flashSize = 0x400000;
    StartTarget(big, "tmrGetBus=20\r\n");
    m_view.m_pSettings->startAddr = 0x5000;
    m_view.m_pSettings->fileLen = 0x200000;

    m_answer = UI_IDCANCEL;
    EXPECT_FALSE(m_view.EraseFlashOfRecord());
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, "Warning");
    EXPECT_EQ(m_view.m_form.GetText(IDC_START_ADDR), "0x00011000");
    EXPECT_TRUE(m_target->Log().empty());

    m_answer = UI_IDOK;
    m_target->LoadFlash(0x1FF000, std::vector<uint8_t>(0x2000, 0x5A).data(), 0x2000);
    EXPECT_TRUE(m_view.EraseFlashOfRecord());
    ASSERT_TRUE(PumpUntilFinished());
    EXPECT_EQ(m_view.m_nResult, OP_SUCCESS);
    EXPECT_EQ(m_view.m_pSettings->fileLen, 0x200000u - 0x11000u);
    EXPECT_EQ(m_target->ReadFlash(0x1FF000, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
    EXPECT_EQ(m_target->ReadFlash(0x200000, 0x1000), std::vector<uint8_t>(0x1000, 0x5A));  // beyond: kept
}

TEST_F(FormDispatch, Vq5120EraseFromBeyondTheFlashEndIsRefused)
{
    StartTarget({}, "");
    m_view.m_pSettings->startAddr = 0x300000;
    m_view.m_pSettings->fileLen = 0x1000;
    EXPECT_FALSE(m_view.EraseFlashOfRecord());
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_NE(m_boxes[0].text.find("0x00300000"), std::string::npos) << m_boxes[0].text;
    EXPECT_EQ(Caption(), "Programm");
    EXPECT_TRUE(m_target->Log().empty());
}

// The chip type is taken once when the run starts: a chip combo changed to VQ5190 while the
// worker erases still finishes as the VQ5120 it started with: after the "Run Firmware" reboot the
// port stays open (a VQ5190 would close it), the program run protects the flash again (CS
// option), the result picture is the run's and the VQ5190's section stays untouched.
class FormDispatchComboChange : public FormDispatch {
protected:
    void RunWithComboChangedDuringErase(OperationKind op)
    {
        SimConfig protectedFlash;
        protectedFlash.statusRegs[0] = 0x1C;  // block protection on
        protectedFlash.protectMask = 0x7C;
        StartTarget(protectedFlash, "tmrGetBus=20\r\n");
        m_view.m_bCsFlag = 1;
        m_view.m_form.SetCheck(IDC_CHK_RUN_FIRMWARE, 1);
        m_view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
        bool changed = false;
        // The sink runs on the target's thread before the command's reply goes out: the worker
        // is in the middle of its erase when the combo changes.
        m_target->SetLogSink([this, &changed](const SimLogEntry& entry) {
            if (!changed && (entry.cmd == SimCmd::FlashErase4K || entry.cmd == SimCmd::FlashErase)) {
                m_view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ5190);
                changed = true;
            }
        });
        m_view.StartOperation(op);
        ASSERT_TRUE(PumpUntilFinished());
        m_target->SetLogSink(nullptr);
        EXPECT_TRUE(changed);
        EXPECT_EQ(m_view.m_nResult, OP_SUCCESS);
        EXPECT_EQ(m_view.m_nStage, op == OperationKind::Program ? uint32_t(STAGE_FINISHED) : uint32_t(STAGE_ERASE));
        EXPECT_EQ(m_view.m_nRunChip, kNoChipType);
        EXPECT_EQ(m_view.GetOperationChipType(), CHIP_VQ5190) << "outside a run: the chosen type";
        EXPECT_EQ(ReadText(m_ini.Path()).find("[VQ5190]"), std::string::npos);
        EXPECT_TRUE(m_boxes.empty());
    }
};

TEST_F(FormDispatchComboChange, AProgramRunFinishesAsTheChipTypeItStartedWith)
{
    RunWithComboChangedDuringErase(OperationKind::Program);
    EXPECT_TRUE(m_view.m_port.IsOpen()) << "finished as a VQ5120: the firmware keeps the port";
    EXPECT_EQ(m_target->StatusRegister(0) & 0x7C, 0x1C) << "protected again";
    EXPECT_EQ(m_target->ReadFlash(kImageAddress, kImageBytes), m_image);
    EXPECT_EQ(GetIniInt("VQ5120", "id0", 0), 1) << "the VQ5120's device ID advanced and saved";
}

TEST_F(FormDispatchComboChange, AnEraseRunShowsItsSuccessPictureAsTheChipTypeItStartedWith)
{
    RunWithComboChangedDuringErase(OperationKind::Erase);
    EXPECT_EQ(m_view.m_form.GetPicture(IDC_RESULT_PICTURE), IDB_RESULT_OK);
    EXPECT_EQ(m_target->ReadFlash(kImageAddress, kImageBytes), std::vector<uint8_t>(kImageBytes, 0xFF));
}

// An operation whose worker is still to come is refused with its reason in a box; one the chip
// type does not have passes over silently, as before. Neither starts anything.
TEST_F(FormDispatch, AnOperationWithoutAWorkerStartsNothing)
{
    struct Case {
        int chip;
        OperationKind op;
        const char* box;  // "": no box
    };
    const Case cases[] = {
        {CHIP_VQ5160_SAFE_MODE, OperationKind::Verify, ""},
        {CHIP_VQ2250, OperationKind::ReadBack, ""},
    };
    StartTarget({}, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(g_chipNamesEn[c.chip]) + " " + OperationName(c.op));
        m_boxes.clear();
        m_view.m_form.SetCurSel(IDC_CHIP_COMBO, c.chip);
        EXPECT_FALSE(m_view.StartOperation(c.op));
        if (*c.box) {
            ASSERT_EQ(m_boxes.size(), 1u);
            EXPECT_EQ(m_boxes[0].text, c.box);
            EXPECT_EQ(m_boxes[0].caption, "Warning");
        } else {
            EXPECT_TRUE(m_boxes.empty());
        }
        EXPECT_FALSE(m_view.m_hWorker.IsHeld());
        EXPECT_FALSE(m_view.m_port.IsOpen());
        EXPECT_EQ(m_view.m_nRunChip, kNoChipType);
        EXPECT_EQ(Caption(), "Programm");
    }
    EXPECT_TRUE(m_target->Log().empty());
}

// A licence file whose path cannot be a key of "pyxler.ini" (its use counter is kept under the
// path): Program is refused with the reason in its box before the device is changed, and
// "pyxler.ini" stays byte for byte as it was (the record used to be written and its counter lost).
TEST_F(FormDispatch, ALicenceFileWhoseCounterCannotBeKeptIsRefusedBeforeAnythingChanges)
{
    StartTarget({}, "tmrGetBus=20\r\n");
    const std::string lic = m_ini.File("batch=7.csv");
    WriteText(lic, "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\na1,t1,s1,k1\r\n");
    ASSERT_TRUE(WriteIniStrings("VQ5120", {{"manu", "Fyq"}, {"liciencefile", lic}, {"licAddr", "0x1EF000"},
                                           {"progFlag", "9"}}));
    m_view.LoadChipSettings(CHIP_VQ5120, m_view.m_pSettings);
    const std::string before = ReadText(m_ini.Path());
    const std::vector<uint8_t> flash = m_target->ReadFlash(0, 0x200000);

    m_view.StartProgram();
    ASSERT_TRUE(PumpUntilFinished());
    EXPECT_EQ(m_view.m_nResult, OP_ITEM_FAILED);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_NE(m_boxes[0].text.find("licence file " + lic + ": its use counter cannot be kept in \"pyxler.ini\""),
              std::string::npos)
        << m_boxes[0].text;
    EXPECT_NE(m_boxes[0].text.find("which holds \"=\""), std::string::npos) << m_boxes[0].text;
    EXPECT_EQ(m_target->CountLog(SimCmd::FlashErase) + m_target->CountLog(SimCmd::FlashErase4K) +
                  m_target->CountLog(SimCmd::FlashWrite4K) + m_target->CountLog(SimCmd::FlashWrite),
              0)
        << "the device was changed";
    EXPECT_EQ(m_target->ReadFlash(0, 0x200000), flash);
    EXPECT_EQ(ReadText(m_ini.Path()), before);
}

}  // namespace
