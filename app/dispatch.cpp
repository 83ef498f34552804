// Operation dispatch: the run's chip type is taken once, its chip profile (engine/chip_profiles.h)
// names the worker that programs, erases, reads back or verifies the device; the device port is
// opened for it and the worker started with the view.
#include "app/pyxler_view.h"

#include "app/cli_error.h"
#include "app/interrupt.h"
#include "engine/op_result.h"
#include "engine/run_warning.h"
#include "platform/ui/message_box.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "settings/sd_card_export.h"
#include "support/log_console.h"

namespace {

constexpr unsigned kStatusTimerMs = 30;

// The box of an operation whose worker is still to come, in the UI language.
void ShowPendingBox(const ChipProfile& profile, OperationKind op, const char* reason, bool chinese)
{
    const std::string because = std::string(" (") + reason + ")";
    if (chinese)
        UiMessageBox(std::string(profile.nameCn) + " 暂不支持该操作" + because, "");
    else
        UiMessageBox(std::string(profile.nameEn) + ": " + OperationName(op) + " is not available yet" + because,
                     "Warning", UI_MB_OK, kUiLanguageUsEnglish);
}

// An operation without a worker starts nothing. A command line ends at once with a failure; the
// form shows why a worker still to come is missing and passes over an operation the type lacks.
void RefuseOperation(CPyxlerView& view, const ChipProfile& profile, OperationKind op, const char* reason)
{
    view.ReleaseOperationChipType();
    const bool chinese = view.m_bChinese != 0;
    if (!view.m_bGuiMode) {
        CliError("chip type %s has no command-line %s run%s%s%s", profile.Name(chinese), OperationName(op),
                 reason ? " (" : "", reason ? reason : "", reason ? ")" : "");
        view.EndCommandLineRun();
    } else if (reason) {
        ShowPendingBox(profile, op, reason, chinese);
    }
}

// The command line's device port (-p), which its apply step opened and holds; a run that cannot
// have it is ended.
bool HoldCommandLinePort(CPyxlerView& view)
{
    if (view.m_port.IsOpen() || view.OpenCommandLinePort(view.m_strComPort))
        return true;
    view.EndCommandLineRun();
    return false;
}

// The form's device port at the boot rate. A run over USB HID opens none. A type that starts
// without its port lets its capture report the missing device. False, with the message, when the
// run cannot start.
bool OpenFormPort(CPyxlerView& view, const ChipProfile& profile, OperationKind op, bool usbBoot)
{
    const bool programOrErase = op == OperationKind::Program || op == OperationKind::Erase;
    if (usbBoot && profile.UsbBootFor(op))
        return true;
    if (view.OpenMainPort(kBootBaudRate, kPortOfForm) == 1 || (profile.startsWithoutPort && programOrErase))
        return true;
    if (view.m_bChinese)
        UiMessageBox("没有烧录设备", "");
    else
        UiMessageBox("Please insert the Uart device first", "Warning", UI_MB_OKCANCEL, kUiLanguageUsEnglish);
    if (programOrErase)
        view.SetResultBitmap(-1);
    return false;
}

// A start while another run holds the device: nothing starts, and the user is told.
void RefuseWhileRunOn(CPyxlerView& view)
{
    if (!view.m_bGuiMode) {
        CliError("an operation is running already");
        return;
    }
    if (view.m_bChinese)
        UiMessageBox("正在烧录，请等待当前操作结束", "");
    else
        UiMessageBox("An operation is running: wait until it has ended.", "Warning", UI_MB_OK, kUiLanguageUsEnglish);
}

// The card just written goes on into an offline writer box: chip type 3's image becomes the
// card's "config.wst", the chip combo moves to it, and the Program click that follows the chip
// change (both posted, in this order) starts the box update.
void ChainIntoOfflineBox(CPyxlerView& view)
{
    std::string card = view.m_strDrivePath;
    if (!card.empty() && card.back() != '/')
        card += '/';
    WriteIniString(GetChipName(CHIP_VQ5120_OFFLINE_WRITER, view.m_bChinese != 0), "fileName", card + "config.wst");
    view.m_chipCombo.SetCurSel(CHIP_VQ5120_OFFLINE_WRITER);
    view.m_form.PostCommand(IDC_CHIP_COMBO, UI_CBN_SELCHANGE);
    view.m_form.PostCommand(IDC_BTN_PROGRAM, UI_BN_CLICKED);
}

}  // namespace

int CPyxlerView::StartProgram()
{
    m_nStop = 0;
    StartOperation(OperationKind::Program);
    return 0;
}

int CPyxlerView::StartErase()
{
    StartOperation(OperationKind::Erase);
    return 0;
}

int CPyxlerView::StartReadFlash()
{
    StartOperation(OperationKind::ReadBack);
    return 0;
}

int CPyxlerView::StartVerify()
{
    StartOperation(OperationKind::Verify);
    return 0;
}

bool CPyxlerView::StartOperation(OperationKind op)
{
    // One run at a time: the chip type is taken only when no run holds one.
    if (!TryTakeOperationChipType()) {
        RefuseWhileRunOn(*this);
        return false;
    }
    const ChipProfile& profile = ChipProfileOf(m_nRunChip);
    const bool cli = m_bGuiMode == 0;
    m_bStatusByRun = 0;
    // The card types' program and erase write an offline box's card: no device, no worker. The
    // run is held while the card is written, so nothing else starts meanwhile.
    if (!cli && profile.sdCardWriter != SD_WRITER_NONE &&
        (op == OperationKind::Program || op == OperationKind::Erase)) {
        const int written = ExportSdCard(profile.type);
        ReleaseOperationChipType();
        if (written == SD_CARD_DONE && m_form.GetCheck(IDC_CHK_UPDATE_OFFLINE_BOX))
            ChainIntoOfflineBox(*this);
        return false;
    }
    const bool usbBoot = !cli && m_form.GetCheck(IDC_CHK_USB_BOOT) != 0;
    WorkerProc worker = profile.RunWorker(op, usbBoot);
    // The command line reads back only the types whose read-back it serves.
    if (cli && op == OperationKind::ReadBack && !profile.cliReadBack)
        worker = nullptr;
    if (!worker) {
        RefuseOperation(*this, profile, op, profile.PendingReason(op, usbBoot));
        return false;
    }
    return RunWorker(profile, op, worker, usbBoot);
}

bool CPyxlerView::RunWorker(const ChipProfile& profile, OperationKind op, WorkerProc worker, bool usbBoot)
{
    const bool cli = m_bGuiMode == 0;
    if (!(cli ? HoldCommandLinePort(*this) : OpenFormPort(*this, profile, op, usbBoot))) {
        ReleaseOperationChipType();
        return false;
    }
    if (cli)
        BeginCommandLineRun(op);
    else
        BeginFormRun();
    // The form's display starts from this run's state, not the last run's end: no result
    // picture, an empty progress bar (each step of the worker sets its own range).
    Report().Begin(kStatusTimerMs);

    // An interrupt once the run has let its chip type go finds a command-line run ended.
    if (cli)
        SetInterruptPhase(InterruptPhase::RunEnded);
    m_dwWorkerTid = m_hWorker.Start([this, worker] { worker(this); });
    if (m_dwWorkerTid != 0)
        return true;
    // No thread: the operation ends here as a failure, its reason told in either mode.
    CloseMainPort();
    ReleaseOperationChipType();
    m_bFinished = 1;
    const int code = RefuseRunWith(*this, OP_READ_FAILED, "The worker thread cannot be started.");
    Report().End(code, m_strRunFailure);
    return false;
}

void CPyxlerView::BeginCommandLineRun(OperationKind op)
{
    ConsoleReportOptions options = ConsoleReportOptionsOf(m_nCliOptions, m_nChannel, m_nExitDelay);
    options.summaryFollows = op == OperationKind::ReadBack;  // its summary comes before the result line
    m_consoleReport = std::make_unique<CConsoleReport>(*this, options);
    SetReport(*m_consoleReport);
    BeginRun(CommandLineRunRequest(*this, op == OperationKind::ReadBack));
}

void CPyxlerView::BeginFormRun()
{
    SetReport(m_formReport);
    BeginRun(FormRunRequest(*this));
}

void CPyxlerView::ConsolePrint(const std::string& text) const
{
    ConsolePrintLine(text, m_bGuiMode != 0, m_nCliOptions);
}

