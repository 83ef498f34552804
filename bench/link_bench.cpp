// Link benchmark: link checks and 4 KB write-and-read-back transactions over a pseudo-terminal
// against the simulated target, once on a fast target and once on a slow, time-modelled one
// (transfer times at 2,000,000 baud, flash program times, 4 ms adapter latency). It prints the
// transaction rates and the process's CPU time as a share of wall time: waiting for replies
// must block, not spin, so the share stays far below 10 % on the slow target.
//
// Every reply must pair with its own command: a rate above what the modelled latency and transfer
// times allow means replies were taken for later commands, and fails the benchmark, as does a
// reply that answers another command or data read back wrong. A reply later than its time-out
// (a loaded machine) is counted and reported, not failed: the late reply is passed over.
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

// Prints the rate; false when it is above what the model allows (0: no bound).
bool Report(const char* what, int count, const Span& from, double allowedPerSecond)
{
    const Span to;
    const double wall = to.wall - from.wall;
    const double rate = count / wall;
    std::printf("  %-30s %5d in %7.3f s = %9.1f /s   CPU: process %5.2f %%, host thread %5.2f %% of wall\n",
                what, count, wall, rate, 100.0 * (to.cpu - from.cpu) / wall, 100.0 * (to.thread - from.thread) / wall);
    if (allowedPerSecond <= 0)
        return true;
    const bool within = rate <= allowedPerSecond * 1.001;
    std::printf("  %-30s the model allows at most %.1f /s: %s\n", "", allowedPerSecond,
                within ? "within" : "ABOVE (replies taken for later commands)");
    return within;
}

// The shortest time one exchange can take on the target: its latency, and with modelled timing
// both transfers at the working rate plus the flash time.
double MinExchangeSeconds(const SimConfig& config, uint32_t requestBytes, uint32_t replyBytes, int64_t flashNs = 0)
{
    int64_t ns = config.replyLatencyNs;
    if (config.timing.enabled)
        ns += static_cast<int64_t>(requestBytes + replyBytes) * 10 * 1'000'000'000 / kWorkingRate + flashNs;
    return static_cast<double>(ns) / 1e9;
}

struct Tally {
    int late = 0;      // no reply within the time-out
    int failures = 0;  // a reply of another command, or data read back wrong
    void Count(int result)
    {
        late += result == -1;
        failures += result == -2;
    }
};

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

    Tally tally;
    Span checks;
    for (int i = 0; i < linkChecks; ++i)
        tally.Count(boot.LinkCheck(0.05f));
    const double checkSeconds = MinExchangeSeconds(config, 5, 8);
    bool within = Report("link checks", linkChecks, checks, checkSeconds > 0 ? 1.0 / checkSeconds : 0);

    std::vector<uint8_t> data(kSectorSize), back(kSectorSize);
    Span blocks;
    for (int s = 0; s < sectors; ++s) {
        for (uint32_t i = 0; i < kSectorSize; ++i)
            data[i] = static_cast<uint8_t>(i * 31 + s);
        const uint32_t address = static_cast<uint32_t>(s) * kSectorSize;
        const int written = boot.FlashWrite4K(address, data.data());
        const int read = boot.FlashRead4K(address, back.data());
        tally.Count(written);
        tally.Count(read);
        tally.failures += read == 1 && back != data;
    }
    const int64_t programNs = config.timing.pageProgramNs * (kSectorSize / 256);
    const double blockSeconds = MinExchangeSeconds(config, kSectorSize + 12, 15, programNs) +
                                MinExchangeSeconds(config, 12, kSectorSize + 15);
    within = Report("4 KB write + read-back", sectors, blocks, blockSeconds > 0 ? 1.0 / blockSeconds : 0) && within;
    const Span end;
    std::printf("  throughput %.1f KB/s written and read back; %d replies late (passed over), %d failed\n",
                sectors * 4.0 / (end.wall - blocks.wall), tally.late, tally.failures);
    return tally.failures == 0 && within;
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
