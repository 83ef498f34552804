// Bus acquisition: taking over the target's ROM boot loader on the device port before any flash
// command, and letting the target leave it again.
//
//   GrabBus           reset-frame bursts and the modem-line reset, then link checks (5 ms window);
//                     a new burst after every 101 misses.
//   GrabBusByText     the modem-line reset, then the reboot text to the running firmware and link
//                     checks (1.5 ms window); after every 81 misses "uartdwld\r\n" and the reboot
//                     text take turns.
//   GetBusAndSetBaud  the text scheme again after reopening the port at 115200, for a second
//                     capture inside a VQ5120 run; reports its failure instead of finishing.
//   RebootTarget      the boot loader's reboot command: the target runs its firmware.
//
// After a capture the replies of earlier link checks that came late (a USB adapter adds 1 to
// 16 ms, a pseudo-terminal 2 to 3 ms) are read and dropped until the line has been quiet for
// CMyUartPort::kStaleQuietSeconds, so that none of them is taken for the reply of the next command. The line
// is then switched to the working baud rate when that differs from 115200.
//
// GrabBus and GrabBusByText end the operation themselves on failure (FinishOperation with -9,
// stopped or timed out, or -10, baud switch failed, with the reason noted) and return that code;
// the worker then returns without a finish of its own. They run on the operation's thread.
#pragma once

#include <cstdint>
#include <string>

class CViewCore;

constexpr float kLinkCheckWindowGrabBus = 0.005f;
constexpr float kLinkCheckWindowText = 0.0015f;
constexpr int kMissesPerResetBurst = 100;  // a new burst when the count exceeds this
constexpr int kMissesPerText = 80;         // a new text when the count exceeds this
constexpr uint32_t kPauseBeforeBurstMs = 3;
constexpr uint32_t kPauseAfterTextMs = 1;
constexpr uint32_t kPauseAfterFirstTextMs = 10;
constexpr float kTextSendTimeout = 0.2f;

// Results of GetBusAndSetBaud.
enum GetBusResult : int {
    GET_BUS_OK = 1,
    GET_BUS_STOPPED = -1,
    GET_BUS_TIMED_OUT = -2,
    GET_BUS_BAUD_FAILED = -3,
    GET_BUS_PORT_FAILED = -4,
};

// timeout: seconds (callers pass m_nTmrGetBus; the eFuse read button 15). 1, -9 or -10.
int GrabBus(CViewCore& view, float timeout);
// The capture's lines ("Resetting....", "Getting Bus...", "Gotten Bus...") go to the report's
// console text; when the run's working rate is not 115200, stage 2 and the switch to it, with
// "Setting UART baudrate..." and "Set UART baudrate=%u OK". 1, -9 or -10.
int GrabBusByText(CViewCore& view);
int GetBusAndSetBaud(CViewCore& view);
// The text scheme on the open device port without the modem-line reset and without a baud
// switch (a scanned-ID write): "reboot\r\n", then link checks with the alternating texts until
// m_nTmrGetBus seconds. 1, or -9 (timed out or stopped); it does not finish the operation.
int CaptureByText(CViewCore& view);
// The reasons of a capture that ended without the boot loader.
constexpr const char* kCaptureStoppedReason = "the run was stopped while it waited for the boot loader";
std::string NoAnswerReason(double seconds);  // "the boot loader did not answer within 20 s"

// Three reboot frames, then 10 ms. Returns 1.
int RebootTarget(CViewCore& view);

// Reads and drops whatever arrives on the view's device port until it has been quiet for
// CMyUartPort::kStaleQuietSeconds (CMyUartPort::DrainStaleReplies: at most kStaleLimitSeconds, or
// while a reply is still owed up to kLateReplyWindow after the last time-out). Returns the number
// of bytes dropped.
uint32_t ClearStaleReplies(CViewCore& view);
