/*
 * Seeks to the tag's offset and keeps the bytes before the first NUL.
 */
#include "settings/image_chip_tag.h"

#include <cstring>
#include <fstream>

bool ReadImageChipTag(const std::string& path, std::string* tag)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    char bytes[kImageChipTagSize] = {};
    file.seekg(kImageChipTagOffset);
    std::streamsize got = 0;
    if (file) {
        file.read(bytes, sizeof bytes);
        got = file.gcount();
    }
    // A read cut short by the file's end is not bad().
    if (file.bad())
        return false;
    *tag = std::string(bytes, strnlen(bytes, static_cast<size_t>(got)));
    return true;
}
