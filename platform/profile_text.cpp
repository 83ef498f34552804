/*
 * Reads and edits INI text held as one string, scanning it anew on each call instead of building a
 * parsed model. Lookups find the section header first, then walk its key lines up to the next
 * header, and work with offsets into m_text. Those offsets hold only until the text changes, so
 * Set finishes its lookups before making its single edit. Comments, blank lines and unrecognised
 * lines therefore survive an edit. Names match without regard to ASCII case, and the first match
 * wins.
 */
#include "platform/profile_text.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Independent of the locale; bytes outside A to Z, UTF-8 sequences included, must match exactly.
char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

bool HasLineBreakOrNul(std::string_view s)
{
    // The explicit length 3 keeps the NUL in the set; without it the literal would end there.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsCommentOrSectionStart(char c)
{
    return c == ';' || c == '#' || c == '[';
}

}  // namespace

bool ProfileKeysEqual(std::string_view a, std::string_view b)
{
    return EqualNoCase(a, b);
}

// Returns the end of a sentence about the key, or an empty string when it can be stored. The
// refused forms would not read back as the same key: "a=b" with value 1 would be written "a=b=1"
// and read as key "a".
std::string ProfileKeyProblem(std::string_view key)
{
    if (key.empty())
        return "is empty";
    if (key.find_first_of("\r\n") != std::string_view::npos)
        return "holds a line break";
    if (key.find('\0') != std::string_view::npos)
        return "holds a NUL byte";
    if (key.find('=') != std::string_view::npos)
        return "holds \"=\"";
    if (IsCommentOrSectionStart(key.front()))
        return std::string("begins with \"") + key.front() + "\"";
    if (IsBlank(key.front()) || IsBlank(key.back()))
        return "begins or ends with a blank";
    return {};
}

// Leaves the line break out of [begin, end) and sets next behind it: "a=1\r\n" at 0 gives end 3
// and next 5. A last line without a break ends at the text's size.
bool CProfileText::NextLine(size_t pos, Line& line) const
{
    if (pos >= m_text.size())
        return false;
    line.begin = pos;
    const size_t lf = m_text.find('\n', pos);
    size_t end = lf == std::string::npos ? m_text.size() : lf;
    line.next = lf == std::string::npos ? m_text.size() : lf + 1;
    if (end > pos && m_text[end - 1] == '\r')
        --end;
    line.end = end;
    return true;
}

namespace {

// The section name of a header line, or false when the line is no header.
bool ParseHeader(std::string_view content, std::string_view& name)
{
    content = Trim(content);
    if (content.empty() || content.front() != '[')
        return false;
    const size_t close = content.find(']');
    if (close == std::string_view::npos)
        return false;
    // Text after the first "]" is ignored, so "[ net ] x" names the section "net".
    name = Trim(content.substr(1, close - 1));
    return true;
}

}  // namespace

bool CProfileText::FindSection(std::string_view section, Line& header) const
{
    Line line;
    for (size_t pos = 0; NextLine(pos, line); pos = line.next) {
        std::string_view content(m_text.data() + line.begin, line.end - line.begin);
        // A byte order mark would otherwise stand before the "[" and hide a section on the first
        // line.
        if (line.begin == 0 && content.starts_with(kByteOrderMark))
            content.remove_prefix(kByteOrderMark.size());
        std::string_view name;
        if (ParseHeader(content, name) && EqualNoCase(name, section)) {
            header = line;
            return true;
        }
    }
    return false;
}

bool CProfileText::ParseKeyLine(const Line& line, std::string_view& key, size_t& valueBegin) const
{
    const std::string_view content(m_text.data() + line.begin, line.end - line.begin);
    const std::string_view left = Trim(content);
    if (left.empty() || IsCommentOrSectionStart(left.front()))
        return false;
    // The first "=" divides the line, so a value may hold more of them: "a = b=c" is key "a" with
    // value "b=c".
    const size_t eq = content.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = Trim(content.substr(0, eq));
    if (key.empty())
        return false;
    // eq counts from the start of the line, valueBegin from the start of the text. Skipping the
    // blanks here lets Set replace the value and keep the spacing after "=".
    size_t v = line.begin + eq + 1;
    while (v < line.end && IsBlank(m_text[v]))
        ++v;
    valueBegin = v;
    return true;
}

// Moves pos past the key line it returns, so repeated calls starting at header.next visit the
// section's keys in order. The key is a view into m_text and is valid only while the text stays
// unchanged.
bool CProfileText::NextKeyLine(size_t& pos, KeyLine& keyLine, std::string_view& key) const
{
    Line line;
    for (; NextLine(pos, line); pos = line.next) {
        std::string_view name;
        if (ParseHeader(std::string_view(m_text.data() + line.begin, line.end - line.begin), name))
            return false;  // the next section begins
        size_t valueBegin = 0;
        if (ParseKeyLine(line, key, valueBegin)) {
            keyLine = {line, valueBegin};
            pos = line.next;
            return true;
        }
    }
    return false;
}

// Fills found only on a match and lastKeyLine only on a miss. In a section without keys the latter
// is the header itself, so a new key goes right below it.
bool CProfileText::FindKey(const Line& header, std::string_view key, KeyLine* found, Line* lastKeyLine) const
{
    Line last = header;
    KeyLine keyLine;
    std::string_view lineKey;
    for (size_t pos = header.next; NextKeyLine(pos, keyLine, lineKey);) {
        if (EqualNoCase(lineKey, key)) {
            if (found)
                *found = keyLine;
            return true;
        }
        last = keyLine.line;
    }
    if (lastKeyLine)
        *lastKeyLine = last;
    return false;
}

bool CProfileText::Get(std::string_view section, std::string_view key, std::string* value) const
{
    Line header;
    KeyLine found;
    if (!FindSection(Trim(section), header) || !FindKey(header, Trim(key), &found, nullptr))
        return false;
    // ParseKeyLine has skipped only the leading blanks; Trim takes off the trailing ones.
    if (value)
        value->assign(Trim(std::string_view(m_text.data() + found.valueBegin, found.line.end - found.valueBegin)));
    return true;
}

std::vector<std::string> CProfileText::Keys(std::string_view section) const
{
    std::vector<std::string> keys;
    Line header;
    if (!FindSection(Trim(section), header))
        return keys;
    KeyLine keyLine;
    std::string_view key;
    for (size_t pos = header.next; NextKeyLine(pos, keyLine, key);)
        keys.emplace_back(key);
    return keys;
}

// Drops one final line break first, so "a=1\n" gives "a=1" and a text ending in a blank line gives
// an empty view.
std::string_view CProfileText::LastLineContent() const
{
    std::string_view text(m_text);
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    const size_t lf = text.rfind('\n');
    return lf == std::string_view::npos ? text : text.substr(lf + 1);
}

// The first line decides for the whole text; a text without any line break gets "\n".
std::string CProfileText::LineEnding() const
{
    const size_t lf = m_text.find('\n');
    return (lf != std::string::npos && lf > 0 && m_text[lf - 1] == '\r') ? "\r\n" : "\n";
}

// Returns what must be added before new text can start on its own line at next. next must be above
// 0; Set ensures this by passing the size of a non-empty text or the end of an existing line.
std::string CProfileText::LineEndAfter(size_t next, const std::string& eol) const
{
    if (m_text[next - 1] == '\n')
        return "";
    // A last line ending in a lone CR (a CR LF text cut before its LF) gets only the LF: another
    // line end after the CR would leave the CR inside that line's value.
    return m_text[next - 1] == '\r' ? "\n" : eol;
}

bool CProfileText::Set(std::string_view section, std::string_view key, std::string_view value)
{
    section = Trim(section);
    key = Trim(key);
    // A "]" in the section name would close the header early, and a line break in any part would
    // start a new line of the file.
    if (section.empty() || HasLineBreakOrNul(section) || HasLineBreakOrNul(value) ||
        section.find(']') != std::string_view::npos || !ProfileKeyProblem(key).empty())
        return false;

    const std::string eol = LineEnding();
    const std::string keyLine = std::string(key) + "=" + std::string(value);
    Line header;
    if (!FindSection(section, header)) {
        std::string add;
        if (!m_text.empty()) {
            add += LineEndAfter(m_text.size(), eol);
            if (!Trim(LastLineContent()).empty())
                add += eol;  // a blank line before the new section
        }
        add += "[" + std::string(section) + "]" + eol + keyLine + eol;
        m_text += add;
        m_changed = true;
        return true;
    }

    KeyLine found;
    Line last;
    if (FindKey(header, key, &found, &last)) {
        const size_t oldLength = found.line.end - found.valueBegin;
        // Compares the stored text with its trailing blanks, so only an exact match leaves
        // m_changed alone.
        if (std::string_view(m_text.data() + found.valueBegin, oldLength) != value) {
            m_text.replace(found.valueBegin, oldLength, value);
            m_changed = true;
        }
        return true;
    }
    // Goes behind the section's last key line, ahead of blank lines or comments that follow it:
    // adding y=2 to "[a]\nx=1\n\n[b]\n" gives "[a]\nx=1\ny=2\n\n[b]\n".
    m_text.insert(last.next, LineEndAfter(last.next, eol) + keyLine + eol);
    m_changed = true;
    return true;
}
