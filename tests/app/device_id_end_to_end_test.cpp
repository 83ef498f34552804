// The device ID and the read-back summary of command-line runs, with pyxler and pyxler-sim as
// separate processes on pseudo-terminals, the way a production line runs them: the ID of -a goes
// into the device as given, stations on fresh settings never write the same ID, an ID inside a
// golden image is written after it and checked with it, the ID's sector read wrong on the line is
// never written back, and the VQ5120N family's read-back summary is a line on standard output.
#include "tests/app/process_runner.h"
#include "tests/app/simulated_target.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr auto kRunBound = 120s;
constexpr uint32_t kIdAddress = 0x1E1000;

class DeviceIdEndToEnd : public ::testing::Test {
protected:
    DeviceIdEndToEnd()
    {
        static std::atomic<int> serial{0};
        m_queue = "pyxler-id-e2e-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        std::string image;
        for (uint32_t i = 0; i < 3000; ++i)
            image += static_cast<char>(i * 31 + 7);
        WriteText(m_dir.File("app.bin"), image);
    }
    ~DeviceIdEndToEnd() override { shm_unlink(("/" + m_queue).c_str()); }

    // A station's settings file, fresh: no section, so no device ID yet ("Auto Increase ID" is on
    // by default).
    std::string FreshSettings(const std::string& name) const
    {
        const std::string path = m_dir.File(name + ".ini");
        WriteText(path, "[common]\r\ntmrGetBus=20\r\n");
        return path;
    }
    bool Start(ChildProcess& p, const std::string& name, const std::vector<std::string>& args, const std::string& ini)
    {
        return p.Start(BuiltProgram("app/pyxler"), args, PyxlerEnv(ini, m_queue), m_dir.File(name + ".out"),
                       m_dir.File(name + ".err"));
    }
    // A program run of chip on the target's port (115200 baud, the image at address), plus more.
    std::vector<std::string> Args(const std::string& chip, const SimulatedTarget& target, const std::string& address,
                                  std::vector<std::string> more = {}) const
    {
        std::vector<std::string> args = {"-t" + chip, "-p" + target.Path() + "@115200",
                                         "-f" + m_dir.File("app.bin") + "@" + address, "-e8"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    static Bytes IdIn(const Bytes& flash)
    {
        EXPECT_GE(flash.size(), kIdAddress + 6);
        return flash.size() < kIdAddress + 6 ? Bytes() : Bytes(flash.begin() + kIdAddress, flash.begin() + kIdAddress + 6);
    }

    TempDir m_dir;
    std::string m_queue;
};

// Two stations, each with fresh settings of its own, program their devices with the IDs their
// operators give: each device holds its own ID (least significant byte first), and neither
// station's settings take or advance an ID.
TEST_F(DeviceIdEndToEnd, TheIdOfMinusAIsWrittenAsGivenByTheVq2280AndTheVq2250)
{
    struct Case {
        const char* chip;
        const char* imageAddress;
        const char* id;
        Bytes stored;
    };
    const std::vector<Case> cases = {
        {"VQ2280", "11080", "0011223344AA", {0xAA, 0x44, 0x33, 0x22, 0x11, 0x00}},
        {"VQ2280", "11080", "0011223344AB", {0xAB, 0x44, 0x33, 0x22, 0x11, 0x00}},
        {"VQ2250", "40000", "0011223344AC", {0xAC, 0x44, 0x33, 0x22, 0x11, 0x00}},
        {"VQ2250", "40000", "0011223344AD", {0xAD, 0x44, 0x33, 0x22, 0x11, 0x00}},
    };
    std::set<std::string> ids;  // the IDs' bytes as text
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.chip) + " " + c.id);
        const std::string station = "station" + std::to_string(i);
        const std::string ini = FreshSettings(station);
        SimulatedTarget target(m_dir, station);
        ASSERT_FALSE(target.Path().empty());
        ChildProcess pyxler;
        char address[16];
        std::snprintf(address, sizeof address, "%X", kIdAddress);
        ASSERT_TRUE(Start(pyxler, station, Args(c.chip, target, c.imageAddress, {"-a" + std::string(c.id) + "@" + address}),
                          ini));
        ASSERT_EQ(pyxler.Wait(kRunBound), 0) << pyxler.Err() << pyxler.Out();
        const Bytes id = IdIn(target.StopAndDump());
        EXPECT_EQ(id, c.stored);
        ids.insert(std::string(id.begin(), id.end()));
        EXPECT_EQ(ReadText(ini).find("id0="), std::string::npos) << "no ID taken from or stored in the settings\n"
                                                                 << ReadText(ini);
    }
    EXPECT_EQ(ids.size(), cases.size()) << "no two devices share an ID";
}

// Two overlapping runs on one station's fresh settings, where "Auto Increase ID" rolls the
// settings' ID (VQ2250, no -a): each device gets its own ID, and the settings hold the next one.
TEST_F(DeviceIdEndToEnd, OverlappingRunsOnFreshSettingsRollDistinctIds)
{
    const std::string ini = FreshSettings("station");
    SimulatedTarget first(m_dir, "first"), second(m_dir, "second");
    ASSERT_FALSE(first.Path().empty());
    ASSERT_FALSE(second.Path().empty());
    // No -a: the settings' ID goes to their infoAddr.
    WriteText(ini, "[common]\r\ntmrGetBus=20\r\n[VQ2250]\r\ninfoAddr=" + std::to_string(kIdAddress) + "\r\n");
    ChildProcess a, b;
    ASSERT_TRUE(Start(a, "a", Args("VQ2250", first, "40000", {"-e10"}), ini));
    ASSERT_TRUE(Start(b, "b", Args("VQ2250", second, "40000", {"-e10"}), ini));
    EXPECT_EQ(a.Wait(kRunBound), 0) << a.Err() << a.Out();
    EXPECT_EQ(b.Wait(kRunBound), 0) << b.Err() << b.Out();
    const Bytes one = IdIn(first.StopAndDump()), two = IdIn(second.StopAndDump());
    EXPECT_NE(one, two);
    const Bytes first0 = {0, 0, 0, 0, 0, 0}, first1 = {1, 0, 0, 0, 0, 0};
    EXPECT_TRUE((one == first0 && two == first1) || (one == first1 && two == first0));
    EXPECT_NE(ReadText(ini).find("id0=2"), std::string::npos) << ReadText(ini);
}

// A whole-flash image from a golden device gets each device's own ID inside it: the image goes to
// 0x1E0000 (0x3000 bytes) and the ID to 0x1E1000, after the image. The CRC check after the items
// compares with the image as the items left it: each run ends 0 with the image and its own ID in
// the device, and two VQ2250 devices rolled from one settings file hold two IDs. A bit stuck in
// the image's range still fails the run with -7 (248).
TEST_F(DeviceIdEndToEnd, AnIdInsideAGoldenImageIsWrittenAfterItAndTheRunSucceeds)
{
    constexpr uint32_t kImageAt = 0x1E0000;
    constexpr uint32_t kImageSize = 0x3000;
    constexpr uint32_t kStuckAt = 0x2010;  // an image byte outside the ID
    Bytes golden(kImageSize);
    for (uint32_t i = 0; i < kImageSize; ++i)
        golden[i] = static_cast<uint8_t>(i * 13 + 5);
    ASSERT_NE(golden[kStuckAt], 0);
    const std::string image = m_dir.File("golden.bin");
    WriteText(image, std::string(golden.begin(), golden.end()));
    char stuck[32];
    std::snprintf(stuck, sizeof stuck, "0x%X:0xFF", kImageAt + kStuckAt);
    struct Case {
        const char* name;
        const char* chip;
        std::vector<std::string> more;  // pyxler's further words
        std::vector<std::string> sim;   // the target's
        int status;
        Bytes id;  // the ID the device holds after a good run
    };
    const std::vector<Case> cases = {
        {"VQ2250, first device", "VQ2250", {}, {}, 0, {0, 0, 0, 0, 0, 0}},
        {"VQ2250, second device", "VQ2250", {}, {}, 0, {1, 0, 0, 0, 0, 0}},
        {"VQ2260, the ID of -a", "VQ2260", {"-a0011223344AA@1E1000"}, {}, 0, {0xAA, 0x44, 0x33, 0x22, 0x11, 0x00}},
        {"VQ2250, a bit stuck in the image", "VQ2250", {}, {"--stuck-bits", stuck}, 248, {}},
        {"VQ2260, a bit stuck in the image", "VQ2260", {"-a0011223344AB@1E1000"}, {"--stuck-bits", stuck}, 248, {}},
    };
    const std::string ini = m_dir.File("station.ini");
    WriteText(ini, "[common]\r\ntmrGetBus=20\r\n[VQ2250]\r\ninfoAddr=" + std::to_string(kIdAddress) + "\r\n");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string device = "golden" + std::to_string(i);
        SimulatedTarget target(m_dir, device, c.sim);
        ASSERT_FALSE(target.Path().empty());
        std::vector<std::string> args = {"-t" + std::string(c.chip), "-p" + target.Path() + "@115200",
                                         "-f" + image + "@1E0000", "-e8"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        ChildProcess pyxler;
        ASSERT_TRUE(Start(pyxler, device, args, ini));
        EXPECT_EQ(pyxler.Wait(kRunBound), c.status) << pyxler.Err() << pyxler.Out();
        const Bytes flash = target.StopAndDump();
        ASSERT_GE(flash.size(), kImageAt + kImageSize);
        if (c.status != 0)
            continue;
        Bytes expected = golden;
        std::copy(c.id.begin(), c.id.end(), expected.begin() + (kIdAddress - kImageAt));
        EXPECT_TRUE(Bytes(flash.begin() + kImageAt, flash.begin() + kImageAt + kImageSize) == expected)
            << "the image with the device's own ID in it";
    }
}

// A VQ2250 patches its ID block into a sector that holds other data. A bit flipped on the line in
// the reply to that sector's read (once) is caught by the device's CRC and the sector read again:
// the run succeeds and the sector's other bytes are as they were. Flipped in every reply, the run
// fails with the item's code (-4, status 251) and a line that names the read and its address, and
// the sector is never erased.
TEST_F(DeviceIdEndToEnd, AVq2250ItemSectorReadWrongOnTheLineIsReadAgainAndNeverWrittenBack)
{
    WriteText(m_dir.File("sector.bin"), std::string(0x1000, static_cast<char>(0xEE)));
    struct Case {
        const char* name;
        const char* fault;
        int status;
    };
    const Case cases[] = {
        {"once", "flip:FlashRead4K:0x1E1F00:1", 0},
        {"every time", "flip:FlashRead4K:0x1E1F00:0", (-4 - 1) & 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string station = std::string("flip-") + (c.status == 0 ? "once" : "always");
        const std::string ini = m_dir.File(station + ".ini");
        WriteText(ini, "[common]\r\ntmrGetBus=20\r\n[VQ2250]\r\ninfoAddr=" + std::to_string(kIdAddress) + "\r\n");
        SimulatedTarget target(m_dir, station,
                               {"--image", m_dir.File("sector.bin") + "@0x1E1000", "--fault", c.fault});
        ASSERT_FALSE(target.Path().empty());
        ChildProcess pyxler;
        ASSERT_TRUE(Start(pyxler, station, Args("VQ2250", target, "40000"), ini));
        ASSERT_EQ(pyxler.Wait(kRunBound), c.status) << pyxler.Err() << pyxler.Out();
        const Bytes flash = target.StopAndDump();
        ASSERT_GE(flash.size(), kIdAddress + 0x1000u);
        EXPECT_EQ(flash[0x1E1F00], 0xEE) << "the byte read wrong is as it was";
        const size_t block = c.status == 0 ? 64 : 0;  // the ID block, written by a good run
        EXPECT_TRUE(std::all_of(flash.begin() + kIdAddress + block, flash.begin() + kIdAddress + 0x1000,
                                [](uint8_t b) { return b == 0xEE; }))
            << "the sector beside the ID block as it was";
        if (c.status == 0) {
            EXPECT_EQ(pyxler.Err(), "");
        } else {
            EXPECT_NE(pyxler.Err().find("pyxler: the run failed with code -4 during the device items: the read of "
                                        "the device ID and name sector at 0x001e1000"),
                      std::string::npos)
                << pyxler.Err();
        }
    }
}

// The VQ5120N family's read-back ends with its summary on standard output, as the VQ5120's does,
// not as a warning on standard error.
TEST_F(DeviceIdEndToEnd, AVq5120nReadBackPrintsItsSummaryOnStandardOutput)
{
    SimulatedTarget target(m_dir, "target");
    ASSERT_FALSE(target.Path().empty());
    ChildProcess pyxler;
    ASSERT_TRUE(Start(pyxler, "read",
                      {"-tVQ5120N/M", "-p" + target.Path() + "@115200", "-r" + m_dir.File("dump.bin") + "@11000-2345"},
                      FreshSettings("read")));
    ASSERT_EQ(pyxler.Wait(kRunBound), 0) << pyxler.Err() << pyxler.Out();
    EXPECT_NE(pyxler.Out().find("Done Successfully\n"), std::string::npos) << pyxler.Out();
    EXPECT_EQ(pyxler.Err().find("Done Successfully"), std::string::npos) << pyxler.Err();
    target.StopAndDump();
}

}  // namespace
