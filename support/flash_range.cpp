/*
 * Turns a range-check result and a flash size into short wording for messages.
 */
#include "support/flash_range.h"

#include <cstdio>

const char* RangeCheckText(RangeCheck check)
{
    switch (check) {
    case RANGE_OK: return "fits";
    case RANGE_PAST_FLASH: return "leaves the flash";
    case RANGE_PAST_BUFFER: return "leaves the image buffer";
    }
    // Reached when an integer outside the three enumerators was cast to RangeCheck.
    return "is invalid";
}

std::string FlashSizeText(uint64_t flashSize)
{
    if (flashSize == kFlashSizeUnknown)
        return "flash size unknown, checked against the 32-bit address space";
    char text[48];
    std::snprintf(text, sizeof text, "flash 0x%llx bytes", static_cast<unsigned long long>(flashSize));
    return text;
}
