// The VQ5120 ranges of the Erase flash and Read flash buttons.
#include "app/vq5120_ranges.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    bool erase;
    uint32_t start, length;
    uint32_t wantStart, wantLength;
    bool raised, warn, refused;
};

TEST(Vq5120Ranges, StartRaisedLengthCutWarningAndRefusal)
{
    const Case cases[] = {
        // erase
        {true, 0x20000, 0x1000, 0x20000, 0x1000, false, false, false},
        {true, 0x5000, 0x1000, 0x11000, 0x1000, true, false, false},
        {true, 0x11000, 0x1000, 0x11000, 0x1000, true, false, false},
        {true, 0x11000, 0x1CF001, 0x11000, 0x1CF001, true, true, false},   // ends at 0x1E0001
        {true, 0x11000, 0x1CF000, 0x11000, 0x1CF000, true, false, false},  // ends just before
        {true, 0x11000, 0x200000, 0x11000, 0x1EF000, true, true, false},   // cut to end at 0x200000
        {true, 0x1EE000, 0x30000, 0x1EE000, 0x12000, false, false, false}, // never warns
        {true, 0x11000, 0xFFFFFFFF, 0x11000, 0x1EF000, true, true, false}, // no wrap of start + length
        {true, 0x300000, 0x1000, 0x300000, 0x1000, false, false, true},    // would wrap: refused
        {true, 0x200000, 0x0, 0x200000, 0x0, false, false, true},
        // read back
        {false, 0x5000, 0x300000, 0x11000, 0x200000, true, false, false},
        {false, 0x100000, 0x1000, 0x100000, 0x1000, false, false, false},
        {false, 0x205000, 0x1000, 0x205000, 0xC000, false, false, false},
        {false, 0x100000, 0xFFFFF000, 0x100000, 0x111000, false, false, false},
        {false, 0x250000, 0x1000, 0x250000, 0x1000, false, false, true},   // would wrap: refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.erase ? "erase " : "read ") << std::hex << c.start << "+" << c.length);
        const Vq5120Range r = c.erase ? PlanVq5120Erase(c.start, c.length) : PlanVq5120Read(c.start, c.length);
        EXPECT_EQ(r.refused, c.refused);
        if (c.refused)
            continue;
        EXPECT_EQ(r.start, c.wantStart);
        EXPECT_EQ(r.length, c.wantLength);
        EXPECT_EQ(r.startRaised, c.raised);
        EXPECT_EQ(r.warn, c.warn);
    }
}

}  // namespace
