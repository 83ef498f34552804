#include "app/console_report.h"

#include "app/cli_error.h"
#include "app/interrupt.h"
#include "engine/op_result.h"
#include "engine/view_core.h"
#include "platform/port_holders.h"
#include "support/cli_options.h"
#include "support/log_console.h"
#include "support/mtimer.h"

#include <cstdio>

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// A closing report's text as lines of this system: "\r\n" becomes "\n", and it ends with one.
std::string AsLines(std::string text)
{
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    if (text.empty() || text.back() != '\n')
        text += '\n';
    return text;
}

} // namespace

ConsoleReportOptions ConsoleReportOptionsOf(uint32_t cliOptions, int channel, int exitDelaySeconds)
{
    ConsoleReportOptions options;
    options.console = (cliOptions & CLI_CONSOLE) != 0;
    options.lineEndCr = (cliOptions & CLI_LINE_END_CR) != 0;
    options.channel = (cliOptions & CLI_CHANNEL) != 0;
    options.channelNumber = channel;
    // A negative -T waits nothing (it would otherwise become a wait of weeks).
    options.exitDelaySeconds = (cliOptions & CLI_EXIT_DELAY) && exitDelaySeconds > 0 ? exitDelaySeconds : 0;
    return options;
}

std::string FormatResultLine(int result, const ConsoleReportOptions& options)
{
    char line[96];
    if (result >= OP_SUCCESS) {
        if (options.channel)
            std::snprintf(line, sizeof line, "\r\nchn%d:\tSUCCESS!!!\r", options.channelNumber);
        else
            std::snprintf(line, sizeof line, "\r\nSUCCESS\r\n");
    } else {
        if (options.channel)
            std::snprintf(line, sizeof line, "\r\nchn%d:\tFAIL code=%d!!!\r", options.channelNumber, result);
        else
            std::snprintf(line, sizeof line, "\r\nFAIL code=%d!!!\r\n", result);
    }
    return line;
}

std::string FormatFailureLine(int result, uint32_t stage, const std::string& reason, const std::string& port,
                              const std::string& holders)
{
    std::string line = "pyxler: the run failed with code " + std::to_string(result) + " during " +
                       RunStageName(stage) + ": " + (reason.empty() ? OpResultReason(result) : reason);
    if (!holders.empty())
        line += "; the device port " + port + " is also open in " + holders +
                ": another program that reads the port (a terminal program, ModemManager) takes the target's "
                "replies; close it and run again";
    return line + "\n";
}

std::string FormatStepLine(uint32_t stage, uint32_t address)
{
    const char* format = nullptr;
    switch (stage) {
    case STAGE_ERASE: format = "erasing @0x%.8x...."; break;
    case STAGE_WRITE:
    case STAGE_WRITE_SECTOR0: format = "writing @0x%.8x......."; break;
    case STAGE_READ_BACK: format = "reading @0x%.8x...."; break;
    default: return "";
    }
    char line[64];
    std::snprintf(line, sizeof line, format, address);
    return line;
}

void CConsoleReport::Begin(unsigned /*drawEveryMs*/)
{
}

void CConsoleReport::Stage(uint32_t stage)
{
    m_stage = stage;
}

void CConsoleReport::Work(uint32_t /*low*/, uint32_t /*high*/)
{
}

void CConsoleReport::Step(uint32_t address)
{
    if (const std::string line = FormatStepLine(m_stage, address); !line.empty())
        Line(line);
}

void CConsoleReport::WorkDone()
{
}

void CConsoleReport::Line(const std::string& text)
{
    if (m_options.console)
        ConsoleWrite(text + (m_options.lineEndCr ? "\r" : "\r\n"));
}

void CConsoleReport::Print(const std::string& text)
{
    ConsoleWrite(text);
}

void CConsoleReport::Status(const std::string& text)
{
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    Line(line);
}

void CConsoleReport::RecordChanged(bool /*reload*/)
{
    // Nothing shows the record; a reload would change nothing the run still uses.
}

void CConsoleReport::ShowDeviceId(const std::array<std::string, 6>& /*groups*/)
{
}

void CConsoleReport::ShowIdAddress(uint32_t /*address*/)
{
}

void CConsoleReport::Warning(const UiMessageBoxRequest& message)
{
    CliWarning("%s", message.text.c_str());
}

void CConsoleReport::Refusal(const UiMessageBoxRequest& /*message*/)
{
    // The failure line at the end names the reason.
}

int CConsoleReport::Ask(const UiMessageBoxRequest& question)
{
    return UiMessageBox(question);
}

void CConsoleReport::End(int result, const std::string& reason)
{
    // The closing report runs on this thread before the program's loop is left behind: the
    // teardown waits for the worker.
    if (result < OP_SUCCESS)
        Fail(result, reason);
    else if (m_options.summaryFollows)
        m_pendingResult = result;
    else
        Close(result);
    m_view.m_nExitCode = result;
    m_view.PostCloseRequest();
}

void CConsoleReport::Fail(int result, const std::string& reason)
{
    // The port is closed by now: whoever still has it open is another program.
    const std::string port = m_view.m_run.port;
    const std::string holders = port.empty() ? std::string() : DescribePortHolders(PortHolders(port));
    const std::string line = FormatFailureLine(result, m_view.m_nStage.Load(), reason, port, holders);
    // The failure line and the result line are the program's last word: an interrupt from here
    // on (the -T wait) adds no line and ends with the run's status.
    LastWord().Program(ProcessExitStatus(result), [&] {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        if (m_options.console)
            ConsoleWrite(FormatResultLine(result, m_options));
    });
    WaitBeforeExit();
}

CConsoleReport::~CConsoleReport()
{
    if (const int result = m_pendingResult.exchange(-1); result >= OP_SUCCESS)
        Close(result);
}

void CConsoleReport::Close(int result)
{
    if (m_options.console)
        ConsoleWrite(FormatResultLine(result, m_options));
    WaitBeforeExit();
}

void CConsoleReport::WaitBeforeExit()
{
    if (m_options.exitDelaySeconds > 0)
        SleepNs(static_cast<int64_t>(m_options.exitDelaySeconds) * kNsPerSecond);
}

void CConsoleReport::Notice(const UiMessageBoxRequest& message)
{
    ConsoleWrite(AsLines(message.text));
    if (const int result = m_pendingResult.exchange(-1); result >= OP_SUCCESS)
        Close(result);
}
