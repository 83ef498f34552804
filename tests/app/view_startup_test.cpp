// The view's start-up (INI values, buffers), its teardown, and the application's ends.
#include "app/pyxler_app.h"
#include "app/pyxler_view.h"
#include "settings/ini_store.h"
#include "tests/common/scoped_ini.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Checks what a view takes from its INI values, what it writes back to them and releases on
// teardown, and what the application returns when a run cannot start. Tests fill the INI first if
// they need values, then let the view read it, since the fields are set by that read. The
// application tests build on the same fixture and add a queue name of their own, through which
// they check that a finished run gave up its place.
class ViewStartup : public ::testing::Test {
protected:
    ScopedIni m_ini;
};

TEST_F(ViewStartup, AnEmptyIniGivesTheDefaultsAndGetsItsLanguageKey)
{
    CPyxlerView v;
    ASSERT_TRUE(v.ReadStartupSettings());
    EXPECT_EQ(v.m_nImageBufSize, 0x800000u);
    EXPECT_EQ(v.m_nReadBufSize, 0x800000u);
    ASSERT_NE(v.GetSettings(), nullptr);
    EXPECT_EQ(v.m_bChinese, 0);
    EXPECT_EQ(v.m_nCurSel, 1);
    EXPECT_EQ(v.m_nTmrGetBus, 15u);
    EXPECT_EQ(v.m_nTmrErase, 15u);
    EXPECT_EQ(v.m_nBaud, 1000000u);
    EXPECT_EQ(v.m_bCsFlag, 0);
    EXPECT_EQ(v.m_nBaudSel, 1);
    EXPECT_EQ(v.m_bFilling, 1);
    EXPECT_EQ(v.m_bTakeIdFromImage, 1);
    EXPECT_EQ(v.m_bGuiMode, 0);
    EXPECT_TRUE(v.m_strRecordFile.empty());
    EXPECT_EQ(GetIniString("common", "language", "<none>"), "0");
}

TEST_F(ViewStartup, IniValuesReachTheFields)
{
    // The two buffer sizes use different notations on purpose: 0x400000 must be parsed as hex and
    // 4096 as decimal.
    WriteText(m_ini.File("pyxler.ini"),
              "[common]\r\nlanguage=1\r\nfileBufSz=0x400000\r\nrdFileBufSz=4096\r\ntmrGetBus=2\r\n"
              "CS5120=1\r\nbaudrate=2000000\r\nlogFile=/var/log/rec.csv\r\nFactoryMode=1\r\ncursel=4\r\n");
    CPyxlerView v;
    ASSERT_TRUE(v.ReadStartupSettings());
    EXPECT_EQ(v.m_bChinese, 1);
    EXPECT_EQ(v.m_nImageBufSize, 0x400000u);
    EXPECT_EQ(v.m_nReadBufSize, 4096u);
    EXPECT_EQ(v.m_nTmrGetBus, 2u);
    EXPECT_EQ(v.m_bCsFlag, 1);
    EXPECT_EQ(v.m_nBaud, 2000000u);
    EXPECT_EQ(v.m_strRecordFile, "/var/log/rec.csv");
    EXPECT_EQ(v.m_bFactoryMode, 1u);
    EXPECT_EQ(v.m_nCurSel, 4);
    EXPECT_EQ(GetIniString("common", "language", ""), "1");
}

TEST_F(ViewStartup, TeardownKeepsTheChosenPanelBaudRatesAndFreesTheBuffers)
{
    CPyxlerView v;
    ASSERT_TRUE(v.Create());
    ASSERT_TRUE(v.ReadStartupSettings());
    for (int k = 1; k <= kFactoryPanelCount; ++k) {
        v.m_form.AddString(PanelBaudComboId(k), "115200");
        v.m_form.AddString(PanelBaudComboId(k), "921600");
    }
    // Only panels 2 and 5 get a selection: index 1 is "921600", index 0 is "115200". Panel 1 keeps
    // none, so no key may be written for it.
    v.m_form.SetCurSel(PanelBaudComboId(2), 1);
    v.m_form.SetCurSel(PanelBaudComboId(5), 0);
    v.OnDestroy();
    EXPECT_EQ(GetIniString("common", "Panel_Baudrate_2", "<none>"), "921600");
    EXPECT_EQ(GetIniString("common", "Panel_Baudrate_5", "<none>"), "115200");
    EXPECT_EQ(GetIniString("common", "Panel_Baudrate_1", "<none>"), "<none>");
    EXPECT_EQ(v.GetSettings(), nullptr);
    EXPECT_EQ(v.GetImageBuffer(), nullptr);
    EXPECT_EQ(v.GetReadBuffer(), nullptr);
}

class Application : public ViewStartup {
protected:
    void SetUp() override
    {
        ViewStartup::SetUp();
        static std::atomic<int> serial{0};
        // The process id separates test programs running in parallel, the serial number the tests
        // within one process.
        m_queue = "pyxler-app-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    }
    void TearDown() override
    {
        shm_unlink(("/" + m_queue).c_str());
        ViewStartup::TearDown();
    }
    int Run(const std::vector<std::string>& words)
    {
        // The application is local, so it is destroyed before the caller asks for the next place.
        CPyxlerApp app;
        app.SetQueueName(m_queue);
        app.SetCommandLine(words);
        return app.Main();
    }
    // The next instance takes place 0 when every earlier one has let go of the queue.
    uint32_t NextPlace()
    {
        // Leaving the function must give the place up again, or the next pass of the loop would
        // not get 0.
        CInstanceQueue q;
        EXPECT_TRUE(q.Acquire(m_queue));
        return q.Index();
    }
    std::string m_queue;
};

TEST_F(Application, RunsThatStartNothingEndWithAFailureAndLeaveTheQueue)
{
    const std::vector<std::vector<std::string>> commandLines = {
        {},                                    // the form: no window host in this test
        {"-tVQ5120"},                          // one word opens the form too
        {"   ", "-tVQ5120"},                    // blank words do not count
        {"-tVQ5120", "-p" + m_ini.File("none")},  // the port does not open
        {"-tNOCHIP", "-pnone"},                // no chip type
        {"-tVQ2210", "-pnone", "-rdump.bin@0-1000"},  // no command-line read-back for the chip type
    };
    for (const auto& words : commandLines) {
        // An empty word list has no last element, so it needs its own label.
        SCOPED_TRACE(words.empty() ? "(none)" : words.back());
        EXPECT_EQ(Run(words), 255);
        EXPECT_EQ(NextPlace(), 0u);
    }
}

TEST_F(Application, AQueueThatCannotBeHadEndsWithExitCodeMinus21)
{
    CPyxlerApp app;
    // The inner slashes make the name unusable for a shared memory object.
    app.SetQueueName("not/a/name");
    app.SetCommandLine({"-tVQ5120", "-p/dev/null"});
    // An exit status keeps only the low byte: -21 becomes 235.
    EXPECT_EQ(app.Main(), (-21) & 0xFF);
    EXPECT_EQ(app.m_nExitCode, -20);
}

}  // namespace
