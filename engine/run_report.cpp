/*
 * Keeps a run's progress state in the view and passes each change to the report that was set, or
 * to a silent one when none is. BeginRun clears that state and has to come before the run's first
 * stage, work or failure call. The two request builders turn the form or the command line into the
 * same RunRequest, so a run need not know which of them started it. Both take their file paths
 * from RecordRunFiles, and the form then puts its own edits over them.
 */
#include "engine/run_report.h"

#include "engine/chip_profiles.h"
#include "engine/licence_2210.h"
#include "engine/licence_5120.h"
#include "engine/view_core.h"
#include "res/resource_ids.h"
#include "settings/chip_loaders.h"
#include "settings/ini_store.h"
#include "settings/licence_counter.h"
#include "settings/settings_record.h"
#include "support/cli_options.h"

#include <algorithm>
#include <limits>

namespace {

// Stands in where no report is set, so callers of Report() need no null check.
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
    // Nobody sees the question, so the answer is the one that does not let the run go on.
    int Ask(const UiMessageBoxRequest& question) override { return UiAnswerThatDoesNotGoOn(question.type); }
    void End(int, const std::string&) override {}
    void Notice(const UiMessageBoxRequest&) override {}
};

// Limits instead of truncating: 0x100000000 becomes 0xFFFFFFFF, where a plain cast would give 0
// and an empty progress range.
uint32_t Cut32(uint64_t value)
{
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

} // namespace

IRunReport& SilentRunReport()
{
    // Created on first use and kept until the program ends, so the returned reference stays valid.
    static CSilentRunReport report;
    return report;
}

// Only the address is kept: the report must outlive its use by this view, and the view does not
// delete it.
void CViewCore::SetReport(IRunReport& report)
{
    m_pReport = &report;
}

void CViewCore::BeginRun(const RunRequest& request)
{
    m_run = request;
    m_strRunFailure.clear();
    // Set directly instead of through SetStage, so clearing the state sends no stage to the
    // report.
    m_nStage = STAGE_INIT;
    m_bDeviceChangeBegun = 0;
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
    // The mark only goes on here and stays on through later stages until the next BeginRun. It is
    // set before the stage is reported, so a report that looks at it finds it already right.
    if (StageMayChangeDevice(stage))
        m_bDeviceChangeBegun = 1;
    m_nStage = stage;
    Report().Stage(stage);
}

void CViewCore::StartWork(uint64_t low, uint64_t high)
{
    // The position starts at the low end, so a value left by the previous step does not show in
    // the new range.
    m_nCurAddr = Cut32(low);
    Report().Work(Cut32(low), Cut32(high));
}

void CViewCore::WorkDone()
{
    Report().WorkDone();
}

void CViewCore::NoteFailure(const std::string& reason)
{
    // The latest reason replaces an earlier one.
    m_strRunFailure = reason;
}

RunFiles RecordRunFiles(const CViewCore& view)
{
    RunFiles files;
    // Without a record the paths stay empty, but the licence format and the secret below still
    // come from the chip's section.
    if (view.m_pSettings) {
        const SideFilePaths paths = SideFilesOfRecord(*view.m_pSettings);
        files.image = paths.image.value_or("");
        files.licence = paths.licence.value_or("");
        files.calibration = paths.adjust.value_or("");
        files.keyFile = paths.efuseKey.value_or("");
    }
    // The counter key derives from the licence path, so without a licence file there is none.
    files.licenceKey = files.licence.empty() ? std::string() : LicenceCounterKey(files.licence);
    const std::string section = view.GetOperationChipSection();
    const bool flow2210 = ChipProfileOf(view.GetOperationChipType()).licenceLayouts == LicenceLayouts::Vq2210;
    files.licenceFormat = LicenceFormatOfSection(section, flow2210 ? kLicenceFormatTriple : kLicenceFormatProductKey);
    files.productSecret = ProductSecretOfSection(section);
    return files;
}

SideFilePaths SideFilesOfRun(const RunFiles& files)
{
    // Turns the empty string back into "no file", the reverse of value_or("") in RecordRunFiles.
    // The braces below fill SideFilePaths by position, so their order must follow its members.
    auto named = [](const std::string& path) { return path.empty() ? std::nullopt : std::optional<std::string>(path); };
    return {named(files.image), named(files.licence), named(files.calibration), named(files.keyFile)};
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
    request.autoIncreaseBox = request.autoIncreaseId;
    request.runFirmwareBox = request.rebootWhenDone;
    request.files = RecordRunFiles(view);
    // The image of the form's path box (the record's where the box is empty) and the key file of
    // its edit.
    if (const std::string shown = view.m_form.GetText(IDC_IMAGE_PATH); !shown.empty())
        request.files.image = shown;
    // Taken even when the edit is empty, unlike the image path: clearing the edit means no key
    // file, whatever the record names.
    request.files.keyFile = view.m_form.GetText(IDC_EFUSE_KEY_PATH);
    return request;
}

RunRequest CommandLineRunRequest(const CViewCore& view, bool readBack)
{
    RunRequest request;
    request.port = view.m_strComPort;
    // A read-back stays at the boot rate, whatever rate was asked for.
    request.baud = readBack ? kBootBaudRate : view.m_nBaud;
    // -a is the only word that sets the device-ID bit.
    request.idGiven = view.m_pSettings && (view.m_pSettings->progFlag & PF_DEVICE_ID);
    // Needs the ticked box and a chip whose profile allows it, while autoIncreaseBox below carries
    // the box alone; the two can therefore differ.
    request.autoIncreaseId = view.m_form.GetCheck(IDC_CHK_AUTO_INCREASE_ID) != 0 &&
                             ChipProfileOf(view.GetOperationChipType()).idRollsOnCommandLine;
    // A settings file that cannot be read takes no save either: the run's start has said so, once.
    request.saveSettings = IniFileProblem().empty();
    request.rebootWhenDone = (view.m_nCliOptions & CLI_REBOOT) != 0;
    // The boxes as the chip's settings set them (the command line has no form to tick them).
    request.autoIncreaseBox = view.m_form.GetCheck(IDC_CHK_AUTO_INCREASE_ID) != 0;
    request.runFirmwareBox = view.m_form.GetCheck(IDC_CHK_RUN_FIRMWARE) != 0;
    request.files = RecordRunFiles(view);  // -f, -l and -c as the record holds them
    return request;
}
