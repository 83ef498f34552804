// The command line as a request: the words parsed into what the run is to do, or refused with the
// reason. Parsing is pure (no file, settings, device or console is touched): tests check it as a
// table of words against requests and refusals. Applying the request (the chip's settings, the
// files, "pyxler.ini", the image, the console and the run) is the view's ApplyCommandLine
// (app/command_line.cpp), and nothing is applied unless every word was accepted here.
//
// Two steps, since the chip names depend on the UI language, which is read from "pyxler.ini"
// only after the start-up queue:
//   ParseCommandLineWords  every word (the start-up reads the option bits of -e from its
//                          result, before it waits in the queue);
//   ResolveCliChip         the chip type by its name in the UI language, and what the chip
//                          type's row says about the request (engine/chip_profiles.h).
#pragma once

#include "settings/settings_record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Results of the command line's steps besides 1 (accepted).
constexpr int kCliNoChipType = -1;  // no -t word, or a name that matches no chip type
constexpr int kCliRefused = -2;     // an option was refused (the reason says which and why)

constexpr uint32_t kCliDefaultBaud = 115200;  // -p without "@BAUD"
constexpr uint32_t kCliMinBaud = 9600;
constexpr uint32_t kCliMaxBaud = 12000000;
constexpr uint32_t kCliMaxExitDelay = 86400;  // -T: a day at most

// A path with an optional hexadecimal flash address (-f, /f, -l, -c).
struct CliFile {
    std::string path;  // absolute
    std::optional<uint32_t> address;
};

// -r: the dump file and the flash range to read.
struct CliReadBack {
    std::string path;  // absolute
    uint32_t start = 0;
    uint32_t length = 0;
};

struct CliRequest {
    std::string chipName;              // the first -t value, upper-cased
    int chip = -1;                     // ChipType, set by ResolveCliChip (kNoChipType before)
    std::optional<CliFile> image;      // -f
    std::vector<CliFile> extraImages;  // /f, in order
    // -a: id0..id5 (id5 the first digit pair) and the optional address.
    std::optional<std::array<uint8_t, kDeviceIdSize>> deviceId;
    std::optional<uint32_t> deviceIdAddress;
    std::optional<CliReadBack> readBack;    // -r: the run reads back instead of programming
    std::optional<CliFile> licence;         // -l
    std::optional<CliFile> calibration;     // -c
    std::optional<std::string> recordFile;  // -w, absolute
    std::string port;                       // -p
    uint32_t baud = kCliDefaultBaud;
    std::optional<std::string> rebootText;  // -b, without its "\r\n"
    std::optional<uint32_t> exitDelay;      // -T seconds
    std::optional<uint32_t> channel;        // -C
    std::optional<uint32_t> options;        // -e: every -e word's bits ORed (CliOption)
    // -i: the ignore ranges as the record keeps them (IgnDescWord), unused slots 0.
    std::optional<std::array<uint32_t, kIgnDescCount>> ignoreRanges;

    uint32_t OptionBits() const { return options.value_or(0); }
};

struct CliParse {
    int code = kCliRefused;  // 1 accepted, kCliNoChipType or kCliRefused
    std::string reason;      // why not (for "pyxler: " on standard error)
    CliRequest request;

    bool Accepted() const { return code == 1; }
};

// Every word of a command line (each one option: two characters, then the value) into a request.
// currentDir makes the paths absolute (empty: no current folder, and a relative path is
// refused). Refused, naming the word: a word that is no option; an empty value; a malformed
// number, address, device ID, separator or baud rate (9600 to 12,000,000); a port without its
// path; a read-back (-r) of no bytes; more than 16 extra images; no -t word (kCliNoChipType). An
// -e bit that no option uses is ignored (kCliGivenOptions).
CliParse ParseCommandLineWords(const std::vector<std::string>& words, const std::string& currentDir);

// The chip type of an accepted parse by its name in the UI language (CommandLineName;
// kCliNoChipType when none has it), then what the chip type's row (engine/chip_profiles.h)
// allows: a command-line run of the operation (ServesCommandLine), and only the side files and
// options the run uses (-l and -c: deviceItems, -w: factoryRecord, /f: cliExtraImages, option 4:
// cliBootRegion; a read-back none of -f, /f, -a, -l, -c and -w); then what the run needs: a port
// (-p), and for a program run something to program (-f, /f, -a, -l or -c) and, under option 4,
// the image. The parse's code becomes kCliNoChipType or kCliRefused with the reason when one does
// not hold.
void ResolveCliChip(CliParse& parse, bool chinese);
