// Command-line mode: the options fill the settings record and the view's fields as the form does,
// the image is loaded, and the program or read-back dispatch starts the worker.
#include "app/pyxler_view.h"

#include "app/cli_error.h"
#include "app/console_window.h"
#include "app/pyxler_app.h"
#include "engine/chip_profiles.h"
#include "settings/chip_types.h"
#include "settings/image_file.h"
#include "settings/ini_keys.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "support/cli_options.h"
#include "support/crc32.h"
#include "support/files.h"
#include "support/numbers.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr size_t kPrefixLength = 2;
constexpr uint32_t kDefaultCliBaud = 115200;
constexpr size_t kExtraImagePathMax = sizeof(ExtraImage::path) - 1;
constexpr uint32_t kMaxCliBaud = 12000000;
constexpr uint32_t kLoadPadding = 4096;  // LoadBinFile pads an image to whole 4 KB sectors
constexpr uint32_t kMaxExitDelaySeconds = 86400;  // a day: -T waits at most that long

// The three separators, each named by its default character.
struct Separators {
    std::string at = "@";     // path or ID from its address, range or baud rate
    std::string dash = "-";   // start from length in -r
    std::string plus = "+";   // one ignore range from the next in -i
};

std::string Prefix(const std::string& word)
{
    return word.substr(0, kPrefixLength);
}

std::string Value(const std::string& word)
{
    return word.size() > kPrefixLength ? word.substr(kPrefixLength) : std::string();
}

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

bool IsSeparatorWord(const std::string& word)
{
    return AsciiLower(Prefix(word)) == "-d";
}

// Splits text at the first separator: the part before it, and whether it was there with the
// part after it.
bool Split(const std::string& text, const std::string& separator, std::string& before, std::string& after)
{
    const size_t at = text.find(separator);
    if (at == std::string::npos) {
        before = text;
        after.clear();
        return false;
    }
    before = text.substr(0, at);
    after = text.substr(at + separator.size());
    return true;
}

// A hexadecimal value of a word (an optional "0x", then 1 to 8 hex digits); anything else is
// refused with the word named.
bool HexValue(const std::string& text, const std::string& word, uint32_t& value)
{
    if (ParseHexStrict(text, &value))
        return true;
    CliError("bad hexadecimal value \"%s\" in %s", text.c_str(), word.c_str());
    return false;
}

// A decimal value of a word, at most max.
bool DecimalValue(const std::string& text, const std::string& word, uint32_t max, uint32_t& value)
{
    if (ParseDecimalStrict(text, max, &value))
        return true;
    CliError("bad decimal value \"%s\" in %s (at most %u)", text.c_str(), word.c_str(), max);
    return false;
}

// The option words the command line knows (-d in either case).
bool IsKnownOption(const std::string& prefix)
{
    static const char* const kOptions[] = {"-t", "/f", "-f", "-a", "-r", "-l", "-c", "-p",
                                           "-b", "-T", "-C", "-e", "-w", "-i", "-d", "-D"};
    for (const char* option : kOptions)
        if (prefix == option)
            return true;
    return false;
}

// The settings a run stores in "pyxler.ini", kept until every option has been checked, so that
// a refused command line writes nothing.
struct PendingIni {
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;

    void Set(const std::string& section, const std::string& key, const std::string& value)
    {
        for (auto& [name, values] : sections)
            if (name == section) {
                values.emplace_back(key, value);
                return;
            }
        sections.push_back({section, {{key, value}}});
    }
    bool Write() const { return sections.empty() || WriteIniSections(sections); }
};

bool IsDeviceIdText(const std::string& text)
{
    if (text.size() != size_t(kDeviceIdSize) * 2)
        return false;
    for (char c : text) {
        if (HexDigitValue(c) < 0)
            return false;
    }
    return true;
}

bool AbsolutePath(const std::string& path, std::string& absolute)
{
    if (!MakeAbsolutePath("", path, absolute)) {
        CliError("the path %s cannot be made absolute (no current folder)", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int CPyxlerView::ParseCommandLine(const char* cmdLine)
{
    std::vector<std::string> words;
    const std::string_view text = cmdLine ? cmdLine : "";
    for (int n = 1, count = CountWords(text); n <= count; ++n)
        words.push_back(GetWord(text, n));
    return ParseCommandLine(words);
}

int CPyxlerView::ParseCommandLine(const std::vector<std::string>& words)
{
    const int parsed = ApplyCommandLine(words);
    if (parsed < 1)
        return parsed;
    if (!m_strDumpFile.empty())
        StartReadFlash();
    else
        StartProgram();
    return 1;
}

int CPyxlerView::ApplyCommandLine(const std::vector<std::string>& words)
{
    // 1. Reset.
    m_strDumpFile.clear();
    m_nCliOptions = 0;
    m_nStop = 0;
    m_bFinished = 0;
    Separators separators;

    // 2. Chip type: the first -t word, its value upper-cased and compared with the names of the
    //    UI language.
    m_nCliChip = kNoChipType;
    const std::string* chipWord = nullptr;
    for (const std::string& word : words) {
        if (Prefix(word) == "-t") {
            chipWord = &word;
            break;
        }
    }
    if (!chipWord) {
        CliError("no chip type given (-t, for example -tVQ5120)");
        return kCliNoChipType;
    }
    const std::string chipName = AsciiUpper(Value(*chipWord));
    for (int type = 0; type < kChipTypeCount; ++type) {
        if (GetChipName(type, m_bChinese != 0) == chipName) {
            m_nCliChip = type;
            break;
        }
    }
    if (m_nCliChip == kNoChipType) {
        CliError("unknown chip type \"%s\"", Value(*chipWord).c_str());
        return kCliNoChipType;
    }
    bool readBack = false;
    for (const std::string& word : words)
        readBack = readBack || Prefix(word) == "-r";
    const ChipProfile& profile = ChipProfileOf(m_nCliChip);
    const OperationKind op = readBack ? OperationKind::ReadBack : OperationKind::Program;
    // A read-back the type does not serve is refused here; one whose worker is still to come is
    // refused by the dispatch.
    if (readBack ? !profile.cliReadBack : !profile.WorkerFor(op)) {
        CliError("chip type %s has no command-line %s run", profile.Name(m_bChinese != 0), OperationName(op));
        return kCliRefused;
    }
    for (const std::string& word : words) {
        if (!IsKnownOption(Prefix(word))) {
            CliError("unknown option \"%s\"", word.c_str());
            return kCliRefused;
        }
    }
    if (!m_pSettings) {
        CliError("no settings record");
        return kCliRefused;
    }
    SettingsRecord& record = *m_pSettings;
    LoadChipSettings(m_nCliChip, m_pSettings);
    record.progFlag = 0;
    const std::string section = GetChipName(m_nCliChip, m_bChinese != 0);
    const bool hasFileList = record.ver == kSettingsVer200;

    // 3. Separators, replaced by -d words from left to right.
    for (const std::string& word : words) {
        if (!IsSeparatorWord(word))
            continue;
        const std::string value = Value(AsciiLower(word));
        if (value.size() < 3 || value[1] != '=')
            continue;
        const std::string text = value.substr(2);
        if (value[0] == '@')
            separators.at = text;
        else if (value[0] == '-')
            separators.dash = text;
        else if (value[0] == '+')
            separators.plus = text;
    }

    // 4. Extra images (/f), at most kExtraImageSlots.
    m_extraImages.Allocate(kExtraImageSlots * sizeof(ExtraImage));
    if (!m_extraImages) {
        CliError("out of memory");
        return kCliRefused;
    }
    std::memset(m_extraImages.Get(), 0, kExtraImageSlots * sizeof(ExtraImage));
    m_nExtraImages = 0;
    auto* extra = reinterpret_cast<ExtraImage*>(m_extraImages.Get());
    for (const std::string& word : words) {
        if (Prefix(word) != "/f")
            continue;
        if (m_nExtraImages == kExtraImageSlots) {
            CliError("more than %u extra images (/f)", kExtraImageSlots);
            return kCliRefused;
        }
        std::string path, address, absolute;
        const bool hasAddress = Split(Value(word), separators.at, path, address);
        if (!AbsolutePath(path, absolute))
            return kCliRefused;
        if (!IsFileExist(absolute)) {
            CliError("extra image %s: no such file", absolute.c_str());
            return kCliRefused;
        }
        if (absolute.size() > kExtraImagePathMax) {
            CliError("extra image path longer than %zu bytes: %s", kExtraImagePathMax, absolute.c_str());
            return kCliRefused;
        }
        uint64_t fileLength = 0;
        if (!GetFileLength(absolute, &fileLength) || fileLength == 0 ||
            AlignUp(fileLength, kLoadPadding) > m_nImageBufSize) {
            CliError("extra image %s is empty or does not fit in the image buffer", absolute.c_str());
            return kCliRefused;
        }
        ExtraImage& entry = extra[m_nExtraImages];
        std::memcpy(entry.path, absolute.c_str(), absolute.size() + 1);
        entry.addr = 0;
        if (hasAddress && !HexValue(address, word, entry.addr))
            return kCliRefused;
        ++m_nExtraImages;
    }

    // 5. The other options, from left to right; a later word replaces an earlier one's values.
    std::string imagePath, licencePath, adjustPath;
    bool hasImage = false, hasLicence = false, hasAdjust = false;
    bool csGiven = false;
    PendingIni ini;
    for (const std::string& word : words) {
        const std::string prefix = Prefix(word);
        const std::string value = Value(word);
        std::string head, tail, absolute;
        const bool hasTail = Split(value, separators.at, head, tail);
        if (prefix == "-t" || prefix == "/f" || IsSeparatorWord(word)) {
            continue;
        } else if (prefix == "-f") {
            if (!AbsolutePath(head, absolute))
                return kCliRefused;
            if (!IsFileExist(absolute)) {
                CliError("image file %s: no such file", absolute.c_str());
                return kCliRefused;
            }
            imagePath = absolute;
            hasImage = true;
            uint32_t start = 0;
            if (hasTail && !HexValue(tail, word, start))
                return kCliRefused;
            record.startAddr = start;
            record.progFlag = record.progFlag | PF_MAIN_BIN;
            ini.Set(section, kIniKeyImageFile, imagePath);
            ini.Set(section, "startAddr", std::to_string(static_cast<int>(start)));
        } else if (prefix == "-a") {
            // The ID is written to the device and saved as the section's next ID: only exactly
            // twelve hex digits are taken.
            if (!IsDeviceIdText(head)) {
                CliError("device ID \"%s\" is not 12 hex digits (-a, for example -a0011223344AA@1e1000)",
                         head.c_str());
                return kCliRefused;
            }
            // The text gives the most significant byte first.
            uint8_t id[kDeviceIdSize];
            for (size_t i = 0; i < kDeviceIdSize; ++i)
                id[kDeviceIdSize - 1 - i] = static_cast<uint8_t>(HexDigitValue(head[i * 2]) << 4 | HexDigitValue(head[i * 2 + 1]));
            uint32_t infoAddr = record.infoAddr;
            if (hasTail && !HexValue(tail, word, infoAddr))
                return kCliRefused;
            SetDeviceId(record, id);
            record.infoAddr = infoAddr;
            record.infoSz = kDeviceIdSize;
            record.progFlag = record.progFlag | PF_DEVICE_ID;
        } else if (prefix == "-r") {
            if (!AbsolutePath(head, absolute))
                return kCliRefused;
            std::string start, length;
            Split(tail, separators.dash, start, length);
            uint32_t startValue = 0, lengthValue = 0;
            if (!HexValue(start, word, startValue) || !HexValue(length, word, lengthValue))
                return kCliRefused;
            m_strDumpFile = absolute;
            record.startAddr = startValue;
            record.fileLen = lengthValue;
            record.progFlag = record.progFlag | PF_MAIN_BIN;
        } else if (prefix == "-l" || prefix == "-c") {
            if (!AbsolutePath(head, absolute))
                return kCliRefused;
            const bool licence = prefix == "-l";
            if (!hasFileList) {
                // The item addresses share their bytes with the image path of such a record.
                CliError("%s: the %s settings have no %s address (ver=%d; only ver=512 records hold one)",
                         word.c_str(), section.c_str(), licence ? "licence record" : "calibration",
                         static_cast<int>(record.ver));
                return kCliRefused;
            }
            if (!IsFileExist(absolute)) {
                CliError("%s file %s: no such file", licence ? "licence" : "calibration", absolute.c_str());
                return kCliRefused;
            }
            (licence ? licencePath : adjustPath) = absolute;
            (licence ? hasLicence : hasAdjust) = true;
            ini.Set(section, licence ? kIniKeyLicenceFile : kIniKeyAdjustFile, absolute);
            if (hasTail) {
                uint32_t address = 0;
                if (!HexValue(tail, word, address))
                    return kCliRefused;
                (licence ? record.licAddr : record.adjAddr) = address;
                ini.Set(section, licence ? "licAddr" : "adjAddr", std::to_string(static_cast<int>(address)));
            }
            record.progFlag = record.progFlag | (licence ? PF_LIC_CODE : PF_ADJUST);
        } else if (prefix == "-p") {
            uint32_t baud = kDefaultCliBaud;
            if (hasTail && !DecimalValue(tail, word, kMaxCliBaud, baud))
                return kCliRefused;
            m_strComPort = head;
            m_nBaud = baud;
        } else if (prefix == "-b") {
            m_strRebootCmd = value + "\r\n";
        } else if (prefix == "-T") {
            uint32_t seconds = 0;
            if (!DecimalValue(value, word, kMaxExitDelaySeconds, seconds))
                return kCliRefused;
            m_nExitDelay = static_cast<int32_t>(seconds);
        } else if (prefix == "-C") {
            uint32_t channel = 0;
            if (!DecimalValue(value, word, INT32_MAX, channel))
                return kCliRefused;
            m_nChannel = static_cast<int32_t>(channel);
        } else if (prefix == "-e") {
            uint32_t bits = 0;
            if (!HexValue(value, word, bits))
                return kCliRefused;
            m_nCliOptions |= bits;
            csGiven = true;
        } else if (prefix == "-w") {
            if (!AbsolutePath(value, absolute))
                return kCliRefused;
            m_strRecordFile = absolute;
            ini.Set(kIniCommonSection, kIniKeyLogFile, absolute);
        } else if (prefix == "-i") {
            if (hasFileList) {
                for (auto& range : record.ignDesc)
                    range = 0;
                std::string rest = value, item;
                for (size_t k = 0; k < kIgnDescCount && !rest.empty(); ++k) {
                    std::string next;
                    Split(rest, separators.plus, item, next);
                    std::string length, address;
                    if (!Split(item, separators.at, length, address))
                        break;
                    uint32_t addressValue = 0, lengthValue = 0;
                    if (!HexValue(address, word, addressValue) || !HexValue(length, word, lengthValue))
                        return kCliRefused;
                    record.ignDesc[k] = IgnDescWord(addressValue, lengthValue);
                    rest = next;
                }
            }
            record.progFlag = record.progFlag | PF_IGNORE_SECTIONS;
        }
    }
    // Option bit 0x1 of the -e words (ORed) is the CS flag; without -e the INI's "CS5120" stays.
    if (csGiven)
        m_bCsFlag = (m_nCliOptions & CLI_CS_FLAG) ? 1 : 0;

    // 6. Side-file list, rewritten from its start (version 0x200); a version-0x100 record keeps
    //    the image path in its own field.
    if (hasFileList) {
        uint8_t* at = TlvListBegin(record);
        if (hasImage)
            at = PutTlv(record, at, imagePath, TLV_IMAGE_FILE);
        if (hasLicence)
            at = PutTlv(record, at, licencePath, TLV_LICENCE_FILE);
        if (hasAdjust)
            at = PutTlv(record, at, adjustPath, TLV_ADJUST_FILE);
        if (!PutTlvEnd(record, at)) {
            CliError("the side-file paths do not fit in the settings record");
            return kCliRefused;
        }
    } else if (hasImage) {
        if (imagePath.size() >= sizeof(record.fileName)) {
            CliError("image path longer than %zu bytes: %s", sizeof(record.fileName) - 1, imagePath.c_str());
            return kCliRefused;
        }
        std::memset(record.fileName, 0, sizeof(record.fileName));
        std::memcpy(record.fileName, imagePath.data(), imagePath.size());
    }

    // 7. The image: length raised to a multiple of 256, CRC over that many bytes, unless the
    //    chip type has a rule of its own.
    if (hasImage) {
        const uint32_t loaded = LoadBinFile(imagePath);
        if (loaded == 0) {
            CliError("image file %s is empty, cannot be read or does not fit in the image buffer",
                     imagePath.c_str());
            return kCliRefused;
        }
        if (profile.cliImageRule) {
            if (!profile.cliImageRule(*this, loaded)) {
                CliError("image file %s does not have the layout of a %s image", imagePath.c_str(),
                         profile.nameEn);
                return kCliRefused;
            }
        } else {
            const auto aligned = static_cast<uint32_t>(AlignUp(loaded, kImageAlignPage));
            record.fileLen = aligned;
            record.fileCRC = Crc32Update(kCrc32Start, m_pImageBuf, aligned);
        }
        const uint32_t length = record.fileLen;
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, ",fileLen=%d[0x%.8x]\r\n", int(length), length);
        ConsolePrint("fn=" + imagePath + numbers);
    }

    // Every option is sound: the run's settings go to "pyxler.ini" now, all of them or none; a run
    // whose settings cannot be saved does not start.
    if (!ini.Write()) {
        CliError("the settings of this run cannot be saved in %s: nothing was programmed", GetIniPath().c_str());
        return kCliRefused;
    }

    // 8. Console.
    if (m_nCliOptions & CLI_CONSOLE)
        InitConsoleWindow();
    // 9. Leave the start-up queue now, so the next instance starts while this one programs.
    if ((m_nCliOptions & CLI_EARLY_RELEASE) && m_pApp)
        m_pApp->ReleaseInstanceSlot();
    // 10. Extra images are programmed after the main image.
    if (m_nExtraImages != 0)
        m_nCliOptions |= CLI_EXTRA_IMAGES;
    // 11. The start line.
    std::fputs("begin programm...\r\n", stdout);
    std::fflush(stdout);
    return 1;
}
