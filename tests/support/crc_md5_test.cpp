/*
 * Checks the CRC-32 and MD5 helpers against published values and against themselves when the input
 * arrives in pieces. The CRC carries its whole state in the returned value, while MD5 keeps it in
 * a context that must go through init, updates and final in that order.
 */
#include "support/crc32.h"
#include "support/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Hex(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

TEST(Crc32, CheckValueIsJamcrc)
{
    // JAMCRC is CRC-32 without the final inversion: 0x340BC6D9 is the complement of the usual
    // check value 0xCBF43926.
    EXPECT_EQ(Crc32Update(kCrc32Start, "123456789", 9), 0x340BC6D9u);
}

TEST(Crc32, LengthZeroReturnsGivenCrc)
{
    EXPECT_EQ(Crc32Update(0x12345678u, "abc", 0), 0x12345678u);
    EXPECT_EQ(Crc32Update(kCrc32Start, nullptr, 0), kCrc32Start);
}

// With no final inversion, a result can be fed straight back as the next start value. The cuts at
// 0 and 10000 leave one piece empty.
TEST(Crc32, ChainedPiecesEqualOneCall)
{
    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    const uint32_t whole = Crc32Update(kCrc32Start, data.data(), static_cast<uint32_t>(data.size()));
    for (uint32_t cut : {0u, 1u, 4095u, 4096u, 9999u, 10000u}) {
        const uint32_t first = Crc32Update(kCrc32Start, data.data(), cut);
        EXPECT_EQ(Crc32Update(first, data.data() + cut, static_cast<uint32_t>(data.size()) - cut), whole)
            << "cut at " << cut;
    }
}

TEST(Crc32, TableEntriesMatchBitwiseDefinition)
{
    // A few entries of the reflected table of 0xEDB88320.
    EXPECT_EQ(g_Crc32Table[0], 0x00000000u);
    EXPECT_EQ(g_Crc32Table[1], 0x77073096u);
    // Index 128 has only bit 7 set: seven shifts bring it down to bit 0, and the eighth applies
    // the polynomial itself.
    EXPECT_EQ(g_Crc32Table[128], 0xEDB88320u);
    EXPECT_EQ(g_Crc32Table[255], 0x2D02EF8Du);
}

TEST(Crc32, ThreadsComputingTheirFirstCrcTogetherAgree)
{
    // Sized before the threads start, so each one writes its own element and nothing is
    // reallocated.
    std::vector<uint32_t> results(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&results, t] { results[t] = Crc32Update(kCrc32Start, "123456789", 9); });
    for (auto& th : threads)
        th.join();
    for (uint32_t r : results)
        EXPECT_EQ(r, 0x340BC6D9u);
}

struct Md5Case {
    const char* text;
    const char* digest;
};

class Md5Rfc1321 : public ::testing::TestWithParam<Md5Case> {};

TEST_P(Md5Rfc1321, StringDigest)
{
    uint8_t digest[16];
    MD5String(GetParam().text, digest);
    EXPECT_EQ(Hex(digest, 16), GetParam().digest);
}

// The 62-character text needs a second block for its padding and the 80-character one crosses the
// 64-byte block boundary, so buffering between updates is exercised. The empty text goes from init
// straight to final.
TEST_P(Md5Rfc1321, ByteAtATimeUpdateGivesSameDigest)
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    const char* text = GetParam().text;
    for (size_t i = 0; i < std::strlen(text); ++i)
        MD5Update(&ctx, reinterpret_cast<const uint8_t*>(text + i), 1);
    uint8_t digest[16];
    MD5Final(digest, &ctx);
    EXPECT_EQ(Hex(digest, 16), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(
    TestSuite, Md5Rfc1321,
    ::testing::Values(
        Md5Case{"", "d41d8cd98f00b204e9800998ecf8427e"},
        Md5Case{"a", "0cc175b9c0f1b6a831c399e269772661"},
        Md5Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
        Md5Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        Md5Case{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        Md5Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                "d174ab98d277d9f5a5611c2c9f419d9f"},
        Md5Case{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                "57edf4a22be3c955ac49da2e2107b67a"}),
    [](const ::testing::TestParamInfo<Md5Case>& info) { return "case" + std::to_string(info.index); });

TEST(Md5, FinalWipesTheContext)
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const uint8_t*>("abc"), 3);
    uint8_t digest[16];
    MD5Final(digest, &ctx);
    // The whole struct is compared, so any state left behind by MD5Final fails the test.
    const MD5_CTX zero{};
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof(ctx)), 0);
}

TEST(CountBits64, Counts)
{
    EXPECT_EQ(CountBits64(0), 0);
    EXPECT_EQ(CountBits64(0xFF), 8);
    EXPECT_EQ(CountBits64(0xA5), 4);
    EXPECT_EQ(CountBits64(~0ull), 64);
}

} // namespace
