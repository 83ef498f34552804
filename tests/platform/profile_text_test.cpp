#include "platform/profile_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ProfileTextGet, Table)
{
    const std::string text =
        "\xEF\xBB\xBF"
        "top=before any section\n"
        "[Common]\n"
        "  Language = 1  \n"
        ";hidden=1\n"
        "#alsoHidden=1\n"
        "no equals sign here\n"
        "path=a=b=c\n"
        "empty=\n"
        "dup=first\n"
        "DUP=second\n"
        "[ Spaced Name ]\r\n"
        "crlf=yes\r\n"
        "[VQ2210脱机烧录SD卡]\n"
        "qty=10000\n"
        "[common]\n"
        "late=in a second section of the same name\n";
    const struct {
        const char* section;
        const char* key;
        const char* value;  // null: not found
    } cases[] = {
        {"common", "language", "1"},          // case of both names ignored, blanks trimmed
        {"COMMON", "LANGUAGE", "1"},
        {"common", "path", "a=b=c"},          // the first '=' ends the key
        {"common", "empty", ""},
        {"common", "dup", "first"},           // the first of two keys counts
        {"common", ";hidden", nullptr},       // comment lines hold no keys
        {"common", "#alsoHidden", nullptr},
        {"common", "hidden", nullptr},
        {"common", "top", nullptr},           // keys before the first section belong to none
        {"common", "crlf", nullptr},          // a key of the next section
        {"common", "late", nullptr},          // only the first section of a name is searched
        {"spaced name", "crlf", "yes"},       // CR LF line ends, blanks inside the brackets
        {"VQ2210脱机烧录SD卡", "QTY", "10000"},  // UTF-8 section names
        {"VQ2210脱机烧录sd卡", "qty", "10000"},
        {"missing", "qty", nullptr},
    };
    const CProfileText profile(text);
    for (const auto& c : cases) {
        std::string value = "untouched";
        const bool found = profile.Get(c.section, c.key, &value);
        if (c.value) {
            EXPECT_TRUE(found) << c.section << "/" << c.key;
            EXPECT_EQ(value, c.value) << c.section << "/" << c.key;
        } else {
            EXPECT_FALSE(found) << c.section << "/" << c.key;
            EXPECT_EQ(value, "untouched");
        }
    }
}

TEST(ProfileTextSet, Table)
{
    const struct {
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        // Only the value is replaced; the key's spelling and the blanks before the value stay.
        {"[s]\nKey = old  \nz=1\n", "S", "key", "new", "[s]\nKey = new\nz=1\n"},
        // A new key follows the section's last key, before trailing comments and blank lines.
        {"[s]\na=1\n; about t\n\n[t]\nb=2\n", "s", "c", "3", "[s]\na=1\nc=3\n; about t\n\n[t]\nb=2\n"},
        // A section without keys gets the key right after its header.
        {"[s]\n\n[t]\n", "s", "k", "v", "[s]\nk=v\n\n[t]\n"},
        // A missing section goes to the end, after a blank line.
        {"[s]\na=1\n", "t", "k", "v", "[s]\na=1\n\n[t]\nk=v\n"},
        {"[s]\na=1\n\n", "t", "k", "v", "[s]\na=1\n\n[t]\nk=v\n"},
        // The last line without a line end gets one first.
        {"[s]\na=1", "s", "b", "2", "[s]\na=1\nb=2\n"},
        {"[s]\na=1", "t", "b", "2", "[s]\na=1\n\n[t]\nb=2\n"},
        {"[s]", "s", "k", "v", "[s]\nk=v\n"},
        // New lines take the line ending of the text's first line.
        {"[s]\r\na=1\r\n", "s", "b", "2", "[s]\r\na=1\r\nb=2\r\n"},
        {"[s]\r\na=1\r\n", "t", "b", "2", "[s]\r\na=1\r\n\r\n[t]\r\nb=2\r\n"},
        {"[s]\r\na=1\r\n", "s", "A", "9", "[s]\r\na=9\r\n"},
        // A last line ending in a lone CR (a CR LF text cut before its LF) is completed with the LF
        // alone, so its value keeps no CR.
        {"[s]\r\na=1\r", "t", "b", "2", "[s]\r\na=1\r\n\r\n[t]\r\nb=2\r\n"},
        {"[s]\r\na=1\r", "s", "b", "2", "[s]\r\na=1\r\nb=2\r\n"},
        {"[s]\na=1\r", "t", "b", "2", "[s]\na=1\r\n\n[t]\nb=2\n"},
        // An empty text becomes a section with its key.
        {"", "common", "language", "0", "[common]\nlanguage=0\n"},
        // Other lines, including ones that look like keys in comments, stay as they were.
        {"; k=1\n[s]\n#k=2\nk = 3\n", "s", "k", "4", "; k=1\n[s]\n#k=2\nk = 4\n"},
    };
    for (const auto& c : cases) {
        CProfileText profile(c.before);
        EXPECT_TRUE(profile.Set(c.section, c.key, c.value)) << c.before;
        EXPECT_EQ(profile.Text(), c.after) << c.before;
        EXPECT_TRUE(profile.Changed());
    }
}

TEST(ProfileTextSet, ALoneCrAtTheEndNeverReachesTheLastValue)
{
    for (const char* before : {"[common]\r\nlogFile=/var/log/record.csv\r", "[common]\nlogFile=/var/log/record.csv\r"}) {
        CProfileText profile(before);
        ASSERT_TRUE(profile.Set("VQ5120", "licAddr", "1"));
        ASSERT_TRUE(profile.Set("common", "language", "0"));
        std::string value;
        ASSERT_TRUE(profile.Get("common", "logFile", &value));
        EXPECT_EQ(value, "/var/log/record.csv") << before;
        ASSERT_TRUE(profile.Get("VQ5120", "licAddr", &value));
        EXPECT_EQ(value, "1");
    }
}

TEST(ProfileTextSet, SameValueLeavesTextUnchanged)
{
    CProfileText profile("[s]\nk = v\n");
    EXPECT_TRUE(profile.Set("s", "k", "v"));
    EXPECT_FALSE(profile.Changed());
    EXPECT_EQ(profile.Text(), "[s]\nk = v\n");
}

TEST(ProfileTextSet, RefusesWhatWouldChangeOtherLines)
{
    const struct {
        const char* section;
        const char* key;
        std::string value;
    } cases[] = {
        {"s", "k", "a\nother=1"},  {"s", "k", "a\r"},     {"s", "k", std::string("a\0b", 3)},
        {"s\n[t", "k", "v"},       {"s]", "k", "v"},      {"", "k", "v"},
        {"s", "", "v"},            {"s", "  ", "v"},      {"s", "a=b", "v"},
        {"s", ";k", "v"},          {"s", "#k", "v"},      {"s", "[k", "v"},
        {"s", "k\n", "v"},
    };
    for (const auto& c : cases) {
        CProfileText profile("[s]\nk=1\n");
        EXPECT_FALSE(profile.Set(c.section, c.key, c.value)) << c.section << "/" << c.key;
        EXPECT_EQ(profile.Text(), "[s]\nk=1\n");
        EXPECT_FALSE(profile.Changed());
    }
}

TEST(ProfileTextSet, WrittenValueReadsBack)
{
    CProfileText profile;
    ASSERT_TRUE(profile.Set("VQ5120", "fileName", "/home/op/固件 v1.bin"));
    ASSERT_TRUE(profile.Set("vq5120", "FILENAME", "/home/op/b.bin"));
    std::string value;
    ASSERT_TRUE(profile.Get("Vq5120", "filename", &value));
    EXPECT_EQ(value, "/home/op/b.bin");
    EXPECT_EQ(profile.Text(), "[VQ5120]\nfileName=/home/op/b.bin\n");
}

// What a key must be to be read back under its own spelling and no other: each refused key
// either cannot be set or would be set under another key.
TEST(ProfileKeyProblem, Table)
{
    const struct {
        std::string key;
        const char* problem;  // empty: the key can stand
    } cases[] = {
        {"/home/op/lic.csv", ""},
        {"/home/op/a;b[1]#c ]d.csv", ""},  // inside a key these are plain bytes
        {"/home/op/固件.csv", ""},
        {"", "is empty"},
        {"/a=b.csv", "holds \"=\""},
        {"/a\nb.csv", "holds a line break"},
        {"/a\rb.csv", "holds a line break"},
        {std::string("/a\0b.csv", 8), "holds a NUL byte"},
        {";lic.csv", "begins with \";\""},
        {"#lic.csv", "begins with \"#\""},
        {"[lic.csv", "begins with \"[\""},
        {"/lic.csv ", "begins or ends with a blank"},
        {" /lic.csv", "begins or ends with a blank"},
        {"/lic.csv\t", "begins or ends with a blank"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProfileKeyProblem(c.key), c.problem) << c.key;
        CProfileText profile("[s]\n/lic.csv=7\n");
        const bool set = profile.Set("s", c.key, "1");
        std::string value;
        const bool readBack = set && profile.Get("s", c.key, &value) && value == "1" &&
                              profile.Keys("s").back() == c.key;
        EXPECT_EQ(readBack, std::string(c.problem).empty()) << c.key << ": " << profile.Text();
    }
}

TEST(ProfileTextKeys, TheSectionsKeysAsSpeltInTheirOrder)
{
    const CProfileText profile(
        "top=1\n[s]\n  Key One = 1\n;comment=2\nno key here\n/a=b=c\n[t]\nother=3\n[S]\nlate=4\n");
    EXPECT_EQ(profile.Keys("S"), (std::vector<std::string>{"Key One", "/a"}));
    EXPECT_EQ(profile.Keys("t"), (std::vector<std::string>{"other"}));
    EXPECT_TRUE(profile.Keys("missing").empty());
}

}  // namespace
