/*
 * Checks the conversions between UTF-16, UTF-8 and the ANSI text, which these tests expect to be
 * UTF-8 too. Most cases first ask for the size with a null buffer, then convert into a buffer of
 * that size and compare. Buffers start out filled with 0x55 patterns, so a missing terminator or
 * an unwanted write shows up.
 */
#include "support/charset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string ToUtf8(const char16_t* text, int limit)
{
    // The returned length leaves out the terminator, hence the extra byte in the buffer and the
    // separate check that it was set to zero.
    const int n = UnicodeToUtf8(nullptr, text, limit);
    std::string out(static_cast<size_t>(n) + 1, '\x55');
    EXPECT_EQ(UnicodeToUtf8(out.data(), text, limit), n);
    EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(UnicodeToUtf8, EncodesUnitsAndKeepsCharactersWhole)
{
    // Limits count UTF-8 bytes, and 0 and -1 both mean no limit. With limit 4, "A" takes 1 byte
    // and the first Chinese character 3, which fits exactly. The lone surrogate's literal is split
    // because the "a" would otherwise be read as part of the hex escape.
    const struct {
        std::u16string text;
        int limit;
        const char* utf8;
    } cases[] = {
        {u"\u07FF", 0, "\xDF\xBF"},
        {u"\u0800", 0, "\xE0\xA0\x80"},
        {u"A\u4E2D\u6587", 4, "A\xE4\xB8\xAD"},          // the second Chinese character would pass 4
        {u"A\u4E2D\u6587", 0, "A\xE4\xB8\xAD\xE6\x96\x87"},
        {u"A\u4E2D\u6587", -1, "A\xE4\xB8\xAD\xE6\x96\x87"},
        {u"A\u4E2D", 3, "A"},
        {u"\U0001F600x", 0, "\xF0\x9F\x98\x80x"},         // a surrogate pair is one character
        {u"a\U0001F600", 4, "a"},                        // and is never split
        {std::u16string(1, char16_t(0xD800)) + u"a", 0, "\xED\xA0\x80" "a"},  // a lone surrogate
        {u"", 5, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToUtf8(c.text.c_str(), c.limit), c.utf8) << c.limit;
}

TEST(Utf8ToUnicode, DecodesByteByByte)
{
    const struct {
        const char* utf8;
        std::u16string units;
    } cases[] = {
        {"abc", u"abc"},
        {"\xDF\xBF", u"\u07FF"},
        {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
        {"a\x85" "b", std::u16string(u"a") + char16_t(0) + u"b"},  // 0x80..0x9F: a unit 0
        {"a\xE4\xB8", u"a"},                                     // cut short by the terminator
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\xF4\x90\x80\x80" "b", u"a"},                    // above U+10FFFF: refused, no NUL unit
        {"\xF7\xBF\xBF\xBF", u""},
        {"", u""},
    };
    for (const auto& c : cases) {
        // The result is in bytes, not units, and leaves out the terminator: the surrogate pair
        // gives 4.
        const int bytes = Utf8ToUnicode(nullptr, c.utf8);
        EXPECT_EQ(bytes, static_cast<int>(c.units.size() * 2)) << c.utf8;
        std::u16string out(c.units.size() + 1, u'\x5555');
        EXPECT_EQ(Utf8ToUnicode(out.data(), c.utf8), bytes);
        EXPECT_EQ(out.back(), u'\0');
        out.pop_back();
        // Compares whole strings by length, so the unit 0 in the middle of the "a\x85b" case does
        // not end the comparison early.
        EXPECT_EQ(out, c.units) << c.utf8;
    }
}

TEST(AnsiToUnicode, SizesAndConversion)
{
    const char* ansi = "VQ2210脱机烧录SD卡";
    const int needed = AnsiToUnicode(nullptr, ansi);
    EXPECT_EQ(needed, 14);  // 13 characters and the terminator
    std::u16string wide(static_cast<size_t>(needed), u'\x5555');
    EXPECT_EQ(AnsiToUnicode(wide.data(), ansi), needed);
    // Going through c_str() drops the terminator that wide holds as its last unit.
    EXPECT_EQ(std::u16string(wide.c_str()), u"VQ2210脱机烧录SD卡");

    std::u16string small(4, u'\x5555');
    EXPECT_EQ(AnsiToUnicode(small.data(), ansi, 4), 0);  // too small: nothing written
    EXPECT_EQ(small, std::u16string(4, u'\x5555'));

    // Unlike UnicodeToUtf8, this size includes the terminator: 8 ASCII characters and 5 Chinese
    // ones of 3 bytes make 23, plus 1 is 24.
    const int bytes = UnicodeToAnsi(wide.c_str(), nullptr, -1);
    EXPECT_EQ(bytes, static_cast<int>(std::char_traits<char>::length(ansi)) + 1);
    std::string back(static_cast<size_t>(bytes), '\x55');
    EXPECT_EQ(UnicodeToAnsi(wide.c_str(), back.data(), bytes), bytes);
    EXPECT_STREQ(back.c_str(), ansi);
    // One byte short, with no room for the terminator, must give 0 rather than a cut text.
    EXPECT_EQ(UnicodeToAnsi(wide.c_str(), back.data(), bytes - 1), 0);

    char16_t* block = AnsiToUnicodeAlloc("a\xFF");  // a byte that starts no character
    // Stops the test here on null, before the block is read; the caller owns the block and
    // releases it with free.
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::u16string(block), u"a\uFFFD");
    std::free(block);
}

TEST(TruncateMbcsForUtf8, KeepsWholeCharactersWithinLimit)
{
    const struct {
        const char* text;
        int limit;
        const char* result;
    } cases[] = {
        {"a中文", 4, "a中"}, {"a中文", 3, "a"}, {"a中文", 7, "a中文"}, {"abc", 2, "ab"},
        {"abc", 0, ""},     {"中\xE4", 31, "中"},  // a character cut short at the end is dropped
    };
    // Limit 3 leaves only "a", because the next character would end at byte 4.
    for (const auto& c : cases)
        EXPECT_EQ(TruncateMbcsForUtf8(c.text, c.limit), c.result) << c.text << " " << c.limit;
    // 11 Chinese characters (33 bytes) under the device-name limit of 31 keep 10.
    std::string name;
    for (int i = 0; i < 11; ++i)
        name += "名";
    EXPECT_EQ(TruncateMbcsForUtf8(name, 31).size(), 30u);
}

}  // namespace
