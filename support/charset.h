// Conversions between the 8-bit ("ANSI") text of the program, UTF-16 and UTF-8.
// The ANSI code page is UTF-8 here; UTF-16 is char16_t in host byte order.
#pragma once

#include <string>
#include <string_view>

// ANSI text to UTF-16. With a null out: the size the conversion needs, in characters, terminator
// included. Otherwise converts into out (outSize characters available; -1 stands for the needed
// size) and returns the characters written, terminator included, or 0 when outSize is too small
// (nothing written). Never fails otherwise: bytes that form no character become U+FFFD.
int AnsiToUnicode(char16_t* out, const char* ansi, int outSize = -1);

// UTF-16 text to ANSI; sizes in bytes, otherwise as AnsiToUnicode. Unpaired surrogates become
// U+FFFD.
int UnicodeToAnsi(const char16_t* text, char* out, int outSize);

// A new malloc'd block with the UTF-16 form of the ANSI text and its terminator, owned by the
// caller (free it); null only when no memory could be had.
char16_t* AnsiToUnicodeAlloc(const char* ansi);

// UTF-16 to UTF-8 within a byte limit. Each 16-bit unit is encoded by itself (below 0x80 one
// byte, below 0x800 two, else three), except that a high surrogate followed by a low one is
// encoded together as one four-byte character. A limit above 0 stops before the first character
// whose bytes would pass it, so no character is cut; a limit of 0 or below means no limit.
// Returns the number of bytes; with an out it writes them and a 0 byte after them (out needs
// limit + 1 bytes).
int UnicodeToUtf8(char* out, const char16_t* text, int limit);

// UTF-8 to UTF-16, byte by byte up to the terminating 0: a byte below 0x80 is one unit; 0x80 to
// 0x9F gives a unit 0 and advances one byte; 0xA0 to 0xDF starts a two-byte sequence, 0xE0 to 0xEF
// a three-byte one; 0xF0 to 0xF7 starts a four-byte sequence that gives a surrogate pair;
// 0xF8 to 0xFF starts a three-byte sequence. A sequence cut short by the terminator ends the
// conversion. Returns the output size in bytes (units x 2) without the terminator; with an out a
// 0 unit follows the units.
int Utf8ToUnicode(char16_t* out, const char* text);

// The longest beginning of the ANSI text that is at most limit bytes long in UTF-8 and ends on
// a character boundary (the ANSI text being UTF-8, a character counts its own bytes).
std::string TruncateMbcsForUtf8(std::string_view text, int limit);
