/*
 * Pins down splitting delimited text into fields, finding a column by its header name, reading
 * lines from a buffer or file, and looking up keys in INI text. Field numbers start at 1; a
 * missing column name gives -1, while a missing field or value gives an empty string or the
 * caller's default. The line readers keep their place in a position owned by the caller, so
 * successive calls must pass the same variable.
 */
#include "support/textfields.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// A separator at the end opens no further field, but one at the start or in the middle does:
// "a,b," counts 2, ",a" counts 2 and "a,,b" counts 3. An empty separator leaves the line as a
// single field.
TEST(CountFields, Table)
{
    const struct {
        const char* line;
        const char* sep;
        int count;
    } cases[] = {
        {"", ",", 0},     {"a", ",", 1},    {"a,b", ",", 2}, {"a,b,", ",", 2}, {"a,,b", ",", 3},
        {",a", ",", 2},   {",", ",", 1},    {"a::b", "::", 2}, {"a;b", ",", 1}, {"a,b", "", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountFields(c.line, c.sep), c.count) << '"' << c.line << '"';
}

// A number out of range, 0 included, gives the same empty string as a field that is present but
// empty, so the result alone can't tell "a,b" field 3 from "a,,b" field 2. Spaces are kept.
TEST(GetField, Table)
{
    const struct {
        const char* line;
        int n;
        const char* field;
    } cases[] = {
        {"a,b", 1, "a"}, {"a,b", 2, "b"}, {"a,b", 3, ""}, {"a,b", 4, ""}, {"a,b", 0, ""},
        {"a,,b", 2, ""}, {"a,,b", 3, "b"}, {"a,b,", 2, "b"}, {"a,b,", 3, ""}, {",a", 1, ""},
        {",a", 2, "a"},  {" x , y", 2, " y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetField(c.line, c.n, ","), c.field) << '"' << c.line << "\" #" << c.n;
}

TEST(FindFieldIndex, CaseSensitiveAndFirstMatch)
{
    EXPECT_EQ(FindFieldIndex("Mac,Name", "name", ","), -1);
    EXPECT_EQ(FindFieldIndex("Mac,Name", "Name", ","), 2);
    EXPECT_EQ(FindFieldIndex("a,b,a", "a", ","), 1);
    EXPECT_EQ(FindFieldIndex("", "a", ","), -1);
}

// The column search walks the line once; it gives what numbering the fields with CountFields and
// comparing each with GetField gives.
TEST(FindFieldIndex, AgreesWithTheFieldNumbering)
{
    const char* lines[] = {"", ",", ",,", "a", "a,", ",a", "a,,b", "a,b,", "x,y,z", "ab::cd::", "::ab", "ab::::cd"};
    // The empty name must match empty fields, and "x,y" must not match across two fields of
    // "x,y,z".
    const char* names[] = {"", "a", "b", "z", "cd", "ab", "x,y"};
    const char* separators[] = {",", "::", ""};
    for (const char* line : lines)
        for (const char* name : names)
            for (const char* separator : separators) {
                int expected = -1;
                // Counting down lets the lowest match overwrite the later ones: for ",," and the
                // empty name the result ends at 1. An empty line has no fields, so the loop is
                // skipped and -1 stays, even for the empty name.
                for (int n = CountFields(line, separator); n >= 1; --n)
                    if (GetField(line, n, separator) == name)
                        expected = n;
                EXPECT_EQ(FindFieldIndex(line, name, separator), expected)
                    << "\"" << line << "\" \"" << name << "\" \"" << separator << "\"";
            }
}

// A header of 8,000 columns (the search used to take quadratic time in the column count).
TEST(GetCsvValue, LongHeaderRow)
{
    std::string header, data;
    // Column i holds 3 * i, so c4000 must give 12000; being one column off would give 11997 or
    // 12003.
    for (int i = 1; i <= 8000; ++i) {
        header += "c" + std::to_string(i) + ",";
        data += std::to_string(i * 3) + ",";
    }
    header += "Device Secret";
    data += "s3cret";
    EXPECT_EQ(FindFieldIndex(header, "c7999", ","), 7999);
    EXPECT_EQ(GetCsvValue(data, header, "Device Secret", ","), "s3cret");
    EXPECT_EQ(GetCsvValue(data, header, "c4000", ","), "12000");
    // There is an 8,001st column, but it is named "Device Secret": the lookup goes by name, not
    // position.
    EXPECT_EQ(GetCsvValue(data, header, "c8001", ","), "");
}

// The name's position in the header selects the field of the data row: y is column 2, giving "2".
// An unknown name and a row too short to reach the column both give an empty string.
TEST(GetCsvValue, ByColumnName)
{
    EXPECT_EQ(GetCsvValue("1,2,3", "x,y,z", "y", ","), "2");
    EXPECT_EQ(GetCsvValue("1,2,3", "x,y,z", "w", ","), "");
    EXPECT_EQ(GetCsvValue("1,2", "x,y,z", "z", ","), "");
}

// Two-character endings win over single ones wherever they stand: "a\rb\r\nc" gives "\r\n"
// although a lone "\r" comes first. Text without an ending gives a null pointer, which callers
// must check for.
TEST(DetectLineEnding, Table)
{
    const struct {
        const char* text;
        const char* ending;
    } cases[] = {
        {"a\r\nb", "\r\n"}, {"a\n\rb\n\r", "\n\r"}, {"a\nb", "\n"}, {"a\rb", "\r"},
        {"abc", nullptr},   {"a\rb\r\nc", "\r\n"},  // tried in order, found anywhere
    };
    for (const auto& c : cases) {
        const char* got = DetectLineEnding(c.text);
        if (c.ending == nullptr)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, c.ending);
    }
}

TEST(GetNextLine, TextAfterLastLineEndIsNoLine)
{
    // This must be a writable array, since the call changes the buffer. The line end at index 1 is
    // two bytes long, so the position moves to 3; "B" has no line end, so the next call skips it
    // and stops at the length, 4.
    char text[] = "A\r\nB";
    uint32_t pos = 0;
    EXPECT_EQ(GetNextLine(text, 4, pos, "\r\n"), "A");
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(text[1], '\0');  // the line end's first byte is overwritten
    EXPECT_EQ(GetNextLine(text, 4, pos, "\r\n"), "");
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(GetNextLine(text, 4, pos, "\r\n"), "");
    EXPECT_EQ(pos, 4u);
}

TEST(GetNextLine, EmptyLinesAndLengthBound)
{
    char text[] = "\nx\ny\n";
    uint32_t pos = 0;
    // An empty line and the end of the text both return an empty string; here the position, 1 of
    // 5, shows that more follows.
    EXPECT_EQ(GetNextLine(text, 5, pos, "\n"), "");
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(GetNextLine(text, 5, pos, "\n"), "x");
    // A length of 4 hides the last line end.
    EXPECT_EQ(GetNextLine(text, 4, pos, "\n"), "");
    EXPECT_EQ(pos, 4u);
}

TEST(ReadNextLineFromFile, ReadsLineByLine)
{
    char path[] = "/tmp/pyx_lines_XXXXXX";
    // mkstemp replaces the X characters in place, so path names the real file afterwards.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char content[] = "h1,h2\r\nv1,v2\r\ntail";
    ASSERT_EQ(write(fd, content, std::strlen(content)), static_cast<ssize_t>(std::strlen(content)));
    close(fd);
    uint32_t pos = 0;
    EXPECT_EQ(ReadNextLineFromFile(path, pos, "\r\n"), "h1,h2");
    EXPECT_EQ(ReadNextLineFromFile(path, pos, "\r\n"), "v1,v2");
    EXPECT_EQ(ReadNextLineFromFile(path, pos, "\r\n"), "");
    unlink(path);
    // Starting again from 0 shows that a failed read leaves the position alone.
    pos = 0;
    EXPECT_EQ(ReadNextLineFromFile(path, pos, "\r\n"), "");
    EXPECT_EQ(pos, 0u);
}

// The section limits the search: k under T gives 3 from below "[T]", and q under S gives the
// default although T has a q.
TEST(IniGetValue, Table)
{
    const std::string text = "top=0\n[S]\nkk=1\nk=2\n[T]\nk=3\nq=4";
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"S", "k", "1"},   // "k=" first occurs inside "kk=1"
        {"S", "kk", "1"},
        {"T", "k", "3"},
        {"T", "q", "4"},   // no line end after the value: up to the end of the text
        {"S", "q", "dflt"},// key only after the range's end
        {"U", "k", "dflt"},// missing section
        {"", "top", "0"},  // empty section: the start of the text
    };
    for (const auto& c : cases)
        EXPECT_EQ(IniGetValue(text, c.section, c.key, "dflt", "\n"), c.value) << c.section << "/" << c.key;
}

TEST(IniGetValue, ValueIsNotTrimmed)
{
    // The value is everything between the equals sign and the line end, so callers that want no
    // spaces must trim it themselves.
    EXPECT_EQ(IniGetValue("[a]\r\nkey= v \r\n", "a", "key", "", "\r\n"), " v ");
}

} // namespace
