// pyxler run as a separate process against pyxler-sim on pseudo-terminals, the way a production
// script runs it: command line in, console lines, target flash and exit status out.
#include "tests/app/process_runner.h"
#include "tests/app/simulated_target.h"
#include "tests/common/temp_dir.h"
#include "tests/common/vq_images.h"
#include "tests/sim/sim_vq2230.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Generous bounds on real time: a run of a few kilobytes takes well under a second.
constexpr auto kRunBound = 120s;
constexpr auto kStartBound = 30s;
constexpr uint32_t kImageAddress = 0x11000;
constexpr uint32_t kImageBytes = 3000;       // not a multiple of 256: the run pads it with 0xFF
constexpr uint32_t kImagePadded = 3072;

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

class CliEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<int> serial{0};
        m_queue = "pyxler-e2e-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        WriteText(Ini(), "[common]\r\ntmrGetBus=20\r\n");
        for (uint32_t i = 0; i < kImageBytes; ++i)
            m_image.push_back(static_cast<uint8_t>((i * 31 + 5) ^ (i >> 8)));
        WriteText(ImagePath(), std::string(m_image.begin(), m_image.end()));
    }
    void TearDown() override { shm_unlink(("/" + m_queue).c_str()); }

    std::string Ini() const { return m_dir.File("pyxler.ini"); }
    std::string ImagePath() const { return m_dir.File("app.bin"); }
    ChildProcess::Env Env(const std::string& ini = "") const { return PyxlerEnv(ini.empty() ? Ini() : ini, m_queue); }
    // The runs stay at 115200 baud: the echo of a baud switch must come within a fixed window of
    // the request, which a heavily loaded machine cannot promise for a second process (the switch
    // is tested in-process on a virtual clock, and over a pseudo-terminal in the link tests).
    std::vector<std::string> ProgramArgs(const std::string& port) const
    {
        return {"-tVQ5120", "-p" + port + "@115200", "-f" + ImagePath() + "@" + Hex(kImageAddress), "-e8"};
    }
    // Settings of an instance that waits for its boot loader far longer than any test runs.
    std::string PatientIni() const
    {
        const std::string path = m_dir.File("patient.ini");
        WriteText(path, "[common]\r\ntmrGetBus=600\r\n");
        return path;
    }
    bool StartPyxler(ChildProcess& p, const std::string& name, const std::vector<std::string>& args,
                     const ChildProcess::Env& env)
    {
        return p.Start(BuiltProgram("app/pyxler"), args, env, m_dir.File(name + ".out"), m_dir.File(name + ".err"));
    }
    // Starts a run on a target without a boot loader, with settings that wait for it far longer
    // than any test runs: true once the target has heard it knock (the run is past the queue).
    bool StartWaitingRun(ChildProcess& p, const std::string& name, const SimulatedTarget& silent,
                         const std::vector<std::string>& more = {})
    {
        std::vector<std::string> args = ProgramArgs(silent.Path());
        args.insert(args.end(), more.begin(), more.end());
        return StartPyxler(p, name, args, Env(PatientIni())) &&
               WaitUntil([&] { return silent.SawCommands(); }, kStartBound);
    }
    // The image at its address in the flash, padded with 0xFF to the aligned length.
    void ExpectImageIn(const std::vector<uint8_t>& flash)
    {
        ASSERT_GE(flash.size(), kImageAddress + kImagePadded);
        EXPECT_TRUE(std::equal(m_image.begin(), m_image.end(), flash.begin() + kImageAddress));
        EXPECT_TRUE(std::all_of(flash.begin() + kImageAddress + kImageBytes, flash.begin() + kImageAddress + kImagePadded,
                                [](uint8_t b) { return b == 0xFF; }));
    }

    TempDir m_dir;
    std::string m_queue;
    std::vector<uint8_t> m_image;
};

TEST_F(CliEndToEnd, ASuccessfulRunPrintsItsLinesProgramsTheImageAndExitsWithZero)
{
    SimulatedTarget target(m_dir, "target");
    ASSERT_FALSE(target.Path().empty());
    ChildProcess pyxler;
    ASSERT_TRUE(StartPyxler(pyxler, "run", ProgramArgs(target.Path()), Env()));
    ASSERT_EQ(pyxler.Wait(kRunBound), 0) << pyxler.Err() << pyxler.Out();

    const std::string out = NormaliseLineEnds(pyxler.Out());
    const std::string head = "fn=" + ImagePath() + ",fileLen=3072[0x00000c00]\n\n"
                             "InitConsoleWindow OK!\n\n"
                             "begin programm...\n";
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_NE(out.find("Verified OK..."), std::string::npos) << out;
    EXPECT_TRUE(EndsWith(out, "\nSUCCESS\n")) << out;
    ExpectImageIn(target.StopAndDump());
}

TEST_F(CliEndToEnd, ACrcMismatchFailsWithCodeMinus7)
{
    SimulatedTarget target(m_dir, "target", {"--fault", "crc-off-by-one:CheckCRC"});
    ASSERT_FALSE(target.Path().empty());
    ChildProcess pyxler;
    ASSERT_TRUE(StartPyxler(pyxler, "run", ProgramArgs(target.Path()), Env()));
    const int status = pyxler.Wait(kRunBound);
    EXPECT_EQ(status, (-7 - 1) & 0xFF) << pyxler.Err() << pyxler.Out();
    EXPECT_TRUE(EndsWith(NormaliseLineEnds(pyxler.Out()), "\nFAIL code=-7!!!\n")) << pyxler.Out();
}

// Command lines that cannot start a run end at once with a failure status and say why.
TEST_F(CliEndToEnd, CommandLinesThatCannotRunEndAtOnceWithAFailure)
{
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const std::string image = "-f" + ImagePath();
    const std::vector<Case> cases = {
        {{"-tVQ5120", "-p" + m_dir.File("no-such-port"), image}, "cannot be opened: No such file or directory: no such device"},
        {{"-tVQ5120", image}, "no device port"},
        {{"-p/dev/null", image}, "no chip type"},
        {{"-tVQ1234", image}, "unknown chip type"},
        {{"-tVQ5120", "-p/dev/null", "-f" + m_dir.File("missing.bin")}, "missing.bin: No such file or directory"},
        {{"-tVQ2210", "-p/dev/null", "-r" + m_dir.File("dump.bin") + "@11000-1000"}, "has no command-line read-back run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ChildProcess pyxler;
        ASSERT_TRUE(StartPyxler(pyxler, "fail", c.args, Env()));
        const int status = pyxler.Wait(kRunBound);
        EXPECT_NE(status, 0);
        EXPECT_GT(status, 0);  // it ended by itself
        EXPECT_NE(pyxler.Err().find(c.reason), std::string::npos) << pyxler.Err();
    }
}

// A settings path that names a named pipe (without writer) or an endless device is not read: the
// program ends by itself instead of hanging at start-up in its queue place, and a run whose
// settings cannot be saved does not start, in one line that says why, before its target hears
// a command.
TEST_F(CliEndToEnd, ASettingsFileThatIsNoRegularFileNeverHangsTheStart)
{
    SimulatedTarget target(m_dir, "target");
    ASSERT_FALSE(target.Path().empty());
    const std::string fifo = m_dir.File("fifo.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> inis[] = {{fifo, "it is a named pipe, not a regular file"},
                                                        {"/dev/zero", "it is a device, not a regular file"}};
    for (const auto& [ini, why] : inis) {
        SCOPED_TRACE(ini);
        ChildProcess pyxler;
        ASSERT_TRUE(StartPyxler(pyxler, "fifo", {"-tVQ5120", "-p" + target.Path(), "-f" + ImagePath()}, Env(ini)));
        EXPECT_EQ(pyxler.Wait(kRunBound), 255) << pyxler.Err();
        EXPECT_EQ(pyxler.Err(), "pyxler: the settings of this run cannot be saved in " + ini + " (" + why +
                                    "): nothing was programmed\n");
        EXPECT_EQ(pyxler.Out(), "");
    }
    EXPECT_FALSE(target.SawCommands());
}

// A VQ5120 run with only -a stores nothing before it starts, but saves its chip settings at its
// end. Settings that cannot be saved then leave the run's result as it is (status 0, the ID in the
// device) and take one line on standard error: what could not be saved (the settings; the run
// stores no device ID) and the system's reason. A settings file that cannot be read is said once,
// at the start.
TEST_F(CliEndToEnd, ARunWhoseSettingsCannotBeSavedAtItsEndSaysSoInOneLine)
{
    const std::string readOnly = m_dir.File("read-only.ini");
    WriteText(readOnly, "[common]\r\ntmrGetBus=20\r\n");
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    const std::string pipe = m_dir.File("pipe.ini");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {readOnly, "pyxler: The settings could not be saved to the settings file " + readOnly + ": " +
                       std::strerror(EACCES) + ".\n"},
        {pipe, "pyxler: the settings file " + pipe + " is not read (no regular file of at most 1024 KiB that can be "
               "opened): the settings are the defaults and nothing can be saved\n"},
    };
    int serial = 0;
    for (const auto& [ini, line] : cases) {
        SCOPED_TRACE(ini);
        SimulatedTarget target(m_dir, "target" + std::to_string(++serial));
        ASSERT_FALSE(target.Path().empty());
        ChildProcess pyxler;
        const std::vector<std::string> args = {"-tVQ5120", "-p" + target.Path() + "@115200", "-a0011223344AA@1e1000"};
        ASSERT_TRUE(StartPyxler(pyxler, "run", args, Env(ini)));
        EXPECT_EQ(pyxler.Wait(kRunBound), 0) << pyxler.Err() << pyxler.Out();
        EXPECT_EQ(pyxler.Err(), line);
        const std::vector<uint8_t> flash = target.StopAndDump();
        ASSERT_GE(flash.size(), 0x1E1006u);
        EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x1E1000, flash.begin() + 0x1E1006),
                  (std::vector<uint8_t>{0xAA, 0x44, 0x33, 0x22, 0x11, 0x00}));
    }
}

// Without a display the form cannot open: a message and status 255, never an abort.
TEST_F(CliEndToEnd, TheFormWithoutADisplayEndsWith255AndSaysWhy)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-tVQ5120"}}) {
        SCOPED_TRACE(args.size());
        ChildProcess pyxler;
        ASSERT_TRUE(StartPyxler(pyxler, "form", args, Env()));
        EXPECT_EQ(pyxler.Wait(kRunBound), 255);  // -2 would be a signal (an abort)
        EXPECT_NE(pyxler.Err().find("there is no display (DISPLAY is not set)"), std::string::npos) << pyxler.Err();
    }
}

// Three instances started together, each on its own target: all succeed, one after the other.
TEST_F(CliEndToEnd, ThreeInstancesStartedTogetherRunOneAfterTheOther)
{
    constexpr int kInstances = 3;
    std::vector<std::unique_ptr<SimulatedTarget>> targets;
    for (int i = 0; i < kInstances; ++i) {
        targets.push_back(std::make_unique<SimulatedTarget>(m_dir, "target" + std::to_string(i)));
        ASSERT_FALSE(targets.back()->Path().empty());
    }
    ChildProcess pyxler[kInstances];
    for (int i = 0; i < kInstances; ++i)
        ASSERT_TRUE(StartPyxler(pyxler[i], "run" + std::to_string(i), ProgramArgs(targets[i]->Path()), Env()));
    for (int i = 0; i < kInstances; ++i)
        EXPECT_EQ(pyxler[i].Wait(kRunBound), 0) << pyxler[i].Err() << pyxler[i].Out();

    // Each run lies wholly before or after every other: from the first command its target saw
    // to the CRC check, whose answer the instance waited for before it ended.
    struct Span {
        int64_t first, last;
    };
    std::vector<Span> spans;
    for (auto& target : targets) {
        const std::vector<int64_t> all = target->CommandTimes();
        const std::vector<int64_t> checks = target->CommandTimes("CheckCRC");
        ASSERT_FALSE(all.empty());
        ASSERT_FALSE(checks.empty());
        spans.push_back({all.front(), checks.back()});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    for (size_t i = 1; i < spans.size(); ++i)
        EXPECT_LT(spans[i - 1].last, spans[i].first);
    for (auto& target : targets)
        ExpectImageIn(target->StopAndDump());
}

// The first instance hangs on a target without a boot loader; killing it lets the second go on.
TEST_F(CliEndToEnd, KillingTheFirstInstanceLetsTheSecondGoOn)
{
    SimulatedTarget silent(m_dir, "silent", {"--no-boot-loader"});
    SimulatedTarget target(m_dir, "target");
    ASSERT_FALSE(silent.Path().empty());
    ASSERT_FALSE(target.Path().empty());

    ChildProcess first, second;
    ASSERT_TRUE(StartWaitingRun(first, "first", silent));
    ASSERT_TRUE(StartPyxler(second, "second", ProgramArgs(target.Path()), Env()));
    // The second says it waits (its place taken behind the first's) before the first goes.
    const std::string waiting = "Waiting in the start-up queue \"" + m_queue +
                                "\" for the pyxler started before this one to finish...\n";
    ASSERT_TRUE(WaitUntil([&] { return second.Out().find(waiting) != std::string::npos || !second.Running(); },
                          kStartBound));
    EXPECT_TRUE(second.Running());
    EXPECT_FALSE(target.SawCommands());  // still queued behind the first

    first.Kill(SIGKILL);
    EXPECT_EQ(second.Wait(kRunBound), 0) << second.Err() << second.Out();
    // With the console option the waiter said what it waited for, first.
    EXPECT_EQ(second.Out().rfind(waiting, 0), 0u) << second.Out();
    ExpectImageIn(target.StopAndDump());
}

// Ctrl-C ends a run with status 130 and says on standard error, in one line, where the run was:
// in the bus capture nothing was sent to the device's flash, so it is not called half-programmed.
TEST_F(CliEndToEnd, CtrlCSaysTheRunWasInterruptedAndWhere)
{
    SimulatedTarget silent(m_dir, "silent", {"--no-boot-loader"});
    ASSERT_FALSE(silent.Path().empty());
    ChildProcess pyxler;
    ASSERT_TRUE(StartWaitingRun(pyxler, "run", silent));
    pyxler.Signal(SIGINT);
    EXPECT_EQ(pyxler.Wait(kRunBound), 130);
    EXPECT_EQ(pyxler.Err(),
              "pyxler: interrupted during the start and bus capture; nothing was written to the device's flash\n");
}

// A failed run's failure line and result line are its last word: Ctrl-C during the -T wait that
// follows them (option 40) ends the program at once with the run's own status and adds no line.
TEST_F(CliEndToEnd, CtrlCAfterAFailureLineAddsNoSecondLine)
{
    SimulatedTarget silent(m_dir, "silent", {"--no-boot-loader"});
    ASSERT_FALSE(silent.Path().empty());
    const std::string ini = m_dir.File("quick.ini");
    WriteText(ini, "[common]\r\ntmrGetBus=1\r\n");
    std::vector<std::string> args = ProgramArgs(silent.Path());
    args.insert(args.end(), {"-e40", "-T600"});
    ChildProcess pyxler;
    ASSERT_TRUE(StartPyxler(pyxler, "run", args, Env(ini)));
    // The run has failed and waits its 600 s once its result line is out.
    ASSERT_TRUE(WaitUntil([&] { return pyxler.Out().find("FAIL code=-9!!!") != std::string::npos; }, kRunBound))
        << pyxler.Out() << pyxler.Err();
    pyxler.Signal(SIGINT);
    EXPECT_EQ(pyxler.Wait(kRunBound), (-9 - 1) & 0xFF);
    const std::string err = pyxler.Err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("pyxler: the run failed with code -9 during the start and bus capture", 0), 0u) << err;
}

// A command-line run loads no window library: its start is not slowed by one, and it runs where
// none is installed.
TEST_F(CliEndToEnd, ACommandLineRunLoadsNoWindowLibrary)
{
    SimulatedTarget silent(m_dir, "silent", {"--no-boot-loader"});
    ASSERT_FALSE(silent.Path().empty());
    ChildProcess pyxler;
    ASSERT_TRUE(StartWaitingRun(pyxler, "run", silent));
    const std::string maps = ReadText("/proc/" + std::to_string(pyxler.Pid()) + "/maps");
    ASSERT_NE(maps.find("libc"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("libQt"), std::string::npos) << maps;
}

// With option bit 0x10 the first instance leaves the queue once it has read its command line:
// the second runs while the first still waits for its target.
TEST_F(CliEndToEnd, EarlyReleaseLetsTheNextRunWhileTheFirstStillWorks)
{
    SimulatedTarget silent(m_dir, "silent", {"--no-boot-loader"});
    SimulatedTarget target(m_dir, "target");
    ASSERT_FALSE(silent.Path().empty());
    ASSERT_FALSE(target.Path().empty());

    ChildProcess first, second;
    ASSERT_TRUE(StartWaitingRun(first, "first", silent, {"-e10"}));
    ASSERT_TRUE(StartPyxler(second, "second", ProgramArgs(target.Path()), Env()));
    EXPECT_EQ(second.Wait(kRunBound), 0) << second.Err() << second.Out();
    EXPECT_TRUE(first.Running());
    ExpectImageIn(target.StopAndDump());
}

// The VQ5120N family and the VQ2280 from the command line: the image lands in the target's flash,
// and an injected CRC fault ends with its code.
TEST_F(CliEndToEnd, Vq5120nFamilyAndVq2280RunsProgramTheImage)
{
    struct Case {
        const char* chip;
        std::vector<std::string> simArgs;
        int status;
    };
    const std::vector<Case> cases = {
        {"-tVQ5120N/M", {}, 0},
        {"-tVQ2280", {}, 0},
        {"-tVQ5120N/M", {"--fault", "crc-off-by-one:CheckCRC"}, (-7 - 1) & 0xFF},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.chip + std::string(c.simArgs.empty() ? "" : " with a CRC fault"));
        // A target of its own name: its path is read from a file of its own.
        SimulatedTarget target(m_dir, "target" + std::to_string(i), c.simArgs);
        ASSERT_FALSE(target.Path().empty());
        std::vector<std::string> args = ProgramArgs(target.Path());
        args[0] = c.chip;
        ChildProcess pyxler;
        ASSERT_TRUE(StartPyxler(pyxler, "run" + std::to_string(i), args, Env()));
        ASSERT_EQ(pyxler.Wait(kRunBound), c.status) << pyxler.Err() << pyxler.Out();
        const std::string out = NormaliseLineEnds(pyxler.Out());
        EXPECT_TRUE(EndsWith(out, c.status == 0 ? "\nSUCCESS\n" : "\nFAIL code=-7!!!\n")) << out;
        const std::vector<uint8_t> flash = target.StopAndDump();
        if (c.status == 0)
            ExpectImageIn(flash);
    }
}

// Three overlapping runs (option 0x10 lets the next start once a run has read its command line)
// program three targets from one licence file: each device gets its own record, the counter
// and offset in pyxler.ini end consistent, and the factory record lines agree with them.
TEST_F(CliEndToEnd, OverlappingRunsNeverShareALicenceRecord)
{
    constexpr int kInstances = 3;
    constexpr uint32_t kLicenceAddress = 0x1EF000;
    const std::string licences = "batch 7\r\n"
                                 "Device Name,ProductKey,Device Secret\r\n"
                                 "dev-1,pk-1,secret-1\r\n"
                                 "dev-2,pk-2,secret-2\r\n"
                                 "dev-3,pk-3,secret-3\r\n"
                                 "dev-4,pk-4,secret-4\r\n";
    const std::string lic = m_dir.File("lic.csv");
    WriteText(lic, licences);
    WriteText(Ini(), "[common]\r\ntmrGetBus=20\r\n[VQ5120]\r\nproduct_secret=Pq7Rs8Tu9Vw0Xy12\r\n");
    const std::string record = m_dir.File("factory.csv");
    // The header exists, so the runs only append their lines.
    WriteText(record, "Time,MAC,LIC_FILE,Triple_File,Record_No,Offset_Byte,ProductKey,Device Secret,Device Name");

    std::vector<std::unique_ptr<SimulatedTarget>> targets;
    for (int i = 0; i < kInstances; ++i) {
        targets.push_back(std::make_unique<SimulatedTarget>(m_dir, "target" + std::to_string(i)));
        ASSERT_FALSE(targets.back()->Path().empty());
    }
    ChildProcess pyxler[kInstances];
    for (int i = 0; i < kInstances; ++i) {
        std::vector<std::string> args = ProgramArgs(targets[i]->Path());
        args.push_back("-l" + lic + "@" + Hex(kLicenceAddress));
        args.push_back("-w" + record);
        args.push_back("-e18");
        ASSERT_TRUE(StartPyxler(pyxler[i], "run" + std::to_string(i), args, Env()));
    }
    for (int i = 0; i < kInstances; ++i)
        EXPECT_EQ(pyxler[i].Wait(kRunBound), 0) << pyxler[i].Err() << pyxler[i].Out();

    std::set<std::string> keys;
    for (auto& target : targets) {
        const std::vector<uint8_t> flash = target->StopAndDump();
        ASSERT_GE(flash.size(), kLicenceAddress + 64);
        keys.insert(std::string(reinterpret_cast<const char*>(flash.data() + kLicenceAddress)));
    }
    EXPECT_EQ(keys, (std::set<std::string>{"pk-1", "pk-2", "pk-3"})) << "one record each, none twice";

    // The counter and offset name the fourth record as the next one.
    const std::string ini = ReadText(Ini());
    EXPECT_NE(ini.find(lic + "=3"), std::string::npos) << ini;
    EXPECT_NE(ini.find(lic + "Offset=" + std::to_string(licences.find("dev-4"))), std::string::npos) << ini;

    // One line per device with its own record number and the offset after its record.
    std::set<std::string> booked;
    std::istringstream lines(NormaliseLineEnds(ReadText(record)));
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            fields.push_back(cell);
        ASSERT_GE(fields.size(), 6u) << line;
        const int number = std::stoi(fields[4]);
        EXPECT_EQ(fields[5], std::to_string(licences.find("dev-" + std::to_string(number + 1)))) << line;
        booked.insert(fields[4]);
    }
    EXPECT_EQ(booked, (std::set<std::string>{"1", "2", "3"}));
}

// A read-back (-r) writes the target's flash over the range to the dump file, prints its summary
// on standard output and exits with 0.
TEST_F(CliEndToEnd, AReadBackWritesTheFlashOverItsRangeToTheDumpFile)
{
    std::vector<uint8_t> content(0x5000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 13 + (i >> 10));
    const std::string contentFile = m_dir.File("content.bin");
    WriteText(contentFile, std::string(content.begin(), content.end()));
    SimulatedTarget target(m_dir, "target", {"--image", contentFile + "@0x10000"});
    ASSERT_FALSE(target.Path().empty());

    const std::string dump = m_dir.File("dump.bin");
    ChildProcess pyxler;
    ASSERT_TRUE(StartPyxler(pyxler, "read", {"-tVQ5120", "-p" + target.Path() + "@115200", "-r" + dump + "@11000-2345"},
                            Env()));
    ASSERT_EQ(pyxler.Wait(kRunBound), 0) << pyxler.Err() << pyxler.Out();
    EXPECT_NE(NormaliseLineEnds(pyxler.Out()).find("\nDone Successfully\n"), std::string::npos) << pyxler.Out();
    const std::string written = ReadText(dump);
    const std::vector<uint8_t> flash = target.StopAndDump();
    ASSERT_GE(flash.size(), 0x11000u + 0x2345u);
    EXPECT_TRUE(written == std::string(flash.begin() + 0x11000, flash.begin() + 0x11000 + 0x2345));
    EXPECT_TRUE(written == std::string(content.begin() + 0x1000, content.begin() + 0x1000 + 0x2345));
}

// ---- VQ2210 ----

// A 1 MiB VQ2210 image (size code 0) with a body of data; its information area is 0xFD000.
std::vector<uint8_t> Vq2210Image()
{
    std::vector<uint8_t> image = Image2210(0x100000, 0, 0xED800, Config2210(0, Text("CFG"), Bytes(6, 0)));
    for (uint32_t i = 0x1000; i < 0x40000; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + (i >> 10));
    return image;
}

TEST_F(CliEndToEnd, AVq2210RunProgramsTheImageAndTheDeviceIdAndExitsWithZero)
{
    const std::vector<uint8_t> image = Vq2210Image();
    const std::string path = m_dir.File("vq2210.bin");
    WriteText(path, std::string(image.begin(), image.end()));
    SimulatedTarget target(m_dir, "vq2210", {"--vq2210"});
    ASSERT_FALSE(target.Path().empty());
    ChildProcess pyxler;
    ASSERT_TRUE(StartPyxler(pyxler, "vq2210",
                            {"-tVQ2210", "-p" + target.Path() + "@115200", "-f" + path, "-a0011223344AA", "-e8"},
                            Env()));
    ASSERT_EQ(pyxler.Wait(kRunBound), 0) << pyxler.Err() << pyxler.Out();

    const std::vector<uint8_t> flash = target.StopAndDump();
    ASSERT_EQ(flash.size(), 0x200000u);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0xFD000, flash.begin()));
    EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0xFD000, flash.begin() + 0xFD006),
              (std::vector<uint8_t>{0xAA, 0x44, 0x33, 0x22, 0x11, 0x00}));
}

// Three VQ2210 runs that overlap (leaving the start-up queue at once, -e18) on three simulated
// targets with one licence file: each device gets its own record, and the counter and offset
// in "pyxler.ini" name the fourth record as the next one.
TEST_F(CliEndToEnd, OverlappingVq2210RunsNeverShareALicenceRecord)
{
    constexpr int kInstances = 3;
    constexpr uint32_t kLicenceAddress = 0x1F0000;
    const std::string licences = "mac,secret,md5,reason,success\r\n"
                                 "a1b2c3d4e501,secret-1,0123,,1\r\n"
                                 "a1b2c3d4e502,secret-2,0123,,1\r\n"
                                 "a1b2c3d4e503,secret-3,0123,,1\r\n"
                                 "a1b2c3d4e504,secret-4,0123,,1\r\n";
    const std::string lic = m_dir.File("lic.csv");
    WriteText(lic, licences);
    WriteText(Ini(), "[common]\r\ntmrGetBus=20\r\n[VQ2210]\r\nmanu=Ali\r\n");
    const std::vector<uint8_t> image = Vq2210Image();
    const std::string path = m_dir.File("vq2210.bin");
    WriteText(path, std::string(image.begin(), image.end()));

    std::vector<std::unique_ptr<SimulatedTarget>> targets;
    for (int i = 0; i < kInstances; ++i) {
        targets.push_back(std::make_unique<SimulatedTarget>(m_dir, "vq2210-" + std::to_string(i),
                                                            std::vector<std::string>{"--vq2210"}));
        ASSERT_FALSE(targets.back()->Path().empty());
    }
    ChildProcess pyxler[kInstances];
    for (int i = 0; i < kInstances; ++i)
        ASSERT_TRUE(StartPyxler(pyxler[i], "run" + std::to_string(i),
                                {"-tVQ2210", "-p" + targets[i]->Path() + "@115200", "-f" + path,
                                 "-l" + lic + "@" + Hex(kLicenceAddress), "-e18"},
                                Env()));
    for (int i = 0; i < kInstances; ++i)
        EXPECT_EQ(pyxler[i].Wait(kRunBound), 0) << pyxler[i].Err() << pyxler[i].Out();

    std::set<std::string> records;
    for (auto& target : targets) {
        const std::vector<uint8_t> flash = target->StopAndDump();
        ASSERT_GE(flash.size(), kLicenceAddress + 29);
        records.insert(std::string(flash.begin() + kLicenceAddress, flash.begin() + kLicenceAddress + 29));
    }
    EXPECT_EQ(records, (std::set<std::string>{"a1b2c3d4e501,secret-1,0123,,1", "a1b2c3d4e502,secret-2,0123,,1",
                                              "a1b2c3d4e503,secret-3,0123,,1"}))
        << "one record each, none twice";
    const std::string ini = ReadText(Ini());
    EXPECT_NE(ini.find(lic + "=3"), std::string::npos) << ini;
    EXPECT_NE(ini.find(lic + "Offset=" + std::to_string(licences.find("a1b2c3d4e504"))), std::string::npos) << ini;
}

TEST_F(CliEndToEnd, AVq2210RunAgainstADeadTargetExitsMinus9OnceItsTimeHasPassed)
{
    const std::vector<uint8_t> image = Vq2210Image();
    const std::string path = m_dir.File("vq2210.bin");
    WriteText(path, std::string(image.begin(), image.end()));
    const std::string ini = m_dir.File("short.ini");
    WriteText(ini, "[common]\r\ntmrGetBus=2\r\n");
    SimulatedTarget target(m_dir, "dead", {"--vq2210", "--no-boot-loader"});
    ASSERT_FALSE(target.Path().empty());
    ChildProcess pyxler;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(StartPyxler(pyxler, "dead", {"-tVQ2210", "-p" + target.Path() + "@115200", "-f" + path}, Env(ini)));
    EXPECT_EQ(pyxler.Wait(kRunBound), (-9 - 1) & 0xFF) << pyxler.Err() << pyxler.Out();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 2.0);
    EXPECT_LT(seconds, 60.0) << "a dead target must not hold the start-up queue";
}

// A failed run names its code and the stage it stopped in on standard error, also without
// option 8 (no result line).
TEST_F(CliEndToEnd, AFailedRunNamesItsCodeAndStageOnStandardError)
{
    const std::vector<uint8_t> image = Vq2210Image();
    const std::string path = m_dir.File("vq2210.bin");
    WriteText(path, std::string(image.begin(), image.end()));
    SimulatedTarget target(m_dir, "crc", {"--vq2210", "--fault", "crc-off-by-one:CheckCRC:0:0"});
    ASSERT_FALSE(target.Path().empty());
    ChildProcess pyxler;
    ASSERT_TRUE(StartPyxler(pyxler, "run", {"-tVQ2210", "-p" + target.Path() + "@115200", "-f" + path}, Env()));
    EXPECT_EQ(pyxler.Wait(kRunBound), (-8 - 1) & 0xFF) << pyxler.Err() << pyxler.Out();
    EXPECT_NE(pyxler.Err().find("pyxler: the run failed with code -8 during the CRC check"), std::string::npos)
        << pyxler.Err();
}

// ---- VQ2230 ----

// A VQ2230 run on a 1 MiB part whose device already holds an address and a name: the image's
// regions and its information block go to the device, which keeps its own address and name; the
// image file stays as it was.
TEST_F(CliEndToEnd, AVq2230RunProgramsTheImageKeepsTheDevicesIdentityAndLeavesTheImageFile)
{
    const std::vector<Bytes> records = {Record2230(0xBA10, U32Pair(0x3000, 0x2000)), Record2230(0xCF01, Text("end")),
                                        Record2230(0xCF10, Text("IMG")), Record2230(0xCF11, Bytes(6, 0x11))};
    const Bytes image = Image2230(0xFF000, 2, 0x100000, 0x5000, Block2230(records));
    const std::string path = m_dir.File("vq2230.bin");
    WriteText(path, std::string(image.begin(), image.end()));
    SimVq2230Device device;
    device.address = {1, 2, 3, 4, 5, 6};
    device.name = "DEVICE-9";
    const Bytes sector0 = SimVq2230Sector0(device);
    const Bytes info = SimVq2230InfoSector(device);
    WriteText(m_dir.File("sector0.bin"), std::string(sector0.begin(), sector0.end()));
    WriteText(m_dir.File("info.bin"), std::string(info.begin(), info.end()));
    SimulatedTarget target(m_dir, "vq2230",
                           {"--vq2210", "--flash-size", "0x100000", "--jedec-id", "0x1440C8", "--image",
                            m_dir.File("sector0.bin"), "--image", m_dir.File("info.bin") + "@0xFB000"});
    ASSERT_FALSE(target.Path().empty());
    ChildProcess pyxler;
    ASSERT_TRUE(StartPyxler(pyxler, "vq2230", {"-tVQ2230", "-p" + target.Path() + "@115200", "-f" + path, "-e8"}, Env()));
    ASSERT_EQ(pyxler.Wait(kRunBound), 0) << pyxler.Err() << pyxler.Out();

    const std::vector<uint8_t> flash = target.StopAndDump();
    ASSERT_EQ(flash.size(), 0x100000u);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x3000, flash.begin())) << "region 1";
    EXPECT_TRUE(std::equal(image.begin() + 0xF9000, image.begin() + 0xFB000, flash.begin() + 0xF9000)) << "region 2";
    const std::vector<Bytes> kept = {Record2230(0xBA10, U32Pair(0x3000, 0x2000)), Record2230(0xCF01, Text("end")),
                                     Record2230(0xCF10, Text("DEVICE-9")), Record2230(0xCF11, {1, 2, 3, 4, 5, 6})};
    EXPECT_TRUE(Block2230(kept) == Bytes(flash.begin() + 0xFB000, flash.begin() + 0xFC000)) << "information sector";
    EXPECT_TRUE(ReadText(path) == std::string(image.begin(), image.end())) << "the image file is unchanged";
}

}  // namespace
