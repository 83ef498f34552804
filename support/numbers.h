// Numbers, hex text and blank-separated words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// 1 space, 2 tab, 3 CR, 4 LF, 0 otherwise. A blank is a character of a class other than 0.
int CharSpaceClass(char c);
int DecDigitValue(char c);  // 0..9, or -1
int HexDigitValue(char c);  // 0..15, or -1

// Optional sign, then decimal digits or "0x"/"0X" and hex digits; the first non-digit ends the
// number, nothing is skipped (a leading blank gives 0), overflow wraps.
int64_t ParseInt64(std::string_view text);

// Strict forms for values typed by a user (the command line): the whole text must be the number.
// Hexadecimal: an optional "0x"/"0X", then 1 to 8 hex digits; decimal: 1 or more digits whose
// value is at most max. False (value untouched) for an empty text, any other character or a
// value out of range.
bool ParseHexStrict(std::string_view text, uint32_t* value);
bool ParseDecimalStrict(std::string_view text, uint32_t max, uint32_t* value);

// Reads a number as ParseInt64 does, unsigned and without wrapping: "0x"/"0X" (or hex set)
// selects hexadecimal, else decimal, and the first other character ends it (an empty number is
// 0). False (value untouched) when the value is greater than largest, however many digits follow.
bool ParseUnsignedWithin(std::string_view text, bool hex, uint64_t largest, uint64_t* value);

// Removes every character that is not a hex digit; a leading "0x"/"0X" stays.
std::string KeepHexDigits(std::string_view text);
// The value as "0x" and upper-case hex digits, without leading zeros ("0x1F000"), for messages.
std::string HexText(uint64_t value);

// Writes count bytes of source to destination in reverse order; the two may be the same block.
// Returns 1, or 0 when no temporary block could be had.
int ReverseBytes(void* destination, const void* source, uint32_t count);

// 1 when each of the first byteCount / 4 words is 0xFFFFFFFF (erased flash), else 0.
int IsBlankWords(const void* words, uint32_t byteCount);

// Words are separated by blanks and numbered from 1.
int CountWords(std::string_view text);
// Offset of word number n and its length, or -1 when there is no such word.
int FindWord(std::string_view text, int n, int* length);
std::string GetWord(std::string_view text, int n);
int FindChar(char c, std::string_view text);
