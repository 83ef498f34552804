/*
 * Parses and formats numbers, filters hex text, reverses or tests byte blocks and picks
 * blank-separated words out of a text. The number parsers share the two digit helpers, whose -1
 * marks the end of a number or an error, depending on the parser. The word functions share one
 * definition of a blank, and nothing here keeps state between calls.
 */
#include "support/numbers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int CharSpaceClass(char c)
{
    switch (c) {
    case ' ': return 1;
    case '\t': return 2;
    case '\r': return 3;
    case '\n': return 4;
    // Other control characters, such as a vertical tab, land here and so count as part of a word.
    default: return 0;
    }
}

int DecDigitValue(char c)
{
    return (c >= '0' && c <= '9') ? c - '0' : -1;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int64_t ParseInt64(std::string_view text)
{
    // The sign is taken before the prefix, so "-0x10" gives -16. A text without digits, such as
    // "0x", gives 0.
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    uint64_t base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    for (char c : text) {
        const int digit = base == 16 ? HexDigitValue(c) : DecDigitValue(c);
        if (digit < 0)
            break;
        value = value * base + static_cast<uint64_t>(digit);
    }
    // Negating in unsigned arithmetic wraps, where negating the lowest signed value would be
    // undefined.
    return static_cast<int64_t>(negative ? 0 - value : value);
}

bool ParseHexStrict(std::string_view text, uint32_t* value)
{
    constexpr size_t kMaxHexDigits = 8;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // Counted after the prefix is gone, leading zeros included. With at most 8 digits of 4 bits,
    // the shift below never pushes a set bit out of v.
    if (text.empty() || text.size() > kMaxHexDigits)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return false;
        v = v << 4 | static_cast<uint32_t>(digit);
    }
    if (value)
        *value = v;
    return true;
}

bool ParseDecimalStrict(std::string_view text, uint32_t max, uint32_t* value)
{
    if (text.empty())
        return false;
    // v is at most max before each step, so v * 10 + 9 stays far below 2^64 and the test after the
    // step sees the true value.
    uint64_t v = 0;
    for (char c : text) {
        const int digit = DecDigitValue(c);
        if (digit < 0)
            return false;
        v = v * 10 + static_cast<uint64_t>(digit);
        if (v > max)
            return false;
    }
    if (value)
        *value = static_cast<uint32_t>(v);
    return true;
}

bool ParseUnsignedWithin(std::string_view text, bool hex, uint64_t largest, uint64_t* value)
{
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // A prefix overrides a false hex argument; without one the argument decides, so "10" is 16
        // or 10.
        hex = true;
        text.remove_prefix(2);
    }
    const uint64_t base = hex ? 16 : 10;
    uint64_t v = 0;
    for (char c : text) {
        const int digit = hex ? HexDigitValue(c) : DecDigitValue(c);
        if (digit < 0)
            break;
        // v * base + digit <= largest, asked without overflowing.
        const auto d = static_cast<uint64_t>(digit);
        // The first test keeps largest - d from wrapping. With largest 255 and v 25 in decimal,
        // digit 5 gives (255 - 5) / 10 = 25 and passes, while digit 6 gives 249 / 10 = 24 and is
        // refused.
        if (d > largest || v > (largest - d) / base)
            return false;
        v = v * base + d;
    }
    if (value)
        *value = v;
    return true;
}

std::string KeepHexDigits(std::string_view text)
{
    std::string out;
    size_t i = 0;
    // The prefix is copied whole because the filter would drop its x: "0x12-G4" becomes "0x124".
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        out.append(text.substr(0, 2));
        i = 2;
    }
    for (; i < text.size(); ++i)
        if (HexDigitValue(text[i]) >= 0)
            out.push_back(text[i]);
    return out;
}

std::string HexNumber(uint64_t value)
{
    // The longest result is 2 prefix characters, 16 digits and a NUL, 19 bytes.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

int ReverseBytes(void* destination, const void* source, uint32_t count)
{
    // Handled before the allocation, since malloc(0) may return null and would look like a
    // failure.
    if (count == 0)
        return 1;
    auto* temp = static_cast<uint8_t*>(std::malloc(count));
    if (!temp)
        return 0;
    // Reading from a copy keeps source bytes from being overwritten before use when the blocks
    // overlap.
    std::memcpy(temp, source, count);
    auto* dst = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; ++i)
        dst[i] = temp[count - 1 - i];
    std::free(temp);
    return 1;
}

int IsBlankWords(const void* words, uint32_t byteCount)
{
    const auto* p = static_cast<const uint8_t*>(words);
    // Bytes after the last whole word are not looked at: 10 bytes test 2 words, and fewer than 4
    // bytes count as blank.
    for (uint32_t i = 0; i < byteCount / 4; ++i) {
        uint32_t w;
        // Copying avoids a misaligned read, as words may start at any address.
        std::memcpy(&w, p + i * 4, 4);
        if (w != 0xFFFFFFFFu)
            return 0;
    }
    return 1;
}

namespace {
bool IsBlank(char c) { return CharSpaceClass(c) != 0; }
} // namespace

int CountWords(std::string_view text)
{
    int count = 0;
    bool inWord = false;
    for (char c : text) {
        if (IsBlank(c)) {
            inWord = false;
        } else if (!inWord) {
            // A word is counted at its first character, so runs of blanks and blanks at either end
            // add nothing.
            inWord = true;
            ++count;
        }
    }
    return count;
}

int FindWord(std::string_view text, int n, int* length)
{
    if (n < 1)
        return -1;
    int count = 0;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        // Only trailing blanks were left, so no further word starts.
        if (i == text.size())
            break;
        const size_t start = i;
        while (i < text.size() && !IsBlank(text[i]))
            ++i;
        // In "  ab c", word 2 is found at offset 5 with length 1. When no word matches, *length is
        // left untouched.
        if (++count == n) {
            if (length)
                *length = static_cast<int>(i - start);
            return static_cast<int>(start);
        }
    }
    return -1;
}

std::string GetWord(std::string_view text, int n)
{
    int length = 0;
    const int offset = FindWord(text, n, &length);
    if (offset < 0)
        return {};
    return std::string(text.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
}

int FindChar(char c, std::string_view text)
{
    const size_t pos = text.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}
