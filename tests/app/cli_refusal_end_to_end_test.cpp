// pyxler and pyxler-sim as separate processes: command lines that cannot run as asked are refused
// with status 255 and one line on standard error, before the target sees a command and before
// "pyxler.ini" changes (a port that cannot be had, files that cannot be used, a read-back its
// buffer cannot hold, the one licence record missing, a roll of the device ID by 0); a port
// another instance holds, or one that is not there, leaves "pyxler.ini" as it was; a run that
// fails while another program holds its port open names that program on its one line; an
// interrupt while waiting in the start-up queue says that no device was touched.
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
#include <sys/stat.h>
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
        WriteText(Ini(), "[common]\r\ntmrGetBus=20\r\nfileBufSz=1048576\r\nrdFileBufSz=65536\r\n"
                         "[VQ5120]\r\nfileName=/kept/app.bin\r\nstartAddr=4096\r\nproduct_secret=Pq7Rs8Tu9Vw0Xy12\r\n"
                         "[VQ2250]\r\nidStep=0\r\nid0=7\r\n");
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

// Each command line against a live target: refused with 255 and its reason in one line, the
// target never addressed and the settings file byte for byte as it was.
TEST_F(CliRefusalEndToEnd, CommandLinesThatCannotRunAsAskedChangeNothing)
{
    SimulatedTarget target(m_dir, "target");
    ASSERT_FALSE(target.Path().empty());
    const std::string port = "-p" + target.Path() + "@115200";
    const std::string lic = m_dir.File("lic.csv");
    WriteText(lic, "Device Name,ProductKey,Device Secret\r\ndev-1,pk-1,secret-1\r\n");
    const std::string header = m_dir.File("header.csv");
    WriteText(header, "batch 7\r\nDevice Name,ProductKey,Device Secret\r\n");
    const std::string empty = m_dir.File("empty.bin");
    WriteText(empty, "");
    const std::string fifo = m_dir.File("fifo.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = m_dir.Path();
    const std::string big = m_dir.File("big.bin");  // 2 MiB: more than the 1 MiB image buffer
    WriteText(big, std::string(0x200000, 'b'));
    const std::string image = "-f" + Image() + "@11000";
    const std::string notAPort = "cannot be opened: Inappropriate ioctl for device: it is not a serial port";
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    std::vector<Case> cases = {
        // The port that cannot be had used to be found out after "fileName" and "startAddr" were
        // stored.
        {{"-tVQ5120", "-p/dev/ttyNOPE", image},
         "pyxler: the device port /dev/ttyNOPE cannot be opened: No such file or directory: no such device: is the "
         "adapter plugged in? (ls /dev/ttyUSB* /dev/ttyACM*)"},
        {{"-tVQ5120", "-p" + Image(), image}, "pyxler: the device port " + Image() + " " + notAPort},
        {{"-tVQ5120", "-p/dev/null", image}, "pyxler: the device port /dev/null " + notAPort},
        // Files that are no readable regular file holding bytes used to be "no such file", or
        // found out after the capture.
        {{"-tVQ5120", port, "-f" + folder + "@11000"}, "pyxler: image file " + folder + ": Is a directory"},
        {{"-tVQ5120", port, "-f" + fifo + "@11000"}, "pyxler: image file " + fifo + ": it is a named pipe, not a "
                                                     "regular file"},
        {{"-tVQ5120", port, "-f/dev/zero@11000"}, "pyxler: image file /dev/zero: it is a device, not a regular file"},
        {{"-tVQ5120", port, image, "/f" + folder + "@100000"}, "pyxler: extra image " + folder + ": Is a directory"},
        {{"-tVQ5120", port, image, "/f" + fifo + "@100000"}, "pyxler: extra image " + fifo + ": it is a named pipe, not a regular file"},
        {{"-tVQ5120", port, image, "/f/dev/zero@100000"}, "pyxler: extra image /dev/zero: it is a device, not a regular file"},
        {{"-tVQ5120", port, image, "-l" + folder + "@1ef000"}, "pyxler: licence file " + folder + ": Is a directory"},
        {{"-tVQ5120", port, image, "-l" + fifo + "@1ef000"}, "pyxler: licence file " + fifo + ": it is a named pipe, not a regular file"},
        {{"-tVQ5120", port, image, "-l/dev/zero@1ef000"}, "pyxler: licence file /dev/zero: it is a device, not a regular file"},
        // Empty files and a licence file with a header and no record used to end 250 after the
        // capture, with "pyxler.ini" rewritten.
        {{"-tVQ5120", port, image, "-l" + empty + "@1ef000"}, "pyxler: licence file " + empty + ": it is empty"},
        {{"-tVQ5120", port, image, "-l" + header + "@1ef000"},
         "pyxler: -l: licence record 1 of " + header + ": no record line at offset 47"},
        {{"-tVQ5120", port, image, "-c" + empty + "@1f0000"}, "pyxler: calibration file " + empty + ": it is empty"},
        {{"-tVQ2210", port, "-f" + Image(), "-c" + empty + "@1f0000"},
         "pyxler: calibration file " + empty + ": it is empty"},
        // An image the buffer cannot hold used to print a warning box's line and a second one.
        {{"-tVQ5120", port, "-f" + big + "@11000"},
         "pyxler: image file " + big + " needs 2097152 bytes, more than the image buffer's 1048576 bytes (INI "
         "\"fileBufSz\")"},
        // A later -f replaces the earlier one: its file is the one checked.
        {{"-tVQ5120", port, image, "-f" + m_dir.File("missing.bin")},
         "pyxler: image file " + m_dir.File("missing.bin") + ": No such file or directory"},
        // Read-backs that cannot run used to capture the target and end 254.
        {{"-tVQ5120", port, "-r" + m_dir.File("dump.bin") + "@FFFFF000-2000"},
         "pyxler: -r: The read-back range 0xFFFFF000 + 0x2000 runs past the end of the address space"},
        {{"-tVQ5120", port, "-r" + m_dir.File("dump.bin") + "@0-20000"},
         "pyxler: -r: The read-back length 0x20000 does not fit in the read-back buffer of 0x10000 bytes "
         "(rdFileBufSz)"},
        {{"-tVQ5120N/M", port, "-r" + m_dir.File("dump.bin") + "@FFFFF000-2000"},
         "pyxler: -r: The read-back range 0xFFFFF000 + 0x2000 runs past the end of the address space"},
        {{"-tVQ5160", port, "-r" + m_dir.File("dump.bin") + "@0-10001"},
         "pyxler: -r: The read-back reads whole 4 KB sectors: the length 0x10001 needs 0x11000 bytes, more than the "
         "read-back buffer of 0x10000 bytes (rdFileBufSz)."},
        // A read-back of no bytes used to capture the target, end 0 and leave an empty dump.
        {{"-tVQ5120", port, "-r" + m_dir.File("dump.bin") + "@11000-0"},
         "pyxler: the read-back range of -r" + m_dir.File("dump.bin") + "@11000-0 has no bytes (its length is 0)"},
        {{"-tVQ5120N/M", port, "-r" + m_dir.File("dump.bin") + "@11000-0"}, "has no bytes"},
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
        // An ignore range the record cannot keep used to be stored at another start.
        {{"-tVQ5120", port, "-f" + Image() + "@11000", "-i100@11080"}, "address 11080 in -i100@11080"},
        // A run that rolls the device ID (the VQ2250's "Auto Increase ID") by a step of 0 would hand
        // every device the same ID.
        {{"-tVQ2250", port, "-f" + Image() + "@40000", "-e8"}, "which is 0: every device would get the same ID"},
    };
    // A licence file whose path cannot be a key of "pyxler.ini" used to have its record written and
    // the run end 250 ("the settings file cannot be written"), the record's counter lost. The key
    // is the path with every link resolved: a link to such a file is refused too, and the line shows
    // a line break as "\n".
    const std::string counterNotKept = ": its use counter cannot be kept in \"pyxler.ini\": the key would be its path ";
    const std::string equals = m_dir.File("batch=7.csv"), blank = m_dir.File("lic.csv "),
                      broken = m_dir.File("lic\n.csv"), toEquals = m_dir.File("current.csv");
    for (const std::string& file : {equals, blank, broken})
        WriteText(file, "Device Name,ProductKey,Device Secret\r\ndev-1,pk-1,secret-1\r\n");
    ASSERT_EQ(symlink(equals.c_str(), toEquals.c_str()), 0);
    const std::string brokenShown = m_dir.File("lic\\n.csv");
    cases.push_back({{"-tVQ5120", port, image, "-l" + equals + "@1ef000"},
                     "pyxler: -l: licence file " + equals + counterNotKept + equals + ", which holds \"=\"; rename the "
                     "file (or its folder)"});
    cases.push_back({{"-tVQ5120", port, image, "-l" + toEquals + "@1ef000"},
                     "pyxler: -l: licence file " + toEquals + counterNotKept + equals + ", which holds \"=\"; rename "
                     "the file (or its folder)"});
    cases.push_back({{"-tVQ5120", port, image, "-l" + blank + "@1ef000"},
                     "pyxler: -l: licence file " + blank + counterNotKept + blank + ", which begins or ends with a "
                     "blank; rename the file (or its folder)"});
    cases.push_back({{"-tVQ2210", port, "-f" + Image(), "-l" + broken + "@1f0000"},
                     "pyxler: -l: licence file " + brokenShown + counterNotKept + brokenShown + ", which holds a line "
                     "break; rename the file (or its folder)"});
    // A licence file whose counter the settings file cannot keep apart from another file's (the
    // paths differ only in case, and the settings file ignores case in its keys) used to share
    // that file's count and be read at its offset.
    const std::string lower = m_dir.File("case.csv"), upper = m_dir.File("CASE.csv");
    for (const std::string& file : {lower, upper})
        WriteText(file, "Device Name,ProductKey,Device Secret\r\ndev-1,pk-1,secret-1\r\n");
    std::string settings = ReadText(Ini());
    const std::string section = "[VQ5120]\r\n";
    settings.insert(settings.find(section) + section.size(), upper + "=1\r\n" + upper + "Offset=40\r\n");
    WriteText(Ini(), settings);
    cases.push_back({{"-tVQ5120", port, image, "-l" + lower + "@1ef000"},
                     "pyxler: -l: licence file " + lower + ": its use counter cannot be kept apart in \"pyxler.ini\" "
                     "from that of " + upper + ": the settings file takes their keys for one (it ignores the case of "
                     "letters, and a counter's offset key is its path followed by \"Offset\"); rename one of the "
                     "files"});
    // A file the user may not read (root reads every file).
    if (geteuid() != 0) {
        const std::string locked = m_dir.File("locked.bin");
        WriteText(locked, "x");
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        cases.push_back({{"-tVQ5120", port, "-f" + locked}, "pyxler: image file " + locked + ": Permission denied"});
        cases.push_back({{"-tVQ5120", port, image, "-l" + locked}, "pyxler: licence file " + locked +
                                                                      ": Permission denied"});
    }
    const std::string before = ReadText(Ini());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.reason);
        const size_t commands = target.CommandTimes().size();
        ChildProcess pyxler;
        ASSERT_TRUE(StartPyxler(pyxler, "refused" + std::to_string(i), c.args, Env()));
        EXPECT_EQ(pyxler.Wait(kRunBound), kRefused) << pyxler.Err() << pyxler.Out();
        // One line, the reason: a row given whole is the whole line.
        const std::string err = pyxler.Err();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        if (c.reason.rfind("pyxler: ", 0) == 0)
            EXPECT_EQ(err, c.reason + "\n");
        else
            EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(pyxler.Out(), "") << "nothing printed before every check passed";
        EXPECT_EQ(target.CommandTimes().size(), commands) << "the target was addressed";
        EXPECT_EQ(ReadText(Ini()), before);
        EXPECT_FALSE(IsFileExist(m_dir.File("record.csv")));
        EXPECT_FALSE(PathExists(m_dir.File("dump.bin")));
    }
}

// A port that another instance holds (a second `-e18` run on the same port) and a port that is
// not there are refused before "pyxler.ini" is written: it stays byte for byte as it was, and the
// one line names the instance that holds the port.
TEST_F(CliRefusalEndToEnd, AHeldOrMissingPortLeavesTheSettingsAsTheyWere)
{
    SimulatedTarget silent(m_dir, "silent", {"--no-boot-loader"});
    ASSERT_FALSE(silent.Path().empty());
    const std::string patient = m_dir.File("patient.ini");
    WriteText(patient, "[common]\r\ntmrGetBus=600\r\n");
    ChildProcess first;
    ASSERT_TRUE(StartPyxler(first, "first", {"-tVQ5120", "-p" + silent.Path(), "-f" + Image() + "@11000", "-e18"},
                            Env(patient)));
    ASSERT_TRUE(WaitUntil([&] { return silent.SawCommands(); }, SimulatedTarget::kBound));
    const std::string before = ReadText(Ini());
    const struct {
        std::string port;
        std::string line;
    } cases[] = {
        {silent.Path(), "pyxler: the device port " + silent.Path() + " cannot be opened: Resource temporarily "
                        "unavailable: another program holds it (another pyxler, a terminal program or ModemManager); "
                        "it is open in pyxler (pid " + std::to_string(first.Pid()) + ")\n"},
        {m_dir.File("ttyNOPE"), "pyxler: the device port " + m_dir.File("ttyNOPE") + " cannot be opened: No such file "
                                "or directory: no such device: is the adapter plugged in? (ls /dev/ttyUSB* "
                                "/dev/ttyACM*)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        ChildProcess second;
        ASSERT_TRUE(StartPyxler(second, "second", {"-tVQ5120", "-p" + c.port, "-f" + Image() + "@11000", "-e18"}, Env()));
        EXPECT_EQ(second.Wait(kRunBound), kRefused) << second.Err();
        EXPECT_EQ(second.Err(), c.line);
        EXPECT_EQ(second.Out(), "");
        EXPECT_EQ(ReadText(Ini()), before);
    }
    EXPECT_TRUE(first.Running());
    first.Kill(SIGKILL);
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
