// "config.wst" as an offline programmer box takes it: a version-0x200 settings record's head
// and its side-file list, nothing after the list's end marker. The box update checks the whole
// file before the box is touched: a file cut short, a list without its end marker, an item
// running past the file, a name without its NUL or leading out of the card's folder, a tag
// listed twice or unknown, or a list without an image is refused with its reason.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The file names a valid "config.wst" lists, by tag (TlvTag 1..4); index 0 is unused. An empty
// name: the tag is not listed, or listed with an empty text (nothing to carry). The image's name
// is never empty.
using ConfigWstNames = std::array<std::string, 5>;

// Checks the whole file; true with the names, else false with *why (for the operator).
bool ParseConfigWst(const uint8_t* bytes, size_t size, ConfigWstNames* names, std::string* why);
