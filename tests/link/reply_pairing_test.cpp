// Replies paired with the commands they answer, on the in-process target with a virtual clock: a
// reply that comes after its command timed out is passed over by the next command, a lost one
// costs the next command nothing, and link checks each wait for their own reply.
#include "link/boot_constants.h"
#include "link/boot_intf.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kLatencyNs = 4 * kMs;

class ReplyPairing : public ::testing::Test {
protected:
    ReplyPairing() : target(Config()) {}

    static SimConfig Config()
    {
        SimConfig c;
        c.replyLatencyNs = kLatencyNs;
        return c;
    }
    void SetUp() override
    {
        ASSERT_EQ(port.Open("sim0", 115200), 1);
        ASSERT_EQ(boot.Attach(&port), 1);
        target.SetWord(0x100, 0x1111);
        target.SetWord(0x200, 0x2222);
        target.SetStatusRegister(0, 0x1C);
        target.SetStatusRegister(1, 0x02);
        sector.assign(4096, 0);
        for (size_t i = 0; i < sector.size(); ++i)
            sector[i] = static_cast<uint8_t>(i * 7 + 1);
        target.LoadFlash(0x1000, sector.data(), sector.size());
    }
    // Nothing is left on the line once everything has had time to come.
    size_t PendingAfterAWhile()
    {
        SleepMs(500);
        return device->Pending();
    }

    CVirtualClock clock;
    CSimTarget target;
    std::shared_ptr<CSimDevice> device = std::make_shared<CSimDevice>(&target);
    CSimPortName name{"sim0", device};
    CMyUartPort port;
    CBootIntf boot;
    Bytes sector;
};

// One command with its outputs checked: 1 when it returned 1 with the right outputs.
struct Step {
    const char* what;
    SimCmd cmd;
    float timeout;  // the command's reply time-out
    std::function<bool(CBootIntf&, const Bytes& sector)> run;
};
// A host stall before the command that outlasts its time-out: the reply comes 30 ms late.
SimFault StallPast(const Step& step)
{
    return SimFault::HostStall(step.cmd, static_cast<int64_t>(step.timeout * 1e9) + 30 * kMs);
}

const Step kReadReg100 = {"ReadReg 0x100", SimCmd::ReadReg, CBootIntf::kTimeoutRegWord, [](CBootIntf& b, const Bytes&) {
                              uint32_t v = 0;
                              return b.ReadReg(0x100, &v) == 1 && v == 0x1111;
                          }};
const Step kReadReg200 = {"ReadReg 0x200", SimCmd::ReadReg, CBootIntf::kTimeoutRegWord, [](CBootIntf& b, const Bytes&) {
                              uint32_t v = 0;
                              return b.ReadReg(0x200, &v) == 1 && v == 0x2222;
                          }};
const Step kWatchdogWrite = {"WriteReg watchdog", SimCmd::WriteReg, CBootIntf::kTimeoutWriteReg, [](CBootIntf& b, const Bytes&) {
                                 return b.WriteReg(kWatchdogRegister, 0x5AFFFF) == 1;
                             }};
const Step kReadSr1 = {"FlashReadSR 05", SimCmd::FlashReadSR, CBootIntf::kTimeoutStatusReg, [](CBootIntf& b, const Bytes&) {
                           uint8_t v = 0;
                           return b.FlashReadSR(0x05, &v) == 1 && v == 0x1C;
                       }};
const Step kReadSr2 = {"FlashReadSR 35", SimCmd::FlashReadSR, CBootIntf::kTimeoutStatusReg, [](CBootIntf& b, const Bytes&) {
                           uint8_t v = 0;
                           return b.FlashReadSR(0x35, &v) == 1 && v == 0x02;
                       }};
const Step kRead4K = {"FlashRead4K 0x1000", SimCmd::FlashRead4K, CBootIntf::kTimeoutFlashRead4K, [](CBootIntf& b, const Bytes& sector) {
                          Bytes back(4096);
                          return b.FlashRead4K(0x1000, back.data()) == 1 && back == sector;
                      }};
const Step kWrite4K = {"FlashWrite4K 0x3000", SimCmd::FlashWrite4K, CBootIntf::kTimeoutFlashWrite4K, [](CBootIntf& b, const Bytes& sector) {
                           return b.FlashWrite4K(0x3000, sector.data()) == 1;
                       }};
const Step kLinkCheck = {"LinkCheck", SimCmd::LinkCheck, 0.05f, [](CBootIntf& b, const Bytes&) {
                             return b.LinkCheck(0.05f) == 1;
                         }};

// The host stalls before the first command goes out, so its reply comes after its time-out; the
// next command passes it over and gets its own reply, whatever the two commands are.
TEST_F(ReplyPairing, ALateReplyIsPassedOverByTheNextCommand)
{
    const std::pair<Step, Step> cases[] = {
        {kReadReg100, kReadReg200}, {kWatchdogWrite, kWrite4K}, {kReadSr2, kReadSr1},
        {kRead4K, kReadReg200},     {kReadSr1, kLinkCheck},     {kLinkCheck, kRead4K},
    };
    for (const auto& [late, next] : cases) {
        SCOPED_TRACE(std::string(late.what) + " late, then " + next.what);
        target.InjectFault(StallPast(late));
        EXPECT_FALSE(late.run(boot, sector));
        EXPECT_TRUE(next.run(boot, sector));
        EXPECT_TRUE(kReadReg100.run(boot, sector)) << "the link stays in step";
        EXPECT_EQ(PendingAfterAWhile(), 0u);
        EXPECT_EQ(port.LateRepliesAwaited(), 0u);
    }
}

// A reply that never comes (lost on the line) costs the next command nothing, also when the next
// command repeats it.
TEST_F(ReplyPairing, ALostReplyCostsTheNextCommandNothing)
{
    const std::pair<Step, Step> cases[] = {
        {kReadReg100, kReadReg200}, {kReadReg100, kReadReg100}, {kReadSr1, kReadSr1},
        {kWatchdogWrite, kWrite4K}, {kRead4K, kRead4K},
    };
    for (const auto& [lost, next] : cases) {
        SCOPED_TRACE(std::string(lost.what) + " lost, then " + next.what);
        target.InjectFault(SimFault::Drop(lost.cmd));
        EXPECT_FALSE(lost.run(boot, sector));
        EXPECT_TRUE(next.run(boot, sector));
        EXPECT_TRUE(kReadSr2.run(boot, sector)) << "the link stays in step";
        EXPECT_EQ(PendingAfterAWhile(), 0u);
    }
}

// A repeat of a command whose reply is late takes the late reply (the two say the same); the next
// other command passes over the repeat's own reply.
TEST_F(ReplyPairing, ARepeatTakesTheLateReplyAndTheNextCommandPassesOverItsOwn)
{
    target.InjectFault(StallPast(kReadSr1));
    EXPECT_FALSE(kReadSr1.run(boot, sector));
    EXPECT_TRUE(kReadSr1.run(boot, sector));
    EXPECT_TRUE(kReadSr2.run(boot, sector));
    EXPECT_TRUE(kReadSr1.run(boot, sector));
    EXPECT_EQ(PendingAfterAWhile(), 0u);
}

// The host stalls before a link check goes out, so the check times out and its reply comes
// late: every later check still waits for its own reply, one adapter latency after it was sent,
// and leaves nothing behind.
TEST_F(ReplyPairing, AfterALateLinkCheckEveryCheckWaitsForItsOwnReply)
{
    target.InjectFault(SimFault::HostStall(SimCmd::LinkCheck, 60 * kMs));
    EXPECT_EQ(boot.LinkCheck(0.05f), -1);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const int64_t start = MTimerCounter();
        EXPECT_EQ(boot.LinkCheck(0.05f), 1);
        EXPECT_GE(MTimerCounter() - start, kLatencyNs);
    }
    EXPECT_EQ(PendingAfterAWhile(), 0u);
    EXPECT_EQ(target.CountLog(SimCmd::LinkCheck), 11);
}

// A late reply is looked for only so long: one that comes after the window is taken as any
// other reply would be (and fails the check of a command it does not answer).
TEST_F(ReplyPairing, ALateReplyIsLookedForOnlyWithinItsWindow)
{
    const auto window = static_cast<int64_t>(CMyUartPort::kLateReplyWindow * 1000) * kMs;
    target.InjectFault(SimFault::Delay(SimCmd::ReadReg, window + 500 * kMs));
    EXPECT_FALSE(kReadReg100.run(boot, sector));
    SleepMs(static_cast<uint32_t>(window / kMs) + 600);
    EXPECT_EQ(port.LateRepliesAwaited(), 1u);
    uint32_t v = 0;
    EXPECT_EQ(boot.ReadReg(0x200, &v), -2) << "the late reply, no longer looked for";
    EXPECT_EQ(port.LateRepliesAwaited(), 0u);
}

// A drain re-synchronises a link whose replies came out of step: what still comes is dropped,
// and the late replies looked for are forgotten.
TEST_F(ReplyPairing, ADrainDropsWhatStillComesAndForgetsTheLateReplies)
{
    target.InjectFault(StallPast(kRead4K));
    EXPECT_FALSE(kRead4K.run(boot, sector));
    EXPECT_EQ(port.LateRepliesAwaited(), 1u);
    const int64_t start = MTimerCounter();
    EXPECT_EQ(port.DrainStaleReplies(), 4111u);
    EXPECT_EQ(port.LateRepliesAwaited(), 0u);
    // The late reply came 34 ms after the time-out; then the line stayed quiet 20 ms.
    EXPECT_EQ(MTimerCounter() - start, 34 * kMs + 20 * kMs);
    EXPECT_TRUE(kReadReg200.run(boot, sector));
}

} // namespace
