#include "engine/bus_acquire.h"

#include "engine/chip_profiles.h"
#include "engine/op_result.h"
#include "engine/view_core.h"
#include "link/boot_constants.h"
#include "link/boot_intf.h"
#include "link/port_wrappers.h"
#include "support/log_console.h"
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
    boot.Send(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), nullptr, 0,
              kTextSendTimeout);
}

bool StopRequested(const CViewCore& view)
{
    return view.m_nStop.load() == kStopRequested;
}

// A line of the command-line capture, written without the console option's test.
void CaptureLine(const char* text)
{
    ConsoleWrite(text);
}

enum class TextLoopEnd { Caught, Stopped, TimedOut };

// The link-check loop of the text schemes: a text after every 81 misses, "uartdwld\r\n" and the
// reboot text taking turns.
TextLoopEnd TextCaptureLoop(CViewCore& view, CBootIntf& boot, const std::string& text, const MTimer& timer)
{
    int misses = 0;
    bool alternate = false;
    for (;;) {
        ++misses;
        if (boot.LinkCheck(kLinkCheckWindowText) >= 1)
            return TextLoopEnd::Caught;
        if (StopRequested(view))
            return TextLoopEnd::Stopped;
        if (timer.GetElapsed() > static_cast<double>(view.m_nTmrGetBus))
            return TextLoopEnd::TimedOut;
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

int GrabBus(CViewCore& view, float timeout)
{
    view.m_nResult = OP_SUCCESS;
    view.m_nStage = STAGE_INIT;
    MTimer timer;
    timer.Start();
    int misses = 0;
    CBootIntf boot;
    boot.Attach(&view.m_port);
    boot.SendResetBurst();
    ResetByRts(view.m_port);
    for (;;) {
        if (StopRequested(view))
            return view.FinishOperation(OP_NO_BOOT_LOADER, __func__, __LINE__);
        if (boot.LinkCheck(kLinkCheckWindowGrabBus) >= 1)
            break;
        if (timer.GetElapsed() > static_cast<double>(timeout))
            return view.FinishOperation(OP_NO_BOOT_LOADER, __func__, __LINE__);
        if (++misses > kMissesPerResetBurst) {
            SleepMs(kPauseBeforeBurstMs);
            boot.SendResetBurst();
            if (ChipProfileOf(view.GetOperationChipType()).crLfBurstOnCapture)
                boot.SendCrLfBurst();
            misses = 0;
        }
    }
    ClearStaleReplies(view);
    view.m_nStage = STAGE_SET_BAUD;
    const uint32_t rate = view.GetBaudRate();
    if (rate != kBootBaudRate && boot.SetBaudRate(rate) < 1)
        return view.FinishOperation(OP_BAUD_FAILED, __func__, __LINE__);
    return OP_SUCCESS;
}

int GrabBusByText(CViewCore& view, bool switchBaudInCommandLine)
{
    const std::string text = RebootText(view);
    view.m_nResult = OP_SUCCESS;
    view.m_nStage = STAGE_INIT;
    MTimer timer;
    timer.Start();
    CBootIntf boot;
    boot.Attach(&view.m_port);
    const bool commandLine = !view.m_bGuiMode;
    if (commandLine)
        CaptureLine("Resetting....\r");
    ResetByRts(view.m_port);
    if (commandLine)
        CaptureLine("Getting Bus...\r");
    SendText(boot, text);
    SleepMs(kPauseAfterFirstTextMs);

    if (TextCaptureLoop(view, boot, text, timer) != TextLoopEnd::Caught)
        return view.FinishOperation(OP_NO_BOOT_LOADER, __func__, __LINE__);
    if (commandLine)
        CaptureLine("Gotten Bus...\r");
    ClearStaleReplies(view);

    if (!commandLine) {
        const uint32_t rate = view.GetBaudRate();
        if (rate != kBootBaudRate && boot.SetBaudRate(rate) < 1)
            return view.FinishOperation(OP_BAUD_FAILED, __func__, __LINE__);
    } else if (switchBaudInCommandLine) {
        view.m_nStage = STAGE_SET_BAUD;
        if (view.m_nBaud != kBootBaudRate) {
            CaptureLine("Setting UART baudrate...\r");
            if (boot.SetBaudRate(view.m_nBaud) < 1)
                return view.FinishOperation(OP_BAUD_FAILED, __func__, __LINE__);
            char line[64];
            std::snprintf(line, sizeof line, "Set UART baudrate=%u OK\r", view.m_nBaud);
            CaptureLine(line);
        }
    }
    return OP_SUCCESS;
}

int CaptureByText(CViewCore& view)
{
    MTimer timer;
    timer.Start();
    CBootIntf boot;
    boot.Attach(&view.m_port);
    SendText(boot, kDefaultRebootText);
    SleepMs(kPauseAfterFirstTextMs);
    if (TextCaptureLoop(view, boot, kDefaultRebootText, timer) != TextLoopEnd::Caught)
        return OP_NO_BOOT_LOADER;
    ClearStaleReplies(view);
    return OP_SUCCESS;
}

int GetBusAndSetBaud(CViewCore& view)
{
    view.CloseMainPort();
    if (view.OpenMainPort(kBootBaudRate, view.m_bGuiMode ? kPortOfForm : view.m_strComPort) != 1)
        return GET_BUS_PORT_FAILED;
    const std::string text = RebootText(view);
    view.m_nResult = OP_SUCCESS;
    view.m_nStage = STAGE_INIT;
    view.ConsolePrint("Getting Bus...");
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
    view.ConsolePrint("Gotten Bus...");
    view.ConsolePrint("Setting UART baudrate...");
    const uint32_t rate = view.GetBaudRate();
    if (rate == kBootBaudRate)
        SleepMs(kPauseAroundBaudMs);
    else if (boot.SetBaudRate(rate) < 1)
        return GET_BUS_BAUD_FAILED;
    view.ConsolePrint("Set UART baudrate OK");
    return GET_BUS_OK;
}

int RebootTarget(CViewCore& view)
{
    view.RebootDevice();
    SleepMs(kPauseAfterRebootMs);
    return 1;
}
