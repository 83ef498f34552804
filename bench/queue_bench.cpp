// Start-up queue benchmark: batches of 1, 8 and 16 command-line runs of pyxler, as a production
// line starts them, each programming a 256 KiB image into a simulated target of its own (served
// on a pseudo-terminal, transfer and flash times modelled, 2,000,000 baud), all pyxler processes
// pinned to two CPUs. Every run leaves the queue once it has read its command line (-e10).
//
// For each batch it prints the wall time from the first start to the last end, started all at
// once, as a ratio to one run; then, with starts 50 ms apart, the order in which the runs passed
// the queue (the order their targets saw their first command) and whether it is the start order.
// Aim: 16 runs within 1.2x of one run, the order kept.
//
//   bench_queue_bench [CPUS] [BATCH...]     (default: 2, batches 1 8 16)
#include "bench/bench_clock.h"
#include "bench/bench_line.h"
#include "tests/app/process_runner.h"
#include "tests/sim/sim_pty.h"
#include "tests/sim/sim_target.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kImageBytes = 256u << 10;
constexpr auto kStagger = std::chrono::milliseconds(50);
constexpr auto kRunBound = std::chrono::seconds(300);

struct Batch {
    double wallSeconds = 0;
    std::vector<int> order;  // instance indices in the order they passed the queue
    int failed = 0;
};

// One simulated target per run, served on a pty by this process.
struct Target {
    explicit Target(const SimConfig& config) : sim(config), server(sim) {}
    CSimTarget sim;
    CSimPtyServer server;
};

SimConfig TargetConfig()
{
    SimConfig c;
    c.jedecId = kBenchFlashId8MiB;
    c.flashSize = kBenchFlashSize;
    c.timing.enabled = true;
    return c;
}

int64_t FirstCommandNs(const CSimTarget& target)
{
    const std::vector<SimLogEntry> log = target.Log();
    return log.empty() ? INT64_MAX : log.front().timeNs;
}

Batch RunBatch(int count, std::chrono::milliseconds stagger, int cpus, const std::string& dir, int serial)
{
    Batch batch;
    std::vector<std::unique_ptr<Target>> targets;
    for (int i = 0; i < count; ++i) {
        targets.push_back(std::make_unique<Target>(TargetConfig()));
        if (!targets.back()->server.Start()) {
            std::fprintf(stderr, "cannot start a simulated target\n");
            batch.failed = count;
            return batch;
        }
    }
    const std::string queue = "pyxler-queue-bench-" + std::to_string(getpid()) + "-" + std::to_string(serial);
    const ChildProcess::Env env = PyxlerEnv(dir + "/pyxler.ini", queue);
    // taskset pins each pyxler to the first CPUs; the simulated targets (this process) are not.
    const std::string cpuList = "0-" + std::to_string(cpus - 1);
    std::vector<std::unique_ptr<ChildProcess>> runs;
    const double start = WallSeconds();
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(stagger);
        runs.push_back(std::make_unique<ChildProcess>());
        const std::string out = dir + "/run" + std::to_string(i);
        runs.back()->Start("/usr/bin/taskset",
                           {"-c", cpuList, BuiltProgram("app/pyxler"), "-tVQ5120",
                            "-p" + targets[i]->server.SlavePath() + "@2000000", "-f" + dir + "/app.bin@11000", "-e10"},
                           env, out + ".out", out + ".err");
    }
    for (int i = 0; i < count; ++i) {
        if (runs[i]->Wait(kRunBound) != 0) {
            ++batch.failed;
            std::fprintf(stderr, "run %d failed: %s\n", i, runs[i]->Err().c_str());
        }
    }
    batch.wallSeconds = WallSeconds() - start;
    for (int i = 0; i < count; ++i)
        batch.order.push_back(i);
    std::stable_sort(batch.order.begin(), batch.order.end(), [&](int a, int b) {
        return FirstCommandNs(targets[a]->sim) < FirstCommandNs(targets[b]->sim);
    });
    shm_unlink(("/" + queue).c_str());
    return batch;
}

std::string OrderText(const std::vector<int>& order)
{
    std::string text;
    for (int i : order)
        text += (text.empty() ? "" : " ") + std::to_string(i);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const int cpus = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty())
        sizes = {1, 8, 16};
    if (std::find(sizes.begin(), sizes.end(), 1) == sizes.end())
        sizes.insert(sizes.begin(), 1);  // the reference

    const std::string dir = MakeBenchSettingsFolder();
    if (dir.empty()) {
        std::fprintf(stderr, "cannot make a settings folder\n");
        return 1;
    }
    std::string image(kImageBytes, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 31 + (i >> 9));
    WriteText(dir + "/app.bin", image);

    std::printf("%d command-line runs of a 256 KiB VQ5120 image at 2,000,000 baud on timed simulated targets, "
                "pyxler pinned to %d CPUs\n",
                sizes.back(), cpus);
    int serial = 0, failed = 0;
    double one = 0;
    bool orderKept = true;
    for (int size : sizes) {
        const Batch together = RunBatch(size, std::chrono::milliseconds(0), cpus, dir, serial++);
        if (size == 1)
            one = together.wallSeconds;
        const Batch staggered = RunBatch(size, kStagger, cpus, dir, serial++);
        bool kept = true;
        for (int i = 0; i < size; ++i)
            kept = kept && staggered.order[i] == i;
        orderKept = orderKept && kept;
        failed += together.failed + staggered.failed;
        std::printf("  %2d runs: started together %6.2f s = %.2fx one run; started %lld ms apart: order %s (%s)\n",
                    size, together.wallSeconds, together.wallSeconds / one,
                    static_cast<long long>(kStagger.count()), OrderText(staggered.order).c_str(),
                    kept ? "kept" : "NOT kept");
    }
    std::filesystem::remove_all(dir);
    if (failed)
        std::printf("  %d runs failed\n", failed);
    return failed == 0 && orderKept ? 0 : 1;
}
