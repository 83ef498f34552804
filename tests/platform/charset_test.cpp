#include "platform/charset.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatformCharset, RoundTripsChineseAndSupplementaryCharacters)
{
    const std::string text = "VQ5160 安全模式 \xF0\x9F\x98\x80";  // with U+1F600
    const std::u16string wide = Utf8ToUtf16(text);
    EXPECT_EQ(wide, u"VQ5160 安全模式 \U0001F600");
    EXPECT_EQ(wide.size(), 14u);  // the last character is a surrogate pair
    EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(PlatformCharset, InvalidInputBecomesReplacementCharacter)
{
    EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(Utf8ToUtf16("a\xE4\xB8"), u"a\uFFFD\uFFFD");  // cut short at the end
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(Utf16ToUtf8(lone), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Utf8ToUtf16(""), u"");
}

}  // namespace
