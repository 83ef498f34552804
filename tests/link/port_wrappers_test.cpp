// The port steps under the view's wrappers, against the simulated target on the in-process port
// and a virtual clock.
#include "link/boot_constants.h"
#include "link/boot_frames.h"
#include "link/port_wrappers.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// MTimerCounter() counts nanoseconds, so this is one millisecond in its units.
constexpr int64_t kMs = 1'000'000;

class PortStepTest : public ::testing::Test {
protected:
    explicit PortStepTest(SimConfig config = {}) : target(config) {}
    void SetUp() override { ASSERT_EQ(port.Open("sim0", 115200), 1); }

    // Picks one kind of command out of the target's log, in the order received, as text that shows
    // address and value.
    std::vector<std::string> Commands(SimCmd cmd) const
    {
        std::vector<std::string> out;
        for (const SimLogEntry& e : target.Log())
            if (e.cmd == cmd)
                out.push_back(e.Describe());
        return out;
    }

    // The order of these members matters: the device points to the target and the name refers to
    // the device. They are destroyed in reverse, so the port goes first and the clock last.
    CVirtualClock clock;
    CSimTarget target;
    std::shared_ptr<CSimDevice> device = std::make_shared<CSimDevice>(&target);
    CSimPortName name{"sim0", device};
    CMyUartPort port;
};

// Starting in the firmware makes a reset visible: finding the target in its boot loader afterwards
// shows that it restarted.
SimConfig InFirmware()
{
    SimConfig config;
    config.startState = SimState::Firmware;
    return config;
}

class ResetTest : public PortStepTest {
protected:
    ResetTest() : PortStepTest(InFirmware()) {}
};

TEST_F(ResetTest, ResetByRtsLowersDtrThenHoldsRtsHighForTheResetPulse)
{
    // Drops any line changes made before this point, so that the log compared below holds only
    // those of the reset.
    device->ClearLineLog();
    const int64_t t0 = MTimerCounter();
    EXPECT_EQ(ResetByRts(port), 0);
    // The first two events carry the same time because nothing waits between them; only their
    // order in the list shows that DTR goes down before RTS goes up.
    const std::vector<SimLineEvent> expected = {
        {t0, SerialLine::Dtr, false},
        {t0, SerialLine::Rts, true},
        {t0 + 200 * kMs, SerialLine::Rts, false},
    };
    EXPECT_EQ(device->LineLog(), expected);
    // The pulse restarted the target from its firmware into the boot loader.
    EXPECT_EQ(target.State(), SimState::BootLoader);
    EXPECT_EQ(target.CountLog(SimCmd::LinesReset), 1);
}

TEST(ResetByRts, ALineTheDriverRefusesIsPassedOver)
{
    CVirtualClock clock;
    SimDeviceOptions options;
    options.refuseLines = true;  // as a pseudo-terminal
    auto device = std::make_shared<CSimDevice>(nullptr, options);
    CSimPortName name("pty", device);
    CCommPort port;
    ASSERT_EQ(port.Open("pty", 115200), 1);
    const int64_t t0 = MTimerCounter();
    EXPECT_EQ(ResetByRts(port), 0);
    // The pulse's 200 ms pass even though neither line could be set, and the result is still 0. A
    // caller cannot learn from it whether the target was reset.
    EXPECT_EQ(MTimerCounter() - t0, 200 * kMs);
    EXPECT_TRUE(device->LineLog().empty());
}

TEST(WaitMicroseconds, ZeroReturnsAfterOneReading)
{
    CVirtualClock clock;  // time stands still: a second reading would never end the wait
    EXPECT_EQ(WaitMicroseconds(0), 0.0);
}

TEST(WaitMicroseconds, WaitsAtLeastTheCount)
{
    // No virtual clock exists in this test, so the wait runs in real time. Only the lower bound is
    // checked, as the system may resume the thread late.
    const auto start = std::chrono::steady_clock::now();
    const double waited = WaitMicroseconds(100);
    const auto real = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 100.0);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(real).count(), 100);
}

TEST_F(PortStepTest, FlashWriteRawWritesUpTo256BytesInOneTransaction)
{
    Bytes data(256);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i ^ 0x5A);
    EXPECT_EQ(FlashWriteRaw(port, 0x3000, data.data(), 256), 1);
    EXPECT_EQ(target.ReadFlash(0x3000, 256), data);
    EXPECT_EQ(FlashWriteRaw(port, 0x3100, data.data(), 1), 1);
    // The byte after the single written one still reads 0xFF, the erased value, so a count of 1
    // programs exactly one byte. The first call filled 0x3000 to 0x30FF and did not reach it.
    EXPECT_EQ(target.ReadFlash(0x3100, 2), (Bytes{data[0], 0xFF}));
    EXPECT_EQ(Commands(SimCmd::FlashWrite).size(), 2u);
}

TEST_F(PortStepTest, FlashWriteRawReportsTimeOutAndWrongReply)
{
    const Bytes data(16, 0x00);
    target.InjectFault(SimFault::Drop(SimCmd::FlashWrite));
    const int64_t t0 = MTimerCounter();
    // A missing reply gives -1 after the 2.5 s time-out, while a reply that does not match gives
    // -2.
    EXPECT_EQ(FlashWriteRaw(port, 0x1000, data.data(), 16), -1);
    EXPECT_NEAR(static_cast<double>(MTimerCounter() - t0) / 1e9, 2.5, 1e-3);

    target.InjectFault(SimFault::WrongEcho(SimCmd::FlashWrite));
    EXPECT_EQ(FlashWriteRaw(port, 0x1000, data.data(), 16), -2);
}

TEST_F(PortStepTest, FlashWriteRawRefusesCountsOutsideTheFrameAndSendsNothing)
{
    const Bytes data(300, 0x00);
    // A refused count gives -2, the same as a wrong reply, so the empty write log below is what
    // proves that nothing was sent.
    EXPECT_EQ(FlashWriteRaw(port, 0x1000, data.data(), 0), -2);
    EXPECT_EQ(FlashWriteRaw(port, 0x1000, data.data(), kFlashWriteMax + 1), -2);
    EXPECT_TRUE(device->Written().empty());
    EXPECT_EQ(target.ReadFlash(0x1000, 300), Bytes(300, 0xFF));
}

TEST_F(ResetTest, WriteResetFrameWritesTheFrameOnceWithItsPauses)
{
    const int64_t t0 = MTimerCounter();
    EXPECT_EQ(WriteResetFrame(port), 0);
    // The virtual clock moves only when something waits, so the 8 ms are the sum of the step's
    // pauses.
    EXPECT_EQ(MTimerCounter() - t0, 8 * kMs);
    uint8_t frame[32];
    const uint32_t length = BuildResetCmd(frame);
    EXPECT_EQ(device->Written(), Bytes(frame, frame + length));
    EXPECT_EQ(target.State(), SimState::BootLoader);
    EXPECT_EQ(device->Pending(), 0u);  // no reply
}

TEST(WriteResetFrame, AClosedPortIsPassedOver)
{
    CVirtualClock clock;
    CCommPort port;
    // The result is 0 here as well, so it does not show that a frame went out.
    EXPECT_EQ(WriteResetFrame(port), 0);
}

TEST_F(PortStepTest, WatchdogPeriodIsWrittenWithBothKeys)
{
    // The period fills the low 16 bits and the key the byte above them: 0x5A with the first write,
    // 0xA5 with the second. The register keeps the second value.
    EXPECT_EQ(WriteWatchdogPeriod(port, kWatchdogPeriodMax), 1);
    EXPECT_EQ(Commands(SimCmd::WriteReg),
              (std::vector<std::string>{"WriteReg 0x00F48000 value=0x005AFFFF", "WriteReg 0x00F48000 value=0x00A5FFFF"}));
    EXPECT_EQ(target.Word(kWatchdogRegister), 0x00A5FFFFu);
}

TEST_F(PortStepTest, WatchdogFirstWriteLostFailsWithoutSecondWrite)
{
    target.InjectFault(SimFault::Drop(SimCmd::WriteReg));
    EXPECT_EQ(WriteWatchdogPeriod(port, kWatchdogPeriodOff), -1);
    // The target logs the command although its reply is lost, so a count of 1 means that the
    // second write was never sent.
    EXPECT_EQ(target.CountLog(SimCmd::WriteReg), 1);
}

TEST_F(PortStepTest, WatchdogSecondWriteResultIsReturned)
{
    // Each fault is spent on one command. A delay of 0 changes nothing but uses up the first
    // write, so the fault injected next falls on the second.
    target.InjectFault(SimFault::Delay(SimCmd::WriteReg, 0));
    target.InjectFault(SimFault::Drop(SimCmd::WriteReg));
    EXPECT_EQ(WriteWatchdogPeriod(port, kWatchdogPeriodRestart), -1);
    target.InjectFault(SimFault::Delay(SimCmd::WriteReg, 0));
    target.InjectFault(SimFault::WrongEcho(SimCmd::WriteReg));
    EXPECT_EQ(WriteWatchdogPeriod(port, kWatchdogPeriodRestart), -2);
    // Two calls with two writes each: in both, the first write succeeded and the second was sent.
    EXPECT_EQ(target.CountLog(SimCmd::WriteReg), 4);
}

}  // namespace
