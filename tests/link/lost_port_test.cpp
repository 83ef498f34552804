// A device port that goes away during a run (the target hangs up, the adapter is pulled out), on
// the in-process line with a virtual clock: the command fails without waiting out its time-out,
// and the port says why, naming itself, until it is opened again. A reply that merely does not
// come is a time-out and names nothing.
#include "link/boot_intf.h"
#include "link/comm_port.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

class LostPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(port.Open("lost0", 115200), 1);
        ASSERT_EQ(boot.Attach(&port), 1);
    }
    // A 4 KB write at address: its result and the seconds it took.
    int Write(uint32_t address, double* seconds)
    {
        const int64_t start = MTimerCounter();
        const int result = boot.FlashWrite4K(address, sector.data());
        *seconds = static_cast<double>(MTimerCounter() - start) / kNsPerSecond;
        return result;
    }

    CVirtualClock clock;
    CSimTarget target;
    std::shared_ptr<CSimDevice> device = std::make_shared<CSimDevice>(&target);
    CSimPortName name{"lost0", device};
    CMyUartPort port;
    CBootIntf boot;
    std::vector<uint8_t> sector = std::vector<uint8_t>(4096, 0x5A);
};

TEST_F(LostPort, AHangUpEndsTheCommandAtOnceAndThePortNamesIt)
{
    target.InjectFault(SimFault::Make(SimFaultAction::HangUp, SimCmd::FlashWrite4K, 0x3000, 1, 0));
    double seconds = 0;
    ASSERT_EQ(Write(0x2000, &seconds), 1);
    EXPECT_EQ(port.LinkFailure(), "");

    EXPECT_LT(Write(0x3000, &seconds), 1);
    EXPECT_LE(seconds, CMyUartPort::kFailedLinkPause + 1e-6);
    EXPECT_LT(seconds, CBootIntf::kTimeoutFlashWrite4K);
    const std::string why = "the device port lost0 hung up (the target went away)";
    EXPECT_EQ(port.LinkFailure(), why);
    // Every later command fails at once as well, and the reason stays the first one.
    EXPECT_LT(Write(0x4000, &seconds), 1);
    EXPECT_LE(seconds, CMyUartPort::kFailedLinkPause + 1e-6);
    EXPECT_EQ(port.LinkFailure(), why);

    // Kept once the port is closed (the finish step closes it before it names the reason);
    // forgotten when it is opened again.
    port.Close();
    EXPECT_EQ(port.LinkFailure(), why);
    ASSERT_EQ(port.Open("lost0", 115200), 1);
    EXPECT_EQ(port.LinkFailure(), "");
}

TEST_F(LostPort, AReplyThatDoesNotComeIsATimeOutThatNamesNothing)
{
    target.InjectFault(SimFault::Make(SimFaultAction::DropReply, SimCmd::FlashWrite4K, 0x3000, 1, 0));
    double seconds = 0;
    EXPECT_LT(Write(0x3000, &seconds), 1);
    EXPECT_GE(seconds, CBootIntf::kTimeoutFlashWrite4K);
    EXPECT_EQ(port.LinkFailure(), "");
}

}  // namespace
