#include "app/pyxler_app.h"

#include "app/cli_error.h"
#include "app/interrupt.h"
#include "app/pyxler_view.h"
#include "engine/op_result.h"
#include "support/cli_options.h"
#include "support/files.h"
#include "platform/ui/window_host.h"

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace {

// Exit code of a start whose queue block cannot be had (the process ends with this minus 1).
constexpr int kExitQueueFailed = -20;

std::string AccountName()
{
    const passwd* entry = getpwuid(geteuid());
    return entry ? entry->pw_name : std::to_string(geteuid());
}

}  // namespace

CPyxlerApp theApp;

CPyxlerApp::CPyxlerApp() = default;

CPyxlerApp::~CPyxlerApp() = default;

void CPyxlerApp::SetCommandLine(const std::vector<std::string>& words)
{
    m_words.clear();
    for (const std::string& word : words) {
        if (word.find_first_not_of(" \t\r\n") != std::string::npos)
            m_words.push_back(word);
    }
    m_cli = {};
    if (CommandLineMode()) {
        std::string currentDir;
        GetCurrentDir(currentDir);
        m_cli = ParseCommandLineWords(m_words, currentDir);
    }
}

std::string CPyxlerApp::QueueName() const
{
    return m_strQueueName.empty() ? CInstanceQueue::DefaultName() : m_strQueueName;
}

void CPyxlerApp::SayQueueWait() const
{
    if (!CommandLineMode()) {
        // A window that waits shows nothing until then: the line says why, and how a second
        // station opens its window beside the first.
        std::fprintf(stderr,
                     "pyxler: this window waits in the start-up queue \"%s\" until the pyxler started before it "
                     "has ended; a window started with a queue of its own (%s=NAME) opens beside it\n",
                     QueueName().c_str(), kInstanceQueueVariable);
        return;
    }
    if ((m_cli.request.OptionBits() & CLI_CONSOLE) == 0)
        return;
    std::printf("Waiting in the start-up queue \"%s\" for the pyxler started before this one to finish...\n",
                QueueName().c_str());
    std::fflush(stdout);
}

int CPyxlerApp::AcquireInstanceSlot()
{
    SetInterruptPhase(InterruptPhase::Queue);
    const bool taken = m_queue.Acquire(QueueName(), [this] { SayQueueWait(); });
    SetInterruptPhase(InterruptPhase::StartUp);
    return taken ? 1 : 0;
}

int CPyxlerApp::WaitForPreviousInstance()
{
    SetInterruptPhase(InterruptPhase::Queue);
    m_queue.WaitForPrevious([this] { SayQueueWait(); });
    SetInterruptPhase(InterruptPhase::StartUp);
    return 1;
}

void CPyxlerApp::ReleaseInstanceSlot()
{
    m_queue.Release();
}

bool CPyxlerApp::InitInstance()
{
    const bool formMode = !CommandLineMode();
    // A command line whose words are refused changes nothing: it need not wait for its turn.
    if (!formMode && !m_cli.Accepted()) {
        CliError("%s", m_cli.reason.c_str());
        return false;
    }
    if (!AcquireInstanceSlot()) {
        const std::string name = QueueName();
        const std::string owner = CSharedMemory::ForeignOwner(name);
        const int status = ProcessExitStatus(kExitQueueFailed);
        if (owner.empty())
            CliErrorWithStatus(status, "the start-up queue \"%s\" cannot be created", name.c_str());
        else
            CliErrorWithStatus(status,
                               "the start-up queue \"%s\" cannot be created: %s belongs to the account \"%s\"; run "
                               "pyxler as that account, or give this account a queue of its own with %s (for example "
                               "%s=%s_%s)",
                               name.c_str(), CSharedMemory::PathOf(name).c_str(), owner.c_str(), kInstanceQueueVariable,
                               kInstanceQueueVariable, name.c_str(), AccountName().c_str());
        m_nExitCode = kExitQueueFailed;
        return false;
    }
    if (formMode && !OpenWindowHost())
        return false;
    // The form model exists in both modes (hidden in command-line mode): the loaders and the
    // workers set and read its controls.
    m_pView = std::make_unique<CPyxlerView>();
    m_pView->m_pApp = this;
    SetInterruptedView(m_pView.get());
    m_pView->m_form.Loop().SetOwnerThread();
    if (!m_pView->Create()) {
        CliError("the form cannot be created");
        return false;
    }
    if (formMode)
        CreateMainFrame();
    m_pView->OnInitialUpdate();
    if (formMode) {
        m_pView->m_form.SetTitle(MainWindowTitle());
        CPyxlerView* view = m_pView.get();
        m_pHost->ShowMainWindow(m_pView->m_form, [view] { view->OnCloseRequest(); });
        m_bWindowShown = true;
        SetInterruptPhase(InterruptPhase::Window);
    }
    return true;
}

bool CPyxlerApp::OpenWindowHost()
{
    std::string reason = m_strNoWindow.empty() ? "the window is not available in this build" : m_strNoWindow;
    if (m_pHost && m_pHost->Open(&reason))
        return true;
    LastWord().Program(kCliRefusedStatus, [&reason] {
        std::fprintf(stderr,
                     "%s %s: %s; run with command-line options "
                     "(for example: pyxler -tVQ5120 -p/dev/ttyUSB0 -fapp.bin@11000 -e8).\n",
                     kProductName, kProductVersion, reason.c_str());
    });
    return false;
}

void CPyxlerApp::Run()
{
    if (m_pView && m_bWindowShown)
        m_pHost->Run(m_pView->m_form);
    else if (m_pView)
        m_pView->m_form.Loop().Run();
    DestroyMainWindow();
}

void CPyxlerApp::DestroyMainWindow()
{
    if (!m_pView)
        return;
    // Threads first (a worker that still waits on the loop is released), then the view's
    // teardown frees what the threads used.
    m_pView->StopThreads();
    m_pView->OnDestroy();
    // The window goes before the form it shows.
    if (m_bWindowShown) {
        m_pHost->CloseMainWindow();
        m_bWindowShown = false;
    }
    // The finish step of a command-line run left the operation's result in the view (its
    // console report has named a failure's code, stage and reason on standard error).
    m_nExitCode = m_pView->m_nExitCode;
    SetInterruptedView(nullptr);
    m_pView.reset();
}

int CPyxlerApp::ExitInstance()
{
    DestroyMainWindow();
    ReleaseInstanceSlot();
    return m_nExitCode - 1;
}

int CPyxlerApp::Main()
{
    if (InitInstance())
        Run();
    ExitInstance();
    return ProcessExitStatus(m_nExitCode);
}
