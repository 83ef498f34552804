// The port layer on a real terminal: the simulated target served on a pseudo-terminal, the
// host on the termios device. Real time; every wait is bounded by the protocol's own time-outs.
#include "link/boot_intf.h"
#include "support/crc32.h"
#include "tests/sim/sim_pty.h"
#include "tests/sim/sim_target.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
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

// The baud switch reconfigures the port right after writing its request. Whatever the other end
// has not yet read must still reach it (a target, or the simulated target's thread, scheduled
// late), while what had arrived before is dropped.
TEST(PtyLink, ReconfiguringKeepsWhatWasWrittenAndDropsWhatHadArrived)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    char name[128];
    ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
    CCommPort port;
    ASSERT_EQ(port.Open(name, 115200), 1);
    termios raw{};
    ASSERT_EQ(tcgetattr(master, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(master, TCSANOW, &raw), 0);

    const Bytes stale = {0x04, 0x0E, 0x05};
    ASSERT_EQ(write(master, stale.data(), stale.size()), static_cast<ssize_t>(stale.size()));
    ASSERT_EQ(port.WaitReadable(5.0), 1);
    const Bytes request = {0x01, 0xE0, 0xFC, 0x06, 0x0F, 0x80, 0x84, 0x1E, 0x00, 0x0F};
    ASSERT_EQ(port.Write(request.data(), static_cast<uint32_t>(request.size())), 0);
    port.Configure(2000000, 8, 1, kParityNone);

    Bytes got(64);
    pollfd readable{master, POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 5000), 1) << "the request was thrown away";
    const ssize_t n = read(master, got.data(), got.size());
    ASSERT_GT(n, 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got, request);
    uint8_t left[8];
    EXPECT_EQ(port.Read(left, sizeof left), 0u);
    close(master);
}

TEST(PtyLink, AMissingPortDoesNotOpen)
{
    CCommPort port;
    EXPECT_EQ(port.Open("/dev/pyxler-no-such-port", 115200), 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Close(), -1);
}

} // namespace
