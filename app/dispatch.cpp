// Operation dispatch: by chip type, the worker that programs, erases, reads back or verifies the
// device; the device port is opened for it and the worker started with the view.
#include "app/pyxler_view.h"

#include "app/cli_error.h"
#include "engine/op_result.h"
#include "engine/worker_2250.h"
#include "engine/worker_5120.h"
#include "engine/worker_5120n.h"
#include "platform/ui/message_box.h"
#include "settings/chip_types.h"

namespace {

// A worker: a thread procedure of the engine that receives the view.
using WorkerProc = void (*)(CViewCore* view);

// The workers of one chip type; null where the chip type has none.
struct WorkerRow {
    WorkerProc program = nullptr;
    WorkerProc erase = nullptr;
    WorkerProc readBack = nullptr;
    WorkerProc verify = nullptr;
};

const char* OperationName(OperationKind op)
{
    switch (op) {
    case OperationKind::Program: return "programming";
    case OperationKind::Erase: return "erase";
    case OperationKind::ReadBack: return "read-back";
    case OperationKind::Verify: return "verify";
    }
    return "";
}

// The rows by ChipType: the workers that exist so far.
WorkerRow WorkersOf(int chipType)
{
    WorkerRow row;
    switch (chipType) {
    case CHIP_VQ5120:
    case CHIP_VQ5160_SAFE_MODE:
        row.program = _Thread_programm_5120;
        row.erase = _Erase_programm_5120;
        break;
    case CHIP_VQ5120NM:
    case CHIP_VQ5160:
    case CHIP_VQ5170:
    case CHIP_VQ5190:
    case CHIP_Q7:
        row.program = _Thread_programm_5120n;
        row.erase = _Erase_programm_5120n;
        row.readBack = _Thread_Read_5120N;
        break;
    case CHIP_VQ2250:
        row.program = row.erase = _Thread_programm_2250;
        break;
    case CHIP_VQ2260:
        row.program = row.erase = _Thread_programm_2260;
        break;
    case CHIP_VQ2280:
        row.program = row.erase = _Thread_programm_2280;
        break;
    default:
        break;
    }
    return row;
}

WorkerProc WorkerFor(const WorkerRow& row, OperationKind op)
{
    switch (op) {
    case OperationKind::Program: return row.program;
    case OperationKind::Erase: return row.erase;
    case OperationKind::ReadBack: return row.readBack;
    case OperationKind::Verify: return row.verify;
    }
    return nullptr;
}

constexpr unsigned kStatusTimerMs = 30;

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
    const int chip = GetOperationChipType();
    const WorkerProc worker = WorkerFor(WorkersOf(chip), op);
    const bool cli = m_bGuiMode == 0;
    if (!worker) {
        // A command line that starts nothing ends at once with a failure.
        if (cli) {
            CliError("chip type %s has no command-line %s run", GetChipName(chip, m_bChinese != 0).c_str(),
                     OperationName(op));
            EndCommandLineRun();
        }
        return false;
    }

    if (cli) {
        if (m_strComPort.empty()) {
            CliError("no device port given (-p, for example -p/dev/ttyUSB0)");
            EndCommandLineRun();
            return false;
        }
        if (OpenMainPort(kBootBaudRate, m_strComPort) != 1) {
            CliError("the device port %s cannot be opened", m_strComPort.c_str());
            EndCommandLineRun();
            return false;
        }
    } else {
        if (OpenMainPort(kBootBaudRate, kPortOfForm) != 1) {
            if (m_bChinese)
                UiMessageBox("没有烧录设备", "");
            else
                UiMessageBox("Please insert the Uart device first", "Warning", UI_MB_OKCANCEL, kUiLanguageUsEnglish);
            if (op == OperationKind::Program || op == OperationKind::Erase)
                SetResultBitmap(-1);
            return false;
        }
        SetProgramButton(0);
        m_form.SetTimer(TIMER_STATUS, kStatusTimerMs);
        m_timer.Start();
    }

    m_dwWorkerTid = m_hWorker.Start([this, worker] { worker(this); });
    if (m_dwWorkerTid != 0)
        return true;
    // No thread: the operation ends here as a failure.
    CloseMainPort();
    m_bFinished = 1;
    if (cli) {
        CliError("the worker thread cannot be started");
        EndCommandLineRun();
    } else {
        m_form.KillTimer(TIMER_STATUS);
        SetProgramButton(1);
        SetResultBitmap(-1);
    }
    return false;
}
