// The port layer on a real terminal: the simulated target served on a pseudo-terminal, the
// host on the termios device. Real time; every wait is bounded by the protocol's own time-outs.
#include "link/boot_intf.h"
#include "support/crc32.h"
#include "tests/sim/sim_pty.h"
#include "tests/sim/sim_target.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class PtyLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_EQ(port.Open(server.SlavePath(), 115200), 1);
        ASSERT_EQ(boot.Attach(&port), 1);
    }

    CSimTarget target;
    CSimPtyServer server{target};
    CMyUartPort port;
    CBootIntf boot;
};

TEST_F(PtyLinkTest, SetBaudRateLeavesBothEndsAt2000000)
{
    EXPECT_EQ(server.HostBaudRate(), 115200u);
    // One request: the server holds the echo until the host listens at the new rate, and the
    // host takes an echo that has arrived even when it was scheduled late.
    EXPECT_EQ(boot.SetBaudRate(2000000), 1);
    EXPECT_EQ(server.HostBaudRate(), 2000000u);  // read from the master side
    EXPECT_EQ(port.GetBaudRate(), 2000000u);
    EXPECT_EQ(target.BaudRate(), 2000000u);
    EXPECT_EQ(boot.LinkCheck(0.5f), 1);
}

TEST_F(PtyLinkTest, SectorsTravelBothWays)
{
    Bytes data(4096);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i ^ (i >> 8));
    data[10] = 0x04;  // bytes the terminal must pass untouched
    data[11] = '\n';
    data[12] = '\r';
    data[13] = 0x11;  // XON/XOFF would eat these
    data[14] = 0x13;
    ASSERT_EQ(boot.LinkCheck(0.5f), 1);
    EXPECT_EQ(boot.FlashWrite4K(0x1000, data.data()), 1);
    Bytes back(4096);
    EXPECT_EQ(boot.FlashRead4K(0x1000, back.data()), 1);
    EXPECT_EQ(back, data);
    uint32_t crc = 0;
    EXPECT_EQ(boot.CheckCRC(0x1000, 0x1000, &crc, 1), 1);
    EXPECT_EQ(crc, Crc32Update(kCrc32Start, data.data(), 4096));
}

TEST_F(PtyLinkTest, TheRebootTextReachesTheFirmwareUnchanged)
{
    boot.Reboot();
    ASSERT_EQ(target.State(), SimState::Firmware);
    const char text[] = "reboot\r\n";
    boot.Send(reinterpret_cast<const uint8_t*>(text), 8, nullptr, 0, 0.2f);
    int result = -1;
    for (int i = 0; i < 100 && result != 1; ++i)  // link checks until the target has restarted
        result = boot.LinkCheck(0.05f);
    EXPECT_EQ(result, 1);
}

TEST_F(PtyLinkTest, ThePortIsExclusiveAndLinesAreRefused)
{
    CCommPort second;
    EXPECT_EQ(second.Open(server.SlavePath(), 115200), 0);
    EXPECT_EQ(port.SetRTS(), 1);  // a pseudo-terminal has no modem lines
    EXPECT_EQ(port.ClrDTR(), 1);
    EXPECT_EQ(port.Close(), 0);
    EXPECT_EQ(second.Open(server.SlavePath(), 115200), 1);
}

TEST(PtyLink, AMissingPortDoesNotOpen)
{
    CCommPort port;
    EXPECT_EQ(port.Open("/dev/pyxler-no-such-port", 115200), 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Close(), -1);
}

} // namespace
