// Key files for tests: the text of an eFuse key file built from sections and values, with the
// scrambled values ("aes_key", "OTA_key", "OTA_IV") made from their plain form the way the
// key-file tool makes them.
#pragma once

#include "engine/key_file.h"
#include "engine/security_constants.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct KeyFileSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
};

inline std::string KeyFileText(const std::vector<KeyFileSection>& sections, const char* lineEnd = "\r\n")
{
    std::string text;
    for (const KeyFileSection& s : sections) {
        text += "[" + s.name + "]" + lineEnd;
        for (const auto& [key, value] : s.values)
            text += key + "=" + value + lineEnd;
    }
    return text;
}

// The 24 words "boot_key0".."boot_key23" (or another prefix) from first, first + step, ...
inline KeyFileSection KeyWordsSection(const std::string& section, const std::string& prefix, uint32_t first,
                                      uint32_t step = 0x01010101)
{
    KeyFileSection s{section, {}};
    for (uint32_t i = 0; i < security::kPublicKeyWords; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "%08X", first + i * step);
        s.values.push_back({prefix + std::to_string(i), word});
    }
    return s;
}

// The stored form of a plain value.
inline std::string Scrambled(const std::string& plain)
{
    return ScrambleToHexString(plain, security::kKeyFileScrambleKey);
}

// "aes_key": four leading characters, then the 64 hex digits of the 8 words scrambled.
inline std::string AesKeyValue(const std::string& hex64)
{
    return StoredAesKey(hex64);
}
