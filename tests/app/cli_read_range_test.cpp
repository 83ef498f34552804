// pyxler run as a separate process against pyxler-sim on a pseudo-terminal: a command-line
// read-back whose range leaves the device's flash ends with -11 and the reason on standard
// error, and writes no dump (the flash would wrap and put sector 0 in its second half).
#include "tests/app/process_runner.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/mman.h>

namespace {

using namespace std::chrono_literals;

TEST(CliReadBackRange, ARangePastTheFlashEndIsRefusedWithMinus11)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string ini = dir.File("pyxler.ini");
    WriteText(ini, "[common]\r\ntmrGetBus=20\r\n");

    // The simulator's first output line is its terminal's path; its flash is 2 MiB.
    ChildProcess sim;
    const std::string simOut = dir.File("sim.out");
    ASSERT_TRUE(sim.Start(BuiltProgram("tests/sim/pyxler-sim"), {}, {}, simOut, dir.File("sim.err")));
    ASSERT_TRUE(WaitUntil([&] { return ReadText(simOut).find('\n') != std::string::npos || !sim.Running(); }, 30s));
    const std::string port = ReadText(simOut).substr(0, ReadText(simOut).find('\n'));
    ASSERT_FALSE(port.empty());

    const std::string dump = dir.File("dump.bin");
    const std::string queue = "pyxler-read-range-" + std::to_string(getpid());
    ChildProcess pyxler;
    ASSERT_TRUE(pyxler.Start(BuiltProgram("app/pyxler"), {"-tVQ5120", "-p" + port + "@115200", "-r" + dump + "@1FF000-2000"},
                             PyxlerEnv(ini, queue), dir.File("run.out"), dir.File("run.err")));
    EXPECT_EQ(pyxler.Wait(120s), (-11 - 1) & 0xFF) << pyxler.Err() << pyxler.Out();
    EXPECT_NE(pyxler.Err().find("The read-back range 0x1FF000 + 0x2000 runs past the end of the 0x200000-byte flash"),
              std::string::npos)
        << pyxler.Err();
    EXPECT_FALSE(std::filesystem::exists(dump));
    shm_unlink(("/" + queue).c_str());
}

} // namespace
