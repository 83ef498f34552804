// The chip tag of an image file: up to 8 characters at offset 0x110, ended by a NUL. The form's
// image choice compares it with the chosen chip type.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t kImageChipTagOffset = 0x110;
constexpr uint32_t kImageChipTagSize = 8;

// True with *tag set when the file could be opened and read: the characters at 0x110 up to the
// first NUL, at most 8, never past the file's end, so a file that ends at or before 0x110 has no
// tag (an empty text). False (tag untouched) when the file cannot be opened or read.
bool ReadImageChipTag(const std::string& path, std::string* tag);
