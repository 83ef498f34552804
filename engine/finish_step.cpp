// The finish step of every operation and the busy look of the form that goes with it.
#include "engine/view_core.h"

#include "engine/chip_profiles.h"

#include "res/resource_ids.h"
#include "support/cli_options.h"
#include "support/log_console.h"

#include <cstdio>
#include <string>

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr uint32_t kFinishedPollMs = 1;

// The result line of a command-line run (CLI_CONSOLE), in the channel form with CLI_CHANNEL.
std::string FormatResultLine(int result, uint32_t options, int channel)
{
    char line[96];
    const bool withChannel = (options & CLI_CHANNEL) != 0;
    if (result >= 1) {
        if (withChannel)
            std::snprintf(line, sizeof line, "\r\nchn%d:\tSUCCESS!!!\r", channel);
        else
            std::snprintf(line, sizeof line, "\r\nSUCCESS\r\n");
    } else {
        if (withChannel)
            std::snprintf(line, sizeof line, "\r\nchn%d:\tFAIL code=%d!!!\r", channel, result);
        else
            std::snprintf(line, sizeof line, "\r\nFAIL code=%d!!!\r\n", result);
    }
    return line;
}

// Controls the user can act on: buttons, boxes, lists and edits that take typing. Labels, pictures,
// progress bars, colour fields and read-only texts (the status text among them) stay as they are.
bool TakesInput(const UiControlState& control)
{
    const bool readOnlyText = (control.kind == UiControlKind::Edit || control.kind == UiControlKind::MultiLineEdit) &&
                              (control.style & UI_STYLE_READONLY) != 0;
    return UiKindTakesFocus(control.kind) && !readOnlyText;
}

} // namespace

int CViewCore::FinishOperation(int result, const char* /*function*/, int /*line*/)
{
    return FinishStep(result, true);
}

int CViewCore::FinishOperationLite(int result)
{
    return FinishStep(result, false);
}

int CViewCore::FinishStep(int result, bool full)
{
    // First, so that a Stop waiting on the user-interface thread is released before this step
    // touches the form.
    m_bFinished = 1;
    m_bScanBusy = 0;

    if (m_bGuiMode) {
        m_form.KillTimer(TIMER_STATUS);
        RestorePortAfterRun(full);
        SetProgramButton(1);
        m_nResult = result;
        // The status display draws the final state once more.
        m_form.PostTimer(TIMER_STATUS);
        ReleaseOperationChipType();
        return result;
    }

    if (m_nCliOptions & CLI_REBOOT)
        RebootDevice();
    CloseMainPort();
    if (full) {
        if (m_nCliOptions & CLI_CONSOLE)
            PrintResultLine(result);
        if (m_nCliOptions & CLI_EXIT_DELAY)
            WaitBeforeExit();
        m_extraImages.Free();
        m_nExtraImages = 0;
    }
    m_nExitCode = result;
    ReleaseOperationChipType();
    PostCloseRequest();
    return result;
}

// The outcome of the reboots, closes and the reopen is not looked at: a target or port that is
// already gone must not stop the restore.
void CViewCore::RestorePortAfterRun(bool full)
{
    if (m_nStage == STAGE_FINISHED) {
        if (m_form.GetCheck(IDC_CHK_RUN_FIRMWARE)) {
            RebootDevice();
            // The firmware keeps running on the open port, except where the chip type closes
            // it (VQ5190) and after the lite finish.
            if (!full || ChipProfileOf(GetOperationChipType()).closesPortAfterFirmwareReboot)
                CloseMainPort();
        } else {
            CloseMainPort();
        }
        return;
    }
    // A failed run: a re-protect request protects the flash that was unprotected, then the
    // target gets the reboot command at the working rate and at the boot rate.
    if (m_bReprotect && m_nFlashId)
        ProtectFlash(m_nFlashId);
    RebootDevice();
    CloseMainPort();
    OpenMainPort(kBootBaudRate, kPortOfForm);
    RebootDevice();
    CloseMainPort();
}

void CViewCore::PrintResultLine(int result) const
{
    ConsoleWrite(FormatResultLine(result, m_nCliOptions, m_nChannel));
}

void CViewCore::WaitBeforeExit() const
{
    // A negative -T waits nothing (it would otherwise become a wait of weeks).
    if (m_nExitDelay > 0)
        SleepNs(static_cast<int64_t>(m_nExitDelay) * kNsPerSecond);
}

void CViewCore::SetProgramButton(int idle)
{
    std::lock_guard<std::mutex> lock(m_runLockedLock);
    if (idle) {
        m_nStop = 1;
        while (!m_bFinished)
            SleepMs(kFinishedPollMs);
        m_form.SetText(IDC_BTN_PROGRAM, m_bChinese ? "烧录" : "Program");
        for (int id : m_runLockedControls)
            m_form.Enable(id, true);
        m_runLockedControls.clear();
        return;
    }
    m_form.SetText(IDC_BTN_PROGRAM, m_bChinese ? "停止" : "Stop");
    m_bFinished = 0;
    m_nStop = 0;
    // Only Stop stays: nothing may reload the record or the image, change the port or start a
    // second operation while the worker uses them.
    for (int id : m_form.ControlIds()) {
        const std::optional<UiControlState> control = m_form.GetState(id);
        if (id == IDC_BTN_PROGRAM || !control || !control->enabled || !TakesInput(*control))
            continue;
        m_form.Enable(id, false);
        m_runLockedControls.push_back(id);
    }
}

void CViewCore::SetResultBitmap(int result)
{
    const int bitmap = result >= 1 ? IDB_RESULT_OK : result < 0 ? IDB_RESULT_FAIL : IDB_RESULT_IDLE;
    m_form.SetPicture(IDC_RESULT_PICTURE, bitmap);
}

void CViewCore::PostCloseRequest()
{
    m_form.Loop().Quit(0);
}
