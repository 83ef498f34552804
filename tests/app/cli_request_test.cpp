// Command lines as a table: words in, the request or the refusal out. No device, no settings file
// and no file of the run is needed (the paths are made absolute against a folder that need not
// exist); what the chip type's row allows is part of the answer.
#include "app/cli_request.h"
#include "settings/chip_types.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Turns lists of command-line words into results and compares them with expected text. Each table
// row goes through Parse, which splits the words and then applies the chip type's limits to the
// same CliParse. An accepted result is flattened by Describe into one line and compared whole; a
// refused one is compared by its code and a piece of its reason. Rows share no state, so a row can
// be added anywhere. kDir is both the folder that relative paths are resolved against and the
// prefix FileText strips again, which keeps the expected lines short.
constexpr const char* kDir = "/run/station";

// Lower case, with no prefix and no leading zeros, so "@11000" and "@0x11000" on the command line
// both come out as 11000. A 32-bit value takes at most eight digits.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// The path relative to kDir when it lies there, and the address.
std::string FileText(const CliFile& file)
{
    // The trailing slash makes the prefix end at a folder boundary: a path under /run/station2 is
    // not taken for one under /run/station.
    const std::string dir = std::string(kDir) + "/";
    // Starting rfind at position 0 makes it a plain prefix test. /run/station/app.bin becomes
    // app.bin, while /abs/app.bin stays whole. Nothing else is tidied here, so a row that gives
    // sub/../app.bin and expects app.bin also checks that the parser itself folds the "..".
    const std::string path = file.path.rfind(dir, 0) == 0 ? file.path.substr(dir.size()) : file.path;
    // The address is shown whenever one was given, zero included, so "@0" and no address give
    // different text. The parentheses are needed because + binds tighter than ?:.
    return path + (file.address ? "@" + Hex(*file.address) : "");
}

// The request in one line: the chip type and port, then every option that was given.
std::string Describe(const CliRequest& r)
{
    // Port and baud rate are printed even when no rate was typed, which is how the rows see the
    // default of 115200. The parts follow in this function's order, not that of the words: -a
    // before /f still prints "extra" before "id".
    std::string s = GetChipName(r.chip, false) + " port " + r.port + "@" + std::to_string(r.baud);
    if (r.image)
        s += " image " + FileText(*r.image);
    for (const CliFile& extra : r.extraImages)
        s += " extra " + FileText(extra);
    if (r.deviceId) {
        // Twelve hex digits and the terminator need 13 characters.
        char id[16];
        // Index 0 holds the last pair of digits typed, so the bytes are printed from 5 down to 0
        // to get the typed order back: for -a0011223344AA, element 0 is AA and element 5 is 00.
        // %02X keeps leading zeros and gives upper case, so a typed a6 is expected as A6.
        std::snprintf(id, sizeof id, "%02X%02X%02X%02X%02X%02X", (*r.deviceId)[5], (*r.deviceId)[4],
                      (*r.deviceId)[3], (*r.deviceId)[2], (*r.deviceId)[1], (*r.deviceId)[0]);
        s += std::string(" id ") + id + (r.deviceIdAddress ? "@" + Hex(*r.deviceIdAddress) : "");
    }
    // Path and start are wrapped as a CliFile to reuse FileText. The number after the dash is a
    // length, not an end address. The dash is fixed here, so a row that swaps the separator with
    // -d-=: and types 11000:2000 still expects 11000-2000.
    if (r.readBack)
        s += " read " + FileText({r.readBack->path, r.readBack->start}) + "-" + Hex(r.readBack->length);
    if (r.licence)
        s += " licence " + FileText(*r.licence);
    if (r.calibration)
        s += " calibration " + FileText(*r.calibration);
    // The factory record has a path but no address, hence the empty second member.
    if (r.recordFile)
        s += " record " + FileText({*r.recordFile, {}});
    if (r.rebootText)
        s += " reboot " + *r.rebootText;
    if (r.exitDelay)
        s += " wait " + std::to_string(*r.exitDelay);
    if (r.channel)
        s += " channel " + std::to_string(*r.channel);
    // Printed whenever -e was given, even if no bit is left: -e80000000 expects "options 0".
    // Repeated -e words are combined, so 1 and 88 give 89, and unused bits are gone by now, so 108
    // gives 8.
    if (r.options)
        s += " options " + Hex(*r.options);
    // One word stands for one range: the address, with the length in units of 0x100 in its low
    // byte. 200@2000 becomes 0x2000 + 0x200 / 0x100 = 2002, and ff00@0 becomes ff, the longest
    // length that fits. Slots without a range are printed as 0, so a single range is still
    // followed by zeros.
    if (r.ignoreRanges) {
        s += " ignore";
        for (uint32_t word : *r.ignoreRanges)
            s += " " + Hex(word);
    }
    return s;
}

// Both steps, as the program takes them (English names).
CliParse Parse(const std::vector<std::string>& words, const std::string& dir = kDir)
{
    // The words must be parsed first, because the chip step works in place on that result and may
    // turn an accepted parse into a refused one. Code and reason are therefore only looked at
    // after both steps.
    CliParse parse = ParseCommandLineWords(words, dir);
    ResolveCliChip(parse, false);
    return parse;
}

// One row: the words without the program's own name, and the complete line Describe must return
// for them.
struct Accepted {
    std::vector<std::string> words;
    std::string request;
};

// Equality on the whole line also catches an option that shows up without having been given. Code
// 1 means accepted.
TEST(CliRequest, AcceptedCommandLinesGiveTheirRequest)
{
    const std::string port = "-p/dev/ttyUSB0";
    // Besides plain values, the rows fix what repeated words do: the first -t wins, the last -f
    // wins, and -e values add up bit by bit. They also hold the accepted ends of the ranges, such
    // as baud rates 9600 and 12000000.
    const std::vector<Accepted> rows = {
        {{"-tvq5120", port, "-fapp.bin"}, "VQ5120 port /dev/ttyUSB0@115200 image app.bin"},
        {{"-tVQ5120", "-p/dev/ttyUSB3@921600", "-fsub/../app.bin@11000"},
         "VQ5120 port /dev/ttyUSB3@921600 image app.bin@11000"},
        {{"-tVQ5120", port, "-f/abs/app.bin@0x11000"}, "VQ5120 port /dev/ttyUSB0@115200 image /abs/app.bin@11000"},
        {{"-tVQ5120", port, "-fapp.bin@0x11000", "-a0011223344AA@0X1e1000", "/fextra1.bin@0x100000", "-e0x8"},
         "VQ5120 port /dev/ttyUSB0@115200 image app.bin@11000 extra extra1.bin@100000 id 0011223344AA@1e1000 "
         "options 8"},
        {{"-tVQ5120", "-D@=#", "-p/dev/ttyUSB0#2000000", "-fapp.bin#11000"},
         "VQ5120 port /dev/ttyUSB0@2000000 image app.bin@11000"},
        {{"-tVQ5120", "-p/dev/ttyUSB0@9600", "-fapp.bin"}, "VQ5120 port /dev/ttyUSB0@9600 image app.bin"},
        {{"-tVQ5120", "-p/dev/ttyUSB0@12000000", "-fapp.bin"}, "VQ5120 port /dev/ttyUSB0@12000000 image app.bin"},
        {{"-tVQ5120", port, "-a1122334455a6@1e2000"}, "VQ5120 port /dev/ttyUSB0@115200 id 1122334455A6@1e2000"},
        {{"-tVQ5120", port, "-aFFEEDDCCBBAA"}, "VQ5120 port /dev/ttyUSB0@115200 id FFEEDDCCBBAA"},
        {{"-tVQ5120", port, "-fapp.bin", "-e1", "-e88"}, "VQ5120 port /dev/ttyUSB0@115200 image app.bin options 89"},
        {{"-tVQ5120", port, "-fapp.bin", "-eFF"}, "VQ5120 port /dev/ttyUSB0@115200 image app.bin options ff"},
        {{"-tVQ5120", port, "-fapp.bin", "-i100@1000+200@2000"},
         "VQ5120 port /dev/ttyUSB0@115200 image app.bin ignore 1001 2002 0 0"},
        {{"-tVQ5120", port, "-fapp.bin", "-d+=;", "-i100@1000;200@2000;300@3000;400@4000"},
         "VQ5120 port /dev/ttyUSB0@115200 image app.bin ignore 1001 2002 3003 4004"},
        {{"-tVQ5120", port, "-fapp.bin", "-iff00@0+100@ffffff00"},
         "VQ5120 port /dev/ttyUSB0@115200 image app.bin ignore ff ffffff01 0 0"},
        {{"-tVQ5120", port, "-llic.csv@3ef000", "-cadj.bin"},
         "VQ5120 port /dev/ttyUSB0@115200 licence lic.csv@3ef000 calibration adj.bin"},
        {{"-tVQ5120", port, "-fapp.bin", "-wsub/../rec.csv"}, "VQ5120 port /dev/ttyUSB0@115200 image app.bin record rec.csv"},
        {{"-tVQ5120", port, "/fextra1.bin@100000", "/fextra2.bin"},
         "VQ5120 port /dev/ttyUSB0@115200 extra extra1.bin@100000 extra extra2.bin"},
        {{"-tVQ5120", port, "-fapp.bin", "-bgo_boot", "-T3", "-C7"},
         "VQ5120 port /dev/ttyUSB0@115200 image app.bin reboot go_boot wait 3 channel 7"},
        {{"-tVQ5120", port, "-fapp.bin@1000", "-fapp2.bin@2000"}, "VQ5120 port /dev/ttyUSB0@115200 image app2.bin@2000"},
        {{"-tVQ5120", port, "-d-=:", "-rdump.bin@11000:2000"}, "VQ5120 port /dev/ttyUSB0@115200 read dump.bin@11000-2000"},
        {{"-tVQ5120", port, "-fapp.bin", "-e4"}, "VQ5120 port /dev/ttyUSB0@115200 image app.bin options 4"},
        // Option bits no option uses (the program's own 0x100, which /f sets, and those above it)
        // are ignored.
        {{"-tVQ5120", port, "-fapp.bin", "-e108"}, "VQ5120 port /dev/ttyUSB0@115200 image app.bin options 8"},
        {{"-tVQ5120", port, "-fapp.bin", "-e8", "-e100"}, "VQ5120 port /dev/ttyUSB0@115200 image app.bin options 8"},
        {{"-tVQ5120", port, "-fapp.bin", "-eFFFFFE08"}, "VQ5120 port /dev/ttyUSB0@115200 image app.bin options 8"},
        {{"-tVQ5120", port, "-fapp.bin", "-e80000000"}, "VQ5120 port /dev/ttyUSB0@115200 image app.bin options 0"},
        {{"-tVQ5120", "-tVQ2250", port, "-fapp.bin"}, "VQ5120 port /dev/ttyUSB0@115200 image app.bin"},
        {{"-tVQ2210", port, "-fvq.bin", "-llic.csv@1f0000", "-creg.txt"},
         "VQ2210 port /dev/ttyUSB0@115200 image vq.bin licence lic.csv@1f0000 calibration reg.txt"},
        {{"-tVQ5120N/M", port, "-fapp.bin@11000", "-a0011223344AA@1e1000"},
         "VQ5120N/M port /dev/ttyUSB0@115200 image app.bin@11000 id 0011223344AA@1e1000"},
        {{"-tVQ5190", port, "-rdump.bin@0-1000"}, "VQ5190 port /dev/ttyUSB0@115200 read dump.bin@0-1000"},
        {{"-tVQ2280", port, "-a0011223344AA@1e0000"}, "VQ2280 port /dev/ttyUSB0@115200 id 0011223344AA@1e0000"},
    };
    for (const Accepted& row : rows) {
        // Adds the row's words to any failure message until the end of this pass, as the
        // assertions below don't say which row they belong to.
        SCOPED_TRACE(::testing::PrintToString(row.words));
        const CliParse parse = Parse(row.words);
        // ASSERT leaves the test at the first row that is refused, since its request is not worth
        // describing; the rows after it then don't run. A request that merely differs is reported
        // and the loop goes on.
        ASSERT_EQ(parse.code, 1) << parse.reason;
        EXPECT_EQ(Describe(parse.request), row.request);
    }
}

struct Refused {
    std::vector<std::string> words;
    // Tells a missing or unknown chip type (kCliNoChipType) from every other refusal in the table
    // (kCliRefused).
    int code;
    std::string reason;  // a part of it
};

// Both checks are EXPECTs, so one wrong row doesn't hide the rows after it.
TEST(CliRequest, RefusedCommandLinesSayWhy)
{
    const std::string port = "-p/dev/ttyUSB0";
    const std::string image = "-fapp.bin";
    // One extra image more than the 16 allowed.
    std::vector<std::string> seventeen = {"-tVQ5120", port};
    // The number is decimal but the address is read as hexadecimal: 0 gives 00000, 9 gives 90000
    // and 16 gives 160000. All are well formed and distinct, so the count is what gets the words
    // refused.
    for (int i = 0; i < 17; ++i)
        seventeen.push_back("/fextra.bin@" + std::to_string(i) + "0000");
    // Many rows sit just past a limit that the accepted table meets: baud 9599 and 12000001, or
    // -i200@ffffff00, which would end 0x100 beyond 4 GiB while 100@ffffff00 ends exactly there.
    // -i10000 would need 0x100 units, too many for the low byte. -T4294967297 is 2^32 + 1 and
    // would wrap to 1 if it were cut to 32 bits.
    const std::vector<Refused> rows = {
        // The chip type and the run it asks for.
        {{port, image}, kCliNoChipType, "no chip type given"},
        {{"-tVQ9999", port, image}, kCliNoChipType, "unknown chip type \"VQ9999\""},
        {{"-tVQ5160", "Safe", "Mode", port, image}, kCliRefused, "unknown option \"Safe\""},
        {{"-tVQ2210", port, "-rdump.bin@11000-1000"}, kCliRefused, "VQ2210 has no command-line read-back run"},
        {{"-tVQ2210", port, image, "-r"}, kCliRefused, "option -r without a value"},
        // Options a chip type's run does not use.
        {{"-tVQ5120N/M", port, image, "-llic.csv@1ef000"}, kCliRefused,
         "VQ5120N/M: its command-line run does not use -l (licence record)"},
        {{"-tVQ5160", port, image, "-cadj.bin"}, kCliRefused, "does not use -c (calibration file)"},
        {{"-tVQ2280", port, image, "-wrec.csv"}, kCliRefused, "does not use -w (factory record)"},
        {{"-tVQ2260", port, image, "-llic.csv"}, kCliRefused, "does not use -l"},
        {{"-tVQ2250", port, image, "/fextra.bin@100000"}, kCliRefused, "does not use /f (extra images)"},
        {{"-tVQ2210", port, image, "-wrec.csv"}, kCliRefused, "VQ2210: its command-line run does not use -w"},
        {{"-tVQ5190", port, image, "-e4"}, kCliRefused, "does not use option 4 (rewrite the boot region)"},
        // Words a read-back does not use, in either order.
        {{"-tVQ5120", port, "-fapp.bin@20000", "-rdump.bin@11000-1000"}, kCliRefused,
         "VQ5120: its command-line read-back (-r) does not use -f (image)"},
        {{"-tVQ5120", port, "-rdump.bin@11000-1000", "-fapp.bin@20000"}, kCliRefused, "does not use -f (image)"},
        {{"-tVQ5120", port, "-rdump.bin@11000-1000", "/fextra.bin@100000"}, kCliRefused, "does not use /f"},
        {{"-tVQ5120", port, "-rdump.bin@11000-1000", "-a0011223344AA@1e1000"}, kCliRefused, "does not use -a"},
        {{"-tVQ5120", port, "-llic.csv@1e1000", "-rdump.bin@11000-1000"}, kCliRefused, "does not use -l"},
        {{"-tVQ5120", port, "-rdump.bin@11000-1000", "-cadj.bin"}, kCliRefused, "does not use -c"},
        {{"-tVQ5120", port, "-rdump.bin@11000-1000", "-wrec.csv"}, kCliRefused, "does not use -w"},
        {{"-tVQ5190", port, "-rdump.bin@0-1000", "-fapp.bin"}, kCliRefused, "VQ5190: its command-line read-back"},
        // What the run needs.
        {{"-tVQ5120", image}, kCliRefused, "no device port given"},
        {{"-tVQ5120", port}, kCliRefused, "nothing to program"},
        {{"-tVQ5120", port, "-e4", "-a0011223344AA"}, kCliRefused, "option 4 (rewrite the boot region) needs the image"},
        // Chip types whose image says where the device's data goes (or that always write it).
        {{"-tVQ2210", port, "-a0011223344AA@1e0000"}, kCliRefused, "VQ2210: its command-line run needs the image (-f)"},
        {{"-tVQ2230", port, "-a0011223344AA@1e0000"}, kCliRefused, "VQ2230: its command-line run needs the image (-f)"},
        {{"-tVQ2250", port, "-a0011223344AA@1e0000"}, kCliRefused, "VQ2250: its command-line run needs the image (-f)"},
        {{"-tVQ5120", "-p", image}, kCliRefused, "option -p without a value"},
        {{"-tVQ5120", "-p@115200", image}, kCliRefused, "no device port in -p@115200"},
        {{"-tVQ5120", "-p/dev/ttyUSB0@0", image}, kCliRefused, "baud rate 0 in -p/dev/ttyUSB0@0 is below 9600"},
        {{"-tVQ5120", "-p/dev/ttyUSB0@9599", image}, kCliRefused, "baud rate 9599 in -p/dev/ttyUSB0@9599 is below 9600"},
        {{"-tVQ5120", "-p/dev/ttyUSB0@fast", image}, kCliRefused, "bad decimal value \"fast\""},
        {{"-tVQ5120", "-p/dev/ttyUSB0@12000001", image}, kCliRefused, "at most 12000000"},
        {seventeen, kCliRefused, "more than 16 extra images"},
        // Words and values.
        {{"-tVQ5120", port, "-Fapp.bin@11000"}, kCliRefused, "unknown option \"-Fapp.bin@11000\""},
        {{"-tVQ5120", port, image, "-xfoo"}, kCliRefused, "unknown option"},
        {{"-tVQ5120", port, image, "-d@#"}, kCliRefused, "bad separator word -d@#"},
        {{"-tVQ5120", port, image, "-dx=y"}, kCliRefused, "bad separator word -dx=y"},
        {{"-tVQ5120", port, "-a11:22:33:44:55:66@1e1000"}, kCliRefused, "is not 12 hex digits"},
        {{"-tVQ5120", port, "-a1122334455@1e1000"}, kCliRefused, "is not 12 hex digits"},
        {{"-tVQ5120", port, "-a0011223344AA@"}, kCliRefused, "bad hexadecimal value \"\""},
        {{"-tVQ5120", port, "-a0011223344AA@1e1000h"}, kCliRefused, "bad hexadecimal value \"1e1000h\""},
        {{"-tVQ5120", port, "-fapp.bin@"}, kCliRefused, "bad hexadecimal value"},
        {{"-tVQ5120", port, "-fapp.bin@-11000"}, kCliRefused, "bad hexadecimal value"},
        {{"-tVQ5120", port, "-fapp.bin@0x"}, kCliRefused, "bad hexadecimal value"},
        {{"-tVQ5120", port, "-fapp.bin@11000g"}, kCliRefused, "bad hexadecimal value"},
        {{"-tVQ5120", port, "-fapp.bin@1000000000"}, kCliRefused, "bad hexadecimal value"},
        {{"-tVQ5120", port, "-f@11000"}, kCliRefused, "no path in -f@11000"},
        {{"-tVQ5120", port, image, "/fextra.bin@x1"}, kCliRefused, "bad hexadecimal value \"x1\""},
        {{"-tVQ5120", port, image, "-llic.csv@"}, kCliRefused, "bad hexadecimal value"},
        {{"-tVQ5120", port, image, "-i100@1000+2g0@2000"}, kCliRefused, "bad hexadecimal value \"2g0\""},
        // -i: what the record cannot keep as given is refused, not changed or dropped.
        {{"-tVQ5120", port, image, "-ijunk"}, kCliRefused, "ignore range \"junk\" in -ijunk is not LEN@ADDR"},
        {{"-tVQ5120", port, image, "-i1000@11000+zz"}, kCliRefused, "ignore range \"zz\" in -i1000@11000+zz is not"},
        {{"-tVQ5120", port, image, "-i100+200@2000"}, kCliRefused, "ignore range \"100\" in"},
        {{"-tVQ5120", port, image, "-i100@1000+"}, kCliRefused, "ignore range \"\" in"},
        {{"-tVQ5120", port, image, "-i10000@11000"}, kCliRefused, "length 10000 in -i10000@11000 is not a multiple"},
        {{"-tVQ5120", port, image, "-i0@11000"}, kCliRefused, "length 0 in"},
        {{"-tVQ5120", port, image, "-i180@11000"}, kCliRefused, "length 180 in"},
        {{"-tVQ5120", port, image, "-i100@11080"}, kCliRefused, "address 11080 in -i100@11080 is not a multiple of 100"},
        {{"-tVQ5120", port, image, "-i200@ffffff00"}, kCliRefused, "runs past the 4 GiB address space"},
        {{"-tVQ5120", port, image, "-i100@1000+200@2000+300@3000+400@4000+500@5000"}, kCliRefused,
         "more than 4 ignore ranges in"},
        {{"-tVQ5120", port, image, "-e"}, kCliRefused, "option -e without a value"},
        {{"-tVQ5120", port, image, "-e1z"}, kCliRefused, "bad hexadecimal value \"1z\""},
        {{"-tVQ5120", port, image, "-T4294967297"}, kCliRefused, "bad decimal value"},
        {{"-tVQ5120", port, image, "-T-1"}, kCliRefused, "bad decimal value"},
        {{"-tVQ5120", port, image, "-C1x"}, kCliRefused, "bad decimal value"},
        {{"-tVQ5120", port, "-rdump.bin@11000-"}, kCliRefused, "bad hexadecimal value"},
        {{"-tVQ5120", port, "-rdump.bin"}, kCliRefused, "bad hexadecimal value"},
        // A read-back of no bytes, like every range without bytes.
        {{"-tVQ5120", port, "-rdump.bin@11000-0"}, kCliRefused,
         "the read-back range of -rdump.bin@11000-0 has no bytes"},
        {{"-tVQ5190", port, "-rdump.bin@0-0x0"}, kCliRefused, "has no bytes"},
    };
    for (const Refused& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.words));
        const CliParse parse = Parse(row.words);
        EXPECT_EQ(parse.code, row.code) << parse.reason;
        // A substring search lets a row quote only the part that matters; on failure the full
        // reason is printed.
        EXPECT_NE(parse.reason.find(row.reason), std::string::npos) << parse.reason;
    }
}

// Without a current folder only absolute paths can be given.
TEST(CliRequest, ARelativePathWithoutACurrentFolderIsRefused)
{
    // An absolute path needs no folder to resolve against, so the same call that refuses app.bin
    // below accepts this one.
    EXPECT_EQ(Parse({"-tVQ5120", "-p/dev/ttyUSB0", "-f/abs/app.bin"}, "").code, 1);
    const CliParse parse = Parse({"-tVQ5120", "-p/dev/ttyUSB0", "-fapp.bin"}, "");
    EXPECT_EQ(parse.code, kCliRefused);
    EXPECT_NE(parse.reason.find("cannot be made absolute (no current folder)"), std::string::npos) << parse.reason;
}

}  // namespace
