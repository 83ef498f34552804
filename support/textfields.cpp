/*
 * Splits text held in memory by exact substring search, with no quoting, escaping or trimming.
 * Field numbers start at 1 throughout, so a number found in a header line can be used directly to
 * pick the matching field of a data line. Line reading keeps its state in the caller's position,
 * which has to be passed back unchanged to get the following line. Most failures come back as an
 * empty text, which a caller cannot tell from a field or line that is really empty.
 */
#include "support/textfields.h"

#include "support/bytebuf.h"
#include "support/files.h"

#include <cstring>
#include <vector>

namespace {

// Offsets of every separator in the line.
std::vector<size_t> SeparatorOffsets(std::string_view line, std::string_view separator)
{
    std::vector<size_t> offsets;
    // An empty separator matches at every position and would never advance the search, so it
    // counts as no separator at all.
    if (separator.empty())
        return offsets;
    for (size_t pos = line.find(separator); pos != std::string_view::npos;
         pos = line.find(separator, pos + separator.size()))
        offsets.push_back(pos);
    return offsets;
}

} // namespace

int CountFields(std::string_view line, std::string_view separator)
{
    const auto seps = SeparatorOffsets(line, separator);
    // For "a,b," the offsets are 1 and 3, so the tail starts at 4, the line's size, and the count
    // is 2; "a,b" also gives 2, one separator plus the tail "b".
    const size_t tailStart = seps.empty() ? 0 : seps.back() + separator.size();
    return static_cast<int>(seps.size()) + (tailStart < line.size() ? 1 : 0);
}

std::string GetField(std::string_view line, int n, std::string_view separator)
{
    // This bound also keeps the offset lookups below in range, since the count is at most one more
    // than the number of separators.
    if (n < 1 || n > CountFields(line, separator))
        return {};
    const auto seps = SeparatorOffsets(line, separator);
    const size_t index = static_cast<size_t>(n - 1);
    const size_t begin = index == 0 ? 0 : seps[index - 1] + separator.size();
    const size_t end = index < seps.size() ? seps[index] : line.size();
    return std::string(line.substr(begin, end - begin));
}

int FindFieldIndex(std::string_view line, std::string_view name, std::string_view separator)
{
    // One walk over the line (a header of thousands of columns is searched for every record).
    if (separator.empty())
        return !line.empty() && line == name ? 1 : -1;
    size_t begin = 0;
    for (int n = 1;; ++n) {
        const size_t end = line.find(separator, begin);
        if (end == std::string_view::npos)  // the text after the last separator, when not empty
            return begin < line.size() && line.substr(begin) == name ? n : -1;
        if (line.substr(begin, end - begin) == name)
            return n;
        begin = end + separator.size();
    }
}

std::string GetCsvValue(std::string_view dataLine, std::string_view headerLine, std::string_view column,
                        std::string_view separator)
{
    const int index = FindFieldIndex(headerLine, column, separator);
    if (index < 0)
        return {};
    return GetField(dataLine, index, separator);
}

const char* DetectLineEnding(std::string_view text)
{
    // The pairs come before the single characters because a text with "\r\n" also contains "\n"
    // and "\r".
    static const char* const kEndings[] = {"\r\n", "\n\r", "\n", "\r"};
    for (const char* ending : kEndings)
        if (text.find(ending) != std::string_view::npos)
            return ending;
    return nullptr;
}

std::string GetNextLine(char* buffer, uint32_t length, uint32_t& position, const char* lineEnd)
{
    if (position >= length || !lineEnd || !*lineEnd)
        return {};
    const std::string_view window(buffer + position, length - position);
    const size_t found = window.find(lineEnd);
    if (found == std::string_view::npos) {
        // Moving to length lets a loop on the position end when an unterminated tail remains.
        position = length;
        return {};
    }
    std::string line(window.substr(0, found));
    buffer[position + found] = '\0';
    position += static_cast<uint32_t>(found + std::strlen(lineEnd));
    return line;
}

std::string ReadNextLineFromFile(const std::string& path, uint32_t& position, const char* lineEnd)
{
    uint32_t length = 0;
    CByteBuf data(ReadFileAlloc(&length, path));
    // The position stays as it was when the read fails.
    if (!data)
        return {};
    return GetNextLine(reinterpret_cast<char*>(data.Get()), length, position, lineEnd);
}

std::string IniGetValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view defaultValue, std::string_view valueEnd)
{
    // The section's range runs from its tag ("[]" means the start of the text) to the next '['.
    size_t rangeStart = 0;
    size_t tagEnd = 0;
    if (!section.empty()) {
        const std::string tag = "[" + std::string(section) + "]";
        rangeStart = text.find(tag);
        if (rangeStart == std::string_view::npos)
            return std::string(defaultValue);
        tagEnd = rangeStart + tag.size();
    }
    // Starting after the tag skips its own '['.
    size_t rangeEnd = text.find('[', tagEnd);
    if (rangeEnd == std::string_view::npos)
        rangeEnd = text.size();

    // A plain substring match: "k=" also matches inside "kk=1".
    const std::string needle = std::string(key) + "=";
    const size_t keyPos = text.find(needle, rangeStart);
    // In "[a]\nx=1\n[b]\nk=2", section "a" ends at 8 and "k=" is found at 12, so the default is
    // returned.
    if (keyPos == std::string_view::npos || keyPos > rangeEnd)
        return std::string(defaultValue);

    const size_t valueStart = keyPos + needle.size();
    // The value's end is not limited to the section: without a match, or with an empty valueEnd,
    // the value runs to the end of the text.
    size_t valueStop = valueEnd.empty() ? std::string_view::npos : text.find(valueEnd, valueStart);
    if (valueStop == std::string_view::npos)
        valueStop = text.size();
    return std::string(text.substr(valueStart, valueStop - valueStart));
}
