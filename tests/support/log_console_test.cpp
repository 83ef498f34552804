/*
 * Compares captured console output and log file contents with exact expected text. The console
 * tests cover progress and view lines; the log tests check the formatted line first and then what
 * reaches the file while the log is open or closed.
 */
#include "support/cli_options.h"
#include "support/log_console.h"
#include "tests/common/console_capture.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string FormatAt(const std::tm& t, int ms, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = FormatLogLine(t, ms, format, args);
    va_end(args);
    return line;
}

TEST(ConsoleLines, ProgressClearsTheLineThenShowsPercent)
{
    ConsoleCapture out;
    ConsoleProgress("Erase", 3);
    // 46 spaces and a CR blank the old line. Step 3 then shows as 30%, again with a CR so that the
    // next text overwrites it.
    EXPECT_EQ(out.Text(), std::string(46, ' ') + "\r" + "Erase ... 30%\r");
}

TEST(ConsoleLines, ViewLineByModeAndOptions)
{
    struct Case {
        const char* name;
        bool gui;
        uint32_t options;
        const char* expected;
    };
    const Case cases[] = {
        {"form mode prints nothing", true, CLI_CONSOLE, ""},
        {"no console option prints nothing", false, CLI_REBOOT, ""},
        {"console: CR LF", false, CLI_CONSOLE, "capture %s 100%\r\n"},
        {"console with CR-only lines", false, CLI_CONSOLE | CLI_LINE_END_CR, "capture %s 100%\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture out;
        ConsolePrintLine("capture %s 100%", c.gui, c.options);  // printed literally, not as a format
        EXPECT_EQ(out.Text(), c.expected);
    }
}

TEST(LogLines, PrefixIsLocalTimeWithMillisecondsAndNoLineEnd)
{
    std::tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so month 2 prints as 03.
    t.tm_year = 2023 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 16;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    EXPECT_EQ(FormatAt(t, 42, "flash id %06x", 0x5e4016), "[2023-03-16 09:05:07.042] flash id 5e4016");
    const std::string longLine = FormatAt(t, 0, "%s", std::string(600, 'x').c_str());
    EXPECT_EQ(longLine.size(), kLogLineMax);
    // A cut never splits a character: 3-byte characters after the 26-byte prefix.
    std::string chinese;
    for (int i = 0; i < 200; ++i)
        chinese += "检";
    const std::string cut = FormatAt(t, 0, "%s", chinese.c_str());
    EXPECT_EQ((cut.size() - 26) % 3, 0u);
    EXPECT_LE(cut.size(), kLogLineMax);
}

TEST(LogLines, DroppedWhileClosedWrittenWhileOpen)
{
    TempDir dir;
    const std::string path = dir.File("pyxler.log");
    // Starts from a closed log whatever ran before, so the first message really is dropped.
    LogClose();
    LogPrintf("dropped %d", 1);
    ASSERT_TRUE(LogOpen(path));
    LogPrintf("TH25Q16HB check %d", 2);
    // Closed before the file is read back, and the later message must not reopen it.
    LogClose();
    LogPrintf("dropped %d", 3);
    std::ifstream f(path);
    std::stringstream all;
    all << f.rdbuf();
    const std::string text = all.str();
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    // The prefix is 26 bytes: a bracket, 23 characters of time, a bracket and a space. The exact
    // size also shows that no line end is written.
    ASSERT_EQ(text.size(), 26u + std::string("TH25Q16HB check 2").size());
    EXPECT_EQ(text[0], '[');
    EXPECT_EQ(text.substr(24), "] TH25Q16HB check 2");
}

}  // namespace
