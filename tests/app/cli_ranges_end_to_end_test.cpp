// pyxler and pyxler-sim as separate processes, the target's flash full of an earlier device's
// data: ranges of one command line that overlap are refused before anything changes (an extra
// image over the main image: 255 with both ranges; the device ID over the licence record: the
// item's code, before the record is claimed), a read-back refuses the words it does not use, and
// a read-back reads exactly [START, START+LEN).
#include "support/files.h"
#include "tests/app/process_runner.h"
#include "tests/app/simulated_target.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr auto kRunBound = 120s;
constexpr int kRefused = 255;
constexpr uint32_t kFlashSize = 0x200000;  // pyxler-sim's

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 53 + seed + (i >> 10));
    return b;
}

class CliRangesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_queue = "pyxler-ranges-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        WriteText(Ini(), "[common]\r\ntmrGetBus=20\r\n[VQ5120]\r\nproduct_secret=Pq7Rs8Tu9Vw0Xy12\r\n");
        WriteBytes(m_dir.File("old.bin"), m_old);
        WriteBytes(App(), Pattern(0x3000, 0x21));
        WriteBytes(m_dir.File("ex.bin"), Pattern(300, 0x44));
        WriteText(Licences(), "batch 7\r\nDevice Name,ProductKey,Device Secret\r\ndev-1,pk-1,secret-1\r\n");
    }
    void TearDown() override { shm_unlink(("/" + m_queue).c_str()); }

    std::string Ini() const { return m_dir.File("pyxler.ini"); }
    std::string App() const { return m_dir.File("app.bin"); }
    std::string Licences() const { return m_dir.File("lic.csv"); }
    std::string Dump() const { return m_dir.File("dump.bin"); }

    // A target that holds an earlier device's data in its whole flash.
    std::unique_ptr<SimulatedTarget> ProgrammedTarget(const std::string& name) const
    {
        return std::make_unique<SimulatedTarget>(m_dir, name,
                                                 std::vector<std::string>{"--image", m_dir.File("old.bin") + "@0"});
    }

    // Runs pyxler with args to its end: its exit status.
    int RunPyxler(const std::string& name, const std::vector<std::string>& args, std::string* err = nullptr)
    {
        ChildProcess pyxler;
        EXPECT_TRUE(pyxler.Start(BuiltProgram("app/pyxler"), args, PyxlerEnv(Ini(), m_queue),
                                 m_dir.File(name + ".out"), m_dir.File(name + ".err")));
        const int status = pyxler.Wait(kRunBound);
        if (err)
            *err = pyxler.Err();
        return status;
    }

    TempDir m_dir;
    std::string m_queue;
    const Bytes m_old = Pattern(kFlashSize, 0x7);
};

// An extra image over the main image (300 bytes at 0x12000, or the main image's own address)
// used to end in SUCCESS with the main image cut: refused with 255 and both ranges, the flash
// and "pyxler.ini" untouched.
TEST_F(CliRangesEndToEnd, AnExtraImageOverTheMainImageIsRefusedWithBothRanges)
{
    struct Case {
        const char* address;
        const char* range;
    };
    for (const Case& c : {Case{"12000", "0x12000+0x200"}, Case{"11000", "0x11000+0x200"}}) {
        SCOPED_TRACE(c.address);
        const auto target = ProgrammedTarget(std::string("extra") + c.address);
        ASSERT_FALSE(target->Path().empty());
        const std::string settings = ReadText(Ini());
        std::string err;
        EXPECT_EQ(RunPyxler(std::string("extra") + c.address,
                            {"-tVQ5120", "-p" + target->Path() + "@115200", "-f" + App() + "@11000",
                             "/f" + m_dir.File("ex.bin") + "@" + c.address, "-e8"},
                            &err),
                  kRefused)
            << err;
        EXPECT_NE(err.find(std::string("the extra image ") + m_dir.File("ex.bin") + " " + c.range), std::string::npos)
            << err;
        EXPECT_NE(err.find("the main image 0x11000+0x3000"), std::string::npos) << err;
        EXPECT_FALSE(target->SawCommands()) << "the target was addressed";
        EXPECT_EQ(ReadText(Ini()), settings);
        EXPECT_TRUE(target->StopAndDump() == m_old) << "the flash changed";
    }
}

// The device ID over the licence record used to end in SUCCESS with the record cut by the ID and
// used up: refused with the item's code (-5) before the record is claimed, the flash untouched.
TEST_F(CliRangesEndToEnd, ADeviceIdOverTheLicenceRecordIsRefusedBeforeTheClaim)
{
    const auto target = ProgrammedTarget("items");
    ASSERT_FALSE(target->Path().empty());
    std::string err;
    EXPECT_EQ(RunPyxler("items",
                        {"-tVQ5120", "-p" + target->Path() + "@115200", "-f" + App() + "@11000",
                         "-l" + Licences() + "@1E1000", "-a0011223344AA@1E1008", "-e8"},
                        &err),
              (-5 - 1) & 0xFF)
        << err;
    EXPECT_NE(err.find("The device ID range 0x1e1008+0x6 overlaps the licence record range 0x1e1000+0x100"),
              std::string::npos)
        << err;
    const std::string settings = ReadText(Ini());
    EXPECT_EQ(settings.find(Licences() + "="), std::string::npos) << "no record claimed: " << settings;
    EXPECT_TRUE(target->StopAndDump() == m_old) << "the flash changed";
}

// A read-back with the words it does not use (-f in either order, -a, -l, -w) used to read the
// image's range instead of its own and store the paths: 255, no dump, "pyxler.ini" unchanged.
TEST_F(CliRangesEndToEnd, AReadBackRefusesTheWordsItDoesNotUse)
{
    const auto target = ProgrammedTarget("read");
    ASSERT_FALSE(target->Path().empty());
    const std::string port = "-p" + target->Path() + "@115200";
    const std::string read = "-r" + Dump() + "@11000-1000";
    const std::vector<std::vector<std::string>> cases = {
        {"-tVQ5120", port, "-f" + App() + "@20000", read, "-e8"},
        {"-tVQ5120", port, read, "-f" + App() + "@20000", "-e8"},
        {"-tVQ5120", port, read, "-a0011223344AA@1E1000"},
        {"-tVQ5120", port, read, "-l" + Licences() + "@1E1000"},
        {"-tVQ5120", port, read, "-w" + m_dir.File("record.csv")},
    };
    const std::string settings = ReadText(Ini());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(cases[i]));
        std::string err;
        EXPECT_EQ(RunPyxler("refused" + std::to_string(i), cases[i], &err), kRefused) << err;
        EXPECT_NE(err.find("its command-line read-back (-r) does not use"), std::string::npos) << err;
        EXPECT_FALSE(IsFileExist(Dump()));
        EXPECT_EQ(ReadText(Ini()), settings);
    }
    EXPECT_FALSE(target->SawCommands()) << "the target was addressed";
}

// -r alone reads [START, START+LEN) exactly, also from a start inside a sector.
TEST_F(CliRangesEndToEnd, AReadBackReadsExactlyItsRange)
{
    const auto target = ProgrammedTarget("exact");
    ASSERT_FALSE(target->Path().empty());
    struct Case {
        const char* word;
        uint32_t start, length;
    };
    for (const Case& c : {Case{"@11000-1000", 0x11000, 0x1000}, Case{"@11800-1A00", 0x11800, 0x1A00}}) {
        SCOPED_TRACE(c.word);
        std::string err;
        EXPECT_EQ(RunPyxler("exact", {"-tVQ5120", "-p" + target->Path() + "@115200", "-r" + Dump() + c.word}, &err), 0)
            << err;
        const std::string dump = ReadText(Dump());
        EXPECT_TRUE(Bytes(dump.begin(), dump.end()) == Bytes(m_old.begin() + c.start, m_old.begin() + c.start + c.length))
            << "dump of " << dump.size() << " bytes";
    }
}

}  // namespace
