// How every command-line run ends, for each chip type the command line can run, with pyxler and
// pyxler-sim as separate processes on pseudo-terminals: a good run prints its progress lines and
// "SUCCESS" under option 8 and exits 0; a CRC fault prints "FAIL code=N!!!" under option 8 and
// exits with its status; and with or without option 8 the fault is one line on standard error
// that names the code and the reason.
#include "tests/app/process_runner.h"
#include "tests/app/simulated_target.h"
#include "tests/common/temp_dir.h"
#include "tests/common/vq_images.h"
#include "tests/sim/sim_vq2230.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kRunBound = 120s;
constexpr const char* kCrcReason = "the device's CRC differs from the image's, or the CRC command failed";

Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 29 + (i >> 9) + 3);
    return b;
}

// ---- The chip types the command line runs, and what each needs ----

// A plain image of 0x3000 bytes; the -f word's value, with its address.
std::string PlainImageAt(const TempDir& dir, const char* address)
{
    WriteBytes(dir.File("app.bin"), Pattern(0x3000));
    return dir.File("app.bin") + "@" + address;
}

std::vector<std::string> PlainTarget(const TempDir&)
{
    return {};
}

// A 1 MiB VQ2210 image (size code 0) with a body of data.
std::string Vq2210Image(const TempDir& dir)
{
    Bytes image = Image2210(0x100000, 0, 0xED800, Config2210(0, Text("CFG"), Bytes(6, 0)));
    const Bytes body = Pattern(0x20000);
    std::copy(body.begin(), body.end(), image.begin() + 0x1000);
    WriteBytes(dir.File("vq2210.bin"), image);
    return dir.File("vq2210.bin");
}

std::vector<std::string> Vq2210Target(const TempDir&)
{
    return {"--vq2210"};
}

// A VQ2230 image for a 1 MiB part, and a device that already holds its address and name.
std::string Vq2230Image(const TempDir& dir)
{
    const std::vector<Bytes> records = {Record2230(0xBA10, U32Pair(0x3000, 0x2000)), Record2230(0xCF01, Text("end")),
                                        Record2230(0xCF10, Text("IMG")), Record2230(0xCF11, Bytes(6, 0x11))};
    WriteBytes(dir.File("vq2230.bin"), Image2230(0xFF000, 2, 0x100000, 0x5000, Block2230(records)));
    return dir.File("vq2230.bin");
}

std::vector<std::string> Vq2230Target(const TempDir& dir)
{
    SimVq2230Device device;
    device.address = {1, 2, 3, 4, 5, 6};
    device.name = "DEVICE-9";
    WriteBytes(dir.File("sector0.bin"), SimVq2230Sector0(device));
    WriteBytes(dir.File("info.bin"), SimVq2230InfoSector(device));
    return {"--vq2210", "--flash-size", "0x100000", "--jedec-id", "0x1440C8", "--image", dir.File("sector0.bin"),
            "--image", dir.File("info.bin") + "@0xFB000"};
}

struct ChipRun {
    const char* chip;                                     // the -t word's value
    std::string (*image)(const TempDir&);                 // writes the image; the -f word's value
    std::vector<std::string> (*target)(const TempDir&);   // the simulated target's model
    std::vector<std::string> more;                        // further words
    int crcFault;                                         // the code a CRC fault ends with
    // A flash address that only the image's CRC covers: the CRC fault hits it, not the CRCs that
    // confirm sectors as they are read (the items', the VQ2230's sector 0).
    const char* imageAt;
};

// Every chip type whose name -t can give (the SD-card types have no device run; "VQ5160 Safe
// Mode" and "VQ5120 offline writer" hold blanks). The VQ2210's download has its own code for a
// CRC that differs (-8).
const std::vector<ChipRun>& ChipRuns()
{
    auto at11000 = [](const TempDir& dir) { return PlainImageAt(dir, "11000"); };
    auto at40000 = [](const TempDir& dir) { return PlainImageAt(dir, "40000"); };
    static const std::vector<ChipRun> runs = {
        {"VQ5120", at11000, PlainTarget, {}, -7, "0x11000"},
        {"VQ5120N/M", at11000, PlainTarget, {}, -7, "0x11000"},
        {"VQ5160", at11000, PlainTarget, {}, -7, "0x11000"},
        {"VQ5170", at11000, PlainTarget, {}, -7, "0x11000"},
        {"VQ5190", at11000, PlainTarget, {}, -7, "0x11000"},
        {"Q7", at11000, PlainTarget, {}, -7, "0x11000"},
        {"VQ2280", at11000, PlainTarget, {}, -7, "0x11000"},
        {"VQ2250", at40000, PlainTarget, {"-a0011223344AC@1E1000"}, -7, "0x40000"},
        {"VQ2260", at40000, PlainTarget, {}, -7, "0x40000"},
        {"VQ2210", Vq2210Image, Vq2210Target, {"-a0011223344AA"}, -8, "0"},
        {"VQ2230", Vq2230Image, Vq2230Target, {}, -7, "0x1000"},
    };
    return runs;
}

// ---- One run ----

struct Outcome {
    int status;
    std::string out;  // line ends normalised
    std::string err;
};

class CliRunEndToEnd : public ::testing::Test {
protected:
    ~CliRunEndToEnd() override
    {
        for (const std::string& queue : m_queues)
            shm_unlink(("/" + queue).c_str());
    }

    // A run of the row against a target of its own (with a CRC fault when crcFault), in a
    // start-up queue of its own so that the runs of a row overlap.
    struct Started {
        std::unique_ptr<SimulatedTarget> target;
        ChildProcess pyxler;
    };
    void Start(Started& run, const ChipRun& row, const std::string& image, const std::string& name, bool crcFault,
               bool console)
    {
        static std::atomic<int> serial{0};
        std::vector<std::string> simArgs = row.target(m_dir);
        if (crcFault) {
            simArgs.push_back("--fault");
            // every CRC of the image, also a retry's
            simArgs.push_back(std::string("crc-off-by-one:CheckCRC:") + row.imageAt + ":0");
        }
        run.target = std::make_unique<SimulatedTarget>(m_dir, name, simArgs);
        ASSERT_FALSE(run.target->Path().empty());
        const std::string ini = m_dir.File(name + ".ini");
        WriteText(ini, "[common]\r\ntmrGetBus=20\r\n");
        const std::string queue = "pyxler-run-e2e-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        m_queues.push_back(queue);
        std::vector<std::string> args = {std::string("-t") + row.chip, "-p" + run.target->Path() + "@115200",
                                         "-f" + image};
        args.insert(args.end(), row.more.begin(), row.more.end());
        if (console)
            args.push_back("-e8");
        ASSERT_TRUE(run.pyxler.Start(BuiltProgram("app/pyxler"), args, PyxlerEnv(ini, queue), m_dir.File(name + ".out"),
                                     m_dir.File(name + ".err")));
    }
    static Outcome Finish(Started& run)
    {
        const int status = run.pyxler.Wait(kRunBound);
        return {status, NormaliseLineEnds(run.pyxler.Out()), run.pyxler.Err()};
    }

    TempDir m_dir;
    std::vector<std::string> m_queues;
};

TEST_F(CliRunEndToEnd, EveryChipTypeEndsWithItsResultLineStatusAndReason)
{
    for (const ChipRun& row : ChipRuns()) {
        SCOPED_TRACE(row.chip);
        std::string name = row.chip;
        for (char& c : name)
            c = c == '/' ? '-' : c;
        const std::string image = row.image(m_dir);  // one file for the row's three runs
        Started good, fault, quiet;
        Start(good, row, image, name + "-good", false, true);
        Start(fault, row, image, name + "-fault", true, true);
        Start(quiet, row, image, name + "-quiet", true, false);

        const Outcome g = Finish(good);
        EXPECT_EQ(g.status, 0) << g.err << g.out;
        EXPECT_TRUE(EndsWith(g.out, "\nSUCCESS\n")) << g.out;
        EXPECT_NE(g.out.find("\nwriting @0x"), std::string::npos) << "its progress lines\n" << g.out;
        EXPECT_EQ(g.err, "");

        const std::string failLine =
            "pyxler: the run failed with code " + std::to_string(row.crcFault) + " during the CRC check: " + kCrcReason + "\n";
        const int status = (row.crcFault - 1) & 0xFF;
        const Outcome f = Finish(fault);
        EXPECT_EQ(f.status, status) << f.err << f.out;
        EXPECT_TRUE(EndsWith(f.out, "\nFAIL code=" + std::to_string(row.crcFault) + "!!!\n")) << f.out;
        EXPECT_EQ(f.err, failLine);

        const Outcome q = Finish(quiet);
        EXPECT_EQ(q.status, status) << q.err << q.out;
        EXPECT_EQ(q.out.find("FAIL code="), std::string::npos) << "no result line without option 8\n" << q.out;
        EXPECT_EQ(q.err, failLine) << "one line on standard error, with the code and the reason";
    }
}

}  // namespace
