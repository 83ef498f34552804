/*
 * Plans erase and read-back ranges by arithmetic alone: the start is raised first, then the end it
 * gives is checked.
 */
#include "app/vq5120_ranges.h"

namespace {

Vq5120Range RaiseStart(uint32_t start, uint32_t length)
{
    Vq5120Range range;
    range.start = start;
    range.length = length;
    // The length stays, so the end moves too: start 0 with length 0x1000 ends at 0x12000.
    if (start <= kVq5120FirstFreeAddress) {
        range.startRaised = true;
        range.start = kVq5120FirstFreeAddress;
    }
    return range;
}

uint64_t End(const Vq5120Range& range)
{
    return uint64_t(range.start) + range.length;
}

}  // namespace

Vq5120Range PlanVq5120Erase(uint32_t start, uint32_t length)
{
    Vq5120Range range = RaiseStart(start, length);
    // Returning here keeps the subtraction below from wrapping.
    if (range.start >= kVq5120FlashEnd) {
        range.refused = true;
        return range;
    }
    // 0x1DF000 with length 0x1000 ends at 0x1E0000: no warning.
    range.warn = End(range) >= kVq5120EraseWarnEnd && range.start != kVq5120LastSector;
    if (End(range) > kVq5120FlashEnd)
        range.length = kVq5120FlashEnd - range.start;
    return range;
}

Vq5120Range PlanVq5120Read(uint32_t start, uint32_t length)
{
    Vq5120Range range = RaiseStart(start, length);
    if (End(range) > kVq5120FlashEnd) {
        if (range.start >= kVq5120ReadEnd) {
            range.refused = true;
            return range;
        }
        range.length = kVq5120ReadEnd - range.start;
    }
    return range;
}
