// Read-back benchmark: the VQ5120 read-back worker, started as the form's Read flash button starts
// it (form mode, so that the capture switches to the form's rate), reads 4 MiB of the simulated
// target's flash over a pseudo-terminal at 2,000,000 baud into its dump file, with the target's
// time model on (transfer times both ways).
//
// It prints the effective rate of the reading phase (first sector read sent to the last sector's
// reply), the model's floor for the very reads the run sent (request and reply transfer, nothing
// else), their ratio, and CPU time as a share of the run's wall time (the worker thread alone, and
// the whole process with the simulator). Aim: at least 95 % of the floor, worker CPU under 10 %.
//
//   bench_readback_bench [MiB...]   (default: 4)
#include "bench/bench_clock.h"
#include "bench/bench_line.h"
#include "engine/readback_5120.h"
#include "engine/run_report.h"
#include "engine/view_core.h"
#include "link/boot_frames.h"
#include "platform/ui/message_box.h"
#include "res/resource_ids.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "tests/sim/sim_pty.h"
#include "tests/sim/sim_target.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kWorkingRate = kBenchWorkingRate;
constexpr uint32_t kBootRate = kBenchBootRate;
constexpr uint32_t kStartAddress = kBenchStartAddress;
constexpr uint32_t kFlashSize = kBenchFlashSize;
constexpr uint32_t kFlashId8MiB = kBenchFlashId8MiB;
constexpr uint32_t kMiB = kBenchMiB;
constexpr double kNsPerSecond = kBenchNsPerSecond;

struct PhaseFigures {
    double seconds = 0;       // first sector read sent .. last sector's reply received
    double floorSeconds = 0;  // the model's time for the same reads
    int reads = 0;
};

// The reading phase as the target logged it. Entry times are arrivals (request received).
PhaseFigures ReadingPhase(const std::vector<SimLogEntry>& log)
{
    static std::vector<uint8_t> frame(64);
    const int64_t requestNs = TransferNs(BuildFlashRead4K(frame.data(), 0), kWorkingRate);
    const int64_t replyNs = TransferNs(RspLenFlashRead4K(), kWorkingRate);
    PhaseFigures f;
    int64_t start = -1, end = -1;
    for (const auto& e : log) {
        if (e.cmd != SimCmd::FlashRead4K)
            continue;
        if (start < 0)
            start = e.timeNs - requestNs;
        end = e.timeNs + replyNs;
        ++f.reads;
    }
    f.seconds = start >= 0 && end > start ? static_cast<double>(end - start) / kNsPerSecond : 0;
    f.floorSeconds = static_cast<double>(f.reads * (requestNs + replyNs)) / kNsPerSecond;
    return f;
}

// The controls of the form that the capture, the port wrappers and the finish step use.
void AddFormControls(CForm& form, const std::string& port)
{
    auto add = [&form](int id, UiControlKind kind) {
        UiControlTemplate t;
        t.id = id;
        t.kind = kind;
        form.AddControl(t);
    };
    add(IDC_CHIP_COMBO, UiControlKind::ComboBox);
    add(IDC_PORT_COMBO, UiControlKind::ComboBox);
    add(IDC_BAUD_COMBO, UiControlKind::ComboBox);
    add(IDC_CHK_RUN_FIRMWARE, UiControlKind::CheckBox);
    add(IDC_BTN_PROGRAM, UiControlKind::PushButton);
    add(IDC_BTN_READ_FLASH, UiControlKind::PushButton);
    add(IDC_BTN_COMPARE, UiControlKind::PushButton);
    add(IDC_BTN_SAVE_DISPLAY_NAME, UiControlKind::PushButton);
    add(IDC_RESULT_PICTURE, UiControlKind::Picture);
    for (int type = 0; type < kChipTypeCount; ++type)
        form.AddString(IDC_CHIP_COMBO, g_chipNamesEn[type]);
    form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ5120);
    form.AddString(IDC_PORT_COMBO, port);
    form.SetCurSel(IDC_PORT_COMBO, 0);
    for (const char* rate : {"115200", "1000000", "2000000"})
        form.AddString(IDC_BAUD_COMBO, rate);
    form.SetCurSel(IDC_BAUD_COMBO, 2);
}

bool Run(uint32_t size)
{
    SimConfig config;
    config.jedecId = kFlashId8MiB;
    config.flashSize = kFlashSize;
    config.startState = SimState::Firmware;
    config.timing.enabled = true;
    CSimTarget target(config);
    std::vector<uint8_t> flash(size);
    for (uint32_t i = 0; i < size; ++i)
        flash[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    target.LoadFlash(kStartAddress, flash.data(), size);
    CSimPtyServer server(target);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "cannot start the simulator: %s\n", error.c_str());
        return false;
    }

    CViewCore view;
    if (!view.AllocateBuffers(4096, size)) {
        std::fprintf(stderr, "out of memory\n");
        return false;
    }
    AddFormControls(view.m_form, server.SlavePath());
    view.m_bGuiMode = 1;
    view.m_nTmrGetBus = 15;
    SettingsRecord& r = *view.m_pSettings;
    r.ver = kSettingsVer200;
    r.startAddr = kStartAddress;
    r.fileLen = size;
    r.progFlag = PF_MAIN_BIN;
    // The run starts as the form starts it: its request carries the baud combo's rate.
    view.BeginRun(FormRunRequest(view));
    if (view.OpenMainPort(kBootRate, kPortOfForm) != 1) {
        std::fprintf(stderr, "cannot open %s\n", server.SlavePath().c_str());
        return false;
    }

    double workerCpu = 0;
    const double wall0 = WallSeconds();
    const double cpu0 = ProcessCpuSeconds();
    std::thread worker([&] {
        const double t0 = ThreadCpuSeconds();
        _Thread_Read_5120(&view);
        workerCpu = ThreadCpuSeconds() - t0;
    });
    worker.join();
    const double wall = WallSeconds() - wall0;
    const double cpu = ProcessCpuSeconds() - cpu0;
    server.Stop();

    bool dumpOk = false;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        if (entry.path().filename().string().rfind("vq5120s_dump", 0) != 0)
            continue;
        std::vector<uint8_t> dump(entry.file_size());
        if (FILE* f = std::fopen(entry.path().c_str(), "rb")) {
            dumpOk = std::fread(dump.data(), 1, dump.size(), f) == dump.size() && dump == flash;
            std::fclose(f);
        }
        std::filesystem::remove(entry.path());
    }
    const PhaseFigures p = ReadingPhase(target.Log());
    std::printf("\nVQ5120 read-back: %u MiB from 0x%X at %u baud (form's rate): result %d, rate switches %d%s\n",
                size / kMiB, kStartAddress, target.BaudRate(), view.m_nResult.Load(),
                target.CountLog(SimCmd::SetBaudRate), dumpOk ? ", dump equals the flash" : ", DUMP DIFFERS");
    if (p.seconds <= 0) {
        std::printf("  no reading phase in the target's log\n");
        return false;
    }
    std::printf("  reading phase      %8.3f s  %10.0f B/s effective (%d sector reads)\n", p.seconds,
                size / p.seconds, p.reads);
    std::printf("  model floor        %8.3f s  %10.0f B/s (request and reply transfer)\n", p.floorSeconds,
                size / p.floorSeconds);
    const double ratio = 100.0 * p.floorSeconds / p.seconds;
    std::printf("  ratio              %8.1f %% of the floor's rate%s\n", ratio,
                ratio < kBenchAimPercent ? " (BELOW THE AIM)" : "");
    std::printf("  whole run          %8.3f s  (capture, rate switch, dump file, finish)\n", wall);
    std::printf("  CPU                %8.2f %% worker thread, %.2f %% process with simulator, of wall time\n",
                100.0 * workerCpu / wall, 100.0 * cpu / wall);
    return view.m_nResult.Load() == 1 && dumpOk && ratio >= kBenchAimPercent;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<uint32_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(static_cast<uint32_t>(std::atoi(argv[i])) * kMiB);
    if (sizes.empty())
        sizes = {4 * kMiB};

    // The dump file goes to the current folder and the settings stay out of the real file.
    const std::string dir = MakeBenchSettingsFolder();
    if (dir.empty() || chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    SetMessageBoxHandler([](const UiMessageBoxRequest&) { return UI_IDOK; });  // the summary box

    bool ok = true;
    for (uint32_t size : sizes)
        ok = Run(size) && ok;
    std::error_code ec;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}
