/*
 * Runs tables of input and expected output through the number, hex text, byte and word helpers.
 * Many rows are edge cases: empty text, bare prefixes, values around 2^64 and byte counts that are
 * no multiple of the word size. Where a helper can fail to find or accept something, the output
 * variable starts with a marker, so the test sees whether it was left alone.
 */
#include "support/numbers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Parsing takes an optional sign and 0x prefix and stops at the first character that does not fit,
// so "12ab" gives 12 and "abc" gives 0. Leading spaces are not skipped, and a sign after 0x ends
// the number.
TEST(ParseInt64, Table)
{
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {"0x1F", 31},  {"-0x10", -16}, {"12ab", 12},  {"0x", 0},   {" 5", 0},    {"+7", 7},
        {"0XfF", 255}, {"", 0},        {"-", 0},      {"abc", 0},  {"0", 0},     {"-1", -1},
        {"4294967295", 4294967295ll},  {"0x11000", 69632},         {"07", 7},    {"1 2", 1},
        {"0xFFFFFFFFFFFFFFFF", -1},    {"18446744073709551617", 1},  // wraps modulo 2^64
        {"--5", 0},    {"0x-5", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseInt64(c.text), c.value) << '"' << c.text << '"';
}

// Values that do not fit are refused, never wrapped: the ID byte and number edits rely on it.
TEST(ParseUnsignedWithin, Table)
{
    constexpr uint64_t kMax = UINT64_MAX;
    const struct {
        const char* text;
        bool hex;
        uint64_t largest;
        bool fits;
        uint64_t value;
    } cases[] = {
        {"18446744073709551617", false, 0xFFFFFFFF, false, 0},  // 2^64 + 1
        {"18446744073709551617", false, kMax, false, 0},
        {"18446744073709551615", false, kMax, true, kMax},
        {"0x10000000000000005", false, 0xFFFFFFFF, false, 0},   // 2^68 + 5
        {"0x10000000000000005", false, kMax, false, 0},
        {"0xFFFFFFFFFFFFFFFF", false, kMax, true, kMax},
        {"4294967295", false, 0xFFFFFFFF, true, 0xFFFFFFFF},
        {"4294967296", false, 0xFFFFFFFF, false, 0},
        {"0x100", false, 256, true, 256},
        {"257", false, 256, false, 0},
        {"1ff", true, 255, false, 0},
        {"0x1f", true, 255, true, 31},
        {"ff", true, 255, true, 255},
        {"12ab", false, 100, true, 12},  // decimal stops at the first other character
        {"9", false, 5, false, 0},       // one digit already too large
        {"", false, 0, true, 0},
        {"0x", true, 0, true, 0},
    };
    for (const auto& c : cases) {
        // 77 is a marker: a refused text must leave the output unchanged.
        uint64_t value = 77;
        EXPECT_EQ(ParseUnsignedWithin(c.text, c.hex, c.largest, &value), c.fits) << c.text;
        EXPECT_EQ(value, c.fits ? c.value : 77u) << c.text;
    }
}

// An x survives only after a leading 0. In "x0x1" neither x qualifies, since the text starts with
// x, and the result is "01".
TEST(KeepHexDigits, Table)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"0x12:3G4", "0x1234"}, {"AB-cd", "ABcd"},  {"0X", "0X"},          {"", ""},
        {"00:11:22", "001122"}, {"x0x1", "01"},     {"12 34\r\n", "1234"}, {"zz", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeepHexDigits(c.in), c.out) << '"' << c.in << '"';
}

TEST(HexText, UpperCaseDigitsAfter0xWithoutLeadingZeros)
{
    const struct {
        uint64_t value;
        const char* text;
    } cases[] = {{0, "0x0"},           {0x1F000, "0x1F000"},         {0xabcdef, "0xABCDEF"},
                 {0x100001000ULL, "0x100001000"}, {UINT64_MAX, "0xFFFFFFFFFFFFFFFF"}};
    for (const auto& c : cases)
        EXPECT_EQ(HexText(c.value), c.text);
}

TEST(DigitValues, Table)
{
    EXPECT_EQ(DecDigitValue('0'), 0);
    EXPECT_EQ(DecDigitValue('9'), 9);
    EXPECT_EQ(DecDigitValue('a'), -1);
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('g'), -1);
    EXPECT_EQ(CharSpaceClass(' '), 1);
    EXPECT_EQ(CharSpaceClass('\t'), 2);
    EXPECT_EQ(CharSpaceClass('\r'), 3);
    EXPECT_EQ(CharSpaceClass('\n'), 4);
    EXPECT_EQ(CharSpaceClass('x'), 0);
}

TEST(ReverseBytes, InPlaceAndApart)
{
    uint8_t a[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ReverseBytes(a, a, 6), 1);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 6), (std::vector<uint8_t>{6, 5, 4, 3, 2, 1}));
    uint8_t b[3] = {};
    EXPECT_EQ(ReverseBytes(b, a, 3), 1);
    // The first call left a as 6, 5, 4, 3, 2, 1, so reversing its first three bytes gives 4, 5, 6.
    EXPECT_EQ(std::vector<uint8_t>(b, b + 3), (std::vector<uint8_t>{4, 5, 6}));
    EXPECT_EQ(ReverseBytes(b, a, 0), 1);
}

TEST(IsBlankWords, LooksAtWholeWordsOnly)
{
    // 4098 bytes are 1024 four-byte words and two bytes over.
    std::vector<uint8_t> flash(4098, 0xFF);
    flash[4096] = 0x00;  // in the two trailing bytes, not a whole word
    flash[4097] = 0x12;
    EXPECT_EQ(IsBlankWords(flash.data(), 4098), 1);
    // Byte 4095 is the last one of the last whole word, so a single cleared bit there counts.
    flash[4095] = 0xFE;
    EXPECT_EQ(IsBlankWords(flash.data(), 4098), 0);
    EXPECT_EQ(IsBlankWords(flash.data() + 1, 3), 1);  // no whole word
}

TEST(Words, CountFindGet)
{
    // Words are numbered from 1 and split at spaces, tabs, CR and LF. Offsets count every
    // character, so d is at 10.
    const std::string text = "  a\tbc \r\n d ";
    EXPECT_EQ(CountWords(text), 3);
    const struct {
        int n;
        int offset;
        int length;
        const char* word;
    } cases[] = {
        {1, 2, 1, "a"}, {2, 4, 2, "bc"}, {3, 10, 1, "d"}, {4, -1, -7, ""}, {0, -1, -7, ""},
    };
    for (const auto& c : cases) {
        // -7 is a marker: for word 0 or 4 the length must stay untouched while the offset is -1.
        int length = -7;
        EXPECT_EQ(FindWord(text, c.n, &length), c.offset) << c.n;
        EXPECT_EQ(length, c.length) << c.n;
        EXPECT_EQ(GetWord(text, c.n), c.word) << c.n;
    }
    EXPECT_EQ(CountWords(""), 0);
    EXPECT_EQ(CountWords(" \t\r\n"), 0);
    EXPECT_EQ(CountWords("-tVQ5120 -p/dev/ttyUSB0@2000000"), 2);
}

TEST(FindChar, Table)
{
    EXPECT_EQ(FindChar('@', "a.bin@1000"), 5);
    EXPECT_EQ(FindChar('@', "a.bin"), -1);
    EXPECT_EQ(FindChar('a', ""), -1);
}

} // namespace
