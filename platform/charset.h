// Character-set conversions through iconv. The program's 8-bit ("ANSI") text is UTF-8 here;
// wide text is UTF-16 in host byte order (char16_t).
#pragma once

#include <string>
#include <string_view>

// UTF-8 to UTF-16. Never fails: a byte that starts no valid sequence becomes U+FFFD and the
// conversion goes on with the next byte, as the system conversions of the original platform did.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8. Never fails: an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
