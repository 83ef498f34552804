// CPyxlerApp: the application object. It takes the instance's place in the start-up queue,
// creates the form view, runs the view's start-up, pumps the user-interface thread's messages
// until the main window closes, and ends with the exit code.
//
// Two or more words on the command line start command-line mode: the view programs one device
// without a window and the process ends when the operation's finish step closes the main window.
// With fewer words the form starts in the window of the installed window host (gui/); without a
// host, or without a display, it says so and ends with a failure (status 255).
#pragma once

#include "app/cli_request.h"
#include "app/instance_queue.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CPyxlerView;
class CUiWindowHost;

// The product name and version shown in the title and the usage text.
constexpr const char* kProductName = "Pyxler";
constexpr const char* kProductVersion = "V1.7.5";
constexpr const char* kProductBuild = " (Build on Mar 16 2023)";

// Command-line mode needs at least this many words; fewer start the form.
constexpr size_t kCommandLineModeWords = 2;

// The main window's title: the product name, the version and the build date.
std::string MainWindowTitle();

class CPyxlerApp {
public:
    CPyxlerApp();
    ~CPyxlerApp();
    CPyxlerApp(const CPyxlerApp&) = delete;
    CPyxlerApp& operator=(const CPyxlerApp&) = delete;

    // The command line: the program's arguments, one word each (empty arguments dropped). A word
    // keeps the blanks a script quoted into it. Two or more words are parsed here, once, against
    // the current folder (ParseCommandLineWords): the start-up reads the option bits from the
    // parse, and command-line mode applies it.
    void SetCommandLine(const std::vector<std::string>& words);
    // Enough words for command-line mode; otherwise the form starts.
    bool CommandLineMode() const { return m_words.size() >= kCommandLineModeWords; }
    const CliParse& CommandLine() const { return m_cli; }
    // The window that shows the form (null: this build or test has none). Form mode opens it
    // (connects to the display) only after the queue place was taken.
    void SetWindowHost(CUiWindowHost* host) { m_pHost = host; }
    // Why this program has no window host, for the message of a form-mode start.
    void SetWindowUnavailableReason(std::string reason) { m_strNoWindow = std::move(reason); }
    // The queue to line up in (default: CInstanceQueue::DefaultName()).
    void SetQueueName(const std::string& name) { m_strQueueName = name; }

    // Takes the queue place, creates the view and runs its start-up. False when the process is to
    // end at once (ExitInstance then gives the exit code).
    bool InitInstance();
    // Pumps the user-interface thread's messages (through the window host's event loop in form
    // mode) until the main window closes (the view's PostCloseRequest), then tears down.
    void Run();
    // Releases the queue place and returns the process exit code: m_nExitCode - 1.
    int ExitInstance();
    // InitInstance, Run, ExitInstance: the whole life of the process. Returns the process exit
    // status (ProcessExitStatus of m_nExitCode: 0 only for success).
    int Main();

    // Start-up queue (app/instance_queue.h).
    int AcquireInstanceSlot();       // 1 place taken, 0 the shared block cannot be had
    int WaitForPreviousInstance();   // returns 1 once the predecessor has gone
    void SayQueueWait() const;       // the line of a start that waits in the queue (-e8, or a window)
    void ReleaseInstanceSlot();      // idempotent

    CPyxlerView* View() const { return m_pView.get(); }

    // The frame: menu 128 on the form, its About and Exit commands.
    void CreateMainFrame();
    // The Help menu's About command: the About box, modally.
    void OnAppAbout();

    // 0 at start; -20 when the queue cannot be had; once the message loop has ended, the view's
    // exit code (the operation result of a command-line run).
    int m_nExitCode = 0;

private:
    void DestroyMainWindow();
    // The start-up queue's name: the one set for this application, else CInstanceQueue's default.
    std::string QueueName() const;
    bool OpenWindowHost();

    CUiWindowHost* m_pHost = nullptr;
    std::string m_strNoWindow;
    bool m_bWindowShown = false;

    std::vector<std::string> m_words;
    CliParse m_cli;
    std::string m_strQueueName;
    CInstanceQueue m_queue;
    std::unique_ptr<CPyxlerView> m_pView;
};

// The one application object of the program.
extern CPyxlerApp theApp;
