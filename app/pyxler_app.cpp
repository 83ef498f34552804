#include "app/pyxler_app.h"

#include "app/cli_error.h"
#include "app/pyxler_view.h"
#include "engine/op_result.h"
#include "platform/ui/window_host.h"

#include <cstdio>

namespace {

// Exit code of a start whose queue block cannot be had (the process ends with this minus 1).
constexpr int kExitQueueFailed = -20;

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
}

int CPyxlerApp::AcquireInstanceSlot()
{
    const std::string name = m_strQueueName.empty() ? CInstanceQueue::DefaultName() : m_strQueueName;
    return m_queue.Acquire(name) ? 1 : 0;
}

int CPyxlerApp::WaitForPreviousInstance()
{
    m_queue.WaitForPrevious();
    return 1;
}

void CPyxlerApp::ReleaseInstanceSlot()
{
    m_queue.Release();
}

bool CPyxlerApp::InitInstance()
{
    if (!AcquireInstanceSlot()) {
        CliError("the start-up queue \"%s\" cannot be created",
                 (m_strQueueName.empty() ? CInstanceQueue::DefaultName() : m_strQueueName).c_str());
        m_nExitCode = kExitQueueFailed;
        return false;
    }
    const bool formMode = m_words.size() < kCommandLineModeWords;
    if (formMode && !OpenWindowHost())
        return false;
    // The form model exists in both modes (hidden in command-line mode): the loaders and the
    // workers set and read its controls.
    m_pView = std::make_unique<CPyxlerView>();
    m_pView->m_pApp = this;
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
    }
    return true;
}

bool CPyxlerApp::OpenWindowHost()
{
    std::string reason = "the window is not available in this build";
    if (m_pHost && m_pHost->Open(&reason))
        return true;
    std::fprintf(stderr,
                 "%s %s: %s; run with command-line options "
                 "(for example: pyxler -tVQ5120 -p/dev/ttyUSB0 -fapp.bin@11000 -e8).\n",
                 kProductName, kProductVersion, reason.c_str());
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
    // The finish step of a command-line run left the operation's result in the view.
    m_nExitCode = m_pView->m_nExitCode;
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
