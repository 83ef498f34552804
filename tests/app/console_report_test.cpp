// The command line's report of a run: what it prints on standard output and standard error, how
// long its end waits and what exit code it leaves, by the options of -e, -C and -T and the run's
// result; the progress lines of each stage; and the view's console line.
#include "app/console_report.h"
#include "app/pyxler_view.h"
#include "engine/op_result.h"
#include "support/cli_options.h"
#include "tests/common/console_capture.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int64_t kMs = 1'000'000;

struct EndCase {
    const char* what;
    uint32_t options;
    int channel;
    int exitDelay;  // -T
    int result;
    std::string out;
    std::string err;
    int64_t waitedMs;
    int exitStatus;  // ProcessExitStatus of the exit code the end leaves
};

TEST(ConsoleReport, TheEndPrintsItsResultLineAndItsFailureLineWaitsAndLeavesTheExitCode)
{
    const uint32_t C = CLI_CONSOLE, W = CLI_EXIT_DELAY, H = CLI_CHANNEL;
    const std::string crc = "pyxler: the run failed with code -7 during the CRC check: the CRC differs\n";
    const std::vector<EndCase> cases = {
        {"success, quiet", 0, 0, 0, 1, "", "", 0, 0},
        {"success", C, 0, 0, 1, "\r\nSUCCESS\r\n", "", 0, 0},
        {"CRC mismatch", C, 0, 0, -7, "\r\nFAIL code=-7!!!\r\n", crc, 0, 248},
        {"CRC mismatch without option 8: the failure line alone", 0, 0, 0, -7, "", crc, 0, 248},
        {"channel form of success", C | H, 3, 0, 1, "\r\nchn3:\tSUCCESS!!!\r", "", 0, 0},
        {"channel form of failure", C | H, 7, 0, -7, "\r\nchn7:\tFAIL code=-7!!!\r", crc, 0, 248},
        {"channel without console prints no result line", H, 7, 0, 1, "", "", 0, 0},
        {"wait -T seconds", W, 0, 5, 1, "", "", 5000, 0},
        {"-T without option 0x40 does not wait", 0, 0, 5, 1, "", "", 0, 0},
        {"negative -T waits nothing", W, 0, -3, 1, "", "", 0, 0},
    };
    CVirtualClock clock;
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        CViewCore view;
        view.m_nStage = STAGE_CRC_CHECK;  // where the run stopped
        CConsoleReport report(view, ConsoleReportOptionsOf(c.options, c.channel, c.exitDelay));
        ConsoleCapture out;
        testing::internal::CaptureStderr();
        const int64_t t0 = MTimerCounter();
        report.End(c.result, c.result < 1 ? "the CRC differs" : "");
        const int64_t waited = MTimerCounter() - t0;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(out.Text(), c.out);
        EXPECT_EQ(waited, c.waitedMs * kMs);
        EXPECT_EQ(view.m_nExitCode, c.result);
        EXPECT_EQ(ProcessExitStatus(view.m_nExitCode), c.exitStatus);
        EXPECT_TRUE(view.m_form.Loop().QuitRequested()) << "the program's loop ends";
    }
}

// A good read-back closes with its summary: the result line (and the -T wait after it) comes
// after the summary, so that it is the last line of the output. A failed one has no summary: its
// result line comes at once. The exit code and the end of the loop do not wait for the summary.
TEST(ConsoleReport, TheResultLineComesAfterAGoodReadBacksSummary)
{
    CVirtualClock clock;
    ConsoleReportOptions options = ConsoleReportOptionsOf(CLI_CONSOLE | CLI_EXIT_DELAY, 0, 2);
    options.summaryFollows = true;
    {
        CViewCore view;
        CConsoleReport report(view, options);
        ConsoleCapture out;
        const int64_t t0 = MTimerCounter();
        report.End(1, "");
        EXPECT_EQ(out.Text(), "");
        EXPECT_EQ(MTimerCounter() - t0, 0);
        EXPECT_EQ(view.m_nExitCode, 1);
        EXPECT_TRUE(view.m_form.Loop().QuitRequested());
        report.Notice({"Done Successfully", "", UI_MB_OK, 0});
        EXPECT_EQ(out.Text(), "Done Successfully\n\r\nSUCCESS\r\n");
        EXPECT_EQ(MTimerCounter() - t0, 2000 * kMs);
    }
    {
        CViewCore view;
        CConsoleReport report(view, options);
        ConsoleCapture out;
        testing::internal::CaptureStderr();
        report.End(-1, "the sector at 0x00011000 could not be read");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.Text(), "\r\nFAIL code=-1!!!\r\n");
    }
    {
        // A summary that never comes does not lose the result line.
        ConsoleCapture out;
        {
            CViewCore view;
            CConsoleReport report(view, options);
            report.End(1, "");
        }
        EXPECT_EQ(out.Text(), "\r\nSUCCESS\r\n");
    }
}

// A failed run whose port another program has open too names it on its one line.
TEST(ConsoleReport, TheFailureLineNamesWhoElseHasThePortOpen)
{
    EXPECT_EQ(FormatFailureLine(-9, STAGE_INIT, "the boot loader did not answer within 1 s", "/dev/ttyUSB0",
                                "minicom (pid 4242)"),
              "pyxler: the run failed with code -9 during the start and bus capture: the boot loader did not answer "
              "within 1 s; the device port /dev/ttyUSB0 is also open in minicom (pid 4242): another program that "
              "reads the port (a terminal program, ModemManager) takes the target's replies; close it and run "
              "again\n");
}

// A result of 0 and the VQ2210's -255 are failures too; a reason left out is the code's own.
TEST(ConsoleReport, EveryFailureNamesACodeTheStageAndAReason)
{
    EXPECT_EQ(FormatResultLine(0, {.console = true}), "\r\nFAIL code=0!!!\r\n");
    EXPECT_EQ(FormatFailureLine(-255, STAGE_INIT, ""),
              "pyxler: the run failed with code -255 during the start and bus capture: the VQ2210 image does not "
              "fit the flash\n");
    EXPECT_EQ(FormatFailureLine(-9, STAGE_CAPTURE_BUS, "the boot loader did not answer within 20 s"),
              "pyxler: the run failed with code -9 during the bus capture: the boot loader did not answer within "
              "20 s\n");
}

TEST(ConsoleReport, ProgressLinesNameTheStepsAddressUnderOption8)
{
    struct Case {
        uint32_t options;
        uint32_t stage;
        std::string line;
    };
    const std::vector<Case> cases = {
        {CLI_CONSOLE, STAGE_ERASE, "erasing @0x00012000....\r\n"},
        {CLI_CONSOLE | CLI_LINE_END_CR, STAGE_ERASE, "erasing @0x00012000....\r"},
        {CLI_CONSOLE, STAGE_WRITE, "writing @0x00012000.......\r\n"},
        {CLI_CONSOLE | CLI_LINE_END_CR, STAGE_WRITE_SECTOR0, "writing @0x00012000.......\r"},
        {CLI_CONSOLE, STAGE_READ_BACK, "reading @0x00012000....\r\n"},
        {CLI_CONSOLE, STAGE_DEVICE_ITEMS, ""},  // the items' patches print no line
        {0, STAGE_WRITE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CViewCore view;
        CConsoleReport report(view, ConsoleReportOptionsOf(c.options, 0, 0));
        ConsoleCapture out;
        report.Stage(c.stage);
        report.Step(0x12000);
        EXPECT_EQ(out.Text(), c.line);
    }
}

TEST(ConsoleReport, LinesTextWarningsAndClosingReportsGoWhereAScriptReadsThem)
{
    CViewCore view;
    CConsoleReport report(view, ConsoleReportOptionsOf(CLI_CONSOLE, 0, 0));
    ConsoleCapture out;
    testing::internal::CaptureStderr();
    report.Line("Verifing...");
    report.Print("Getting Bus...\r");
    report.Status("正在写入ENV....\r\n");
    report.Warning({"The factory record file cannot be written", "Warning", UI_MB_OK, 0});
    report.Refusal({"told at the end", "Warning", UI_MB_OK, 0});
    report.Notice({"MAC:665544332211\r\nSSID:Lamp\r\n", "Warning", UI_MB_OKCANCEL, 0});
    report.Notice({"Done Successfully", "", UI_MB_OK, 0});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pyxler: The factory record file cannot be written\n");
    EXPECT_EQ(out.Text(), "Verifing...\r\nGetting Bus...\r正在写入ENV....\r\nMAC:665544332211\nSSID:Lamp\n"
                          "Done Successfully\n");

    // Without option 8 the lines go unprinted; the capture's text and the closing reports still show.
    CConsoleReport quiet(view, ConsoleReportOptionsOf(0, 0, 0));
    ConsoleCapture quietOut;
    quiet.Line("Verifing...");
    quiet.Print("Getting Bus...\r");
    quiet.Notice({"Done Successfully", "", UI_MB_OK, 0});
    EXPECT_EQ(quietOut.Text(), "Getting Bus...\rDone Successfully\n");
}

TEST(ConsoleReport, TheViewsConsoleLineFollowsModeAndOptions)
{
    ConsoleCapture out;
    CPyxlerView v;
    v.m_bGuiMode = 1;
    v.m_nCliOptions = CLI_CONSOLE;
    v.ConsolePrint("form mode");
    v.m_bGuiMode = 0;
    v.ConsolePrint("fn=app.bin");
    v.m_nCliOptions = CLI_CONSOLE | CLI_LINE_END_CR;
    v.ConsolePrint("50%");
    v.m_nCliOptions = 0;
    v.ConsolePrint("no console");
    EXPECT_EQ(out.Text(), "fn=app.bin\r\n50%\r");
}

}  // namespace
