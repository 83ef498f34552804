// pyxler and pyxler-sim as separate processes: command lines that cannot run as asked are refused
// with status 255 before the target sees a command and before "pyxler.ini" changes; a run that
// fails while another program holds its port open names that program; an interrupt while waiting
// in the start-up queue says that no device was touched.
#include "support/files.h"
#include "tests/app/process_runner.h"
#include "tests/app/simulated_target.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kRunBound = 120s;
constexpr int kRefused = 255;

class CliRefusalEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_queue = "pyxler-refusal-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        WriteText(Ini(), "[common]\r\ntmrGetBus=20\r\n[VQ5120]\r\nfileName=/kept/app.bin\r\nstartAddr=4096\r\n");
        WriteText(Image(), std::string(3000, 'i'));
    }
    void TearDown() override { shm_unlink(("/" + m_queue).c_str()); }

    std::string Ini() const { return m_dir.File("pyxler.ini"); }
    std::string Image() const { return m_dir.File("app.bin"); }
    ChildProcess::Env Env(const std::string& ini = "") const { return PyxlerEnv(ini.empty() ? Ini() : ini, m_queue); }
    bool StartPyxler(ChildProcess& p, const std::string& name, const std::vector<std::string>& args,
                     const ChildProcess::Env& env)
    {
        return p.Start(BuiltProgram("app/pyxler"), args, env, m_dir.File(name + ".out"), m_dir.File(name + ".err"));
    }

    TempDir m_dir;
    std::string m_queue;
};

// Each command line against a live target: refused with 255 and its reason, the target never
// addressed and the settings file as it was.
TEST_F(CliRefusalEndToEnd, CommandLinesThatCannotRunAsAskedChangeNothing)
{
    SimulatedTarget target(m_dir, "target");
    ASSERT_FALSE(target.Path().empty());
    const std::string port = "-p" + target.Path() + "@115200";
    const std::string lic = m_dir.File("lic.csv");
    WriteText(lic, "Device Name,ProductKey,Device Secret\r\ndev-1,pk-1,secret-1\r\n");
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const std::vector<Case> cases = {
        // A run with nothing to program (no -f) used to capture the target and end 251.
        {{"-tVQ5120", port, "-e8"}, "nothing to program"},
        // -p without its path used to store "fileName" and "startAddr" first.
        {{"-tVQ5120", "-p", "-f" + Image() + "@11000"}, "option -p without a value"},
        {{"-tVQ5120", "-p@115200", "-f" + Image() + "@11000"}, "no device port in -p@115200"},
        // Baud rate 0 used to reach the target and end 245.
        {{"-tVQ5120", "-p" + target.Path() + "@0", "-f" + Image() + "@11000"}, "baud rate 0"},
        // The VQ5120N family writes no licence record: -l used to end in SUCCESS without one.
        {{"-tVQ5120N/M", port, "-f" + Image() + "@11000", "-l" + lic + "@1ef000", "-e8"},
         "VQ5120N/M: its command-line run does not use -l (licence record)"},
        {{"-tVQ2280", port, "-f" + Image() + "@11000", "-w" + m_dir.File("record.csv")}, "does not use -w"},
        // Option 4 with an application image at 0x11000 used to erase the boot region and write it
        // with 0xFF, and end in SUCCESS.
        {{"-tVQ5120", port, "-f" + Image() + "@11000", "-e4"}, "option 4 rewrites the boot region"},
    };
    const std::string before = ReadText(Ini());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.reason);
        const size_t commands = target.CommandTimes().size();
        ChildProcess pyxler;
        ASSERT_TRUE(StartPyxler(pyxler, "refused" + std::to_string(i), c.args, Env()));
        EXPECT_EQ(pyxler.Wait(kRunBound), kRefused) << pyxler.Err() << pyxler.Out();
        EXPECT_NE(pyxler.Err().find(c.reason), std::string::npos) << pyxler.Err();
        EXPECT_EQ(target.CommandTimes().size(), commands) << "the target was addressed";
        EXPECT_EQ(ReadText(Ini()), before);
        EXPECT_FALSE(IsFileExist(m_dir.File("record.csv")));
    }
}

// A terminal program that holds the port open (without a lock) while the run waits for the boot
// loader: the failed run's one line names it, with the remedy.
TEST_F(CliRefusalEndToEnd, AFailedRunNamesTheProgramThatHoldsItsPortToo)
{
    SimulatedTarget target(m_dir, "silent", {"--no-boot-loader"});
    ASSERT_FALSE(target.Path().empty());
    const int held = open(target.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string ini = m_dir.File("short.ini");
    WriteText(ini, "[common]\r\ntmrGetBus=1\r\n");
    ChildProcess pyxler;
    ASSERT_TRUE(StartPyxler(pyxler, "held", {"-tVQ5120", "-p" + target.Path() + "@115200", "-f" + Image()}, Env(ini)));
    EXPECT_EQ(pyxler.Wait(kRunBound), (-9 - 1) & 0xFF) << pyxler.Err();
    close(held);
    EXPECT_EQ(pyxler.Err().rfind("pyxler: the run failed with code -9 during the start and bus capture: ", 0), 0u)
        << pyxler.Err();
    const std::string err = pyxler.Err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(pyxler.Err().find("; the device port " + target.Path() + " is also open in "), std::string::npos)
        << pyxler.Err();
    EXPECT_NE(pyxler.Err().find("(pid " + std::to_string(getpid()) + ")"), std::string::npos) << pyxler.Err();
    EXPECT_NE(pyxler.Err().find("close it and run again"), std::string::npos) << pyxler.Err();
    // The simulated target, the other end of the pseudo-terminal, is not one of them.
    EXPECT_EQ(pyxler.Err().find("pyxler-sim"), std::string::npos) << pyxler.Err();
}

// Ctrl-C while the second instance waits for the first: it says where it was, and that no device
// was touched.
TEST_F(CliRefusalEndToEnd, CtrlCInTheStartUpQueueSaysNoDeviceWasTouched)
{
    const std::string patient = m_dir.File("patient.ini");
    WriteText(patient, "[common]\r\ntmrGetBus=600\r\n");
    SimulatedTarget silent(m_dir, "silent", {"--no-boot-loader"});
    SimulatedTarget target(m_dir, "target");
    ASSERT_FALSE(silent.Path().empty());
    ASSERT_FALSE(target.Path().empty());
    ChildProcess first, second;
    ASSERT_TRUE(StartPyxler(first, "first", {"-tVQ5120", "-p" + silent.Path() + "@115200", "-f" + Image()},
                            Env(patient)));
    ASSERT_TRUE(WaitUntil([&] { return silent.SawCommands(); }, SimulatedTarget::kBound));
    ASSERT_TRUE(StartPyxler(second, "second", {"-tVQ5120", "-p" + target.Path() + "@115200", "-f" + Image(), "-e8"},
                            Env()));
    ASSERT_TRUE(WaitUntil([&] { return second.Out().find("Waiting in the start-up queue") != std::string::npos; },
                          SimulatedTarget::kBound))
        << second.Out() << second.Err();
    second.Signal(SIGINT);
    EXPECT_EQ(second.Wait(kRunBound), 130);
    EXPECT_NE(second.Err().find("pyxler: interrupted while waiting in the start-up queue"), std::string::npos)
        << second.Err();
    EXPECT_EQ(second.Err().find("half-programmed"), std::string::npos) << second.Err();
    EXPECT_FALSE(target.SawCommands());
    first.Kill(SIGKILL);
}

}  // namespace
