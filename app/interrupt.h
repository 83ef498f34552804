// Ctrl-C (SIGINT) and SIGTERM end the program at once, but never silently: standard error says
// what was interrupted. During a run (the view holds a run's chip type) it names the stage and
// flash address, so the operator knows the device may be half-programmed; otherwise it names
// where the program was (the start-up, the start-up queue, an idle window, the end of a
// command-line run) and that no device was being programmed. The signals are taken by a thread
// of their own (sigwait), so the message is written with ordinary code, not inside a signal
// handler.
#pragma once

#include <cstdint>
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
// The line written on an interrupt during a run at stage (OpStage) and address.
std::string InterruptMessage(uint32_t stage, uint32_t address);
// The line written on an interrupt while no run is on.
std::string InterruptMessage(InterruptPhase phase);
// The name of a run's stage (OpStage) as the messages use it: "the unprotect".
const char* RunStageName(uint32_t stage);
// The process status of an interrupt by signal: 128 plus the signal's number (130 for SIGINT).
int InterruptExitStatus(int signal);
