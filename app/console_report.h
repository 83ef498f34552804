// The command line's report of a run (engine/run_report.h), made from the parsed options when the
// run starts. Standard output: with option 8 the console lines and a progress line for each step
// of an erase ("erasing @0x%.8x...."), a write ("writing @0x%.8x.......") or a read-back
// ("reading @0x%.8x...."), ended by "\r" under option 0x20, else "\r\n", and at the end the
// result line ("SUCCESS", "FAIL code=%d!!!", or their channel forms under option 0x80); the
// capture's lines and the closing reports whatever the options. The result line is the last line:
// a good read-back's closing summary comes before it. Standard error: every warning, and for a
// failed run one line with its code, stage and reason, with or without option 8; when another
// program has the device port open too (a terminal program, which takes the target's replies)
// the same line names it. A question is asked on the terminal (the message boxes' no-window
// policy). The end then waits the -T seconds under option 0x40, stores the result as the exit
// code and closes the program's loop.
#pragma once

#include "engine/run_report.h"

#include <atomic>
#include <cstdint>
#include <string>

class CViewCore;

struct ConsoleReportOptions {
    bool console = false;       // option 8: console lines, progress lines and the result line
    bool lineEndCr = false;     // option 0x20: lines end with "\r"
    bool channel = false;       // option 0x80: the result line names the channel
    int channelNumber = 0;      // -C
    int exitDelaySeconds = 0;   // -T under option 0x40; 0: no wait
    bool summaryFollows = false;  // a good run ends with its closing report (a read-back's summary)
};

// The options of a command line's option word (-e), channel (-C) and delay (-T).
ConsoleReportOptions ConsoleReportOptionsOf(uint32_t cliOptions, int channel, int exitDelaySeconds);

// The result line: "\r\nSUCCESS\r\n" / "\r\nFAIL code=%d!!!\r\n", or with the channel
// "\r\nchn%d:\tSUCCESS!!!\r" / "\r\nchn%d:\tFAIL code=%d!!!\r".
std::string FormatResultLine(int result, const ConsoleReportOptions& options);
// The line on standard error of a failed run, with the stage it stopped in:
// "pyxler: the run failed with code %d during <stage>: <reason>" (the code's own reason when none
// was given), and, when holders is not empty, "; the device port <port> is also open in
// <holders>: ..." with the remedy.
std::string FormatFailureLine(int result, uint32_t stage, const std::string& reason, const std::string& port = {},
                              const std::string& holders = {});
// The progress line of a step at address in stage (empty for a stage without one).
std::string FormatStepLine(uint32_t stage, uint32_t address);

class CConsoleReport final : public IRunReport {
public:
    CConsoleReport(CViewCore& view, const ConsoleReportOptions& options) : m_view(view), m_options(options) {}
    // A result line still waiting for its closing report is printed all the same.
    ~CConsoleReport() override;

    void Begin(unsigned drawEveryMs) override;
    void Stage(uint32_t stage) override;
    void Work(uint32_t low, uint32_t high) override;
    void Step(uint32_t address) override;
    void WorkDone() override;
    void Line(const std::string& text) override;
    void Print(const std::string& text) override;
    void Status(const std::string& text) override;
    void RecordChanged(bool reload) override;
    void ShowDeviceId(const std::array<std::string, 6>& groups) override;
    void ShowIdAddress(uint32_t address) override;
    void Warning(const UiMessageBoxRequest& message) override;
    void Refusal(const UiMessageBoxRequest& message) override;
    int Ask(const UiMessageBoxRequest& question) override;
    void End(int result, const std::string& reason) override;
    void Notice(const UiMessageBoxRequest& message) override;

private:
    // A failed run's end: its failure line and result line as the program's last word, then the
    // -T wait.
    void Fail(int result, const std::string& reason);
    // The result line, then the -T wait.
    void Close(int result);
    void WaitBeforeExit();

    CViewCore& m_view;
    const ConsoleReportOptions m_options;
    std::atomic<uint32_t> m_stage{0};
    // A good run's result line waits for its closing report (summaryFollows): -1 none waits.
    std::atomic<int> m_pendingResult{-1};
};
