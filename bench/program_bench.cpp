// Programming benchmark: the VQ5120 program worker and the VQ5120N/M program worker (the VQ5120N
// family's flow: bus capture by reset frames, flash id, unprotect, erase, write, device CRC,
// protect) write 1 MiB and 4 MiB images into the simulated target over a pseudo-terminal at
// 2,000,000 baud, with the target's time model on (transfer times both ways, erase and
// page-program times, the CRC's time).
//
// For each size it prints the effective rate of the programming phase (first erase command to
// the device CRC's reply), the model's floor for the very commands the run sent (request and
// reply transfer plus flash busy time, nothing else), their ratio, and CPU time as a share of
// the run's wall time (the worker thread alone, and the whole process with the simulator).
// Aim: at least 95 % of the floor, worker CPU under 10 % of wall time.
//
//   bench_program_bench [--chip=VQ5120|VQ5120N/M] [MiB...]   (default: both chips, 1 4)
#include "bench/bench_clock.h"
#include "bench/bench_line.h"
#include "engine/run_report.h"
#include "engine/view_core.h"
#include "engine/worker_5120.h"
#include "engine/worker_5120n.h"
#include "link/boot_frames.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "support/crc32.h"
#include "tests/sim/sim_pty.h"
#include "tests/sim/sim_target.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kWorkingRate = kBenchWorkingRate;
constexpr uint32_t kBootRate = kBenchBootRate;
constexpr uint32_t kStartAddress = kBenchStartAddress;
constexpr uint32_t kFlashSize = kBenchFlashSize;
constexpr uint32_t kFlashId8MiB = kBenchFlashId8MiB;
constexpr uint32_t kImageBufferSize = 8u << 20;
constexpr uint32_t kMiB = kBenchMiB;
constexpr double kNsPerSecond = kBenchNsPerSecond;

// What one logged command costs in the model: request and reply on the line, and flash busy time.
struct CommandCost {
    int64_t requestNs = 0;
    int64_t totalNs = 0;
};

CommandCost Cost(const SimLogEntry& e, const SimTiming& timing, uint32_t baud)
{
    static std::vector<uint8_t> frame(8192), data(4096);
    uint32_t request = 0, reply = 0;
    int64_t busy = 0;
    switch (e.cmd) {
    case SimCmd::FlashErase:
        request = BuildFlashErase(frame.data(), 0x20, e.address);
        reply = RspLenFlashErase();
        busy = e.length == 0x10000 ? timing.erase64KNs : e.length == 0x8000 ? timing.erase32KNs : timing.erase4KNs;
        break;
    case SimCmd::FlashWrite4K:
        request = BuildFlashWrite4K(frame.data(), e.address, data.data());
        reply = RspLenFlashWrite4K();
        busy = (4096 / 256) * timing.pageProgramNs;
        break;
    case SimCmd::FlashRead4K:
        request = BuildFlashRead4K(frame.data(), e.address);
        reply = RspLenFlashRead4K();
        break;
    case SimCmd::CheckCRC:
        request = BuildCheckCRC(frame.data(), e.address, e.address + e.length - 1);
        reply = RspLenCheckCRC();
        busy = static_cast<int64_t>(e.length) * timing.crcPerByteNs;
        break;
    default:
        break;
    }
    CommandCost c;
    c.requestNs = TransferNs(request, baud);
    c.totalNs = c.requestNs + busy + TransferNs(reply, baud);
    return c;
}

struct PhaseFigures {
    double seconds = 0;       // first erase command sent .. CRC reply received
    double floorSeconds = 0;  // the model's time for the same commands
    int commands = 0;
};

// The programming phase as the target logged it. Entry times are arrivals (request received).
PhaseFigures ProgrammingPhase(const std::vector<SimLogEntry>& log, const SimTiming& timing)
{
    PhaseFigures f;
    int64_t start = -1, end = -1, floor = 0;
    for (const auto& e : log) {
        const bool phase = e.cmd == SimCmd::FlashErase || e.cmd == SimCmd::FlashWrite4K ||
                           e.cmd == SimCmd::FlashRead4K || e.cmd == SimCmd::CheckCRC;
        if (!phase || (e.cmd != SimCmd::FlashErase && start < 0))
            continue;
        const CommandCost c = Cost(e, timing, kWorkingRate);
        if (start < 0)
            start = e.timeNs - c.requestNs;
        floor += c.totalNs;
        ++f.commands;
        if (e.cmd == SimCmd::CheckCRC) {
            end = e.timeNs - c.requestNs + c.totalNs;
            break;
        }
    }
    f.seconds = start >= 0 && end > start ? static_cast<double>(end - start) / kNsPerSecond : 0;
    f.floorSeconds = static_cast<double>(floor) / kNsPerSecond;
    return f;
}

// One programming flow: the chip type, its worker, the image's address and what the whole run
// holds besides the capture.
struct Flow {
    const char* name;
    int chip;
    void (*worker)(CViewCore*);
    uint32_t startAddress;
    const char* besides;
};

const Flow kFlows[] = {
    {"VQ5120", CHIP_VQ5120, _Thread_programm_5120, kStartAddress, "800 ms start pause,"},
    {"VQ5120N/M", CHIP_VQ5120NM, _Thread_programm_5120n, kStartAddress, "protect,"},
};

bool Run(const Flow& flow, uint32_t size)
{
    SimConfig config;
    config.jedecId = kFlashId8MiB;
    config.flashSize = kFlashSize;
    config.startState = SimState::Firmware;
    config.timing.enabled = true;
    CSimTarget target(config);
    CSimPtyServer server(target);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "cannot start the simulator: %s\n", error.c_str());
        return false;
    }

    CViewCore view;
    if (!view.AllocateBuffers(kImageBufferSize, 4096)) {
        std::fprintf(stderr, "out of memory\n");
        return false;
    }
    view.m_bGuiMode = 0;
    view.m_nCliChip = flow.chip;
    view.m_nBaud = kWorkingRate;
    view.m_strComPort = server.SlavePath();
    view.m_nTmrGetBus = 15;
    for (uint32_t i = 0; i < size; ++i)
        view.m_pImageBuf[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    SettingsRecord& r = *view.m_pSettings;
    r.ver = kSettingsVer200;
    r.qty = 1;
    r.idStep = 1;
    r.startAddr = flow.startAddress;
    r.fileLen = size;
    r.fileCRC = Crc32Update(kCrc32Start, view.m_pImageBuf, size);
    r.progFlag = PF_MAIN_BIN;
    PutTlvEnd(r, PutTlv(r, TlvListBegin(r), "", TLV_IMAGE_FILE));
    // The run starts as a command-line run does: its request carries the working rate.
    view.BeginRun(CommandLineRunRequest(view, false));
    if (view.m_port.Open(server.SlavePath(), kBootRate) != 1) {
        std::fprintf(stderr, "cannot open %s\n", server.SlavePath().c_str());
        return false;
    }

    double workerCpu = 0;
    const double wall0 = WallSeconds();
    const double cpu0 = ProcessCpuSeconds();
    std::thread worker([&] {
        const double t0 = ThreadCpuSeconds();
        flow.worker(&view);
        workerCpu = ThreadCpuSeconds() - t0;
    });
    worker.join();
    const double wall = WallSeconds() - wall0;
    const double cpu = ProcessCpuSeconds() - cpu0;
    server.Stop();

    const bool flashOk = target.ReadFlash(flow.startAddress, size) ==
                         std::vector<uint8_t>(view.m_pImageBuf, view.m_pImageBuf + size);
    const PhaseFigures p = ProgrammingPhase(target.Log(), config.timing);
    std::printf("\n%s: %u MiB image at 0x%X, %u baud: result %d%s\n", flow.name, size / kMiB, flow.startAddress,
                kWorkingRate,
                view.m_nResult.Load(), flashOk ? ", flash equals the image" : ", FLASH DIFFERS");
    if (p.seconds <= 0) {
        std::printf("  no programming phase in the target's log\n");
        return false;
    }
    std::printf("  programming phase  %8.3f s  %10.0f B/s effective (%d commands)\n", p.seconds, size / p.seconds,
                p.commands);
    std::printf("  model floor        %8.3f s  %10.0f B/s (transfer and flash time)\n", p.floorSeconds,
                size / p.floorSeconds);
    const double ratio = 100.0 * p.floorSeconds / p.seconds;
    std::printf("  ratio              %8.1f %% of the floor's rate%s\n", ratio,
                ratio < kBenchAimPercent ? " (BELOW THE AIM)" : "");
    std::printf("  whole run          %8.3f s  (capture, %s finish)\n", wall, flow.besides);
    std::printf("  CPU                %8.2f %% worker thread, %.2f %% process with simulator, of wall time\n",
                100.0 * workerCpu / wall, 100.0 * cpu / wall);
    return view.m_nResult.Load() == 1 && flashOk && ratio >= kBenchAimPercent;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<uint32_t> sizes;
    std::vector<const Flow*> flows;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--chip=", 0) == 0) {
            for (const Flow& flow : kFlows)
                if (arg.substr(7) == flow.name)
                    flows.push_back(&flow);
            if (flows.empty()) {
                std::fprintf(stderr, "unknown chip %s (VQ5120 or VQ5120N/M)\n", arg.c_str() + 7);
                return 2;
            }
            continue;
        }
        sizes.push_back(static_cast<uint32_t>(std::atoi(argv[i])) * kMiB);
    }
    if (flows.empty())
        for (const Flow& flow : kFlows)
            flows.push_back(&flow);
    if (sizes.empty())
        sizes = {1 * kMiB, 4 * kMiB};

    // The worker saves the chip type's settings after the run: keep them out of the real file.
    const std::string dir = MakeBenchSettingsFolder();
    if (dir.empty()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }

    bool ok = true;
    for (const Flow* flow : flows)
        for (uint32_t size : sizes)
            ok = Run(*flow, size) && ok;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}
