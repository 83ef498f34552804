// The progress bar and the result picture of the form's operation buttons, headless against the
// simulated target on a pseudo-terminal: every run starts with an empty bar and no picture, and
// each step of its worker gives the bar its own range, which fills from empty to full; the end
// shows the run's picture. A VQ5120 is programmed, read back, erased and programmed again.
#include "app/pyxler_view.h"
#include "engine/op_result.h"
#include "platform/ui/message_box.h"
#include "settings/chip_types.h"
#include "settings/settings_record.h"
#include "tests/app/form_view.h"
#include "tests/common/scoped_ini.h"
#include "tests/sim/sim_pty.h"
#include "tests/sim/sim_target.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kRunBound = 120s;
constexpr uint32_t kImageAddress = 0x11000;
constexpr uint32_t kImageBytes = 0x3800;
constexpr uint32_t kSectorsEnd = kImageAddress + 0x4000;  // the four sectors the image touches

// The bar and the picture at one moment.
struct Look {
    int low = 0, high = 0, pos = 0;
    int picture = 0;
    bool Empty() const { return pos <= low; }  // the bar shows a position below its range as empty
    bool Full() const { return pos == high; }
};

class RunProgress : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server = std::make_unique<CSimPtyServer>(m_target);
        std::string error;
        ASSERT_TRUE(m_server->Start(&error)) << error;
        std::vector<uint8_t> image(kImageBytes);
        for (uint32_t i = 0; i < kImageBytes; ++i)
            image[i] = static_cast<uint8_t>(i * 5 + 3);
        WriteText(m_ini.File("app.bin"), std::string(image.begin(), image.end()));
        WriteText(m_ini.Path(), "[common]\r\ntmrGetBus=20\r\n[VQ5120]\r\nfileName=" + m_ini.File("app.bin") +
                                    "\r\nstartAddr=0x11000\r\nprogFlag=1\r\n");
        PrepareVq5120FormOnPort(m_view, m_server->SlavePath());
        if (HasFatalFailure())
            return;
        m_view.ShowControlsForChip(CHIP_VQ5120);
        m_view.RefreshUiFromRecord();
        // The read-back's summary box is answered; its dump goes to the test's folder.
        m_previousHandler = SetMessageBoxHandler([](const UiMessageBoxRequest&) { return UI_IDOK; });
        m_oldDir = std::filesystem::current_path();
        std::filesystem::current_path(m_ini.Dir().Path());
        // Every change of the bar, in order; and the look when the target hears the run's first
        // link check, before the worker has reported anything.
        m_view.m_form.SetChangeHook([this](int id) {
            if (id == IDC_PROGRESS || id == 0)
                Record(m_looks);
        });
        m_target.SetLogSink([this](const SimLogEntry& entry) {
            if (entry.cmd != SimCmd::LinkCheck)
                return;
            const Look look = Now();
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_atFirstCommand)
                m_atFirstCommand = look;
        });
    }
    void TearDown() override
    {
        m_view.m_form.SetChangeHook(nullptr);
        m_target.SetLogSink(nullptr);
        SetMessageBoxHandler(m_previousHandler);
        m_view.StopThreads();
        m_server->Stop();
        std::filesystem::current_path(m_oldDir);
    }

    Look Now() const
    {
        const auto bar = m_view.m_form.GetState(IDC_PROGRESS);
        Look look;
        if (bar) {
            look.low = bar->rangeLow;
            look.high = bar->rangeHigh;
            look.pos = bar->pos;
        }
        look.picture = m_view.m_form.GetPicture(IDC_RESULT_PICTURE);
        return look;
    }
    void Record(std::vector<Look>& looks)
    {
        const Look look = Now();
        std::lock_guard<std::mutex> lock(m_lock);
        if (looks.empty() || looks.back().low != look.low || looks.back().high != look.high ||
            looks.back().pos != look.pos)
            looks.push_back(look);
    }

    // Clicks the button, pumps the form's loop until the run has ended and drawn its last state;
    // the run's result.
    int Click(int button)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_looks.clear();
            m_atFirstCommand.reset();
        }
        m_target.ClearLog();
        EXPECT_TRUE(m_view.m_form.UserClick(button));
        EXPECT_TRUE(m_view.m_form.Loop().PumpUntil([this] { return m_view.m_bFinished != 0; }, kRunBound));
        m_view.m_hWorker.Join();
        m_view.m_form.Loop().PumpPending();
        return m_view.m_nResult;
    }
    std::vector<Look> Looks()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_looks;
    }
    std::optional<Look> AtFirstCommand()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_atFirstCommand;
    }

    // A run that starts with an empty bar and no picture, whose bar then takes the range of
    // the work and moves only forward through it to its end (a step that starts again starts
    // empty), and ends full with the success picture.
    void ExpectFromEmptyToFull(int low, int high)
    {
        const std::optional<Look> start = AtFirstCommand();
        ASSERT_TRUE(start.has_value()) << "the run reached the target";
        EXPECT_EQ(start->picture, IDB_RESULT_IDLE) << "the previous run's picture is gone";
        EXPECT_TRUE(start->Empty()) << "pos " << start->pos << " of " << start->low << ".." << start->high;
        std::vector<Look> work;
        for (const Look& look : Looks())
            if (look.low == low && look.high == high)
                work.push_back(look);
        ASSERT_FALSE(work.empty()) << "the bar took the range of the work";
        EXPECT_TRUE(work.front().Empty()) << "pos " << work.front().pos;
        EXPECT_TRUE(work.back().Full()) << "pos " << work.back().pos;
        for (size_t i = 1; i < work.size(); ++i)
            EXPECT_TRUE(work[i].pos >= work[i - 1].pos || work[i].Empty()) << "the bar moved back to " << work[i].pos;
        const Look end = Now();
        EXPECT_TRUE(end.low == low && end.high == high && end.Full()) << end.low << ".." << end.high << " at " << end.pos;
        EXPECT_EQ(end.picture, IDB_RESULT_OK);
    }

    ScopedIni m_ini;
    CSimTarget m_target{SimConfig{}};
    std::unique_ptr<CSimPtyServer> m_server;
    CPyxlerView m_view;
    UiMessageBoxHandler m_previousHandler;
    std::filesystem::path m_oldDir;
    std::mutex m_lock;
    std::vector<Look> m_looks;
    std::optional<Look> m_atFirstCommand;
};

TEST_F(RunProgress, ReadAndEraseFillTheBarAndAProgramAfterThemStartsEmptyWithoutAPicture)
{
    ASSERT_EQ(Click(IDC_BTN_PROGRAM), OP_SUCCESS);
    EXPECT_EQ(m_view.m_form.GetPicture(IDC_RESULT_PICTURE), IDB_RESULT_OK);

    // Read flash: the bytes of the four sectors read.
    ASSERT_TRUE(m_view.m_form.UserType(IDC_LENGTH, "0x4000"));
    ASSERT_EQ(Click(IDC_BTN_READ_FLASH), OP_SUCCESS);
    ExpectFromEmptyToFull(0, 0x4000);

    // Erase flash: the flash addresses of the sectors erased.
    ASSERT_EQ(Click(IDC_BTN_ERASE_FLASH), OP_SUCCESS);
    ExpectFromEmptyToFull(static_cast<int>(kImageAddress), static_cast<int>(kSectorsEnd));
    EXPECT_EQ(m_target.ReadFlash(kImageAddress, kImageBytes), std::vector<uint8_t>(kImageBytes, 0xFF));

    // Program after them: empty and without a picture at the start; the erase and the write each
    // fill the bar over the sectors of the image.
    ASSERT_EQ(Click(IDC_BTN_PROGRAM), OP_SUCCESS);
    ExpectFromEmptyToFull(static_cast<int>(kImageAddress), static_cast<int>(kSectorsEnd));
}

}  // namespace
