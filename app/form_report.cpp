#include "app/form_report.h"

#include "app/pyxler_view.h"
#include "settings/side_files.h"

#include <cstdio>

void CFormReport::Begin(unsigned drawEveryMs)
{
    // The display starts from this run's state, not the last run's end.
    m_view.SetResultBitmap(0);
    m_workEnd = 1;
    m_view.m_progress.SetRange32(0, 1);
    m_view.m_progress.SetPos(0);
    m_view.SetProgramButton(0);
    m_view.m_form.SetTimer(TIMER_STATUS, drawEveryMs);
    m_view.m_timer.Start();
}

void CFormReport::Stage(uint32_t /*stage*/)
{
    // The status timer draws m_nStage.
}

void CFormReport::Work(uint32_t low, uint32_t high)
{
    // A range of no width would show a busy bar: it gets one unit, which the step's end fills.
    const uint32_t end = high > low ? high : low + 1;
    m_workEnd = end;
    m_view.m_progress.SetRange32(static_cast<int>(low), static_cast<int>(end));
    m_view.m_progress.SetPos(static_cast<int>(low));
}

void CFormReport::Step(uint32_t /*address*/)
{
    // The status timer moves the bar to m_nCurAddr.
}

void CFormReport::WorkDone()
{
    m_view.m_progress.SetPos(static_cast<int>(m_workEnd.load()));
}

void CFormReport::Line(const std::string& /*text*/)
{
}

void CFormReport::Print(const std::string& /*text*/)
{
}

void CFormReport::Status(const std::string& text)
{
    m_view.m_form.SetText(IDC_STATUS_TEXT, text);
}

void CFormReport::RecordChanged(bool reload)
{
    if (reload) {
        // The run's own files stay (another window may have chosen others since).
        const SideFilePaths own = SideFilesOfRun(m_view.m_run.files);
        m_view.LoadChipSettings(m_view.GetOperationChipType(), m_view.m_pSettings, &own);
    }
    m_view.RefreshUiFromRecord();
}

void CFormReport::ShowDeviceId(const std::array<std::string, 6>& groups)
{
    for (size_t i = 0; i < groups.size(); ++i)
        m_view.m_form.SetText(IDC_ID5 - static_cast<int>(i), groups[i]);
}

void CFormReport::ShowIdAddress(uint32_t address)
{
    char shown[16];
    std::snprintf(shown, sizeof shown, "0x%.8x", address);
    m_view.m_form.SetText(IDC_INFO_ADDR, shown);
}

void CFormReport::Warning(const UiMessageBoxRequest& message)
{
    UiMessageBox(message);
}

void CFormReport::Refusal(const UiMessageBoxRequest& message)
{
    UiMessageBox(message);
}

int CFormReport::Ask(const UiMessageBoxRequest& question)
{
    return UiMessageBox(question);
}

void CFormReport::End(int result, const std::string& /*reason*/)
{
    // The status shows the failing stage; the timer's last draw shows the final state.
    m_view.m_form.KillTimer(TIMER_STATUS);
    m_view.SetProgramButton(1);
    m_view.SetResultBitmap(result >= 1 ? 1 : -1);
    m_view.m_form.PostTimer(TIMER_STATUS);
}

void CFormReport::Notice(const UiMessageBoxRequest& message)
{
    UiMessageBox(message);
}
