// Counts kept in "pyxler.ini": the use counter of a licence file and the byte offset of its next
// record. The program writes them in decimal; a hand-edited or damaged value must not turn into a
// wrapped or negative number that reads the wrong record or books a record as number 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The largest count: what WriteIniInt writes and GetIniInt reads back unchanged.
constexpr uint32_t kIniCountMax = 0x7FFFFFFF;

// A missing or empty value is 0. Otherwise the whole value must be a number from 0 to
// kIniCountMax, in decimal or with "0x" in hexadecimal (no sign, nothing after it). False, with
// *reason (when not null) quoting the value, for anything else; *count is then untouched.
bool ReadIniCount(const std::optional<std::string>& value, uint32_t* count, std::string* reason);
