// The finish step of every operation and the busy look of the form that goes with it.
#include "engine/view_core.h"

#include "engine/chip_profiles.h"

#include "res/resource_ids.h"
#include "support/mtimer.h"

#include <string>

namespace {

constexpr uint32_t kFinishedPollMs = 1;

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
    // goes on.
    m_bFinished = 1;
    m_bScanBusy = 0;
    // A port that went away during the run is the reason behind its failure; the restore below
    // may open the port again, which forgets it.
    const std::string lostPort = m_port.LinkFailure();
    RestorePortAfterRun(full);
    m_nResult = result;
    if (full) {
        m_extraImages.Free();
        m_nExtraImages = 0;
    }
    std::string reason;
    if (result < OP_SUCCESS) {
        reason = m_strRunFailure.empty() ? OpResultReason(result) : m_strRunFailure;
        if (!lostPort.empty())
            reason += ": " + lostPort;
    }
    Report().End(result, reason);
    ReleaseOperationChipType();
    return result;
}

// The outcome of the reboots, closes and the reopen is not looked at: a target or port that is
// already gone must not stop the restore.
void CViewCore::RestorePortAfterRun(bool full)
{
    if (m_nStage == STAGE_FINISHED) {
        if (!m_run.rebootWhenDone) {
            CloseMainPort();
            return;
        }
        RebootDevice();
        // The firmware keeps running on the open port, except where the chip type closes it
        // (VQ5190) and after the lite finish.
        if (!m_run.keepPortForFirmware || !full || ChipProfileOf(GetOperationChipType()).closesPortAfterFirmwareReboot)
            CloseMainPort();
        return;
    }
    if (m_run.restore == RunEndRestore::Close) {
        if (m_run.rebootWhenDone)
            RebootDevice();
        CloseMainPort();
        return;
    }
    // A run that ended early: a re-protect request protects the flash that was unprotected,
    // then the target gets the reboot command at the working rate and at the boot rate.
    if (m_bReprotect && m_nFlashId)
        ProtectFlash(m_nFlashId);
    RebootDevice();
    CloseMainPort();
    OpenMainPort(kBootBaudRate, m_run.port);
    RebootDevice();
    CloseMainPort();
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
