/*
 * Parses key file text into checked values and turns plain key values into their stored, scrambled
 * form. CKeyFile holds the whole text, and Value and HoldsValueIn rescan it through VisitSection
 * on each call, so text must be loaded or set first. The ReadKeyFile functions hand back strings,
 * while ParseEfuseCfg, ReadKeyWords and ReadSecureBootSwitch refuse malformed text with a reason.
 * ScrambleKeyFileText walks the lines itself because it has to reproduce their line ends. Both
 * directions of the scrambling share ScrambleStream and one key number, so changing either makes
 * existing key files unreadable.
 */
#include "engine/key_file.h"

#include "engine/security_constants.h"
#include "support/bytebuf.h"
#include "support/files.h"
#include "support/little_endian.h"
#include "support/numbers.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::string_view kBlanks = " \t";

// The result is a view into the caller's text, so it must not outlive that text. Text made of
// blanks alone gives an empty view.
std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

std::string Quote(std::string_view key)
{
    return "\"" + std::string(key) + "\"";
}

// A null reason means the caller does not want the message; the refusal itself travels in the
// return value.
void SetReason(std::string* reason, std::string text)
{
    if (reason)
        *reason = std::move(text);
}

}  // namespace

std::string_view WithoutByteOrderMark(std::string_view text)
{
    constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
    // substr clamps its length, so a text shorter than the three mark bytes compares unequal and
    // comes back whole.
    return text.substr(0, kUtf8Mark.size()) == kUtf8Mark ? text.substr(kUtf8Mark.size()) : text;
}

bool CKeyFile::Load(const std::string& path)
{
    // Clearing first means a failed load leaves no text of an earlier file behind;
    // ReadKeyFileWordArray relies on this to get its defaults.
    m_text.clear();
    uint32_t length = 0;
    CByteBuf data(ReadFileAlloc(&length, path));
    if (!data.Get())
        return false;
    SetText(std::string(reinterpret_cast<const char*>(data.Get()), length));
    return true;
}

void CKeyFile::SetText(std::string text)
{
    // The mark's length (0 or 3) is measured before the move, because text can no longer be relied
    // on after it.
    const size_t mark = text.size() - WithoutByteOrderMark(text).size();
    m_text = std::move(text);
    m_text.erase(0, mark);
}

namespace {

// Calls visit(key, value) for each value line of [section] until it returns true; true then.
template <typename Visit>
bool VisitSection(std::string_view text, std::string_view section, Visit visit)
{
    bool inSection = false;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = pos;
        while (end < text.size() && !IsLineEnd(text[end]))
            ++end;
        const std::string_view line = Trim(text.substr(pos, end - pos));
        pos = end;
        // The whole run of line-end characters is skipped at once, which handles each line-end
        // style and empty lines alike; a line of blanks is dropped by the empty test below.
        while (pos < text.size() && IsLineEnd(text[pos]))
            ++pos;
        if (line.empty())
            continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // For "[ efuse_cfg ] x" the ']' is at 12, so the 11 characters from 1 are trimmed to
            // "efuse_cfg" and the rest of the line is ignored. A '[' line without ']' ends the
            // current section and opens none.
            inSection = close != std::string_view::npos && Trim(line.substr(1, close - 1)) == section;
            continue;
        }
        // The first '=' splits the line, so a value may itself contain '='.
        const size_t equals = line.find('=');
        if (inSection && equals != std::string_view::npos &&
            visit(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))))
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> CKeyFile::Value(std::string_view section, std::string_view key) const
{
    std::optional<std::string> found;
    VisitSection(m_text, section, [&](std::string_view k, std::string_view value) {
        if (k == key)
            found = std::string(value);
        // Returning true at the first match stops the scan, which is what makes the first line win
        // over duplicates. "key=" counts as found, with an empty value.
        return found.has_value();
    });
    return found;
}

bool CKeyFile::HoldsValueIn(std::string_view section) const
{
    return VisitSection(m_text, section, [](std::string_view, std::string_view) { return true; });
}

std::string BytesToHexString(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

namespace {

// The keystream of the key-file scrambling: the high byte of each successive generator state.
class ScrambleStream {
public:
    explicit ScrambleStream(uint32_t key) : m_state(key) {}
    uint8_t Next()
    {
        // The state advances before a byte is taken, so the starting key number itself never
        // supplies one. The arithmetic wraps modulo 2^32. Both users call Next exactly once per
        // data byte, which keeps the stream in step with the byte position.
        m_state = m_state * security::kScrambleMultiplier + security::kScrambleIncrement;
        return static_cast<uint8_t>(m_state >> 24);
    }

private:
    uint32_t m_state;
};

}  // namespace

std::optional<std::string> DescrambleHexString(std::string_view text, uint32_t keyNumber)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    ScrambleStream stream(keyNumber);
    std::string out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // XOR with the same stream byte undoes ScrambleToHexString. The result may hold any byte
        // value, zero included, so its length must come from size().
        out += static_cast<char>(static_cast<uint8_t>(high << 4 | low) ^ stream.Next());
    }
    return out;
}

std::string ScrambleToHexString(std::string_view plain, uint32_t keyNumber)
{
    static const char digits[] = "0123456789ABCDEF";
    ScrambleStream stream(keyNumber);
    std::string out;
    for (const char c : plain) {
        const uint8_t b = static_cast<uint8_t>(c) ^ stream.Next();
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::optional<uint64_t> ParseExactHex(std::string_view text, size_t digits)
{
    // More than 16 digits would overflow the 64-bit value, and refusing 0 digits keeps empty text
    // from reading as the number 0.
    if (text.size() != digits || digits == 0 || digits > 16)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        const int d = HexDigitValue(c);
        if (d < 0)
            return std::nullopt;
        // Each digit moves the earlier ones up by four bits: "1A2" goes 0x1, 0x1A, 0x1A2.
        value = value << 4 | static_cast<uint64_t>(d);
    }
    return value;
}

std::optional<uint32_t> ParseWhole32(std::string_view text)
{
    uint32_t value = 0;
    // The size test sends a bare "0x" to the decimal parser below instead of leaving an empty
    // digit string here.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Leading zeros count for nothing; the digits after them must fit 32 bits.
        std::string_view digits = text.substr(2);
        // The last digit is kept even when it is 0, so "0x000" becomes "0" and "0x0000000012"
        // becomes "12".
        while (digits.size() > 1 && digits.front() == '0')
            digits.remove_prefix(1);
        return ParseHexStrict(digits, &value) ? std::optional(value) : std::nullopt;
    }
    if (!ParseDecimalStrict(text, 0xFFFFFFFFu, &value))
        return std::nullopt;
    return value;
}

// ---- Readers by path ----

int ReadKeyFileValue(const std::string& path, const char* section, const char* key, std::string& out)
{
    CKeyFile file;
    // Set before loading, so out holds "0" both for an unreadable file and for an absent key.
    out = "0";
    if (!file.Load(path))
        return -1;
    const auto value = file.Value(section, key);
    if (!value)
        return 0;
    out = *value;
    return 1;
}

int ReadKeyFileWordArray(const std::string& path, const char* section, const char* prefix,
                         std::vector<std::string>& out)
{
    CKeyFile file;
    // A failed load does not return early: the empty text makes each lookup below miss, which
    // fills the list with defaults before -1 is returned.
    const bool loaded = file.Load(path);
    int present = 0;
    out.clear();
    for (uint32_t i = 0; i < security::kPublicKeyWords; ++i) {
        const auto value = file.Value(section, prefix + std::to_string(i));
        present += value ? 1 : 0;
        out.push_back(value ? *value : "FFFFFFFF");
    }
    return loaded ? present : -1;
}

int ReadKeyFileChunks(const std::string& path, const char* section, const char* key, uint32_t pieceLength,
                      std::vector<std::string>& out)
{
    CKeyFile file;
    if (!file.Load(path))
        return -1;
    std::string value = file.Value(section, key).value_or("0");
    // The test matches any key name that contains "aes_key". The lead characters are not hex
    // digits and must go before descrambling; a value no longer than the lead becomes empty, which
    // descrambles to nothing and returns 1 with no pieces.
    if (std::strstr(key, "aes_key"))
        value = value.size() > security::kAesKeyPrefixLength ? value.substr(security::kAesKeyPrefixLength) : "";
    const auto plain = DescrambleHexString(value, security::kKeyFileScrambleKey);
    // A piece length of 0 would keep the loop below from advancing. The default "0" of an absent
    // key has an odd length, so it also ends here.
    if (!plain || pieceLength == 0)
        return 0;
    // With pieceLength 32, 70 bytes are cut into 32, 32 and 6. Pieces already in out stay in
    // front.
    for (size_t i = 0; i < plain->size(); i += pieceLength)
        out.push_back(plain->substr(i, pieceLength));
    return 1;
}

// ---- Checked values ----

const EfuseFlagKey kEfuseFlagKeys[8] = {
    {"disJtag", 0x80},           {"disSpiFlash", 0x40},         {"enEncryptWord", 0x20},
    {"disReadEncryptWord", 0x10}, {"disWriteEncryptWord", 0x08}, {"disWriteUID", 0x04},
    {"disWriteMAC", 0x02},       {"disWriteEfuse", 0x01},
};

namespace {

constexpr const char* kEfuseSection = "efuse_cfg";

// A hex field of the image: `digits` hex digits, the first pair at the highest byte.
bool PutHexField(const CKeyFile& file, const char* key, size_t digits, uint8_t* lowest, std::string* reason)
{
    const auto text = file.Value(kEfuseSection, key);
    if (!text)
        return true;
    const auto value = ParseExactHex(*text, digits);
    if (!value) {
        SetReason(reason, "[efuse_cfg] " + Quote(key) + " must be exactly " + std::to_string(digits) +
                              " hex digits, not " + Quote(*text));
        return false;
    }
    // The low byte goes first: MAC "0123456789AB" puts 0xAB in image byte 24 and 0x01 in byte 29.
    for (size_t i = 0; i < digits / 2; ++i)
        lowest[i] = static_cast<uint8_t>(*value >> (8 * i));
    return true;
}

// Expects an image already filled with zeros, since absent keys write nothing and flags are ORed
// in. It stops at the first malformed value and may leave the image partly filled; ParseEfuseCfg
// clears it before and after for these reasons.
bool BuildEfuseImage(const CKeyFile& file, uint8_t* image, std::string* reason)
{
    for (int k = 1; k <= 4; ++k) {
        const std::string key = "coef" + std::to_string(k);
        const auto text = file.Value(kEfuseSection, key);
        if (!text)
            continue;
        const auto value = ParseWhole32(*text);
        if (!value) {
            SetReason(reason, "[efuse_cfg] " + Quote(key) + " must be a whole 32-bit number, not " + Quote(*text));
            return false;
        }
        // coef1 to coef4 land at offsets 0, 4, 8 and 12; "0x12345678" is stored as 78 56 34 12.
        StoreLe<uint32_t>(image + 4 * (k - 1), *value);
    }
    if (!PutHexField(file, "UID", 16, image + 16, reason) || !PutHexField(file, "MAC", 12, image + 24, reason) ||
        !PutHexField(file, "raw", 2, image + 30, reason))
        return false;
    for (const EfuseFlagKey& flag : kEfuseFlagKeys) {
        const auto text = file.Value(kEfuseSection, flag.key);
        if (!text)
            continue;
        if (*text != "0" && *text != "1") {
            SetReason(reason, "[efuse_cfg] " + Quote(flag.key) + " must be 0 or 1, not " + Quote(*text));
            return false;
        }
        // Flags accumulate in one byte: disJtag and disWriteEfuse both at "1" give 0x80 | 0x01 =
        // 0x81.
        if (*text == "1")
            image[31] |= flag.bit;
    }
    return true;
}

}  // namespace

// Tests presence alone: an empty or malformed value counts too, and is left for ParseEfuseCfg to
// refuse.
bool HoldsCipherKey(const CKeyFile& file)
{
    for (int k = 1; k <= 4; ++k)
        if (file.Value(kEfuseSection, "coef" + std::to_string(k)))
            return true;
    return false;
}

// A key set to "0" still counts as held, because presence is tested and not the value.
bool HoldsEfuseValues(const CKeyFile& file)
{
    if (HoldsCipherKey(file) || file.Value("security_boot", "security_boot"))
        return true;
    for (const char* key : {"UID", "MAC", "raw"})
        if (file.Value(kEfuseSection, key))
            return true;
    for (const EfuseFlagKey& flag : kEfuseFlagKeys)
        if (file.Value(kEfuseSection, flag.key))
            return true;
    return false;
}

int ParseEfuseCfg(const CKeyFile& file, uint8_t image[32], std::string* reason)
{
    std::memset(image, 0, security::kEfuseImageSize);
    if (BuildEfuseImage(file, image, reason))
        return 1;
    // Wipes the fields stored before the malformed one, so a caller never sees half an image.
    std::memset(image, 0, security::kEfuseImageSize);
    return 0;
}

int ParseEfuseCfg(const std::string& path, uint8_t image[32], std::string* reason)
{
    CKeyFile file;
    if (!file.Load(path)) {
        std::memset(image, 0, security::kEfuseImageSize);
        SetReason(reason, "the eFuse key file " + path + " cannot be read");
        return 0;
    }
    return ParseEfuseCfg(file, image, reason);
}

// All or nothing: words is emptied on a refusal, so it never holds a partial key. Short forms are
// refused, so the number 1 must be written "00000001".
bool ReadKeyWords(const CKeyFile& file, const char* section, const char* prefix, uint32_t count,
                  std::vector<uint32_t>& words, std::string* reason)
{
    words.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const std::string key = prefix + std::to_string(i);
        const auto text = file.Value(section, key);
        const auto value = text ? ParseExactHex(*text, 8) : std::nullopt;
        if (!value) {
            SetReason(reason, "[" + std::string(section) + "] " + Quote(key) +
                                  (text ? " must be exactly 8 hex digits, not " + Quote(*text) : " is missing"));
            words.clear();
            return false;
        }
        words.push_back(static_cast<uint32_t>(*value));
    }
    return true;
}

// The result has three states, so callers must test that it holds a value before reading it: an
// optional holding false means off, an empty one means refused. "security_boot=" with nothing
// after it is refused.
std::optional<bool> ReadSecureBootSwitch(const CKeyFile& file, std::string* reason)
{
    const auto text = file.Value("security_boot", "security_boot");
    if (!text || *text == "0")
        return false;
    if (*text == "1")
        return true;
    SetReason(reason, "[security_boot] \"security_boot\" must be 0 or 1, not " + Quote(*text));
    return std::nullopt;
}

// ---- Making key files ----

namespace {

constexpr std::string_view kAesKeyLead = "AES:";
// Ties the lead written by StoredAesKey to the length ReadKeyFileChunks cuts off; if they
// differed, stored keys would not read back.
static_assert(kAesKeyLead.size() == security::kAesKeyPrefixLength);

std::optional<std::string> HexBytes(std::string_view hex)
{
    if (hex.empty() || hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const auto b = ParseExactHex(hex.substr(i, 2), 2);
        if (!b)
            return std::nullopt;
        bytes += static_cast<char>(*b);
    }
    return bytes;
}

// The stored form of one value line's value; the value itself when the line is no scrambled key.
std::optional<std::string> StoredValue(std::string_view section, std::string_view key, std::string_view value,
                                       std::string* reason)
{
    if (section == "aes_key" && key == "aes_key") {
        // HexBytes serves here as a digit check alone; its bytes are dropped, because StoredAesKey
        // scrambles the digits as text.
        if (value.size() != 8 * security::kAesKeyWords || !HexBytes(value)) {
            SetReason(reason, "[aes_key] \"aes_key\" must be 64 hex digits");
            return std::nullopt;
        }
        return StoredAesKey(value);
    }
    if ((section == "OTA_key" && key == "OTA_key") || (section == "OTA_IV" && key == "OTA_IV")) {
        const auto bytes = HexBytes(value);
        // HexBytes refuses an empty value, so a key line with nothing after '=' stops the
        // conversion.
        if (!bytes || bytes->size() % 4 != 0) {
            SetReason(reason, "[" + std::string(section) + "] " + Quote(key) +
                                  " must be hex digits, two per byte, a multiple of 4 bytes");
            return std::nullopt;
        }
        // Here the decoded bytes are scrambled, so the stored text is as long as the plain one; 16
        // bytes stay 32 digits.
        return ScrambleToHexString(*bytes, security::kKeyFileScrambleKey);
    }
    return std::string(value);
}

}  // namespace

std::string StoredAesKey(std::string_view hex64)
{
    // The digit characters themselves are scrambled, two stored digits for each, so 64 digits
    // become 4 + 128 = 132 characters. Descrambling therefore yields hex text, not key bytes.
    return std::string(kAesKeyLead) + ScrambleToHexString(hex64, security::kKeyFileScrambleKey);
}

// The input must hold plain values. Run on its own output, it refuses the longer aes_key, but an
// OTA value still looks valid and would be scrambled a second time. Duplicate key lines are all
// converted, so a malformed one refuses the text even if an earlier line is good.
std::optional<std::string> ScrambleKeyFileText(std::string_view text, std::string* reason)
{
    text = WithoutByteOrderMark(text);
    std::string out;
    std::string section;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = pos;
        while (end < text.size() && !IsLineEnd(text[end]))
            ++end;
        size_t next = end;
        // At most two characters are taken, so "\r\n" stays together. "\n\n" is also taken as one
        // end, which does no harm because the characters are copied out unchanged.
        while (next < text.size() && IsLineEnd(text[next]) && next - end < 2)
            ++next;
        const std::string_view raw = text.substr(pos, end - pos);
        const std::string_view lineEnd = text.substr(end, next - end);
        pos = next;
        const std::string_view line = Trim(raw);
        const size_t equals = line.find('=');
        if (!line.empty() && line.front() == '[') {
            const size_t close = line.find(']');
            // An unclosed '[' clears the section, so following values match no scrambled key and
            // pass through as plain text.
            section = close == std::string_view::npos ? "" : std::string(Trim(line.substr(1, close - 1)));
        } else if (equals != std::string_view::npos) {
            const std::string_view key = Trim(line.substr(0, equals));
            const auto stored = StoredValue(section, key, Trim(line.substr(equals + 1)), reason);
            if (!stored)
                return std::nullopt;
            // The line is rebuilt from trimmed parts, so " a = 1 " comes out as "a=1"; Value reads
            // the same from both.
            out += std::string(key) + "=" + *stored;
            out += lineEnd;
            continue;
        }
        out += raw;
        out += lineEnd;
    }
    return out;
}
