/*
 * Checks that the little-endian integer types store the low byte first, work at unaligned
 * addresses and wrap like plain unsigned integers.
 */
#include "support/little_endian.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(LittleEndian, BytesInFileOrderAtAnyAddress)
{
    uint8_t block[7] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    auto* word = reinterpret_cast<le_u32*>(block + 1);  // an odd address
    *word = 0x12345678;
    const uint8_t expected[7] = {0xAA, 0x78, 0x56, 0x34, 0x12, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(block, expected, sizeof block), 0);
    EXPECT_EQ(*word, 0x12345678u);

    *word |= 0x80000000u;
    *word += 0x10;
    *word &= ~0x0000000Fu;
    // 0x12345678 becomes 0x92345678, then 0x92345688, and clearing the low four bits gives
    // 0x92345680.
    EXPECT_EQ(*word, 0x92345680u);
    *word -= 0x92345681u;  // wraps as the unsigned type does
    EXPECT_EQ(*word, 0xFFFFFFFFu);

    auto* half = reinterpret_cast<le_u16*>(block + 5);
    *half = 0xFFFF;
    ++*half;
    EXPECT_EQ(*half, 0u);
    EXPECT_EQ(block[5], 0);
    EXPECT_EQ(block[4], 0xFF);  // the neighbour is untouched
}

}  // namespace
