// Ctrl-C (SIGINT) and SIGTERM end a run at once, but never silently: standard error says the run
// was interrupted and where (stage and flash address), so the operator knows the device may be
// half-programmed. The signals are taken by a thread of their own (sigwait), so the message is
// written with ordinary code, not inside a signal handler.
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

// The line written on an interrupt, for a run at stage (OpStage) and address; without a view,
// one that says no run had started.
std::string InterruptMessage(bool haveRun, uint32_t stage, uint32_t address);
// The name of a run's stage (OpStage) as the messages use it: "the unprotect".
const char* RunStageName(uint32_t stage);
// The process status of an interrupt by signal: 128 plus the signal's number (130 for SIGINT).
int InterruptExitStatus(int signal);
