// The README's promises about the command line, checked row by row against runs of pyxler and
// pyxler-sim as separate processes: every exit status of its table is made by a cause the
// simulated target can give, with the one line on standard error that names the code, the
// stage the run stopped in and the reason; every option row of its table is used by a run that
// shows what the row says; and a target that hangs up in the middle of a write gives a reason
// that names the hang-up.
#include "support/files.h"
#include "tests/app/process_runner.h"
#include "tests/app/simulated_target.h"
#include "tests/common/temp_dir.h"
#include "tests/common/vq_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kRunBound = 120s;
constexpr const char* kIni = "[common]\r\ntmrGetBus=20\r\n";
constexpr const char* kNoTarget = "none";  // a cause without a simulated target
constexpr const char* kPort = "{port}";    // in a word: the target's terminal

// The rows of the README table that follows the line `heading`: each row's first cell.
std::vector<std::string> FirstCellsOfTable(const std::string& readme, const std::string& heading)
{
    std::vector<std::string> cells;
    std::istringstream lines(readme);
    std::string line;
    bool inTable = false;
    while (std::getline(lines, line)) {
        if (!inTable) {
            inTable = line == heading;
            continue;
        }
        if (line.rfind("|---", 0) == 0)
            continue;
        if (line.rfind("| ", 0) != 0)
            break;
        cells.push_back(line.substr(2, line.find(" |", 2) - 2));
    }
    return cells;
}

std::string Readme()
{
    return ReadText(std::string(PYX_SOURCE_DIR) + "/README.md");
}

// The exit statuses of the README's table ("130, 143" gives two).
std::set<int> DocumentedStatuses()
{
    std::set<int> statuses;
    for (const std::string& cell : FirstCellsOfTable(Readme(), "| status | result | meaning |")) {
        std::istringstream numbers(cell);
        for (std::string n; std::getline(numbers, n, ',');)
            statuses.insert(std::stoi(n));
    }
    return statuses;
}

// The options of the README's table by their two characters ("`-dS=TEXT` (or `-D`)" gives -d).
std::set<std::string> DocumentedOptions()
{
    std::set<std::string> options;
    for (const std::string& cell : FirstCellsOfTable(Readme(), "| option | value |"))
        options.insert(cell.substr(1, 2));
    return options;
}

Bytes Pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 29 + (i >> 9) + seed);
    return b;
}

std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// One run of pyxler against a target of its own, with a start-up queue of its own.
struct CliRun {
    std::vector<std::string> sim;       // pyxler-sim's options; {kNoTarget}: no target
    std::vector<std::string> words;     // kPort in a word stands for the target's terminal
    std::string ini = kIni;             // the settings file's text
    ChildProcess::Env env = {};         // further environment
    int signal = 0;                     // sent once the target has heard a command
};

struct Outcome {
    int status = -1;
    std::string out;  // line ends normalised
    std::string rawOut;  // as written
    std::string err;
    std::string port;
    std::string iniPath;
    std::vector<uint8_t> flash;
    std::string simLog;  // every command the target saw
};

class CliReadme : public ::testing::Test {
public:
    std::string File(const std::string& name) const { return m_dir.File(name); }

protected:
    void SetUp() override
    {
        WriteBytes(File("app.bin"), Pattern(0x3000, 3));
        WriteBytes(File("th.bin"), Pattern(0x4000, 5));
        WriteBytes(File("big3.bin"), Pattern(0x300000, 7));  // 3 MiB: more than the 2 MiB flash
        WriteBytes(File("extra.bin"), Pattern(0x1000, 9));
        WriteBytes(File("cal.bin"), Pattern(216, 11));
        // A 1 MiB VQ2210 image (size code 0).
        WriteBytes(File("vq2210.bin"), Image2210(0x100000, 0, 0xED800, Config2210(0, Text("CFG"), Bytes(6, 0))));
        // VQ2230 images for a 1 MiB part: one with its information block, one without record 0xBA10.
        WriteBytes(File("vq2230.bin"), Image2230(0xFF000, 2, 0x100000, 0x5000, Block2230(Records2230(Text("IMG"),
                                                                                                      Bytes(6, 1)))));
        WriteBytes(File("vq2230-no-ba10.bin"),
                   Image2230(0xFF000, 2, 0x100000, 0x5000, Block2230({Record2230(0xCF10, Text("IMG"))})));
        WriteText(File("lic.csv"), "batch 7\r\nDevice Name,ProductKey,Device Secret\r\ndev-1,pk-1,secret-1\r\n");
    }
    ~CliReadme() override
    {
        for (const std::string& queue : m_queues)
            shm_unlink(("/" + queue).c_str());
    }

    // Runs all at once, each against its own target and queue; the outcomes in the same order.
    std::vector<Outcome> RunAll(const std::vector<CliRun>& runs)
    {
        static std::atomic<int> serial{0};
        struct Started {
            std::unique_ptr<SimulatedTarget> target;
            ChildProcess pyxler;
            Outcome outcome;
        };
        std::vector<std::unique_ptr<Started>> started;
        for (const CliRun& run : runs) {
            auto s = std::make_unique<Started>();
            const std::string name = "run" + std::to_string(serial++);
            if (run.sim.empty() || run.sim.front() != kNoTarget) {
                s->target = std::make_unique<SimulatedTarget>(m_dir, name, run.sim);
                EXPECT_FALSE(s->target->Path().empty()) << name;
                s->outcome.port = s->target->Path();
            }
            s->outcome.iniPath = File(name + ".ini");
            WriteText(s->outcome.iniPath, run.ini);
            const std::string queue = "pyxler-readme-" + std::to_string(getpid()) + "-" + name;
            m_queues.push_back(queue);
            ChildProcess::Env env = PyxlerEnv(s->outcome.iniPath, queue);
            env.insert(env.end(), run.env.begin(), run.env.end());
            std::vector<std::string> words;
            for (const std::string& w : run.words)
                words.push_back(Replace(w, kPort, s->outcome.port));
            EXPECT_TRUE(s->pyxler.Start(BuiltProgram("app/pyxler"), words, env, File(name + ".out"),
                                        File(name + ".err")));
            started.push_back(std::move(s));
        }
        for (size_t i = 0; i < runs.size(); ++i) {
            Started& s = *started[i];
            if (runs[i].signal != 0) {
                EXPECT_TRUE(WaitUntil([&] { return s.target->SawCommands(); }, SimulatedTarget::kBound));
                s.pyxler.Signal(runs[i].signal);
            }
        }
        std::vector<Outcome> outcomes;
        for (auto& s : started) {
            s->outcome.status = s->pyxler.Wait(kRunBound);
            s->outcome.rawOut = s->pyxler.Out();
            s->outcome.out = NormaliseLineEnds(s->outcome.rawOut);
            s->outcome.err = s->pyxler.Err();
            if (s->target) {
                s->outcome.flash = s->target->StopAndDump();
                s->outcome.simLog = s->target->Log();
            }
            outcomes.push_back(std::move(s->outcome));
        }
        return outcomes;
    }

    TempDir m_dir;
    std::vector<std::string> m_queues;
};

// ---- Every exit status of the README's table, by its cause ----

struct Cause {
    int status;
    CliRun run;
    std::string line;  // the whole line on standard error, without its line end ("" none); kPort as above
};

TEST_F(CliReadme, EveryDocumentedExitStatusEndsTheRunOfItsCauseWithItsOneLine)
{
    const std::string p = std::string("-p") + kPort;
    const std::string failed = "pyxler: the run failed with code ";
    const std::vector<std::string> th25 = {"-tVQ5120N/M", p, "-f" + File("th.bin") + "@11000"};
    const std::vector<std::string> vq2230Target = {"--vq2210", "--flash-size", "0x100000", "--jedec-id", "0x1440C8"};
    std::vector<std::string> blank2230 = vq2230Target;
    const std::vector<std::string> unknownFlash2230 = {"--vq2210", "--flash-size", "0x100000", "--jedec-id", "0x123456"};
    std::vector<std::string> noFlashId2230 = vq2230Target;
    noFlashId2230.insert(noFlashId2230.end(), {"--fault", "drop:FlashCmd::0"});
    const std::vector<Cause> causes = {
        {0, {{}, {"-tVQ5120", p, "-f" + File("app.bin") + "@11000", "-e8"}}, ""},
        {255, {{kNoTarget}, {"-tVQ5120", "-p/dev/ttyNOPE", "-f" + File("app.bin") + "@11000"}},
         "pyxler: the device port /dev/ttyNOPE cannot be opened: No such file or directory: no such device: is the "
         "adapter plugged in? (ls /dev/ttyUSB* /dev/ttyACM*)"},
        {254, {{}, {"-tVQ5120", p, "-r" + File("no-folder/dump.bin") + "@1000-1000"}},
         failed + "-1 during the read-back: The read-back dump file " + File("no-folder/dump.bin") +
             " cannot be written: No such file or directory (no new file can be made in " + File("no-folder") + ")"},
        // A blank VQ2230: the line says what the device answered, in the step that asked.
        {253, {vq2230Target, {"-tVQ2230", p, "-f" + File("vq2230.bin")}},
         failed + "-2 during the device items: The device's address and name, which it keeps, cannot be read: its "
                  "sector 0 reads all 0xFF: the device is blank, no VQ2230 image holds them. Nothing was erased or "
                  "written."},
        {252, {{"--fault", "fail:FlashErase"}, {"-tVQ5120", p, "-f" + File("app.bin") + "@11000"}},
         failed + "-3 during the erase: the erase at 0x00011000 reported failure (status 1)"},
        // An image that starts inside a sector: the sector's head, kept by the erase, read wrong on
        // the line every time. Nothing is erased, and the line names the read, not an erase.
        {252, {{"--fault", "flip:FlashRead4K:0x11010:0"}, {"-tVQ5120N/M", p, "-f" + File("app.bin") + "@11800"}},
         failed + "-3 during the erase: the read of the sector at 0x00011000 before its erase (which keeps its bytes "
                  "before 0x00011800) failed or could not be confirmed (no read matched the device's CRC of the "
                  "sector): nothing was erased there"},
        // A 3 MiB image on a 2 MiB flash: the VQ5120 refuses its range with -4, not -11.
        {251, {{}, {"-tVQ5120", p, "-f" + File("big3.bin") + "@11000"}},
         failed + "-4 during the erase: The image range 0x11000+0x300000 leaves the flash (flash 0x200000 bytes): "
                  "nothing was written."},
        {250, {{}, {"-tVQ5120", p, "-a0011223344AA@3FF000"}},
         failed + "-5 during the erase: The device ID range 0x3ff000+0x6 leaves the flash (flash 0x200000 bytes): "
                  "nothing was written."},
        // The item's sector read wrong on the line every time: the item's code, not 254's -1, and
        // the line names the read and the sector; for the VQ2250, whose items count as writes, -4.
        {250, {{"--fault", "flip:FlashRead4K:0x1E1F00:0"}, {"-tVQ5120", p, "-a0011223344AA@1E1000"}},
         failed + "-5 during the device items: the read of the device ID sector at 0x001e1000 failed or could not be "
                  "confirmed (no read matched the device's CRC of the sector): nothing was erased"},
        {251, {{"--fault", "flip:FlashRead4K:0x1E1F00:0"}, {"-tVQ2250", p, "-f" + File("app.bin") + "@40000",
                                                             "-a0011223344AA@1E1000"}},
         failed + "-4 during the device items: the read of the device ID and name sector at 0x001e1000 failed or "
                  "could not be confirmed (no read matched the device's CRC of the sector): nothing was erased"},
        {248, {{"--fault", "crc-off-by-one:CheckCRC"}, {"-tVQ5120", p, "-f" + File("app.bin") + "@11000"}},
         failed + "-7 during the CRC check: the device's CRC differs from the image's, or the CRC command failed"},
        {247, {{"--fault", "fail:FlashWriteSR::0"}, {"-tVQ5120", p, "-f" + File("app.bin") + "@11000", "-e1"}},
         failed + "-8 during the protect: protecting the flash again failed"},
        {246, {{"--no-boot-loader"}, {"-tVQ5120", p, "-f" + File("app.bin") + "@11000"}, "[common]\r\ntmrGetBus=1\r\n"},
         failed + "-9 during the start and bus capture: the boot loader did not answer within 1 s"},
        {245, {{"--fault", "drop:SetBaudRate"}, {"-tVQ5120", p + "@2000000", "-f" + File("app.bin") + "@11000"}},
         failed + "-10 during the baud switch: the switch to 2000000 baud failed"},
        // The VQ5120N family's read-back past the flash end: nothing was read, and the stage is the
        // flash check's.
        {244, {{}, {"-tVQ5120N/M", p, "-r" + File("dump.bin") + "@1FF000-2000"}},
         failed + "-11 during the flash size check: The read-back range 0x1FF000+0x2000 leaves the device's flash of "
                  "0x200000 bytes: nothing was read."},
        {242, {vq2230Target, {"-tVQ2230", p, "-f" + File("vq2230-no-ba10.bin")}},
         failed + "-13 during the start and bus capture: The VQ2230 image lacks its information block or its record "
                  "0xBA10: nothing was written."},
        // The flash id of the VQ5120N family, the VQ2280 and the VQ2230: in the flash check, not the
        // baud switch.
        {241, {{"--jedec-id", "0x123456"}, {"-tVQ5120N/M", p, "-f" + File("app.bin") + "@11000"}},
         failed + "-14 during the flash size check: the device's flash part (JEDEC id 0x123456) is not in the flash "
                  "table"},
        {241, {{"--jedec-id", "0x123456"}, {"-tVQ2280", p, "-f" + File("app.bin") + "@11000"}},
         failed + "-14 during the flash size check: the device's flash part (JEDEC id 0x123456) is not in the flash "
                  "table"},
        {241, {unknownFlash2230, {"-tVQ2230", p, "-f" + File("vq2230.bin")}},
         failed + "-14 during the flash size check: The device's flash part (JEDEC id 0x123456) is not in the flash "
                  "table."},
        {241, {{"--vq2210", "--jedec-id", "0x123456"}, {"-tVQ2210", p, "-f" + File("vq2210.bin")}},
         failed + "-14 during the unprotect: The device's flash part (JEDEC id 0x123456) is not in the flash table: "
                  "nothing was written."},
        {239, {{"--fault", "drop:FlashCmd::0"}, {"-tVQ2280", p, "-f" + File("app.bin") + "@11000"}},
         failed + "-16 during the flash size check: the flash id could not be read"},
        {239, {noFlashId2230, {"-tVQ2230", p, "-f" + File("vq2230.bin")}},
         failed + "-16 during the flash size check: the flash id could not be read"},
        {239, {{"--fault", "drop:FlashCmd::0"}, {"-tVQ5170", p, "-f" + File("app.bin") + "@11000"}},
         failed + "-16 during the flash size check: the flash id could not be read"},
        {236, {{"--chip-id", "0x224000", "--fixup-sticks"}, {"-tVQ2210", p, "-f" + File("vq2210.bin")}},
         failed + "-19 during the start and bus capture: the VQ2240 register fix-up failed"},
        {235, {{kNoTarget}, {"-tVQ5120", "-p/dev/ttyNOPE", "-f" + File("app.bin")}, kIni, {{"PYXLER_QUEUE", "a/b"}}},
         "pyxler: the start-up queue \"a/b\" cannot be created"},
        {234, {{"--th25", "stubborn"}, th25}, failed + "-21 during the flash check: the TH25Q16HB adjustment failed"},
        {233, {{"--th25", "good", "--stuck-bits", "0x11010:0x01"}, th25},
         failed + "-22 during the flash check: the TH25Q16HB check found a bad flash"},
        // A 1 MiB VQ2210 image on a 512 KiB part.
        {1, {{"--vq2210", "--flash-size", "0x80000", "--jedec-id", "0x1340C8"}, {"-tVQ2210", p, "-f" + File("vq2210.bin")}},
         failed + "-255 during the unprotect: The image's 0xFD000 bytes do not fit the flash (flash 0x80000 bytes): "
                  "nothing was written."},
        {130, {{"--no-boot-loader"}, {"-tVQ5120", p, "-f" + File("app.bin")}, "[common]\r\ntmrGetBus=600\r\n", {}, SIGINT},
         "pyxler: interrupted during the start and bus capture; nothing was written to the device's flash"},
        {143, {{"--no-boot-loader"}, {"-tVQ5120", p, "-f" + File("app.bin")}, "[common]\r\ntmrGetBus=600\r\n", {}, SIGTERM},
         "pyxler: interrupted during the start and bus capture; nothing was written to the device's flash"},
    };
    // Every status the README documents has its cause here, and every cause's status is documented.
    std::set<int> made;
    for (const Cause& c : causes)
        made.insert(c.status);
    EXPECT_EQ(made, DocumentedStatuses());

    std::vector<CliRun> runs;
    for (const Cause& c : causes)
        runs.push_back(c.run);
    const std::vector<Outcome> outcomes = RunAll(runs);
    for (size_t i = 0; i < causes.size(); ++i) {
        const Cause& c = causes[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(std::to_string(c.status) + ": " + c.line);
        EXPECT_EQ(o.status, c.status) << o.err << o.out;
        const std::string line = Replace(c.line, kPort, o.port);
        if (line.empty()) {
            EXPECT_EQ(o.err, "");
            continue;
        }
        EXPECT_EQ(o.err, line + "\n") << "one line";
    }
}

// ---- Every option row of the README's table, by a run that shows it ----

struct OptionRun {
    std::string option;  // the row, by the option's two characters; or what else the README promises
    CliRun run;
    int status;
    std::function<void(const CliReadme&, const Outcome&)> check;
};

// The bytes of the file at path lie in the flash at address.
void ExpectFileAt(const Outcome& o, const std::string& path, uint32_t address)
{
    const std::string bytes = ReadText(path);
    ASSERT_GE(o.flash.size(), address + bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), o.flash.begin() + address,
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
        << path << " at 0x" << std::hex << address;
}

TEST_F(CliReadme, EveryOptionRowDoesWhatTheReadmeSays)
{
    const std::string p = std::string("-p") + kPort;
    const std::string app = File("app.bin");
    const std::string home = File("home");
    const std::vector<OptionRun> rows = {
        // The name in any case; only the first -t counts.
        {"-t", {{}, {"-tvq5120", p, "-f" + app + "@11000", "-tVQ1234"}}, 0,
         [](const CliReadme& t, const Outcome& o) { ExpectFileAt(o, t.File("app.bin"), 0x11000); }},
        // A later -p replaces the earlier one; without @BAUD the run stays at 115200.
        {"-p", {{}, {"-tVQ5120", "-p/dev/ttyNOPE", p, "-f" + app + "@11000"}}, 0,
         [](const CliReadme& t, const Outcome& o) {
             ExpectFileAt(o, t.File("app.bin"), 0x11000);
             EXPECT_EQ(o.simLog.find("SetBaudRate"), std::string::npos) << o.simLog;
         }},
        // A hexadecimal address may carry 0x; the path and address are stored for the form.
        {"-f", {{}, {"-tVQ5120", p, "-f" + app + "@0x12000"}}, 0,
         [](const CliReadme& t, const Outcome& o) {
             ExpectFileAt(o, t.File("app.bin"), 0x12000);
             const std::string ini = ReadText(o.iniPath);
             EXPECT_NE(ini.find("fileName=" + t.File("app.bin") + "\r\n"), std::string::npos) << ini;
             EXPECT_NE(ini.find("startAddr=73728\r\n"), std::string::npos) << ini;
         }},
        {"/f", {{}, {"-tVQ5120", p, "-f" + app + "@11000", "/f" + File("extra.bin") + "@100000"}}, 0,
         [](const CliReadme& t, const Outcome& o) { ExpectFileAt(o, t.File("extra.bin"), 0x100000); }},
        // Written least significant byte first, as given; the address is stored as infoAddr, the ID
        // nowhere.
        {"-a", {{}, {"-tVQ5120", p, "-a0011223344AA@1E1000"}}, 0,
         [](const CliReadme&, const Outcome& o) {
             ASSERT_GE(o.flash.size(), 0x1E1006u);
             EXPECT_EQ(Bytes(o.flash.begin() + 0x1E1000, o.flash.begin() + 0x1E1006),
                       (Bytes{0xAA, 0x44, 0x33, 0x22, 0x11, 0x00}));
             const std::string ini = ReadText(o.iniPath);
             EXPECT_NE(ini.find("infoAddr=1970176\r\n"), std::string::npos) << ini;
             EXPECT_NE(ini.find("progFlag=2\r\n"), std::string::npos) << ini;
             EXPECT_EQ(ini.find("id0="), std::string::npos) << "the ID is not stored\n" << ini;
         }},
        {"-l", {{}, {"-tVQ5120", p, "-l" + File("lic.csv") + "@1EF000"},
                "[common]\r\ntmrGetBus=20\r\n[VQ5120]\r\nproduct_secret=Pq7Rs8Tu9Vw0Xy12\r\n"}, 0,
         [](const CliReadme& t, const Outcome& o) {
             ASSERT_GE(o.flash.size(), 0x1EF000u + 64);
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.flash.data() + 0x1EF000)), "pk-1");
             EXPECT_NE(ReadText(o.iniPath).find(t.File("lic.csv") + "=1\r\n"), std::string::npos) << ReadText(o.iniPath);
         }},
        {"-c", {{}, {"-tVQ5120", p, "-c" + File("cal.bin") + "@1F0000"}}, 0,
         [](const CliReadme& t, const Outcome& o) { ExpectFileAt(o, t.File("cal.bin"), 0x1F0000); }},
        {"-w", {{}, {"-tVQ5120", p, "-f" + app + "@11000", "-w" + File("record.csv")}}, 0,
         [](const CliReadme& t, const Outcome&) {
             EXPECT_EQ(ReadText(t.File("record.csv")).rfind("Time,MAC,LIC_FILE,Triple_File,Record_No,Offset_Byte", 0),
                       0u);
         }},
        // Kept in the record, used by no command-line run: the run is as without it.
        {"-i", {{}, {"-tVQ5120", p, "-f" + app + "@11000", "-i100@1000+200@2000"}}, 0,
         [](const CliReadme& t, const Outcome& o) { ExpectFileAt(o, t.File("app.bin"), 0x11000); }},
        // The summary comes before the result line, which is the last line.
        {"-r", {{"--image", app + "@0x11000"}, {"-tVQ5120", p, "-r" + File("dump.bin") + "@11000-3000", "-e8"}}, 0,
         [](const CliReadme& t, const Outcome& o) {
             EXPECT_TRUE(EndsWith(o.out, "\nDone Successfully\n\nSUCCESS\n")) << o.out;
             EXPECT_EQ(ReadText(t.File("dump.bin")), ReadText(t.File("app.bin")));
         }},
        // The running firmware restarts into its boot loader on the reboot text given.
        {"-b", {{"--firmware", "--reboot-text", "go_boot\\r\\n"}, {"-tVQ5120", p, "-f" + app + "@11000", "-bgo_boot"}}, 0,
         [](const CliReadme& t, const Outcome& o) { ExpectFileAt(o, t.File("app.bin"), 0x11000); }},
        {"-e", {{}, {"-tVQ5120", p, "-f" + app + "@11000", "-e8"}}, 0,
         [](const CliReadme&, const Outcome& o) {
             EXPECT_NE(o.out.find("\nwriting @0x00011000.......\n"), std::string::npos) << o.out;
             EXPECT_TRUE(EndsWith(o.out, "\nSUCCESS\n")) << o.out;
         }},
        // Without option 8: "begin programm..." and the capture's lines, each ended by a carriage
        // return alone, so the output ends without a line feed.
        {"without -e8", {{}, {"-tVQ5120", p, "-f" + app + "@11000"}}, 0,
         [](const CliReadme&, const Outcome& o) {
             EXPECT_EQ(o.rawOut, "begin programm...\r\nResetting....\rGetting Bus...\rGotten Bus...\r");
         }},
        // A good VQ2210 run stores the device name of its image with its record (its words'
        // progFlag too), never the ID of -a.
        {"VQ2210 stores", {{"--vq2210"}, {"-tVQ2210", p, "-f" + File("vq2210.bin"), "-a0011223344AA"},
                           "[common]\r\ntmrGetBus=20\r\n[VQ2210]\r\nprogFlag=7\r\ndevName=Old\r\n"},
         0,
         [](const CliReadme&, const Outcome& o) {
             const std::string ini = ReadText(o.iniPath);
             EXPECT_NE(ini.find("devName=CFG\r\n"), std::string::npos) << ini;
             EXPECT_NE(ini.find("progFlag=3\r\n"), std::string::npos) << ini;
             EXPECT_EQ(ini.find("id0="), std::string::npos) << ini;
         }},
        // Taken and run; the wait itself is measured on the virtual clock (the ConsoleReport tests).
        {"-T", {{}, {"-tVQ5120", p, "-f" + app + "@11000", "-e40", "-T1"}}, 0, nullptr},
        {"-C", {{}, {"-tVQ5120", p, "-f" + app + "@11000", "-e88", "-C3"}}, 0,
         [](const CliReadme&, const Outcome& o) { EXPECT_TRUE(EndsWith(o.out, "\nchn3:\tSUCCESS!!!\n")) << o.out; }},
        {"-d", {{}, {"-tVQ5120", p, "-d@=#", "-f" + app + "#11000"}}, 0,
         [](const CliReadme& t, const Outcome& o) { ExpectFileAt(o, t.File("app.bin"), 0x11000); }},
        // Blank words are dropped before the options are counted: one word left opens the form.
        {"blank words", {{kNoTarget}, {"", "-tVQ5120", "  "}}, 255,
         [](const CliReadme&, const Outcome& o) {
             EXPECT_NE(o.err.find("there is no display"), std::string::npos) << o.err;
         }},
        // PYXLER_INI set to an empty text counts as unset: the file in the user's folder is used.
        {"PYXLER_INI", {{}, {"-tVQ5120", p, "-f" + app + "@11000"}, kIni, {{"PYXLER_INI", ""}, {"HOME", home},
                                                                         {"XDG_CONFIG_HOME", ""}}},
         0,
         [home](const CliReadme& t, const Outcome&) {
             EXPECT_NE(ReadText(home + "/.config/pyxler/pyxler.ini").find("fileName=" + t.File("app.bin")),
                       std::string::npos);
         }},
    };
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    std::set<std::string> shown;
    for (const OptionRun& row : rows)
        shown.insert(row.option);
    for (const std::string& option : DocumentedOptions())
        EXPECT_EQ(shown.count(option), 1u) << "no run shows the README's row of " << option;

    std::vector<CliRun> runs;
    for (const OptionRun& row : rows)
        runs.push_back(row.run);
    const std::vector<Outcome> outcomes = RunAll(runs);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].option);
        const Outcome& o = outcomes[i];
        EXPECT_EQ(o.status, rows[i].status) << o.err << o.out;
        if (rows[i].check)
            rows[i].check(*this, o);
    }
}

// ---- A target that hangs up in the middle of a write ----

TEST_F(CliReadme, ATargetThatHangsUpMidWriteEndsTheRunWithAReasonThatNamesIt)
{
    WriteBytes(File("long.bin"), Pattern(0x8000, 13));
    const std::vector<Outcome> o = RunAll({{{"--fault", "hang-up:FlashWrite4K:0x14000"},
                                            {"-tVQ5120", std::string("-p") + kPort, "-f" + File("long.bin") + "@11000",
                                             "-e8"}}});
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].status, (-4 - 1) & 0xFF) << o[0].err;
    EXPECT_EQ(o[0].err, "pyxler: the run failed with code -4 during the write: a write failed: the device port " +
                            o[0].port + " hung up (the target or its USB adapter went away)\n");
    EXPECT_TRUE(EndsWith(o[0].out, "\nFAIL code=-4!!!\n")) << o[0].out;
}

}  // namespace
