// Link benchmark: link checks and 4 KB write-and-read-back transactions over a pseudo-terminal
// against the simulated target, once on a fast target and once on a slow, time-modelled one
// (transfer times at 2,000,000 baud, flash program times, 4 ms adapter latency). It prints the
// transaction rates and the process's CPU time as a share of wall time: waiting for replies
// must block, not spin, so the share stays far below 10 % on the slow target.
//
//   bench_link_bench [link checks] [sectors]     (defaults 1000 and 256)
#include "bench/bench_clock.h"
#include "link/boot_intf.h"
#include "tests/sim/sim_pty.h"
#include "tests/sim/sim_target.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr uint32_t kWorkingRate = 2000000;
constexpr uint32_t kSectorSize = 4096;

struct Span {
    double wall, cpu, thread;
    Span() : wall(WallSeconds()), cpu(ProcessCpuSeconds()), thread(ThreadCpuSeconds()) {}
};

void Report(const char* what, int count, const Span& from)
{
    const Span to;
    const double wall = to.wall - from.wall;
    std::printf("  %-30s %5d in %7.3f s = %9.1f /s   CPU: process %5.2f %%, host thread %5.2f %% of wall\n",
                what, count, wall, count / wall, 100.0 * (to.cpu - from.cpu) / wall,
                100.0 * (to.thread - from.thread) / wall);
}

bool Run(const char* title, const SimConfig& config, int linkChecks, int sectors)
{
    std::printf("%s\n", title);
    CSimTarget target(config);
    CSimPtyServer server(target);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "cannot start the simulator: %s\n", error.c_str());
        return false;
    }
    CMyUartPort port;
    if (port.Open(server.SlavePath(), 115200) != 1) {
        std::fprintf(stderr, "cannot open %s\n", server.SlavePath().c_str());
        return false;
    }
    CBootIntf boot;
    boot.Attach(&port);
    int switched = 0;
    for (int attempt = 0; attempt < 3 && switched != 1; ++attempt)
        switched = boot.SetBaudRate(kWorkingRate);
    if (switched != 1) {
        std::fprintf(stderr, "baud switch failed\n");
        return false;
    }

    int failures = 0;
    Span checks;
    for (int i = 0; i < linkChecks; ++i)
        failures += boot.LinkCheck(0.05f) != 1;
    Report("link checks", linkChecks, checks);

    std::vector<uint8_t> data(kSectorSize), back(kSectorSize);
    Span blocks;
    for (int s = 0; s < sectors; ++s) {
        for (uint32_t i = 0; i < kSectorSize; ++i)
            data[i] = static_cast<uint8_t>(i * 31 + s);
        const uint32_t address = static_cast<uint32_t>(s) * kSectorSize;
        failures += boot.FlashWrite4K(address, data.data()) != 1;
        failures += boot.FlashRead4K(address, back.data()) != 1 || back != data;
    }
    Report("4 KB write + read-back", sectors, blocks);
    const Span end;
    std::printf("  throughput %.1f KB/s written and read back; %d failed transactions\n",
                sectors * 4.0 / (end.wall - blocks.wall), failures);
    return failures == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int linkChecks = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int sectors = argc > 2 ? std::atoi(argv[2]) : 256;

    SimConfig fast;
    SimConfig slow;
    slow.timing.enabled = true;
    slow.replyLatencyNs = 4'000'000;

    const bool ok = Run("Fast target (replies at once):", fast, linkChecks, sectors) &&
                    Run("Slow target (transfer and flash times modelled, 4 ms latency):", slow, linkChecks, sectors);
    return ok ? 0 : 1;
}
