/*
 * Takes over the target's boot loader by sending reset frames or a reboot text, then polling with
 * short link checks until one is answered, a stop is asked for, the port is lost or the time runs
 * out. The three text captures share TextCaptureLoop, while GrabBus has a loop of its own. After a
 * catch, late replies are drained before the next command, the baud switch, goes out. GrabBus and
 * GrabBusByText end a failed run through EndCapture; GetBusAndSetBaud and CaptureByText just
 * return a code.
 */
#include "engine/bus_acquire.h"

#include "engine/chip_profiles.h"
#include "engine/op_result.h"
#include "engine/view_core.h"
#include "link/boot_constants.h"
#include "link/boot_intf.h"
#include "link/port_wrappers.h"
#include "support/mtimer.h"

#include <cstdio>
#include <string>

namespace {

constexpr uint32_t kStopRequested = 1;
constexpr uint32_t kPauseAroundBaudMs = 10;
constexpr uint32_t kPauseAfterRebootMs = 10;

// The text the running firmware restarts into its boot loader on.
std::string RebootText(const CViewCore& view)
{
    return view.m_strRebootCmd.empty() ? std::string(kDefaultRebootText) : view.m_strRebootCmd;
}

// Sends a text unframed; no reply is expected.
void SendText(CBootIntf& boot, const std::string& text)
{
    // Send's result is dropped: a text that did not go out shows up as further misses, which bring
    // the next text.
    boot.Send(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), nullptr, 0,
              kTextSendTimeout);
}

bool StopRequested(const CViewCore& view)
{
    return view.m_nStop.load() == kStopRequested;
}

// The device port went away (hung up, or failed): no answer can come any more.
bool PortLost(const CViewCore& view)
{
    return !view.m_port.LinkFailure().empty();
}

// TimedOut also stands for a lost port; NoAnswerFor asks the port again to tell the two apart.
enum class TextLoopEnd { Caught, Stopped, TimedOut };

// A capture that ends the operation: the reason noted, then the finish step.
int EndCapture(CViewCore& view, int code, const std::string& reason)
{
    view.NoteFailure(reason);
    return view.FinishOperation(code, __func__, __LINE__);
}

// Why no answer came in seconds: the time ran out, or the port went away before (the finish
// step adds how).
std::string NoAnswerFor(const CViewCore& view, double seconds)
{
    return PortLost(view) ? std::string("the boot loader gave no answer") : NoAnswerReason(seconds);
}

int EndCapture(CViewCore& view, TextLoopEnd end)
{
    // Stopped and timed out share one code, so the reason text is what separates them. Caught must
    // not be passed in: it would be reported as no answer.
    return EndCapture(view, OP_NO_BOOT_LOADER,
                      end == TextLoopEnd::Stopped ? kCaptureStoppedReason : NoAnswerFor(view, view.m_nTmrGetBus));
}

int BaudSwitchFailed(CViewCore& view, uint32_t rate)
{
    return EndCapture(view, OP_BAUD_FAILED, "the switch to " + std::to_string(rate) + " baud failed");
}

// The link-check loop of the text schemes: a text after every 81 misses, "uartdwld\r\n" and the
// reboot text taking turns.
TextLoopEnd TextCaptureLoop(CViewCore& view, CBootIntf& boot, const std::string& text, const MTimer& timer)
{
    int misses = 0;
    bool alternate = false;
    for (;;) {
        ++misses;
        // Tested before the stop flag, so an answer that arrives together with a stop request
        // still counts as a catch. At least one check is made even when the time limit is 0.
        if (boot.LinkCheck(kLinkCheckWindowText) >= 1)
            return TextLoopEnd::Caught;
        if (StopRequested(view))
            return TextLoopEnd::Stopped;
        if (PortLost(view) || timer.GetElapsed() > static_cast<double>(view.m_nTmrGetBus))
            return TextLoopEnd::TimedOut;
        // Misses 1 to 80 send nothing and the 81st does. The flag flips before it is used, so miss
        // 81 sends kAlternateRebootText, the caller having sent text itself before the loop, and
        // miss 162 sends text again.
        if (misses > kMissesPerText) {
            misses = 0;
            alternate = !alternate;
            SendText(boot, alternate ? std::string(kAlternateRebootText) : text);
            SleepMs(kPauseAfterTextMs);
        }
    }
}

} // namespace

uint32_t ClearStaleReplies(CViewCore& view)
{
    return view.m_port.DrainStaleReplies();
}

std::string NoAnswerReason(double seconds)
{
    char text[96];
    std::snprintf(text, sizeof text, "the boot loader did not answer within %g s", seconds);
    return text;
}

int GrabBus(CViewCore& view, float timeout)
{
    view.m_nResult = OP_SUCCESS;
    view.SetStage(STAGE_INIT);
    MTimer timer;
    timer.Start();
    int misses = 0;
    CBootIntf boot;
    boot.Attach(&view.m_port);
    boot.SendResetBurst();
    ResetByRts(view.m_port);
    for (;;) {
        // Unlike in TextCaptureLoop, the stop flag is read before the link check, so a stop
        // request already made wins over an answer.
        if (StopRequested(view))
            return EndCapture(view, OP_NO_BOOT_LOADER, kCaptureStoppedReason);
        if (boot.LinkCheck(kLinkCheckWindowGrabBus) >= 1)
            break;
        if (PortLost(view) || timer.GetElapsed() > static_cast<double>(timeout))
            return EndCapture(view, OP_NO_BOOT_LOADER, NoAnswerFor(view, timeout));
        if (++misses > kMissesPerResetBurst) {
            SleepMs(kPauseBeforeBurstMs);
            boot.SendResetBurst();
            // In the profile table the VQ5190 row alone sets this flag; the other chips get just
            // the reset burst.
            if (ChipProfileOf(view.GetOperationChipType()).crLfBurstOnCapture)
                boot.SendCrLfBurst();
            misses = 0;
        }
    }
    ClearStaleReplies(view);
    view.SetStage(STAGE_SET_BAUD);
    const uint32_t rate = view.GetBaudRate();
    // When the rate is already kBootBaudRate the command is skipped, though the stage has moved to
    // STAGE_SET_BAUD all the same.
    if (rate != kBootBaudRate && boot.SetBaudRate(rate) < 1)
        return BaudSwitchFailed(view, rate);
    return OP_SUCCESS;
}

int GrabBusByText(CViewCore& view)
{
    const std::string text = RebootText(view);
    view.m_nResult = OP_SUCCESS;
    view.SetStage(STAGE_INIT);
    MTimer timer;
    timer.Start();
    CBootIntf boot;
    boot.Attach(&view.m_port);
    IRunReport& report = view.Report();
    report.Print("Resetting....\r");
    ResetByRts(view.m_port);
    report.Print("Getting Bus...\r");
    SendText(boot, text);
    SleepMs(kPauseAfterFirstTextMs);

    if (const TextLoopEnd end = TextCaptureLoop(view, boot, text, timer); end != TextLoopEnd::Caught)
        return EndCapture(view, end);
    report.Print("Gotten Bus...\r");
    ClearStaleReplies(view);

    const uint32_t rate = view.GetBaudRate();
    // At this rate the stage stays STAGE_INIT and no baud line is printed.
    if (rate == kBootBaudRate)
        return OP_SUCCESS;
    view.SetStage(STAGE_SET_BAUD);
    report.Print("Setting UART baudrate...\r");
    if (boot.SetBaudRate(rate) < 1)
        return BaudSwitchFailed(view, rate);
    char line[64];
    std::snprintf(line, sizeof line, "Set UART baudrate=%u OK\r", rate);
    report.Print(line);
    return OP_SUCCESS;
}

int CaptureByText(CViewCore& view)
{
    MTimer timer;
    timer.Start();
    CBootIntf boot;
    boot.Attach(&view.m_port);
    // Sends the default text even when m_strRebootCmd is set, unlike the captures that use
    // RebootText.
    SendText(boot, kDefaultRebootText);
    SleepMs(kPauseAfterFirstTextMs);
    if (TextCaptureLoop(view, boot, kDefaultRebootText, timer) != TextLoopEnd::Caught)
        return OP_NO_BOOT_LOADER;
    ClearStaleReplies(view);
    return OP_SUCCESS;
}

int GetBusAndSetBaud(CViewCore& view)
{
    // An earlier capture may have left the port at the working rate, while the link checks here
    // start at kBootBaudRate, so the port is reopened first.
    view.CloseMainPort();
    if (view.OpenMainPort(kBootBaudRate, view.m_run.port) != 1)
        return GET_BUS_PORT_FAILED;
    const std::string text = RebootText(view);
    view.m_nResult = OP_SUCCESS;
    view.SetStage(STAGE_INIT);
    view.Report().Line("Getting Bus...");
    MTimer timer;
    timer.Start();
    CBootIntf boot;
    boot.Attach(&view.m_port);
    SendText(boot, text);
    SleepMs(kPauseAfterFirstTextMs);

    switch (TextCaptureLoop(view, boot, text, timer)) {
    case TextLoopEnd::Stopped: return GET_BUS_STOPPED;
    case TextLoopEnd::TimedOut: return GET_BUS_TIMED_OUT;
    case TextLoopEnd::Caught: break;
    }
    ClearStaleReplies(view);
    SleepMs(kPauseAroundBaudMs);
    view.Report().Line("Gotten Bus...");
    view.Report().Line("Setting UART baudrate...");
    const uint32_t rate = view.GetBaudRate();
    if (rate == kBootBaudRate)
        SleepMs(kPauseAroundBaudMs);
    else if (boot.SetBaudRate(rate) < 1)
        return GET_BUS_BAUD_FAILED;
    view.Report().Line("Set UART baudrate OK");
    return GET_BUS_OK;
}

int RebootTarget(CViewCore& view)
{
    view.RebootDevice();
    SleepMs(kPauseAfterRebootMs);
    return 1;
}
