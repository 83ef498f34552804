/*
 * Checks the timer's arithmetic and the ownership rules of a buffer that holds one heap block,
 * which can be moved or adopted but not copied.
 */
#include "support/bytebuf.h"
#include "support/mtimer.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

TEST(MTimer, ElapsedRightAfterStartIsSmallAndNotNegative)
{
    MTimer t;
    t.Start();
    const double e = t.GetElapsed();
    EXPECT_GE(e, 0.0);
    EXPECT_LT(e, 1.0);  // loose bound: a loaded machine may deschedule us
}

// The count difference is divided by the third argument, and its sign is kept: (5 - 10) / 10 =
// -0.5. Read as signed, the low half 0xFFFFFFFF would be -1 and spoil the one-tick difference.
TEST(MTimer, DiffTakesCountsAsHighAndLowHalves)
{
    EXPECT_DOUBLE_EQ(MTimer::Diff(0, 1000, 1000), 1.0);
    EXPECT_DOUBLE_EQ(MTimer::Diff(0xFFFFFFFFll, 0x100000000ll, 1), 1.0);  // low half taken unsigned
    EXPECT_DOUBLE_EQ(MTimer::Diff(10, 5, 10), -0.5);
}

TEST(CByteBuf, SizeZeroHoldsNullAndDoubleFreeIsHarmless)
{
    CByteBuf b(size_t{0});
    EXPECT_EQ(b.Get(), nullptr);
    b.Free();
    b.Free();
    EXPECT_EQ(b.Get(), nullptr);
}

TEST(CByteBuf, CannotBeCopiedButMoves)
{
    static_assert(!std::is_copy_constructible_v<CByteBuf>);
    static_assert(!std::is_copy_assignable_v<CByteBuf>);
    CByteBuf a(size_t{16});
    uint8_t* block = a.Get();
    ASSERT_NE(block, nullptr);
    CByteBuf b(std::move(a));
    // The source must give up its pointer, or two destructors would free one block.
    EXPECT_EQ(a.Get(), nullptr);
    EXPECT_EQ(b.Get(), block);
    CByteBuf c;
    c = std::move(b);
    EXPECT_EQ(c.Get(), block);
    EXPECT_EQ(b.Get(), nullptr);
}

TEST(CByteBuf, AttachAdoptsBlockAndConvertsToPointer)
{
    auto* raw = static_cast<uint8_t*>(std::malloc(4));
    CByteBuf b;
    // From here b owns the block, so the test doesn't free raw.
    b.Attach(raw);
    uint8_t* p = b;
    EXPECT_EQ(p, raw);
    b.Attach(raw);  // attaching the held block again keeps it
    EXPECT_EQ(b.Get(), raw);
}

} // namespace
