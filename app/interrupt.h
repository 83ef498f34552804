// Ctrl-C (SIGINT) and SIGTERM end the program at once, but never silently: standard error says
// what was interrupted. During a run (the view holds a run's chip type) it names the stage and
// flash address and, once the run has entered a stage that may change the device, that the
// device may be half-programmed (before, that nothing was written to its flash); otherwise it
// names where the program was (the start-up, the start-up queue, an idle window, the end of a
// command-line run) and that no device was being programmed. The signals are taken by a thread
// of their own (sigwait), so the message is written with ordinary code, not inside a signal
// handler.
//
// One failure, one line: the program's own last word (a refusal, a run's failure line) and an
// interrupt's line exclude each other (CLastWord). An interrupt after the program's last word
// ends the program with the status that word gave and writes nothing; once an interrupt has
// spoken, the program's last word is not written.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class CViewCore;

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread started after it) and
// starts the thread that waits for them. Call first in main, before any other thread exists.
void InstallInterruptWatcher();
// The view whose stage and address the message names (null: none, before it exists and after it
// is gone).
void SetInterruptedView(const CViewCore* view);

// Where the program is while no run is on.
enum class InterruptPhase : int {
    StartUp,   // settings, command line, form: before any device is touched (the first phase)
    Queue,     // waiting for its place in the start-up queue
    Window,    // the window is open, no run going on
    RunEnded,  // a command-line run was started: once it holds no chip type it has ended
};
void SetInterruptPhase(InterruptPhase phase);

// The line an interrupt would write now: the run's when the view holds a run's chip type, else
// the phase's.
std::string InterruptMessageNow();
// The line written on an interrupt during a run at stage (OpStage) and address; changeBegun: the
// run has entered a stage that may change the device (CViewCore::m_bDeviceChangeBegun).
std::string InterruptMessage(uint32_t stage, uint32_t address, bool changeBegun);
// The line written on an interrupt while no run is on.
std::string InterruptMessage(InterruptPhase phase);
// The name of a run's stage (OpStage) as the messages use it: "the unprotect".
const char* RunStageName(uint32_t stage);
// The process status of an interrupt by signal: 128 plus the signal's number (130 for SIGINT).
int InterruptExitStatus(int signal);

// Who has the last word on standard error: the program or an interrupt, never both. Each speaks
// through a writer called under one lock, so an interrupt that comes while the program writes
// its last word waits for it, and the other way round.
class CLastWord {
public:
    using Writer = std::function<void()>;

    // The program's last word (a refusal, a run's failure line), after which it ends with
    // exitStatus: write is called unless an interrupt has spoken. False when it was not written.
    bool Program(int exitStatus, const Writer& write);
    // An interrupt by a signal whose status is signalStatus: write is called (it writes the
    // interrupt's line) unless the program has said its last word. Returns the status to end
    // with: signalStatus, or the status of the program's last word.
    int Interrupt(int signalStatus, const Writer& write);

private:
    enum class Speaker { None, Program, Interrupt };
    // Under the lock: write is called, and who has the word with status, unless the other has
    // spoken (*spoke false). Returns the status the word that holds gave.
    int Speak(Speaker who, int status, const Writer& write, bool* spoke);

    std::mutex m_lock;
    Speaker m_speaker = Speaker::None;
    int m_status = 0;
};

// The process's last word, shared by the program's refusal and failure lines and the interrupt
// watcher.
CLastWord& LastWord();

// What the interrupt watcher does on signal before it ends the process: standard output
// flushed and the line InterruptMessageNow gives written to standard error, unless the program
// has said its last word. Returns the status the process ends with.
int AnswerInterrupt(int signal);
