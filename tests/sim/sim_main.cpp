// pyxler-sim: a simulated target on a pseudo-terminal, for end-to-end runs of pyxler.
// It prints the path of the terminal to open (one line on standard output) and serves until it
// gets SIGINT, SIGTERM or SIGHUP; then it can write its flash to a file.
#include "tests/sim/sim_efuse.h"
#include "tests/sim/sim_pty.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/sim_th25.h"
#include "tests/sim/sim_vq2210.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Printed on standard output by --help and on standard error by Usage. The option names, fault
// actions and defaults are spelled out again in main, ParseFault and ParseEfuseFault, so a change
// there needs one here.
const char* const kUsage =
    "usage: pyxler-sim [options]\n"
    "  --flash-size N          flash size in bytes (default 0x200000)\n"
    "  --jedec-id ID           JEDEC id as the flash-id command returns it (default 0x1540C8)\n"
    "  --image FILE[@ADDR]     load FILE into the flash at ADDR (default 0) before serving\n"
    "  --dump FILE             write the whole flash to FILE when the simulator ends\n"
    "  --log                   print every command the target sees to standard error\n"
    "  --link PATH             also make PATH a symbolic link to the terminal (removed at the end)\n"
    "  --rename-on CMD FROM TO rename FROM to TO the first time the boot loader takes CMD, before\n"
    "                          the command acts and its reply leaves (a link re-pointed, a file\n"
    "                          replaced at that very moment of a run)\n"
    "  --firmware              start with the firmware running (needs a reboot text or reset)\n"
    "  --reboot-text TEXT      a further text that enters the boot loader (\\r and \\n escapes)\n"
    "  --no-boot-loader        the boot loader never answers\n"
    "  --latency-ms N          delay every reply by N ms (a USB adapter's latency)\n"
    "  --model-time            model transfer time and flash erase/program times\n"
    "  --stuck-bits ADDR:MASK  the bits of MASK in the byte at ADDR stay 0 (a bad flash cell)\n"
    "  --th25 MODE             a TH25Q16HB flash with its maker commands; MODE good, or\n"
    "                          stubborn (its adjustment register never takes the write)\n"
    "  --fault ACTION:CMD[:ADDR[:COUNT]]\n"
    "                          inject a fault; ACTION drop, wrong-echo, wrong-echo-byteN (the\n"
    "                          N-th echoed byte), wrong-address (the next sector's address),\n"
    "                          fail, crc-off-by-one, flip (the data byte at ADDR of a read or\n"
    "                          write has its lowest bit flipped on the line), hang-up (no reply,\n"
    "                          and the terminal is closed: the host sees the line hang up);\n"
    "                          CMD a command name (FlashErase4K, CheckCRC, ...) or Any;\n"
    "                          COUNT uses (default 1, 0 for ever)\n"
    "  --vq2210                a VQ2210-family chip: chip id, handshake, watchdog, configuration\n"
    "                          memory of erased words (each option below implies it)\n"
    "  --chip-id ID            the chip id register (0x221000; 0x22200 VQ2220, 0x2240xx VQ2240)\n"
    "  --handshake-late-ms N   the handshake is answered only N ms after entering the boot loader\n"
    "  --no-handshake          the handshake is never answered\n"
    "  --watchdog-tick-us N    one tick of the watchdog period (default 1000)\n"
    "  --fixup-sticks          the VQ2240 fix-up register keeps its value (its read-back fails)\n"
    "  --efuse CHIP[@REG]      the eFuse controller and key registers of chip type CHIP (12, 13,\n"
    "                          14, 15, 17, 18); REG the control register its workers pass\n"
    "                          (default 0x800074)\n"
    "  --efuse-cells HEX       the eFuse cells from 0 at start, two hex digits a cell\n"
    "  --efuse-fault FAULT     start-stuck, invalid (valid bit clear), refuse:CELL:BITS (a cell\n"
    "                          that never takes those bits), key:ADDR (a key register that\n"
    "                          never takes a write)\n"
    "  --efuse-dump FILE       write the 64 eFuse cells to FILE when the simulator ends\n";

// Base 0 lets the prefix choose: 0x10 is 16, 10 is ten and 010 is octal, thus 8. Empty text,
// trailing characters and values over 32 bits are refused, and value is then left as it was.
bool ParseNumber(const char* text, uint32_t& value)
{
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 0);
    if (errno || end == text || *end || v > 0xFFFFFFFFul)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Besides r, n and t, a character after a backslash stands for itself, so two backslashes give
// one. The four typed characters ok\r become three bytes.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else
            out += text[i];
    }
    return out;
}

// Tries the enumerators from Any to EraseRange in turn, so SimCmd must stay without gaps and a
// command placed after EraseRange would not be found by name. Names must match in case too.
std::optional<SimCmd> CommandByName(const std::string& name)
{
    for (int i = static_cast<int>(SimCmd::Any); i <= static_cast<int>(SimCmd::EraseRange); ++i) {
        if (name == SimCmdName(static_cast<SimCmd>(i)))
            return static_cast<SimCmd>(i);
    }
    return std::nullopt;
}

// Splits the text at its colons into two to four parts: action, command, address, count. For
// example drop:CheckCRC::0 gives four parts; the empty third leaves the address at its default and
// the count of 0 becomes kSimForever.
std::optional<SimFault> ParseFault(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
        parts.push_back(text.substr(start, colon - start));
    // The text behind the last colon, or the whole text when it has none; that single part then
    // fails the size check.
    parts.push_back(text.substr(start));
    if (parts.size() < 2 || parts.size() > 4)
        return std::nullopt;
    SimFault f;
    if (parts[0] == "drop")
        f.action = SimFaultAction::DropReply;
    else if (parts[0] == "wrong-echo")
        f.action = SimFaultAction::WrongEcho;
    else if (parts[0] == "wrong-address") {
        // The same action as wrong-echo; kSimEchoAddress in echoByte is what tells the two apart.
        f.action = SimFaultAction::WrongEcho;
        f.echoByte = kSimEchoAddress;
    } else if (parts[0].rfind("wrong-echo-byte", 0) == 0) {
        // The prefix is 15 characters long and exactly one digit must follow: wrong-echo-byte3
        // sets echoByte to 3, while wrong-echo-byte12 is refused.
        const std::string n = parts[0].substr(15);
        if (n.size() != 1 || n[0] < '0' || n[0] > '9')
            return std::nullopt;
        f.action = SimFaultAction::WrongEcho;
        f.echoByte = n[0] - '0';
    }
    else if (parts[0] == "fail")
        f.action = SimFaultAction::FailOperation;
    else if (parts[0] == "crc-off-by-one")
        f.action = SimFaultAction::CrcOffByOne;
    else if (parts[0] == "flip")
        f.action = SimFaultAction::FlipDataByte;
    else if (parts[0] == "hang-up")
        f.action = SimFaultAction::HangUp;
    else
        return std::nullopt;
    const auto cmd = CommandByName(parts[1]);
    if (!cmd)
        return std::nullopt;
    f.command = *cmd;
    uint32_t v;
    // An empty address part is allowed, so that a count can be given without an address.
    if (parts.size() > 2 && !parts[2].empty()) {
        if (!ParseNumber(parts[2].c_str(), v))
            return std::nullopt;
        f.address = v;
    }
    if (parts.size() > 3) {
        if (!ParseNumber(parts[3].c_str(), v))
            return std::nullopt;
        f.count = v == 0 ? kSimForever : static_cast<int>(v);
    }
    return f;
}

// Returns false for a bad address, a file that does not open or data that would not fit; the flash
// is touched only after these checks.
bool LoadImage(CSimTarget& target, const std::string& text)
{
    std::string path = text;
    uint32_t address = 0;
    const size_t at = text.rfind('@');
    if (at != std::string::npos) {
        path = text.substr(0, at);
        if (!ParseNumber(text.substr(at + 1).c_str(), address))
            return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    // The extra parentheses around the first argument keep this from being parsed as the
    // declaration of a function.
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The sum is formed in 64 bits: 0xFFFFFFF0 plus 0x20 bytes would wrap to 0x10 in 32 bits and
    // seem to fit.
    if (static_cast<uint64_t>(address) + data.size() > target.FlashSize())
        return false;
    target.LoadFlash(address, data.data(), data.size());
    return true;
}

// Accepts only chip types that have a row in the simulator's table, so AttachSimEfuse in main gets
// a known one. Without @REG, controlRegister keeps the caller's default.
bool ParseEfuseChip(const std::string& text, int& chip, uint32_t& controlRegister)
{
    const size_t at = text.find('@');
    uint32_t v = 0;
    // With no @ in the text, at is npos and substr takes all of it.
    if (!ParseNumber(text.substr(0, at).c_str(), v) || !FindSimEfuseChip(static_cast<int>(v)))
        return false;
    chip = static_cast<int>(v);
    return at == std::string::npos || ParseNumber(text.substr(at + 1).c_str(), controlRegister);
}

// Two digits make one cell, in order from cell 0: 0aFF gives 0x0A and 0xFF. An odd number of
// digits or more than 128 is refused; fewer cells than 64 are fine.
bool ParseCells(const std::string& text, std::vector<uint8_t>& cells)
{
    if (text.size() % 2 != 0 || text.size() > 2 * kSimEfuseCells)
        return false;
    cells.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        uint32_t v = 0;
        // The 0x in front forces base 16; without it 10 would be read as ten and 08 would fail as
        // octal.
        if (!ParseNumber(("0x" + text.substr(i, 2)).c_str(), v))
            return false;
        cells.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// Sets only the fields of the named fault, so repeated options add up in one SimEfuseFaults. There
// is one refusing cell and one refusing key register, so a second of the same kind replaces the
// first.
bool ParseEfuseFault(const std::string& text, SimEfuseFaults& faults)
{
    uint32_t a = 0, b = 0;
    if (text == "start-stuck")
        faults.startBitStuck = true;
    else if (text == "invalid")
        faults.validBitClear = true;
    else if (text.rfind("key:", 0) == 0 && ParseNumber(text.substr(4).c_str(), a))
        faults.refusingKeyRegister = a;
    else if (text.rfind("refuse:", 0) == 0) {
        // Starts behind the 7 characters of the prefix to find the colon between cell and bits:
        // refuse:5:0x03 gives cell 5 and bits 3.
        const size_t colon = text.find(':', 7);
        if (colon == std::string::npos || !ParseNumber(text.substr(7, colon - 7).c_str(), a) ||
            !ParseNumber(text.substr(colon + 1).c_str(), b) || a >= kSimEfuseCells || b > 0xFF)
            return false;
        faults.refusingCell = static_cast<int>(a);
        faults.refusedBits = static_cast<uint8_t>(b);
    } else
        return false;
    return true;
}

// Returns the exit code for a wrong command line, so main can leave with it directly; failures
// while loading, serving or saving return 1.
int Usage(const char* problem)
{
    std::fprintf(stderr, "pyxler-sim: %s\n%s", problem, kUsage);
    return 2;
}

} // namespace

// Works in phases that must keep their order: read all options, complete config, build the target
// from it, load and prepare the target, serve until a signal, then write the dumps. Options that
// act on the target are only collected in the first phase, since the target does not exist yet.
int main(int argc, char** argv)
{
    SimConfig config;
    std::vector<std::string> images;
    std::vector<SimFault> faults;
    std::string dumpPath, linkPath;
    bool log = false;
    uint32_t v = 0;
    bool vq2210 = false;
    // Stays negative until --efuse is given, which is how the code after the loop tells whether an
    // eFuse model is wanted.
    int efuseChip = -1;
    uint32_t efuseRegister = 0x800074;  // the VQ5120N family's
    std::vector<uint8_t> efuseCells;
    SimEfuseFaults efuseFaults;
    // Remembers that the option was given, so its use without --efuse can be refused below.
    bool efuseFaulted = false;
    std::string efuseDump;
    SimVq2210Config vq2210Config;
    std::unique_ptr<CSimTh25> th25;  // outlives the target, which calls it
    std::vector<std::pair<uint32_t, uint8_t>> stuckBits;
    struct RenameOn {
        SimCmd cmd;
        std::string from, to;
    };
    std::vector<RenameOn> renames;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, or returns null at the end of the command
        // line. It does not look at the text, so --dump --log takes --log as the file name.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* next = nullptr;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--flash-size") {
            // The assignment comes first in the condition, so a missing value stops the test
            // before ParseNumber could see a null pointer.
            if (!(next = value()) || !ParseNumber(next, v) || v == 0)
                return Usage("--flash-size needs a size");
            config.flashSize = v;
        } else if (arg == "--jedec-id") {
            if (!(next = value()) || !ParseNumber(next, v))
                return Usage("--jedec-id needs a number");
            config.jedecId = v;
        } else if (arg == "--image") {
            if (!(next = value()))
                return Usage("--image needs a file");
            images.push_back(next);
        } else if (arg == "--dump") {
            if (!(next = value()))
                return Usage("--dump needs a file");
            dumpPath = next;
        } else if (arg == "--link") {
            if (!(next = value()))
                return Usage("--link needs a path");
            linkPath = next;
        } else if (arg == "--rename-on") {
            // Three separate statements, so the arguments are taken in the order they were typed;
            // once they run out, the remaining calls return null.
            const char* cmd = value();
            const char* from = value();
            const char* to = value();
            // A std::string must not be built from a null pointer, so a missing command becomes
            // nullopt without the lookup.
            const auto command = cmd ? CommandByName(cmd) : std::nullopt;
            if (!command || !from || !to)
                return Usage("--rename-on needs a command name and two paths");
            renames.push_back({*command, from, to});
        } else if (arg == "--log") {
            log = true;
        } else if (arg == "--firmware") {
            config.startState = SimState::Firmware;
        } else if (arg == "--reboot-text") {
            if (!(next = value()))
                return Usage("--reboot-text needs a text");
            config.rebootText = Unescape(next);
        } else if (arg == "--no-boot-loader") {
            config.bootLoaderPresent = false;
        } else if (arg == "--latency-ms") {
            if (!(next = value()) || !ParseNumber(next, v))
                return Usage("--latency-ms needs a number");
            // Widened before the multiplication: 5000 ms are 5,000,000,000 ns, more than 32 bits
            // hold.
            config.replyLatencyNs = static_cast<int64_t>(v) * 1'000'000;
        } else if (arg == "--model-time") {
            config.timing.enabled = true;
        } else if (arg == "--stuck-bits") {
            // A missing value becomes empty text, which has no colon and so ends in the usage
            // message.
            const std::string text = (next = value()) ? next : "";
            const size_t colon = text.find(':');
            uint32_t mask = 0;
            // The mask covers a single byte: 0x1000:0x81 holds bits 7 and 0 of the byte at 4096 at
            // zero.
            if (colon == std::string::npos || !ParseNumber(text.substr(0, colon).c_str(), v) ||
                !ParseNumber(text.substr(colon + 1).c_str(), mask) || mask > 0xFF)
                return Usage("--stuck-bits needs ADDR:MASK");
            stuckBits.emplace_back(v, static_cast<uint8_t>(mask));
        } else if (arg == "--th25") {
            const std::string mode = (next = value()) ? next : "";
            if (mode != "good" && mode != "stubborn")
                return Usage("--th25 needs good or stubborn");
            SimTh25Options options;
            if (mode == "stubborn")
                options.stubborn0507 = kSimForever;
            th25 = std::make_unique<CSimTh25>(options);
        } else if (arg == "--fault") {
            if (!(next = value()))
                return Usage("--fault needs ACTION:CMD[:ADDR[:COUNT]]");
            const auto fault = ParseFault(next);
            if (!fault)
                return Usage("bad --fault");
            faults.push_back(*fault);
        } else if (arg == "--vq2210") {
            vq2210 = true;
        } else if (arg == "--chip-id") {
            if (!(next = value()) || !ParseNumber(next, v))
                return Usage("--chip-id needs a number");
            // Each option that sets up this chip also selects it, so --vq2210 itself can be left
            // out.
            vq2210 = true;
            vq2210Config.chipId = v;
        } else if (arg == "--handshake-late-ms") {
            if (!(next = value()) || !ParseNumber(next, v))
                return Usage("--handshake-late-ms needs a number");
            vq2210 = true;
            vq2210Config.handshakeLateNs = static_cast<int64_t>(v) * 1'000'000;
        } else if (arg == "--no-handshake") {
            vq2210 = true;
            vq2210Config.handshakeNever = true;
        } else if (arg == "--watchdog-tick-us") {
            // Zero is refused here, unlike for the two millisecond options, because a tick needs a
            // length.
            if (!(next = value()) || !ParseNumber(next, v) || v == 0)
                return Usage("--watchdog-tick-us needs a number above 0");
            vq2210 = true;
            vq2210Config.watchdogTickNs = static_cast<int64_t>(v) * 1000;
        } else if (arg == "--fixup-sticks") {
            vq2210 = true;
            vq2210Config.fixupSticks = true;
        } else if (arg == "--efuse") {
            if (!(next = value()) || !ParseEfuseChip(next, efuseChip, efuseRegister))
                return Usage("--efuse needs a chip type with an eFuse (12, 13, 14, 15, 17, 18)");
        } else if (arg == "--efuse-cells") {
            if (!(next = value()) || !ParseCells(next, efuseCells))
                return Usage("--efuse-cells needs up to 64 cells as hex digit pairs");
        } else if (arg == "--efuse-fault") {
            if (!(next = value()) || !ParseEfuseFault(next, efuseFaults))
                return Usage("bad --efuse-fault");
            efuseFaulted = true;
        } else if (arg == "--efuse-dump") {
            if (!(next = value()))
                return Usage("--efuse-dump needs a file");
            efuseDump = next;
        } else {
            return Usage(("unknown option " + arg).c_str());
        }
    }

    // Config has one chipSide, which this model and the eFuse model would both take; that is why
    // the two exclude each other. Both checks wait until all options are read, so their order on
    // the command line does not matter.
    if (vq2210)
        config.chipSide = std::make_shared<CSimVq2210>(vq2210Config);
    std::shared_ptr<CSimEfuse> efuse;
    if (efuseChip >= 0) {
        if (vq2210)
            return Usage("--efuse and the VQ2210 options exclude each other");
        efuse = AttachSimEfuse(config, efuseChip, efuseRegister);
        efuse->SetFaults(efuseFaults);
        // ParseCells has limited the list to 64 entries, so i stays a valid cell index; cells
        // beyond the list are not touched.
        for (size_t i = 0; i < efuseCells.size(); ++i)
            efuse->SetCell(static_cast<uint32_t>(i), efuseCells[i]);
    } else if (!efuseCells.empty() || !efuseDump.empty() || efuseFaulted) {
        return Usage("the --efuse-... options need --efuse CHIP");
    }
    // Must come before the target is built, because the flash model reaches the target through
    // config.
    if (th25)
        th25->Install(config);
    CSimTarget target(config);
    for (const auto& [address, mask] : stuckBits)
        target.SetStuckBits(address, mask);
    // Images go in as they were given on the command line, and the first one that fails ends the
    // program before any terminal is opened.
    for (const std::string& image : images) {
        if (!LoadImage(target, image)) {
            std::fprintf(stderr, "pyxler-sim: cannot load %s into the flash\n", image.c_str());
            return 1;
        }
    }
    for (const SimFault& f : faults)
        target.InjectFault(f);
    for (const RenameOn& r : renames) {
        // The hook owns a copy of r and its own done flag; mutable lets it change that flag from
        // one call to the next.
        target.SetCommandHook(r.cmd, [r, done = false]() mutable {
            if (done)
                return;
            // Set before the attempt, so a rename that fails is reported once and not tried again.
            done = true;
            if (std::rename(r.from.c_str(), r.to.c_str()) != 0)
                std::fprintf(stderr, "pyxler-sim: cannot rename %s to %s: %s\n", r.from.c_str(), r.to.c_str(),
                             std::strerror(errno));
        });
    }
    if (log) {
        target.SetLogSink([](const SimLogEntry& e) {
            // Prints seconds and microseconds: 1,234,567,890 ns leave a remainder of 234,567,890,
            // which divided by 1000 gives 1.234567. The padding to six digits keeps leading zeros
            // of the fraction.
            std::fprintf(stderr, "%lld.%06lld %s\n", static_cast<long long>(e.timeNs / 1'000'000'000),
                         static_cast<long long>(e.timeNs % 1'000'000'000 / 1000), e.Describe().c_str());
        });
    }

    // Signals are taken by sigwait below, on this thread only.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // Must come before the server starts: threads created from here on inherit the blocked mask,
    // and a signal that arrives during start-up stays pending until sigwait takes it instead of
    // killing the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Declared after the target it serves, so it is destroyed first.
    CSimPtyServer server(target);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "pyxler-sim: %s\n", error.c_str());
        return 1;
    }
    // symlink does not replace an existing path, so a leftover link makes the start fail here.
    if (!linkPath.empty() && symlink(server.SlavePath().c_str(), linkPath.c_str()) != 0) {
        std::fprintf(stderr, "pyxler-sim: cannot link %s: %s\n", linkPath.c_str(), std::strerror(errno));
        return 1;
    }
    // Printed only once the server runs and the link exists, so a script can open either as soon
    // as it reads the line.
    std::printf("%s\n", server.SlavePath().c_str());
    // Standard output is buffered when it is a pipe; without the flush the reader would wait for
    // the path while this process sits in sigwait.
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    // Serving ends before the dumps are taken, so they show the state the run left behind.
    server.Stop();
    if (!linkPath.empty())
        unlink(linkPath.c_str());
    if (efuse && !efuseDump.empty()) {
        const auto cells = efuse->Cells();
        std::ofstream out(efuseDump, std::ios::binary);
        out.write(reinterpret_cast<const char*>(cells.data()), static_cast<std::streamsize>(cells.size()));
        // Catches a file that did not open as well, since writing to such a stream fails too.
        if (!out) {
            std::fprintf(stderr, "pyxler-sim: cannot write %s\n", efuseDump.c_str());
            return 1;
        }
    }
    // Runs only after the server has stopped and when --dump gave a path; a failure here turns the
    // exit code into 1.
    if (!dumpPath.empty() && !target.SaveFlash(dumpPath)) {
        std::fprintf(stderr, "pyxler-sim: cannot write %s\n", dumpPath.c_str());
        return 1;
    }
    return 0;
}
