#include "app/cli_request.h"

#include "engine/chip_profiles.h"
#include "engine/view_core.h"
#include "support/cli_options.h"
#include "support/files.h"
#include "support/numbers.h"

#include <cctype>

namespace {

constexpr size_t kPrefixLength = 2;

// The three separators, each named by its default character and replaced by -d.
struct Separators {
    std::string at = "@";    // path or ID from its address, range or baud rate
    std::string dash = "-";  // start from length in -r
    std::string plus = "+";  // one ignore range from the next in -i
};

std::string AsciiLower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string AsciiUpper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Splits text at the first separator: the part before it, and the part after it when it is there.
std::string Before(const std::string& text, const std::string& separator, std::optional<std::string>& after)
{
    const size_t at = text.find(separator);
    if (at == std::string::npos) {
        after.reset();
        return text;
    }
    after = text.substr(at + separator.size());
    return text.substr(0, at);
}

// Sets the refusal and returns false, so that a step ends with `return Refuse(...)`.
bool Refuse(CliParse& parse, const std::string& reason, int code = kCliRefused)
{
    parse.code = code;
    parse.reason = reason;
    return false;
}

// The checks of the values of the words, against the separators and the current folder. Each
// returns false after it has set the refusal.
class WordParser {
public:
    WordParser(CliParse& parse, const std::string& currentDir) : m_parse(parse), m_dir(currentDir) {}

    bool Refuse(const std::string& reason, int code = kCliRefused) { return ::Refuse(m_parse, reason, code); }

    bool Hex(const std::string& text, const std::string& word, uint32_t& value)
    {
        return ParseHexStrict(text, &value) || Refuse("bad hexadecimal value \"" + text + "\" in " + word);
    }

    bool Decimal(const std::string& text, const std::string& word, uint32_t max, uint32_t& value)
    {
        return ParseDecimalStrict(text, max, &value) ||
               Refuse("bad decimal value \"" + text + "\" in " + word + " (at most " + std::to_string(max) + ")");
    }

    bool Path(const std::string& text, const std::string& word, std::string& absolute)
    {
        if (text.empty())
            return Refuse("no path in " + word);
        if (text.front() != '/' && m_dir.empty())
            return Refuse("the path " + text + " of " + word + " cannot be made absolute (no current folder)");
        MakeAbsolutePath(m_dir.empty() ? "/" : m_dir, text, absolute);
        return true;
    }

    // PATH[@ADDR] (-f, /f, -l, -c).
    bool File(const std::string& value, const std::string& word, CliFile& file)
    {
        std::optional<std::string> address;
        if (!Path(Before(value, m_separators.at, address), word, file.path))
            return false;
        file.address.reset();
        if (address) {
            uint32_t a = 0;
            if (!Hex(*address, word, a))
                return false;
            file.address = a;
        }
        return true;
    }

    Separators m_separators;

private:
    CliParse& m_parse;
    const std::string& m_dir;
};

bool IsSeparatorWord(const std::string& word)
{
    return AsciiLower(word.substr(0, kPrefixLength)) == "-d";
}

bool IsKnownOption(const std::string& prefix)
{
    static const char* const kOptions[] = {"-t", "/f", "-f", "-a", "-r", "-l", "-c", "-p",
                                           "-b", "-T", "-C", "-e", "-w", "-i", "-d", "-D"};
    for (const char* option : kOptions)
        if (prefix == option)
            return true;
    return false;
}

// -d words, read in lower case, from left to right: "S=TEXT" replaces separator S ("@", "-" or
// "+") by TEXT.
bool ParseSeparators(WordParser& p, const std::vector<std::string>& words)
{
    for (const std::string& word : words) {
        if (!IsSeparatorWord(word))
            continue;
        const std::string value = AsciiLower(word.substr(kPrefixLength));
        if (value.size() < 3 || value[1] != '=')
            return p.Refuse("bad separator word " + word + " (for example -d@=#: \"#\" takes the place of \"@\")");
        const std::string text = value.substr(2);
        switch (value[0]) {
        case '@': p.m_separators.at = text; break;
        case '-': p.m_separators.dash = text; break;
        case '+': p.m_separators.plus = text; break;
        default: return p.Refuse("bad separator word " + word + " (only \"@\", \"-\" and \"+\" can be replaced)");
        }
    }
    return true;
}

bool ParseDeviceId(WordParser& p, const std::string& value, const std::string& word, CliRequest& r)
{
    std::optional<std::string> address;
    const std::string digits = Before(value, p.m_separators.at, address);
    bool hex = digits.size() == size_t(kDeviceIdSize) * 2;
    for (char c : digits)
        hex = hex && HexDigitValue(c) >= 0;
    if (!hex)
        return p.Refuse("device ID \"" + digits + "\" is not 12 hex digits (-a, for example -a0011223344AA@1e1000)");
    // The text gives the most significant byte (id5) first.
    std::array<uint8_t, kDeviceIdSize> id{};
    for (size_t i = 0; i < kDeviceIdSize; ++i)
        id[kDeviceIdSize - 1 - i] =
            static_cast<uint8_t>(HexDigitValue(digits[i * 2]) << 4 | HexDigitValue(digits[i * 2 + 1]));
    uint32_t a = 0;
    if (address && !p.Hex(*address, word, a))
        return false;
    r.deviceId = id;
    r.deviceIdAddress = address ? std::optional<uint32_t>(a) : std::nullopt;
    return true;
}

bool ParseReadBack(WordParser& p, const std::string& value, const std::string& word, CliRequest& r)
{
    std::optional<std::string> range, length;
    CliReadBack readBack;
    if (!p.Path(Before(value, p.m_separators.at, range), word, readBack.path))
        return false;
    const std::string start = Before(range.value_or(""), p.m_separators.dash, length);
    if (!p.Hex(start, word, readBack.start) || !p.Hex(length.value_or(""), word, readBack.length))
        return false;
    if (readBack.length == 0)
        return p.Refuse("the read-back range of " + word + " has no bytes (its length is 0)");
    r.readBack = readBack;
    return true;
}

// -e: hexadecimal option bits, ORed with those of the -e words before. Only the bits of the
// options -e gives are taken: a bit no option uses (0x100, the program's own flag for /f's extra
// images, and those above it) is ignored, never taken as one of the program's own flags.
bool ParseOptionBits(WordParser& p, const std::string& value, const std::string& word, CliRequest& r)
{
    uint32_t bits = 0;
    if (!p.Hex(value, word, bits))
        return false;
    r.options = r.OptionBits() | (bits & kCliGivenOptions);
    return true;
}

bool ParsePort(WordParser& p, const std::string& value, const std::string& word, CliRequest& r)
{
    std::optional<std::string> baud;
    const std::string port = Before(value, p.m_separators.at, baud);
    if (port.empty())
        return p.Refuse("no device port in " + word + " (for example -p/dev/ttyUSB0@2000000)");
    uint32_t rate = kCliDefaultBaud;
    if (baud && !p.Decimal(*baud, word, kCliMaxBaud, rate))
        return false;
    if (rate < kCliMinBaud)
        return p.Refuse("baud rate " + std::to_string(rate) + " in " + word + " is below " + std::to_string(kCliMinBaud));
    r.port = port;
    r.baud = rate;
    return true;
}

// -i: up to four LEN@ADDR items (hexadecimal) joined by "+". The record keeps each range as its
// start's bits 31..8 and its length in 256-byte units (8 bits): a start or length that this form
// would change, or a range past 4 GiB, is refused, as is an item that is no LEN@ADDR.
bool ParseIgnoreRanges(WordParser& p, const std::string& value, const std::string& word, CliRequest& r)
{
    constexpr uint32_t kUnit = 0x100, kLongest = 0xFF00;
    std::array<uint32_t, kIgnDescCount> ranges{};
    std::optional<std::string> rest = value;
    for (size_t k = 0; rest; ++k) {
        std::optional<std::string> next, address;
        const std::string item = Before(*rest, p.m_separators.plus, next);
        const std::string length = Before(item, p.m_separators.at, address);
        if (k == kIgnDescCount)
            return p.Refuse("more than " + std::to_string(kIgnDescCount) + " ignore ranges in " + word);
        if (!address)
            return p.Refuse("ignore range \"" + item + "\" in " + word +
                            " is not LEN@ADDR (hexadecimal, for example -i1000@11000)");
        uint32_t a = 0, l = 0;
        if (!p.Hex(*address, word, a) || !p.Hex(length, word, l))
            return false;
        if (l == 0 || l % kUnit != 0 || l > kLongest)
            return p.Refuse("ignore range length " + length + " in " + word +
                            " is not a multiple of 100 from 100 to ff00 (hexadecimal)");
        if (a % kUnit != 0)
            return p.Refuse("ignore range address " + *address + " in " + word + " is not a multiple of 100 (hexadecimal)");
        if (uint64_t(a) + l > (uint64_t(1) << 32))
            return p.Refuse("ignore range \"" + item + "\" in " + word + " runs past the 4 GiB address space");
        ranges[k] = IgnDescWord(a, l);
        rest = next;
    }
    r.ignoreRanges = ranges;
    return true;
}

// One option word other than -t, -d and /f; a later word replaces an earlier one's values.
bool ParseOption(WordParser& p, const std::string& word, CliRequest& r)
{
    const std::string prefix = word.substr(0, kPrefixLength);
    const std::string value = word.substr(kPrefixLength);
    if (prefix == "-f")
        return p.File(value, word, r.image.emplace());
    if (prefix == "-l")
        return p.File(value, word, r.licence.emplace());
    if (prefix == "-c")
        return p.File(value, word, r.calibration.emplace());
    if (prefix == "-a")
        return ParseDeviceId(p, value, word, r);
    if (prefix == "-r")
        return ParseReadBack(p, value, word, r);
    if (prefix == "-p")
        return ParsePort(p, value, word, r);
    if (prefix == "-i")
        return ParseIgnoreRanges(p, value, word, r);
    if (prefix == "-w")
        return p.Path(value, word, r.recordFile.emplace());
    if (prefix == "-b") {
        r.rebootText = value;
        return true;
    }
    if (prefix == "-T")
        return p.Decimal(value, word, kCliMaxExitDelay, r.exitDelay.emplace());
    if (prefix == "-C")
        return p.Decimal(value, word, INT32_MAX, r.channel.emplace());
    return ParseOptionBits(p, value, word, r);
}

bool ParseWords(WordParser& p, const std::vector<std::string>& words, CliRequest& r)
{
    const std::string* chip = nullptr;
    for (const std::string& word : words) {
        const std::string prefix = word.substr(0, kPrefixLength);
        if (!IsKnownOption(prefix))
            return p.Refuse("unknown option \"" + word + "\"");
        if (word.size() <= kPrefixLength)
            return p.Refuse("option " + word + " without a value");
        if (prefix == "-t" && !chip)
            chip = &word;
    }
    if (!chip)
        return p.Refuse("no chip type given (-t, for example -tVQ5120)", kCliNoChipType);
    r.chipName = AsciiUpper(chip->substr(kPrefixLength));
    if (!ParseSeparators(p, words))
        return false;
    for (const std::string& word : words) {
        if (word.compare(0, kPrefixLength, "/f") != 0)
            continue;
        if (r.extraImages.size() == kExtraImageSlots)
            return p.Refuse("more than " + std::to_string(kExtraImageSlots) + " extra images (/f)");
        if (!p.File(word.substr(kPrefixLength), word, r.extraImages.emplace_back()))
            return false;
    }
    for (const std::string& word : words) {
        const std::string prefix = word.substr(0, kPrefixLength);
        if (prefix != "-t" && prefix != "/f" && !IsSeparatorWord(word) && !ParseOption(p, word, r))
            return false;
    }
    return true;
}

// The chip type whose command-line name in the UI language is name; kNoChipType for none.
int ChipTypeByName(const std::string& name, bool chinese)
{
    for (const ChipProfile& row : g_chipProfiles) {
        const char* rowName = row.CommandLineName(chinese);
        if (rowName && name == rowName)
            return row.type;
    }
    return kNoChipType;
}

// What the words ask as a whole: a port, and for a program run something to program. The reason,
// or null.
const char* MissingPart(const CliRequest& r)
{
    if (r.port.empty())
        return "no device port given (-p, for example -p/dev/ttyUSB0)";
    if (r.readBack)
        return nullptr;
    if (!r.image && r.extraImages.empty() && !r.deviceId && !r.licence && !r.calibration)
        return "nothing to program: no image (-f), extra image (/f), device ID (-a), licence (-l) or calibration "
               "(-c) given";
    if ((r.OptionBits() & CLI_UPDATE_BOOT) && !r.image)
        return "option 4 (rewrite the boot region) needs the image that covers it (-f)";
    return nullptr;
}

// The side files and options given that the chip type's run does not use, by the row's
// properties: the first one, by its option; null when it uses all of them.
const char* UnusedInput(const ChipProfile& profile, const CliRequest& r)
{
    const struct {
        bool given;
        bool used;
        const char* option;
    } inputs[] = {
        {r.licence.has_value(), (profile.deviceItems & PF_LIC_CODE) != 0, "-l (licence record)"},
        {r.calibration.has_value(), (profile.deviceItems & PF_ADJUST) != 0, "-c (calibration file)"},
        {r.recordFile.has_value(), profile.factoryRecord, "-w (factory record)"},
        {!r.extraImages.empty(), profile.cliExtraImages, "/f (extra images)"},
        {(r.OptionBits() & CLI_UPDATE_BOOT) != 0, profile.cliBootRegion, "option 4 (rewrite the boot region)"},
    };
    for (const auto& input : inputs)
        if (input.given && !input.used)
            return input.option;
    return nullptr;
}

// The words a read-back (-r) does not use: the first one given, by its option; null when none is.
const char* UnusedByReadBack(const CliRequest& r)
{
    const struct {
        bool given;
        const char* option;
    } inputs[] = {
        {r.image.has_value(), "-f (image)"},
        {!r.extraImages.empty(), "/f (extra images)"},
        {r.deviceId.has_value(), "-a (device ID)"},
        {r.licence.has_value(), "-l (licence record)"},
        {r.calibration.has_value(), "-c (calibration file)"},
        {r.recordFile.has_value(), "-w (factory record)"},
    };
    for (const auto& input : inputs)
        if (input.given)
            return input.option;
    return nullptr;
}

}  // namespace

CliParse ParseCommandLineWords(const std::vector<std::string>& words, const std::string& currentDir)
{
    CliParse parse;
    WordParser parser(parse, currentDir);
    if (ParseWords(parser, words, parse.request)) {
        parse.code = 1;
        parse.reason.clear();
    }
    return parse;
}

void ResolveCliChip(CliParse& parse, bool chinese)
{
    if (!parse.Accepted())
        return;
    CliRequest& r = parse.request;
    r.chip = ChipTypeByName(r.chipName, chinese);
    if (r.chip == kNoChipType) {
        Refuse(parse, "unknown chip type \"" + r.chipName + "\"", kCliNoChipType);
        return;
    }
    const ChipProfile& profile = ChipProfileOf(r.chip);
    const std::string name = profile.Name(chinese);
    const OperationKind op = r.readBack ? OperationKind::ReadBack : OperationKind::Program;
    if (!profile.ServesCommandLine(op)) {
        const char* why = profile.PendingReason(op, false);
        Refuse(parse, "chip type " + name + " has no command-line " + OperationName(op) + " run" +
                          (why ? std::string(" (") + why + ")" : ""));
        return;
    }
    if (const char* unused = r.readBack ? UnusedByReadBack(r) : UnusedInput(profile, r))
        Refuse(parse, "chip type " + name + ": its command-line " + (r.readBack ? "read-back (-r)" : "run") +
                          " does not use " + unused + "; leave it out");
    else if (!r.readBack && profile.cliNeedsImage && !r.image)
        Refuse(parse, "chip type " + name + ": its command-line run needs the image (-f)");
    else if (const char* missing = MissingPart(r))
        Refuse(parse, missing);
}
