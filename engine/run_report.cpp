#include "engine/run_report.h"

#include "engine/chip_profiles.h"
#include "engine/view_core.h"
#include "res/resource_ids.h"
#include "settings/settings_record.h"
#include "support/cli_options.h"

#include <algorithm>
#include <limits>

namespace {

class CSilentRunReport final : public IRunReport {
public:
    void Begin(unsigned) override {}
    void Stage(uint32_t) override {}
    void Work(uint32_t, uint32_t) override {}
    void Step(uint32_t) override {}
    void WorkDone() override {}
    void Line(const std::string&) override {}
    void Print(const std::string&) override {}
    void Status(const std::string&) override {}
    void RecordChanged(bool) override {}
    void ShowDeviceId(const std::array<std::string, 6>&) override {}
    void ShowIdAddress(uint32_t) override {}
    void Warning(const UiMessageBoxRequest&) override {}
    void Refusal(const UiMessageBoxRequest&) override {}
    int Ask(const UiMessageBoxRequest& question) override { return UiAnswerThatDoesNotGoOn(question.type); }
    void End(int, const std::string&) override {}
    void Notice(const UiMessageBoxRequest&) override {}
};

uint32_t Cut32(uint64_t value)
{
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

} // namespace

IRunReport& SilentRunReport()
{
    static CSilentRunReport report;
    return report;
}

void CViewCore::SetReport(IRunReport& report)
{
    m_pReport = &report;
}

void CViewCore::BeginRun(const RunRequest& request)
{
    m_run = request;
    m_strRunFailure.clear();
    m_nStage = STAGE_INIT;
    m_nResult = OP_SUCCESS;
    m_nCurAddr = 0;
    m_nFlashIdShown = 0;
}

IRunReport& CViewCore::Report() const
{
    return m_pReport ? *m_pReport : SilentRunReport();
}

void CViewCore::SetStage(uint32_t stage)
{
    m_nStage = stage;
    Report().Stage(stage);
}

void CViewCore::StartWork(uint64_t low, uint64_t high)
{
    m_nCurAddr = Cut32(low);
    Report().Work(Cut32(low), Cut32(high));
}

void CViewCore::WorkDone()
{
    Report().WorkDone();
}

void CViewCore::NoteFailure(const std::string& reason)
{
    m_strRunFailure = reason;
}

RunRequest FormRunRequest(const CViewCore& view)
{
    RunRequest request;
    request.port = kPortOfForm;
    request.baud = view.FormBaudRate();
    request.autoIncreaseId = view.m_form.GetCheck(IDC_CHK_AUTO_INCREASE_ID) != 0;
    request.storesRecordId = true;
    request.rebootWhenDone = view.m_form.GetCheck(IDC_CHK_RUN_FIRMWARE) != 0;
    request.keepPortForFirmware = true;
    request.restore = RunEndRestore::RebootAtBothRates;
    request.idAddressText = view.m_form.GetText(IDC_INFO_ADDR);
    return request;
}

RunRequest CommandLineRunRequest(const CViewCore& view, bool readBack)
{
    RunRequest request;
    request.port = view.m_strComPort;
    request.baud = readBack ? kBootBaudRate : view.m_nBaud;
    // -a is the only word that sets the device-ID bit.
    request.idGiven = view.m_pSettings && (view.m_pSettings->progFlag & PF_DEVICE_ID);
    request.autoIncreaseId = view.m_form.GetCheck(IDC_CHK_AUTO_INCREASE_ID) != 0 &&
                             ChipProfileOf(view.GetOperationChipType()).idRollsOnCommandLine;
    request.saveSettings = true;
    request.rebootWhenDone = (view.m_nCliOptions & CLI_REBOOT) != 0;
    return request;
}
