// Separator-delimited fields, lines of text held in memory, and INI-like text.
// All comparisons are exact and case-sensitive; fields are not trimmed and there is no quoting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Separators plus 1 when the text after the last separator is not empty: an empty line has 0
// fields and a trailing separator adds no empty field.
int CountFields(std::string_view line, std::string_view separator);
// Field number n (from 1), or an empty text when there is no such field.
std::string GetField(std::string_view line, int n, std::string_view separator);
// Number of the first field equal to name, or -1.
int FindFieldIndex(std::string_view line, std::string_view name, std::string_view separator);
// The data line's field under the header's column of that name, or an empty text.
std::string GetCsvValue(std::string_view dataLine, std::string_view headerLine, std::string_view column,
                        std::string_view separator);

// The first of "\r\n", "\n\r", "\n", "\r" that occurs in the text, or null.
const char* DetectLineEnding(std::string_view text);

// One line from buffer[position, length): the line end's first byte is overwritten with 0 and the
// position moves past it. Text after the last line end is not a line: the position then becomes
// length and the result is empty. An empty or null line end gives an empty result.
std::string GetNextLine(char* buffer, uint32_t length, uint32_t& position, const char* lineEnd);

// Reads the whole file anew and applies GetNextLine; an unreadable file gives an empty line.
std::string ReadNextLineFromFile(const std::string& path, uint32_t& position, const char* lineEnd);

// A value from INI-like text: see the implementation for the exact matching rules.
std::string IniGetValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view defaultValue, std::string_view valueEnd);
