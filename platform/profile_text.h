// An INI ("private profile") document held in memory: lookup and in-place editing of its text.
//
// Rules:
// - A line whose first non-blank character is '[' and that holds a ']' opens a section; the name
//   is the text between them with the blanks around it removed.
// - A line holding '=' (and not starting with ';', '#' or '[') holds a key: the key is the text
//   before the first '=', the value the text after it, each with the blanks around it removed.
// - Section and key names match without regard to the case of ASCII letters; other bytes
//   (UTF-8 text) must be equal. The first matching section and the first matching key count.
// - Lines end with LF or CR LF; every other line (comments, blank lines, anything else) is kept
//   exactly as it was. Blanks are spaces and tabs; a UTF-8 byte-order mark is ignored.
// - Setting a key replaces only the value on its line; a missing key is added after the last key
//   of its section, a missing section at the end of the text. New lines take the line ending of
//   the text's first line (LF for a text without one).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Why key cannot stand as a key in the text form exactly as it is (read back under that spelling
// and no other): "is empty", "holds a line break", "holds a NUL byte", "holds \"=\"", "begins
// with \";\"" (or "#", "["), "begins or ends with a blank" (the blanks around a key are not part
// of it). Empty when it can.
std::string ProfileKeyProblem(std::string_view key);

// Whether the text form takes a and b for one key: it compares keys without regard to the case of
// ASCII letters.
bool ProfileKeysEqual(std::string_view a, std::string_view b);

class CProfileText {
public:
    explicit CProfileText(std::string text = {}) : m_text(std::move(text)) {}

    // The value of section/key; false (value untouched) when there is no such key.
    bool Get(std::string_view section, std::string_view key, std::string* value) const;

    // The keys of the section (the first section of that name), as they are spelt in the text,
    // in their order; none when there is no such section.
    std::vector<std::string> Keys(std::string_view section) const;

    // Sets section/key to value, adding the key and the section as needed. Refuses (false,
    // nothing changed) a name or value that the text form cannot hold: an empty name, a line
    // break or NUL anywhere, a ']' in the section name, or a key (blanks around it removed) that
    // ProfileKeyProblem refuses.
    bool Set(std::string_view section, std::string_view key, std::string_view value);

    const std::string& Text() const { return m_text; }
    bool Changed() const { return m_changed; }

private:
    struct Line {
        size_t begin = 0;    // first byte of the line
        size_t end = 0;      // end of its content (before CR LF or LF)
        size_t next = 0;     // first byte of the following line
    };
    struct KeyLine {
        Line line;
        size_t valueBegin = 0;  // after '=' and the blanks that follow it
    };

    bool NextLine(size_t pos, Line& line) const;
    bool FindSection(std::string_view section, Line& header) const;
    // The next key line of a section from pos (moved past it), with its key; false at the end of
    // the section or the text.
    bool NextKeyLine(size_t& pos, KeyLine& keyLine, std::string_view& key) const;
    // Within the section opened by header: the key's line, and the last key line (or the header).
    bool FindKey(const Line& header, std::string_view key, KeyLine* found, Line* lastKeyLine) const;
    bool ParseKeyLine(const Line& line, std::string_view& key, size_t& valueBegin) const;
    std::string_view LastLineContent() const;
    std::string LineEnding() const;
    // What must follow the line that ends before next (next > 0) before a new line can be added.
    std::string LineEndAfter(size_t next, const std::string& eol) const;

    std::string m_text;
    bool m_changed = false;
};
