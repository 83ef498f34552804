// The serial port and its request/response step, on the in-process line with a virtual clock:
// bytes are placed on the line at exact times, so every case is deterministic.
#include "link/boot_intf.h"
#include "link/comm_port.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kLinkReply = {0x04, 0x0E, 0x05, 0x01, 0xE0, 0xFC, 0x01, 0x00};
const Bytes kAnyFrame = {0x01, 0xE0, 0xFC, 0x01, 0x00};
constexpr int64_t kMs = 1'000'000;

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class UartPortTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(port.Open("line0", 115200), 1); }

    // Puts bytes on the line, arriving the given time from now.
    void Arrive(const Bytes& bytes, int64_t afterNs) { line->Inject(bytes, MTimerCounter() + afterNs); }

    // One whole transaction; the reply buffer is filled with 0xEE first.
    int Transact(uint32_t expected, float timeout, Bytes& reply, int* polls = nullptr)
    {
        reply.assign(expected, 0xEE);
        port.StartTransaction(kAnyFrame.data(), static_cast<uint32_t>(kAnyFrame.size()), expected, timeout,
                              reply.data());
        int r, n = 0;
        while ((r = port.Poll()) == 0)
            ++n;
        if (polls)
            *polls = n + 1;
        return r;
    }

    CVirtualClock clock;
    std::shared_ptr<CSimDevice> line = std::make_shared<CSimDevice>(nullptr);
    CSimPortName name{"line0", line};
    CMyUartPort port;
};

TEST_F(UartPortTest, NoiseBeforeTheFirst04IsDropped)
{
    Arrive(Cat({0xAA, 0xBB, 0x0E}, kLinkReply), 1 * kMs);
    Bytes reply;
    EXPECT_EQ(Transact(8, 0.01f, reply), 1);
    EXPECT_EQ(reply, kLinkReply);
}

TEST_F(UartPortTest, An04InsideNoiseStartsTheReplyEarlyAndTheCheckRejectsIt)
{
    CBootIntf boot;
    ASSERT_EQ(boot.Attach(&port), 1);
    Arrive(Cat({0x11, 0x04, 0x22}, kLinkReply), 1 * kMs);
    EXPECT_EQ(boot.LinkCheck(0.01f), -2);
}

TEST_F(UartPortTest, ALateReplyIsTakenAsTheBeginningOfTheNextReply)
{
    const Bytes late = {0x04, 0x0E, 0x05, 0x01, 0xE0, 0xFC, 0x03, 0x00};
    Arrive(late, 5 * kMs);
    Bytes reply;
    EXPECT_EQ(Transact(8, 0.0015f, reply), -1);

    Bytes fresh(15);
    for (size_t i = 0; i < fresh.size(); ++i)
        fresh[i] = static_cast<uint8_t>(0x40 + i);
    Arrive(fresh, 10 * kMs);
    EXPECT_EQ(Transact(15, 0.1f, reply), 1);
    EXPECT_EQ(reply, Cat(late, Bytes(fresh.begin(), fresh.begin() + 7)));
    // The transaction took no byte beyond its count: the rest stays queued for the next one.
    EXPECT_EQ(line->Pending(), 8u);
}

TEST_F(UartPortTest, ASplitReplyIsAssembledInOrderWithoutSpinning)
{
    Arrive({0xFF, 0x04, 0x0E}, 1 * kMs);
    Arrive({0x05, 0x01}, 2 * kMs);        // begins with other bytes than 0x04: stored too
    Arrive({0xE0, 0xFC, 0x01, 0x00}, 3 * kMs);
    Bytes reply;
    int polls = 0;
    EXPECT_EQ(Transact(8, 0.01f, reply, &polls), 1);
    EXPECT_EQ(reply, kLinkReply);
    // Each poll step waits for the next bytes instead of returning at once.
    EXPECT_LE(polls, 4);
}

TEST_F(UartPortTest, ATimeOutAfterTheHeaderClearsItSoTheNextReplyLooksForItAgain)
{
    Arrive({0x04, 0x0E}, 1 * kMs);
    Bytes reply;
    EXPECT_EQ(Transact(8, 0.01f, reply), -1);

    Arrive(Cat({0xAA}, kLinkReply), 1 * kMs);
    EXPECT_EQ(Transact(8, 0.01f, reply), 1);
    EXPECT_EQ(reply, kLinkReply);
}

TEST_F(UartPortTest, AReplyThatHasArrivedIsTakenHoweverLateTheHostLooks)
{
    struct Case {
        const char* what;
        int64_t arrivesNs;  // after the start
        int64_t hostLateNs; // the host's first look, after the start (0: at once)
        int result;
        size_t pendingAfter;
    };
    const Case cases[] = {
        {"in time", 5 * kMs, 0, 1, 0},
        {"exactly at the deadline", 10 * kMs, 0, 1, 0},
        {"in time, the host descheduled past the deadline", 5 * kMs, 300 * kMs, 1, 0},
        {"after the deadline", 11 * kMs, 0, -1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        port.Purge();
        Bytes reply(8, 0xEE);
        port.StartTransaction(kAnyFrame.data(), static_cast<uint32_t>(kAnyFrame.size()), 8, 0.01f, reply.data());
        Arrive(kLinkReply, c.arrivesNs);
        clock.Advance(c.hostLateNs);
        int r;
        while ((r = port.Poll()) == 0) {
        }
        EXPECT_EQ(r, c.result);
        if (r == 1) {
            EXPECT_EQ(reply, kLinkReply);
        }
        EXPECT_EQ(line->Pending(), c.pendingAfter);
    }
}

// A capture fires link checks faster than a slow adapter answers; their late answers lie ahead
// of the next command's reply and are passed over whole. A link check itself takes them.
TEST_F(UartPortTest, LateLinkCheckRepliesArePassedOverByAnyOtherCommand)
{
    CBootIntf boot;
    ASSERT_EQ(boot.Attach(&port), 1);
    // The read-register reply of 0x100 holding 0x12345678.
    const Bytes regReply = {0x04, 0x0E, 0x0C, 0x01, 0xE0, 0xFC, 0x03, 0x00, 0x01, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12};
    Arrive(Cat(Cat(kLinkReply, kLinkReply), Cat({0x04, 0x0E, 0x05}, {})), 1 * kMs);
    Arrive(Cat({0x01, 0xE0, 0xFC, 0x01, 0x00}, regReply), 2 * kMs);  // a third split in two
    uint32_t value = 0;
    EXPECT_EQ(boot.ReadReg(0x100, &value), 1);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(line->Pending(), 0u);

    Arrive(Cat(kLinkReply, kLinkReply), 1 * kMs);
    EXPECT_EQ(boot.LinkCheck(0.01f), 1);
    EXPECT_EQ(line->Pending(), 8u) << "a link check takes one link-check reply";

    // A link-check reply inside another reply is that reply's content, not passed over.
    port.Purge();
    Arrive(Cat({0x04, 0x0E, 0x0C, 0x01, 0xE0, 0xFC, 0x03}, kLinkReply), 1 * kMs);
    EXPECT_EQ(boot.ReadReg(0x100, &value), -2);
}

// A reply that comes where an owed one would, and is no later command's (an earlier reply sent
// twice), does not show the owed one lost: the command it reaches fails, and a later command of
// the owed one's head passes the owed reply over when it comes.
TEST_F(UartPortTest, AReplySentTwiceInAnOwedReplysPlaceLeavesItOwed)
{
    CBootIntf boot;
    ASSERT_EQ(boot.Attach(&port), 1);
    const Bytes regReply = {0x04, 0x0E, 0x0C, 0x01, 0xE0, 0xFC, 0x03, 0x00, 0x01, 0x00, 0x00, 0x11, 0x11, 0x11, 0x11};
    const Bytes crcA = {0x04, 0x0E, 0x08, 0x01, 0xE0, 0xFC, 0x10, 0xAA, 0xAA, 0xAA, 0xAA};
    const Bytes crcB = {0x04, 0x0E, 0x08, 0x01, 0xE0, 0xFC, 0x10, 0xBB, 0xBB, 0xBB, 0xBB};
    const Bytes writeReply = {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x06, 0x00, 0x07, 0x00, 0x00, 0x10, 0x00, 0x00};
    uint32_t value = 0;
    EXPECT_EQ(boot.ReadReg(0x100, &value), -1);
    EXPECT_EQ(boot.CheckCRC(0xC000, 0x100, &value, 1), -1);
    // Then, in line order: the register reply twice, the first CRC's reply, the write's reply; the
    // link check's reply and the second CRC's reply come after the commands that ask for them.
    Arrive(Cat(Cat(regReply, regReply), Cat(crcA, writeReply)), 100 * kMs);
    Arrive(kLinkReply, 200 * kMs);
    Arrive(crcB, 250 * kMs);
    const Bytes data(4096, 0x5A);
    EXPECT_EQ(boot.FlashWrite4K(0x1000, data.data()), -2) << "the register reply sent twice";
    EXPECT_EQ(boot.CheckCRC(0, 0x1000, &value, 1), 1);
    EXPECT_EQ(value, 0xBBBBBBBBu) << "its own CRC, never the first one's";
    EXPECT_EQ(line->Pending(), 0u);
    EXPECT_EQ(port.LateRepliesAwaited(), 0u);
}

TEST_F(UartPortTest, TheTimeOutCountsFromTheStartAndIsHeldExactly)
{
    const int64_t start = MTimerCounter();
    Bytes reply;
    EXPECT_EQ(Transact(8, 0.0015f, reply), -1);
    const int64_t waited = MTimerCounter() - start;
    EXPECT_GE(waited, 1'500'000);
    EXPECT_LE(waited, 1'500'010);
}

TEST_F(UartPortTest, AReplyLongerThanOneReceiveAreaIsTakenInSteps)
{
    Bytes big(9000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 13 + 4);
    big[0] = 0x04;
    Arrive(big, 1 * kMs);
    Bytes reply;
    EXPECT_EQ(Transact(9000, 1.0f, reply), 1);
    EXPECT_EQ(reply, big);
}

TEST_F(UartPortTest, ReadZeroFillsAndTakesWhatHasArrived)
{
    Arrive({0x31, 0x32}, 0);
    uint8_t buffer[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(port.Read(buffer, 4), 2u);
    const uint8_t expected[6] = {0x31, 0x32, 0, 0, 9, 9};
    EXPECT_EQ(Bytes(buffer, buffer + 6), Bytes(expected, expected + 6));
    EXPECT_EQ(port.Read(buffer, 4), 0u);
}

TEST_F(UartPortTest, WriteSendsTheBytes)
{
    const Bytes text = {'r', 'e', 'b', 'o', 'o', 't', '\r', '\n'};
    EXPECT_EQ(port.Write(text.data(), static_cast<uint32_t>(text.size())), 0);
    EXPECT_EQ(line->Written(), text);
}

TEST_F(UartPortTest, LineChangesAreRecordedInOrderWithTheirTimes)
{
    // Opening raised both lines, as the driver does; the settings dropped RTS at once.
    const auto opened = line->LineLog();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].line, SerialLine::Dtr);
    EXPECT_TRUE(opened[0].raised);
    EXPECT_EQ(opened[1].line, SerialLine::Rts);
    EXPECT_TRUE(opened[1].raised);
    EXPECT_EQ(opened[2].line, SerialLine::Rts);
    EXPECT_FALSE(opened[2].raised);

    line->ClearLineLog();
    const int64_t t0 = MTimerCounter();
    EXPECT_EQ(port.ClrDTR(), 0);
    EXPECT_EQ(port.SetRTS(), 0);
    SleepMs(200);
    EXPECT_EQ(port.ClrRTS(), 0);
    const std::vector<SimLineEvent> expected = {
        {t0, SerialLine::Dtr, false}, {t0, SerialLine::Rts, true}, {t0 + 200 * kMs, SerialLine::Rts, false}};
    EXPECT_EQ(line->LineLog(), expected);
}

TEST_F(UartPortTest, CloseLowersDtrPurgesAndFreesThePort)
{
    const int purges = line->PurgeCount();
    EXPECT_EQ(port.Close(), 0);
    EXPECT_FALSE(line->Dtr());
    EXPECT_EQ(line->PurgeCount(), purges + 1);
    EXPECT_FALSE(line->Claimed());
    EXPECT_EQ(port.Close(), -1);
}

TEST(CommPort, AClosedPortClosesNothingAndRefusesEverything)
{
    CMyUartPort port;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.GetBaudRate(), CCommPort::kDefaultBaudRate);
    EXPECT_EQ(port.Close(), -1);
    EXPECT_EQ(port.SetRTS(), 1);
    EXPECT_EQ(port.ClrDTR(), 1);
    EXPECT_EQ(port.Purge(), 0);
    uint8_t b[2] = {7, 7};
    EXPECT_EQ(port.Read(b, 2), 0u);
    EXPECT_EQ(port.Write(b, 2), -1);
}

TEST(CommPort, OpensTheNameAsGivenAndOnlyOnce)
{
    CVirtualClock clock;
    auto line = std::make_shared<CSimDevice>(nullptr);
    CSimPortName name("/dev/ttyUSB10", line);
    CCommPort first, second;
    EXPECT_EQ(first.Open("/dev/ttyUSB1", 115200), 0);  // another name: not this device
    EXPECT_EQ(first.Open("/dev/ttyUSB10", 115200), 1);
    EXPECT_EQ(second.Open("/dev/ttyUSB10", 115200), 0);  // in use
    EXPECT_EQ(second.Close(), -1);
    EXPECT_EQ(first.Close(), 0);
    EXPECT_EQ(second.Open("/dev/ttyUSB10", 115200), 1);
}

TEST(CommPort, ARefusedRateChangesNothingAndIsNotReported)
{
    CVirtualClock clock;
    SimDeviceOptions options;
    options.refusedBaudRates = {2000000};
    auto line = std::make_shared<CSimDevice>(nullptr, options);
    CSimPortName name("line1", line);
    CCommPort port;
    ASSERT_EQ(port.Open("line1", 115200), 1);
    port.Configure(2000000, 8, 1, kParityNone);
    EXPECT_EQ(port.GetBaudRate(), 115200u);
    EXPECT_EQ(line->HostBaudRate(), 115200u);
    port.Configure(921600, 8, 1, kParityNone);
    EXPECT_EQ(port.GetBaudRate(), 921600u);
}

TEST(CommPort, LineChangesARefusedDriverDeclinesAreReportedAsRefused)
{
    CVirtualClock clock;
    SimDeviceOptions options;
    options.refuseLines = true;
    auto line = std::make_shared<CSimDevice>(nullptr, options);
    CSimPortName name("line2", line);
    CCommPort port;
    ASSERT_EQ(port.Open("line2", 115200), 1);  // the refused RTS drop does not stop the open
    EXPECT_EQ(port.SetRTS(), 1);
    EXPECT_EQ(port.ClrRTS(), 1);
    EXPECT_EQ(port.ClrDTR(), 1);
    EXPECT_TRUE(line->LineLog().empty());
}

} // namespace
