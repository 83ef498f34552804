/*
 * Converts between the program's 8-bit text, which is UTF-8, and UTF-16 by two separate routes.
 * AnsiToUnicode and UnicodeToAnsi leave the decoding to the platform converters and add the size
 * query and the room check; AnsiToUnicodeAlloc calls the first twice, once to measure and once to
 * fill. UnicodeToUtf8 and Utf8ToUnicode do the bit work themselves, with their own rules for
 * malformed input, and return a count without the terminator.
 */
#include "support/charset.h"

#include <cstdlib>
#include <cstring>

#include "platform/charset.h"

namespace {

bool IsHighSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLowSurrogate(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Bytes of the UTF-8 character that starts with lead (1 for a stray continuation byte).
size_t Utf8CharLength(unsigned char lead)
{
    // The tests run from the highest lead downwards, so each needs only a lower bound. The bytes
    // after the lead are not looked at.
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

}  // namespace

int AnsiToUnicode(char16_t* out, const char* ansi, int outSize)
{
    const std::u16string wide = Utf8ToUtf16(ansi ? ansi : "");
    const int needed = static_cast<int>(wide.size()) + 1;
    if (!out)
        return needed;
    // An outSize of -1 skips this check, so the caller then vouches for room for the needed
    // characters.
    if (outSize != -1 && outSize < needed)
        return 0;
    std::memcpy(out, wide.c_str(), sizeof(char16_t) * static_cast<size_t>(needed));
    return needed;
}

int UnicodeToAnsi(const char16_t* text, char* out, int outSize)
{
    const std::string narrow = Utf16ToUtf8(text ? std::u16string_view(text) : std::u16string_view());
    const int needed = static_cast<int>(narrow.size()) + 1;
    if (!out)
        return needed;
    if (outSize != -1 && outSize < needed)
        return 0;
    std::memcpy(out, narrow.c_str(), static_cast<size_t>(needed));
    return needed;
}

char16_t* AnsiToUnicodeAlloc(const char* ansi)
{
    const int needed = AnsiToUnicode(nullptr, ansi);
    auto* block = static_cast<char16_t*>(std::malloc(sizeof(char16_t) * static_cast<size_t>(needed)));
    if (block)
        AnsiToUnicode(block, ansi, needed);
    return block;
}

int UnicodeToUtf8(char* out, const char16_t* text, int limit)
{
    int count = 0;
    for (size_t i = 0; text && text[i] != 0;) {
        const char16_t unit = text[i];
        unsigned char bytes[4];
        int n;
        size_t units = 1;
        if (unit < 0x80) {
            bytes[0] = static_cast<unsigned char>(unit);
            n = 1;
        } else if (unit < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | unit >> 6);
            bytes[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
            n = 2;
        } else if (IsHighSurrogate(unit) && IsLowSurrogate(text[i + 1])) {
            // Reading text[i + 1] stays inside the text: unit is not 0, so at worst the terminator
            // follows. Example: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as
            // F0 9F 98 80.
            const char32_t cp = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            bytes[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
            bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            n = 4;
            units = 2;
        } else {
            // An unpaired surrogate also lands here and becomes three bytes: 0xD800 gives ED A0
            // 80.
            bytes[0] = static_cast<unsigned char>(0xE0 | unit >> 12);
            bytes[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
            n = 3;
        }
        // With limit 5 and two three-byte characters the second would reach 6, so the loop ends
        // with count 3.
        if (limit > 0 && count + n > limit)
            break;
        if (out)
            std::memcpy(out + count, bytes, static_cast<size_t>(n));
        count += n;
        i += units;
    }
    if (out)
        out[count] = 0;
    return count;
}

int Utf8ToUnicode(char16_t* out, const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    int units = 0;
    auto put = [&](char16_t u) {
        if (out)
            out[units] = u;
        ++units;
    };
    while (*p) {
        const unsigned char b0 = *p;
        if (b0 < 0x80) {
            put(b0);
            p += 1;
        } else if (b0 < 0xA0) {
            // This 0 stands inside the output, so the text's extent must be taken from the
            // returned byte count, not from a search for a 0 unit.
            put(0);
            p += 1;
        } else if (b0 < 0xE0) {
            if (!p[1])
                break;
            put(static_cast<char16_t>((b0 & 0x1F) << 6 | (p[1] & 0x3F)));
            p += 2;
        } else if (b0 >= 0xF0 && b0 <= 0xF7) {
            if (!p[1] || !p[2] || !p[3])
                break;
            const char32_t cp = char32_t(b0 & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 |
                                char32_t(p[2] & 0x3F) << 6 | char32_t(p[3] & 0x3F);
            if (cp > 0x10FFFF)
                break;  // no UTF-16 form: refused, the conversion ends here
            if (cp >= 0x10000) {
                // For 0x1F600 the remainder is 0xF600: its upper bits 0x3D give 0xD83D and its
                // lower ten bits 0x200 give 0xDE00.
                put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                put(static_cast<char16_t>(cp));  // an over-long form of a BMP character
            }
            p += 4;
        } else {
            // p[1] is tested before p[2], so nothing beyond a terminator right after the lead is
            // read.
            if (!p[1] || !p[2])
                break;
            put(static_cast<char16_t>((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)));
            p += 3;
        }
    }
    if (out)
        out[units] = 0;
    return units * 2;
}

std::string TruncateMbcsForUtf8(std::string_view text, int limit)
{
    size_t end = 0;
    while (end < text.size()) {
        const size_t n = Utf8CharLength(static_cast<unsigned char>(text[end]));
        // A character cut off by the end of the text is dropped like one that passes the limit.
        // With "a" followed by a two-byte character, limit 2 keeps only "a"; a limit of 0 or below
        // gives an empty text.
        if (end + n > text.size() || static_cast<int>(end + n) > limit)
            break;
        end += n;
    }
    return std::string(text.substr(0, end));
}
