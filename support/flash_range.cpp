#include "support/flash_range.h"

const char* RangeCheckText(RangeCheck check)
{
    switch (check) {
    case RANGE_OK: return "fits";
    case RANGE_PAST_FLASH: return "leaves the flash";
    case RANGE_PAST_BUFFER: return "leaves the image buffer";
    }
    return "is invalid";
}
