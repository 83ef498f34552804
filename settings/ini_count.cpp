/*
 * Turns an optional settings text into a bounded count, choosing the parser by the "0x" prefix.
 */
#include "settings/ini_count.h"

#include "support/numbers.h"

#include <string_view>

bool ReadIniCount(const std::optional<std::string>& value, uint32_t* count, std::string* reason)
{
    if (!value || value->empty()) {
        *count = 0;
        return true;
    }
    const std::string_view text = *value;
    uint32_t number = 0;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // The hexadecimal parser is given no limit, so the range is tested here: "0x7FFFFFFF" passes,
    // "0x80000000" does not.
    const bool read = hex ? ParseHexStrict(text, &number) && number <= kIniCountMax
                          : ParseDecimalStrict(text, kIniCountMax, &number);
    if (!read) {
        if (reason)
            *reason = "\"" + *value + "\" is not a count from 0 to " + std::to_string(kIniCountMax);
        return false;
    }
    *count = number;
    return true;
}
