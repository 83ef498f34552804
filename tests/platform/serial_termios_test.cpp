// The termios serial device on a pseudo-terminal made by the test.
#include "platform/serial_device.h"
#include "platform/serial_termios.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The test holds the master side and plays the target; the device under test opens the slave side
// by its path.
class TermiosTest : public ::testing::Test {
protected:
    // The slave side can be opened only after grantpt and unlockpt, so both come before the path
    // is handed out.
    void SetUp() override
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        char name[128];
        ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
        path = name;
    }
    // The hang-up test closes the master itself and sets it to -1, which keeps the descriptor from
    // being closed twice.
    void TearDown() override
    {
        if (master >= 0)
            close(master);
    }

    // Reads what the host wrote, waiting at most a generous second.
    Bytes FromHost(size_t count)
    {
        // One read may return only part of what was written, so the pieces are collected. A short
        // result is returned as it is and fails the caller's comparison.
        Bytes got;
        for (int i = 0; i < 100 && got.size() < count; ++i) {
            uint8_t buf[256];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
            else
                usleep(10000);
        }
        return got;
    }

    int master = -1;
    std::string path;
};

TEST_F(TermiosTest, AnyRateIsAppliedAndSeenFromTheOtherEnd)
{
    auto dev = SerialOpen(path);
    ASSERT_TRUE(dev);
    // 250000 has no termios speed constant, so it must be set as a plain number. It comes last
    // because the check after the refused rate 0 expects it to be still in force.
    for (uint32_t rate : {115200u, 1000000u, 1500000u, 2000000u, 921600u, 250000u}) {
        SCOPED_TRACE(rate);
        EXPECT_TRUE(dev->Configure(rate, 8, 1, kParityNone));
        EXPECT_EQ(SerialGetBaudRate(master), rate);
    }
    EXPECT_FALSE(dev->Configure(0, 8, 1, kParityNone));
    EXPECT_EQ(SerialGetBaudRate(master), 250000u);
}

TEST_F(TermiosTest, BytesPassRawBothWays)
{
    auto dev = SerialOpen(path);
    ASSERT_TRUE(dev);
    ASSERT_TRUE(dev->Configure(115200, 8, 1, kParityNone));
    // A terminal that is not raw would translate the line ends, take 0x11 and 0x13 as flow control
    // and treat 0x03 as an interrupt.
    const Bytes text = {'r', 'e', 'b', 'o', 'o', 't', '\r', '\n', 0x11, 0x13, 0x03, 0x00};
    EXPECT_EQ(dev->Write(text.data(), text.size()), static_cast<long>(text.size()));
    EXPECT_EQ(FromHost(text.size()), text);

    const Bytes reply = {0x04, 0x0E, '\r', '\n', 0x11, 0x13, 0x03, 0x7F};
    ASSERT_EQ(write(master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    ASSERT_EQ(dev->WaitReadable(5.0), 1);
    Bytes got;
    // WaitReadable promises only that something has arrived, so the reply may come in parts. A
    // read of 0 bytes is no error; the loop then waits up to 50 ms and tries again.
    for (int i = 0; i < 100 && got.size() < reply.size(); ++i) {
        uint8_t buf[64];
        const long n = dev->Read(buf, sizeof buf);
        ASSERT_GE(n, 0);
        got.insert(got.end(), buf, buf + n);
        if (got.size() < reply.size())
            dev->WaitReadable(0.05);
    }
    EXPECT_EQ(got, reply);
}

TEST_F(TermiosTest, ReadsNeverBlockAndWaitsEndAtTheirTime)
{
    auto dev = SerialOpen(path);
    ASSERT_TRUE(dev);
    uint8_t buf[8];
    EXPECT_EQ(dev->Read(buf, sizeof buf), 0);
    EXPECT_EQ(dev->WaitReadable(0.02), 0);
}

TEST_F(TermiosTest, PurgeDropsWhatArrived)
{
    auto dev = SerialOpen(path);
    ASSERT_TRUE(dev);
    ASSERT_TRUE(dev->Configure(115200, 8, 1, kParityNone));
    const uint8_t junk[4] = {1, 2, 3, 4};
    ASSERT_EQ(write(master, junk, 4), 4);
    // The bytes must have arrived before the purge; otherwise it could run on an empty queue and
    // the later read would find them.
    ASSERT_EQ(dev->WaitReadable(5.0), 1);
    EXPECT_TRUE(dev->Purge());
    uint8_t buf[8];
    EXPECT_EQ(dev->Read(buf, sizeof buf), 0);
}

TEST_F(TermiosTest, ThePortIsExclusiveUntilReleased)
{
    std::string error;
    auto first = SerialOpen(path, &error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(SerialOpen(path, &error));
    EXPECT_FALSE(error.empty());
    // Release gives up the port while the object still exists, so the next open succeeds without
    // destroying first.
    first->Release();
    EXPECT_TRUE(SerialOpen(path));
}

// The other end goes away (the target hangs up, an adapter is pulled): the wait does not wait, the
// reads and writes fail, and the device says it hung up. A working device says nothing.
TEST_F(TermiosTest, AHangUpFailsReadsWritesAndWaitsAndSaysSo)
{
    auto dev = SerialOpen(path);
    ASSERT_TRUE(dev);
    ASSERT_TRUE(dev->Configure(115200, 8, 1, kParityNone));
    // Before the hang-up an idle wait just times out with 0 and no failure text, which sets it
    // apart from the failures below.
    EXPECT_EQ(dev->WaitReadable(0.01), 0);
    EXPECT_EQ(dev->Failure(), "");
    close(master);
    master = -1;
    uint8_t buf[8] = {};
    // The end of the line may show up as readable or as an error. If it is readable, the read that
    // follows must fail; 0 would look like an idle port.
    const int ready = dev->WaitReadable(600.0);  // answered at once
    if (ready == 1)
        EXPECT_EQ(dev->Read(buf, sizeof buf), -1);
    else
        EXPECT_EQ(ready, -1);
    // The failure lasts: later reads and writes fail too, whichever way the wait ended.
    EXPECT_EQ(dev->Read(buf, sizeof buf), -1);
    EXPECT_EQ(dev->Write(buf, sizeof buf), -1);
    EXPECT_EQ(dev->Failure().rfind("hung up (the target or its USB adapter went away)", 0), 0u) << dev->Failure();
}

TEST_F(TermiosTest, ModemLinesOnAPseudoTerminalAreRefused)
{
    auto dev = SerialOpen(path);
    ASSERT_TRUE(dev);
    // A pseudo-terminal has no modem lines, so the call must report failure for switching off as
    // well as for switching on.
    EXPECT_FALSE(dev->SetLine(SerialLine::Rts, false));
    EXPECT_FALSE(dev->SetLine(SerialLine::Dtr, true));
}

TEST(Termios, WhatIsNotATerminalDoesNotOpen)
{
    std::string error;
    EXPECT_FALSE(SerialOpen("/dev/pyxler-no-such-port", &error));
    EXPECT_FALSE(error.empty());
    // This path exists and can be opened, so the refusal must come from the check for a terminal.
    EXPECT_FALSE(SerialOpen("/dev/null", &error));
}

} // namespace
