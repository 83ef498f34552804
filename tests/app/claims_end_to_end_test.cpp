// Per-device values of command-line runs with pyxler and pyxler-sim as separate processes, the
// way a production line runs them: stations on one settings file each write records of their own
// licence file, a device that failed after its ID was written keeps that ID to itself, a link
// to a licence file counts with the file, and a run reads its record from the file its link named
// when it started.
#include "tests/app/process_runner.h"
#include "tests/app/simulated_target.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr auto kRunBound = 120s;
constexpr uint32_t kLicenceAddress = 0x1EF000;
constexpr uint32_t kIdAddress = 0x1E1000;

class ClaimsEndToEnd : public ::testing::Test {
protected:
    ClaimsEndToEnd()
    {
        static std::atomic<int> serial{0};
        m_queue = "pyxler-claims-e2e-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        std::string image;
        for (uint32_t i = 0; i < 3000; ++i)
            image += static_cast<char>(i * 29 + 3);
        WriteText(Image(), image);
    }
    ~ClaimsEndToEnd() override { shm_unlink(("/" + m_queue).c_str()); }

    std::string Ini() const { return m_dir.File("pyxler.ini"); }
    std::string Image() const { return m_dir.File("app.bin"); }
    bool Start(ChildProcess& p, const std::string& name, const std::vector<std::string>& args)
    {
        return p.Start(BuiltProgram("app/pyxler"), args, PyxlerEnv(Ini(), m_queue), m_dir.File(name + ".out"),
                       m_dir.File(name + ".err"));
    }
    // A program run of chip on the target's port at 115200 baud with the image at address.
    std::vector<std::string> Args(const std::string& chip, const SimulatedTarget& target, const std::string& address,
                                  std::vector<std::string> more = {}) const
    {
        std::vector<std::string> args = {"-t" + chip, "-p" + target.Path() + "@115200", "-f" + Image() + "@" + address,
                                         "-e8"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // A "Fyq" licence file whose agent ids are the prefix and a number, 1 to count.
    std::string LicenceFile(const std::string& name, const std::string& prefix, int count) const
    {
        std::string text = "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\n";
        for (int i = 1; i <= count; ++i) {
            const std::string n = std::to_string(i);
            text += prefix + n + ",tok-" + n + ",sn-" + n + ",st-" + n + "\r\n";
        }
        const std::string path = m_dir.File(name);
        WriteText(path, text);
        return path;
    }
    // The agent id of the "Fyq" record at the licence address ("{agentId:" up to ";").
    static std::string AgentIn(const Bytes& flash)
    {
        if (flash.size() < kLicenceAddress + 64)
            return "<no flash>";
        const std::string text(flash.begin() + kLicenceAddress, flash.begin() + kLicenceAddress + 64);
        const std::string head = "{agentId:";
        if (text.compare(0, head.size(), head) != 0)
            return "<no record>";
        return text.substr(head.size(), text.find(';') - head.size());
    }
    static Bytes IdIn(const Bytes& flash)
    {
        if (flash.size() < kIdAddress + 6)
            return {};
        return Bytes(flash.begin() + kIdAddress, flash.begin() + kIdAddress + 6);
    }

    TempDir m_dir;
    std::string m_queue;
};

// Two VQ5120 stations on one "pyxler.ini", each with its own -l file, whose runs overlap (each
// leaves the start-up queue once it has read its command line, -e18): each station's -l is stored
// in the settings file, but every device holds a record of its own station's file, and no record
// is in two devices.
TEST_F(ClaimsEndToEnd, TwoStationsOnOneSettingsFileEachWriteRecordsOfTheirOwnFile)
{
    constexpr int kRounds = 3;
    WriteText(Ini(), "[common]\r\ntmrGetBus=20\r\n[VQ5120]\r\nmanu=Fyq\r\n");
    const std::string files[2] = {LicenceFile("station-a.csv", "a", kRounds + 1),
                                  LicenceFile("station-b.csv", "b", kRounds + 1)};
    std::set<std::string> seen;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::unique_ptr<SimulatedTarget> targets[2];
        ChildProcess stations[2];
        for (int s = 0; s < 2; ++s) {
            targets[s] = std::make_unique<SimulatedTarget>(m_dir, "t" + std::to_string(round) + std::to_string(s));
            ASSERT_FALSE(targets[s]->Path().empty());
        }
        for (int s = 0; s < 2; ++s) {
            char address[16];
            std::snprintf(address, sizeof address, "%X", kLicenceAddress);
            ASSERT_TRUE(Start(stations[s], "run" + std::to_string(round) + std::to_string(s),
                              Args("VQ5120", *targets[s], "11000", {"-l" + files[s] + "@" + address, "-e18"})));
        }
        for (int s = 0; s < 2; ++s) {
            ASSERT_EQ(stations[s].Wait(kRunBound), 0) << stations[s].Err() << stations[s].Out();
            const std::string agent = AgentIn(targets[s]->StopAndDump());
            EXPECT_EQ(agent.substr(0, 1), s == 0 ? "a" : "b") << agent << ": a record of the station's own file";
            EXPECT_TRUE(seen.insert(agent).second) << agent << " is in two devices";
        }
    }
    const std::string ini = ReadText(Ini());
    EXPECT_NE(ini.find(files[0] + "=" + std::to_string(kRounds)), std::string::npos) << ini;
    EXPECT_NE(ini.find(files[1] + "=" + std::to_string(kRounds)), std::string::npos) << ini;
}

// A VQ2250 rolls its ID on the command line. The first device's CRC fails after its ID was
// written (exit status (-7 - 1) & 0xFF): the ID stays booked, and the second device gets another.
TEST_F(ClaimsEndToEnd, AVq2250WhoseCrcFailsKeepsItsIdAndTheNextDeviceGetsAnother)
{
    WriteText(Ini(), "[common]\r\ntmrGetBus=20\r\n[VQ2250]\r\ninfoAddr=" + std::to_string(kIdAddress) + "\r\n");
    Bytes ids[2];
    const int expected[2] = {(-7 - 1) & 0xFF, 0};
    for (int device = 0; device < 2; ++device) {
        SCOPED_TRACE("device " + std::to_string(device + 1));
        std::vector<std::string> extra;
        if (device == 0)
            extra = {"--fault", "crc-off-by-one:CheckCRC:0x40000:0"};  // the image's CRC
        SimulatedTarget target(m_dir, "device" + std::to_string(device), extra);
        ASSERT_FALSE(target.Path().empty());
        ChildProcess pyxler;
        ASSERT_TRUE(Start(pyxler, "device" + std::to_string(device), Args("VQ2250", target, "40000")));
        EXPECT_EQ(pyxler.Wait(kRunBound), expected[device]) << pyxler.Err() << pyxler.Out();
        ids[device] = IdIn(target.StopAndDump());
    }
    EXPECT_EQ(ids[0], (Bytes{0, 0, 0, 0, 0, 0})) << "the first device holds the first ID";
    EXPECT_NE(ids[0], ids[1]) << "two devices, two IDs";
    EXPECT_NE(ReadText(Ini()).find("id0=2"), std::string::npos) << ReadText(Ini());
}

// A symbolic link to the licence file and the file itself share one counter: the run through the
// link takes the record after the one the run through the file took.
TEST_F(ClaimsEndToEnd, ALinkToTheLicenceFileCountsWithTheFile)
{
    WriteText(Ini(), "[common]\r\ntmrGetBus=20\r\n[VQ5120]\r\nmanu=Fyq\r\n");
    const std::string file = LicenceFile("licence.csv", "r", 3);
    const std::string link = m_dir.File("licence-link.csv");
    std::filesystem::create_symlink(file, link);
    std::vector<std::string> agents;
    for (const std::string& path : {file, link}) {
        SimulatedTarget target(m_dir, "t" + std::to_string(agents.size()));
        ASSERT_FALSE(target.Path().empty());
        ChildProcess pyxler;
        char address[16];
        std::snprintf(address, sizeof address, "%X", kLicenceAddress);
        ASSERT_TRUE(Start(pyxler, "r" + std::to_string(agents.size()),
                          Args("VQ5120", target, "11000", {"-l" + path + "@" + address})));
        ASSERT_EQ(pyxler.Wait(kRunBound), 0) << pyxler.Err() << pyxler.Out();
        agents.push_back(AgentIn(target.StopAndDump()));
    }
    EXPECT_EQ(agents, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_NE(ReadText(Ini()).find(file + "=2"), std::string::npos) << ReadText(Ini());
}

// A line switches batches by re-pointing the link its stations name (-lcurrent.csv) while station
// 1 writes its image (the target re-points it when it takes the image's first write, after the run
// fixed its request and before it claims): station 1 still writes the first record of the batch
// its run started with, counted under that file, and station 2, started after the switch, the
// first record of the new batch, counted under the new file. Two devices, two records.
TEST_F(ClaimsEndToEnd, ALinkRePointedDuringARunChangesNothingForThatRun)
{
    WriteText(Ini(), "[common]\r\ntmrGetBus=20\r\n[VQ5120]\r\nmanu=Fyq\r\n");
    const std::string batchA = LicenceFile("batchA.csv", "a", 2);
    const std::string batchB = LicenceFile("batchB.csv", "b", 2);
    const std::string current = m_dir.File("current.csv");
    const std::string next = m_dir.File("next.csv");  // renamed over current.csv by the target
    std::filesystem::create_symlink(batchA, current);
    std::filesystem::create_symlink(batchB, next);
    char address[16];
    std::snprintf(address, sizeof address, "%X", kLicenceAddress);
    std::string agents[2];
    for (int station = 0; station < 2; ++station) {
        SCOPED_TRACE("station " + std::to_string(station + 1));
        std::vector<std::string> extra;
        if (station == 0)
            extra = {"--rename-on", "FlashWrite4K", next, current};
        SimulatedTarget target(m_dir, "station" + std::to_string(station), extra);
        ASSERT_FALSE(target.Path().empty());
        ChildProcess pyxler;
        ASSERT_TRUE(Start(pyxler, "station" + std::to_string(station),
                          Args("VQ5120", target, "11000", {"-l" + current + "@" + address})));
        ASSERT_EQ(pyxler.Wait(kRunBound), 0) << pyxler.Err() << pyxler.Out();
        agents[station] = AgentIn(target.StopAndDump());
        ASSERT_EQ(std::filesystem::read_symlink(current), batchB) << "the link was re-pointed during the run";
    }
    EXPECT_EQ(agents[0], "a1") << "the batch the run started with";
    EXPECT_EQ(agents[1], "b1");
    EXPECT_NE(agents[0], agents[1]) << "one record in two devices";
    const std::string ini = ReadText(Ini());
    EXPECT_NE(ini.find(batchA + "=1\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find(batchB + "=1\r\n"), std::string::npos) << ini;
}

}  // namespace
