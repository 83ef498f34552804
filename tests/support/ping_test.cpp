/*
 * Feeds hand-built ICMP packets to the reply matcher, checks the Internet checksum on known bytes,
 * and pings the loopback address where the system allows an ICMP socket. Each wrong packet differs
 * from the right reply in one point, so a failing case shows which check broke.
 */
#include "platform/icmp_echo.h"
#include "support/ping.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <vector>

namespace {

// An echo reply as a raw socket delivers it: a 20-byte IPv4 header, then the ICMP message.
std::vector<uint8_t> RawReply(uint8_t type, uint16_t id, uint16_t seq, const char* from)
{
    std::vector<uint8_t> p(20 + 8 + 4, 0);
    // Version 4 and a header length of five 32-bit words, which is the 20 bytes before the ICMP
    // message.
    p[0] = 0x45;
    in_addr a {};
    inet_aton(from, &a);
    std::memcpy(&p[12], &a.s_addr, 4);
    p[20] = type;
    p[24] = uint8_t(id >> 8);
    p[25] = uint8_t(id);
    p[26] = uint8_t(seq >> 8);
    p[27] = uint8_t(seq);
    return p;
}

uint32_t Addr(const char* text)
{
    in_addr a {};
    inet_aton(text, &a);
    return a.s_addr;
}

TEST(IcmpEcho, RecognisesOnlyTheReplyToItsOwnRequest)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        bool expected;
    };
    const uint32_t target = Addr("127.0.0.1");
    std::vector<uint8_t> shortPacket = RawReply(0, 7, 3, "127.0.0.1");
    // 26 bytes end just after the id, so the sequence number is missing.
    shortPacket.resize(26);
    const Case cases[] = {
        {"the reply", RawReply(0, 7, 3, "127.0.0.1"), true},
        {"our own request seen on loopback", RawReply(8, 7, 3, "127.0.0.1"), false},
        {"another program's id", RawReply(0, 8, 3, "127.0.0.1"), false},
        {"an earlier sequence", RawReply(0, 7, 2, "127.0.0.1"), false},
        {"from another host", RawReply(0, 7, 3, "127.0.0.2"), false},
        {"cut short", shortPacket, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsEchoReplyFor(c.packet.data(), c.packet.size(), true, 7, 3, target), c.expected);
    }
    // A datagram socket delivers the ICMP message alone, with the id already matched.
    const auto raw = RawReply(0, 1234, 3, "127.0.0.1");
    // The id 1234 differs from 7 and still passes, because it is not compared when the raw flag is
    // false.
    EXPECT_TRUE(IsEchoReplyFor(raw.data() + 20, raw.size() - 20, false, 7, 3, target));
}

TEST(IcmpEcho, InternetChecksumOfTheClassicExample)
{
    const uint8_t data[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    // The 16-bit words sum to 0x2ddf0, the carry folds in to give 0xddf2, and the complement is
    // 0x220d.
    EXPECT_EQ(InternetChecksum(data, sizeof data), 0x220d);
    const uint8_t odd[] = {0x01};
    // An odd last byte is the high half of a word: 0x0100 complements to 0xFEFF.
    EXPECT_EQ(InternetChecksum(odd, 1), 0xFEFF);
}

TEST(PingHost, LoopbackAnswers)
{
    if (IcmpAvailable() == IcmpSocketKind::None)
        GTEST_SKIP() << "this machine allows no ICMP socket to this user";
    EXPECT_EQ(LoadIcmpApi(), 1);
    EXPECT_EQ(PingHost("127.0.0.1"), 1);
}

TEST(PingHost, NoAddressGivesZero)
{
    EXPECT_EQ(PingHost(""), 0);
}

}  // namespace
