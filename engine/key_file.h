// The eFuse key file: an INI-like text file with the eFuse configuration ([efuse_cfg]) and the
// security-boot keys ([public_key], [app_public_key], [aes_key], [OTA_key], [OTA_IV],
// [chip_model], [security_boot]).
//
// Reading: a UTF-8 byte-order mark at the start (editors write one) is skipped. A section line is
// "[name]"; a value line is "key=value". A key matches only when the text before the '=' is
// exactly the key once blanks are trimmed ("disWriteUID" never answers "UID"); the value is the
// text after the '=' up to the line end, blanks trimmed. The first matching line of the section
// counts. Lines end with "\r\n", "\n\r", "\n" or "\r".
//
// Every value that ends up in an eFuse cell or a key register is checked whole before anything
// is written (ParseEfuseCfg, ReadKeyWords, ...): a refusal names the key and what is wrong with
// it, and the caller writes nothing.
//
// "aes_key", "OTA_key" and "OTA_IV" are stored scrambled (engine/security_constants.h): the
// scrambling is obfuscation, not protection. ScrambleKeyFileText makes a key file from plain
// values (the tool pyxler-keyfile, app/keyfile/main.cpp, and the tests use it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Drops a leading UTF-8 byte-order mark.
std::string_view WithoutByteOrderMark(std::string_view text);

class CKeyFile {
public:
    // Reads the whole file. False (and no text) when it cannot be read.
    bool Load(const std::string& path);
    // The file's text; a leading UTF-8 byte-order mark is dropped.
    void SetText(std::string text);
    const std::string& Text() const { return m_text; }

    // The trimmed value of key in [section]; nullopt when the section or the key is absent.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    // [section] holds at least one value line (whatever its key).
    bool HoldsValueIn(std::string_view section) const;

private:
    std::string m_text;
};

// ---- Converters ----
// Each byte as two lower-case hex digits, in order.
std::string BytesToHexString(std::string_view bytes);
// The plain bytes of a scrambled value (two hex digits per stored byte, either case) under the
// key number; nullopt for an odd length or a character that is not a hex digit.
std::optional<std::string> DescrambleHexString(std::string_view text, uint32_t keyNumber);
// The inverse: the stored text (upper-case hex digits) of plain bytes.
std::string ScrambleToHexString(std::string_view plain, uint32_t keyNumber);

// Exactly `digits` hex digits (no "0x", no sign) into a number; nullopt otherwise.
std::optional<uint64_t> ParseExactHex(std::string_view text, size_t digits);
// A whole 32-bit number: decimal digits, or "0x"/"0X" and hex digits, leading zeros allowed;
// nullopt otherwise (also for a value beyond 32 bits).
std::optional<uint32_t> ParseWhole32(std::string_view text);

// ---- Making key files ----
// The stored "aes_key" value of 64 plain hex digits: four leading characters, then the digits
// scrambled.
std::string StoredAesKey(std::string_view hex64);
// A key file with plain values made readable for the program: [aes_key] "aes_key" (64 hex
// digits), [OTA_key] "OTA_key" and [OTA_IV] "OTA_IV" (hex digits, two per byte) are replaced by
// their scrambled form; every other line is kept as it is. nullopt (with the reason) when one of
// those values is malformed.
std::optional<std::string> ScrambleKeyFileText(std::string_view plainText, std::string* reason);

// ---- Readers by path, with the exact key match ----
// The value (default "0" when absent). 1 found, 0 absent, -1 the file cannot be read.
int ReadKeyFileValue(const std::string& path, const char* section, const char* key, std::string& out);
// The 24 values of prefix0 .. prefix23 in order, "FFFFFFFF" where absent. Returns how many were
// present, or -1 when the file cannot be read (the list then holds 24 defaults).
int ReadKeyFileWordArray(const std::string& path, const char* section, const char* prefix,
                         std::vector<std::string>& out);
// The value (default "0"), without its first four characters for a key named "aes_key",
// descrambled, cut into pieces of pieceLength (the last may be shorter) appended to out.
// 1, 0 when the value does not descramble (nothing appended), -1 the file cannot be read.
int ReadKeyFileChunks(const std::string& path, const char* section, const char* key, uint32_t pieceLength,
                      std::vector<std::string>& out);

// ---- Checked values ----
// The 32-byte eFuse image of [efuse_cfg]:
//   bytes 0..15  "coef1".."coef4", whole 32-bit numbers, little-endian;
//   16..23       "UID", exactly 16 hex digits, the first pair in byte 23;
//   24..29       "MAC", exactly 12 hex digits, the first pair in byte 29;
//   30           "raw", exactly 2 hex digits;
//   31           the flag keys, each exactly "0" or "1".
// An absent key leaves its bytes 0 (WriteEfuse programs nothing for them). 1 built, 0 refused:
// the file cannot be read or a value is malformed (*reason says which; the image is all 0).
int ParseEfuseCfg(const std::string& path, uint8_t image[32], std::string* reason = nullptr);
int ParseEfuseCfg(const CKeyFile& file, uint8_t image[32], std::string* reason = nullptr);

// The words prefix0 .. prefix(count-1) of [section], each exactly 8 hex digits. False (with the
// reason) when one is absent or malformed.
bool ReadKeyWords(const CKeyFile& file, const char* section, const char* prefix, uint32_t count,
                  std::vector<uint32_t>& words, std::string* reason);
// [security_boot] "security_boot": exactly "0" or "1" after trimming; absent counts as "0".
// nullopt (with the reason) for anything else.
std::optional<bool> ReadSecureBootSwitch(const CKeyFile& file, std::string* reason);

// The file holds a value the eFuse step burns: a key of [efuse_cfg] that ParseEfuseCfg reads, or
// [security_boot] "security_boot".
bool HoldsEfuseValues(const CKeyFile& file);
// The file holds a cipher key word: one of "coef1".."coef4" of [efuse_cfg].
bool HoldsCipherKey(const CKeyFile& file);

// The eFuse flag keys and their bits in byte 31.
struct EfuseFlagKey {
    const char* key;
    uint8_t bit;
};
extern const EfuseFlagKey kEfuseFlagKeys[8];
