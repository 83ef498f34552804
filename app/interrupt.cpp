/*
 * Answers SIGINT and SIGTERM on a thread of its own: it waits for the signal, writes one message
 * saying what was interrupted and ends the process with a matching status. The message comes from
 * the registered view while a run is going on, otherwise from the program's current phase. Signals
 * are blocked and awaited rather than caught by a handler, so the answer may take locks and build
 * strings. CLastWord arbitrates between this thread and the program's own ending, so that only one
 * of them reports the outcome.
 */
#include "app/interrupt.h"

#include "engine/op_result.h"
#include "engine/view_core.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kSignalStatusBase = 128;

// The view of the run, read under the lock.
std::mutex g_viewLock;
// Not owned, and guarded by g_viewLock; null when no view is registered.
const CViewCore* g_view = nullptr;
std::atomic<InterruptPhase> g_phase{InterruptPhase::StartUp};

// The stages' names as the message uses them, by OpStage.
constexpr const char* kStageNames[] = {
    "the start and bus capture", "the bus capture", "the baud switch", "the unprotect", "the erase",
    "the write", "the write of sector 0", "the device items", "the CRC check", "the protect",
    "the read-back", "the eFuse write", "the flash check", "the secure boot", "the public key",
    "the secure-boot enable", "the vault disable", "the device ID", "the flash size check",
    "the finish",
};
// A new stage needs its name in the table at the same position, or the build stops here.
static_assert(sizeof kStageNames / sizeof kStageNames[0] == STAGE_FINISHED + 1);

// The stages whose progress is a flash address.
bool ShowsAddress(uint32_t stage)
{
    return stage == STAGE_ERASE || stage == STAGE_WRITE || stage == STAGE_READ_BACK;
}

sigset_t InterruptSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// A failed sigwait is simply retried. _exit skips exit handlers and static destructors, which must
// not run while other threads are still working; it does not flush stdio either, so
// AnswerInterrupt flushes stdout itself.
void WatchInterrupts(sigset_t set)
{
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    _exit(AnswerInterrupt(signal));
}

} // namespace

// Call this before any other thread starts: new threads inherit the blocked mask, whereas a thread
// with these signals unblocked could receive one and end the process by the default action,
// without a message.
void InstallInterruptWatcher()
{
    const sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(WatchInterrupts, set).detach();
}

// Pass null before the view is destroyed. The call waits while a message is being built from the
// old view.
void SetInterruptedView(const CViewCore* view)
{
    std::lock_guard<std::mutex> lock(g_viewLock);
    g_view = view;
}

void SetInterruptPhase(InterruptPhase phase)
{
    g_phase = phase;
}

std::string InterruptMessageNow()
{
    // Under the lock the view cannot go away meanwhile.
    std::lock_guard<std::mutex> lock(g_viewLock);
    const CViewCore* view = g_view;
    // A run that finished its work and is in its finish step (the port's restore, the result
    // line, the -T wait) has left the device done.
    const bool done = view && view->m_bFinished.Load() != 0 && view->m_nStage.Load() == STAGE_FINISHED;
    // The view speaks only for an unfinished run: with no chip type set, or once the run is done,
    // the phase message is used instead.
    if (view && view->m_nRunChip.load() != kNoChipType && !done)
        return InterruptMessage(view->m_nStage.Load(), view->m_nCurAddr.Load(),
                                view->m_bDeviceChangeBegun.Load() != 0);
    return InterruptMessage(g_phase.load());
}

std::string InterruptMessage(InterruptPhase phase)
{
    switch (phase) {
    case InterruptPhase::StartUp:
        return "pyxler: interrupted during the start-up (settings, command line, form), before any device was "
               "touched\n";
    case InterruptPhase::Queue:
        return "pyxler: interrupted while waiting in the start-up queue for the pyxler started before this one; "
               "no device was touched\n";
    case InterruptPhase::Window:
        return "pyxler: interrupted with the window open and no run going on; no device was being programmed\n";
    case InterruptPhase::RunEnded:
        return "pyxler: interrupted after the run had ended, while closing; no device was being programmed\n";
    }
    return "pyxler: interrupted\n";
}

// STAGE_ERASE at 0x11000 with a change begun gives "interrupted during the erase at address
// 0x00011000; the device may be half-programmed: program it again". The advice depends on
// changeBegun alone, not on the stage.
std::string InterruptMessage(uint32_t stage, uint32_t address, bool changeBegun)
{
    const char* name = RunStageName(stage);
    char where[96];
    if (ShowsAddress(stage))
        std::snprintf(where, sizeof where, "%s at address 0x%08X", name, address);
    else
        std::snprintf(where, sizeof where, "%s", name);
    return std::string("pyxler: interrupted during ") + where +
           (changeBegun ? "; the device may be half-programmed: program it again\n"
                        : "; nothing was written to the device's flash\n");
}

const char* RunStageName(uint32_t stage)
{
    return stage <= STAGE_FINISHED ? kStageNames[stage] : "an unknown stage";
}

// The usual shell convention: SIGINT (2) gives 130 and SIGTERM (15) gives 143.
int InterruptExitStatus(int signal)
{
    return kSignalStatusBase + signal;
}

// The first speaker keeps the word; it may speak again and replace its status, while the other
// side writes nothing and gets the recorded status. If the program ended with 0 first, a later
// SIGINT returns 0, not 130. The writer runs under the lock, so the other side waits until the
// text is out, and a writer must not call back into this object.
int CLastWord::Speak(Speaker who, int status, const Writer& write, bool* spoke)
{
    std::lock_guard<std::mutex> lock(m_lock);
    *spoke = m_speaker == Speaker::None || m_speaker == who;
    if (*spoke) {
        write();
        m_speaker = who;
        m_status = status;
    }
    return m_status;
}

// False means that the interrupt has already spoken and nothing was written here.
bool CLastWord::Program(int exitStatus, const Writer& write)
{
    bool spoke = false;
    Speak(Speaker::Program, exitStatus, write, &spoke);
    return spoke;
}

int CLastWord::Interrupt(int signalStatus, const Writer& write)
{
    bool spoke = false;
    return Speak(Speaker::Interrupt, signalStatus, write, &spoke);
}

CLastWord& LastWord()
{
    // Never destroyed: the watcher thread may answer a signal while the process exits.
    static CLastWord* const word = new CLastWord;
    return *word;
}

// The writer takes g_viewLock while the last word's lock is held, so code holding g_viewLock must
// not speak through LastWord.
int AnswerInterrupt(int signal)
{
    return LastWord().Interrupt(InterruptExitStatus(signal), [] {
        const std::string text = InterruptMessageNow();
        // Flushed first so that the program's earlier output comes before the message, which goes
        // straight to the descriptor and bypasses stdio.
        std::fflush(stdout);
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    });
}
