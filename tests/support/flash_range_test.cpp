// The 64-bit range checks every worker runs before it touches a device.
#include "support/flash_range.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t k2MiB = 0x200000;
constexpr uint64_t kBuffer = 0x800000;

struct RangeCase {
    uint64_t flash, length, image;
    RangeCheck want;
};

TEST(FlashRange, RangesThatLeaveTheFlashOrTheBufferAreRefusedWithoutWrapping)
{
    const RangeCase cases[] = {
        {0x11000, 0x100000, 0, RANGE_OK},
        {0x1F0000, 0x10000, 0, RANGE_OK},             // ends exactly at the end
        {0x200000, 0, 0, RANGE_OK},                   // empty, at the end
        {0x1F0000, 0x100000, 0, RANGE_PAST_FLASH},    // 1 MiB at 0x1F0000 of 2 MiB
        {0x1FFF00, 0x200, 0, RANGE_PAST_FLASH},
        {0x200000, 1, 0, RANGE_PAST_FLASH},
        {0xFFFFF000, 0x2000, 0, RANGE_PAST_FLASH},    // the 32-bit end wraps to 0x1000
        {0xFFFFFFFF, 0xFFFFFFFF, 0, RANGE_PAST_FLASH},
        {0x10000, 0x1000, kBuffer - 0x800, RANGE_PAST_BUFFER},
        {0x10000, 0x1000, kBuffer - 0x1000, RANGE_OK},
        {0x10000, 0x1000, UINT64_MAX - 0x10, RANGE_PAST_BUFFER},  // no wrap in 64 bits either
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flash << "+" << c.length << " from " << c.image);
        EXPECT_EQ(CheckFlashRange(c.flash, c.length, k2MiB, c.image, kBuffer), c.want);
        EXPECT_EQ(CheckFlashRange(c.flash, c.length, k2MiB) == RANGE_OK, c.want != RANGE_PAST_FLASH);
    }
    EXPECT_FALSE(RangeInside(UINT64_MAX, 2, UINT64_MAX));
    EXPECT_STREQ(RangeCheckText(RANGE_PAST_FLASH), "leaves the flash");
}

}  // namespace
