// The simulated target's VQ2210 side, driven through the real port and command layer on a
// virtual clock: chip id, configuration memory, handshake timing, the watchdog and the fix-up.
#include "link/boot_constants.h"
#include "link/boot_intf.h"
#include "link/port_wrappers.h"
#include "link/vq2210_regs.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_vq2210.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The virtual clock counts in nanoseconds, so 50 * kMs is 50 ms.
constexpr int64_t kMs = 1'000'000;

class SimVq2210Test : public ::testing::Test {
protected:
    // Each test calls this first, because port and boot are unusable until the simulated target,
    // the device and the port name exist. An ASSERT that fails in here ends only this helper, not
    // the calling test.
    void Start(SimVq2210Config side)
    {
        SimConfig config;
        config.chipSide = std::make_shared<CSimVq2210>(side);
        target = std::make_unique<CSimTarget>(config);
        device = std::make_shared<CSimDevice>(target.get());
        portName = std::make_unique<CSimPortName>("sim2210", device);
        ASSERT_EQ(port.Open("sim2210", 115200), 1);
        boot.Attach(&port);
    }
    bool Answers() { return boot.LinkCheck(0.005f) == 1; }

    // Members are destroyed in reverse order: boot and port go first, then the device, then the
    // target it points to by raw pointer, and the clock last.
    CVirtualClock clock;
    std::unique_ptr<CSimTarget> target;
    std::shared_ptr<CSimDevice> device;
    std::unique_ptr<CSimPortName> portName;
    CMyUartPort port;
    CBootIntf boot;
};

TEST_F(SimVq2210Test, ShowsItsChipIdAndErasedConfigurationMemory)
{
    Start({.chipId = 0x224077});
    uint32_t first = 1, second = 0;
    EXPECT_EQ(boot.GetChipId(&first, &second), 1);
    EXPECT_EQ(second, 0x224077u);
    // Zeroed, so an 0xFF below can only come from the read.
    uint8_t words[16] = {};
    EXPECT_EQ(boot.ReadMemory(0x2FF0, words, sizeof words), 1);
    for (uint8_t b : words)
        EXPECT_EQ(b, 0xFF);
}

TEST_F(SimVq2210Test, AnswersTheHandshakeOnlyOnceItIsDue)
{
    Start({.handshakeLateNs = 50 * kMs});
    EXPECT_EQ(boot.Handshake(), -1);
    SleepMs(50);
    EXPECT_EQ(boot.Handshake(), 1);
}

TEST_F(SimVq2210Test, NeverAnswersTheHandshakeWhenToldSo)
{
    Start({.handshakeNever = true});
    // A full second rules out a handshake that is merely late.
    SleepMs(1000);
    EXPECT_EQ(boot.Handshake(), -1);
    EXPECT_TRUE(Answers());  // the rest of the boot loader answers
}

TEST_F(SimVq2210Test, TheWatchdogRestartsTheChipUnlessFedInTime)
{
    Start({.watchdogTickNs = kMs});
    ASSERT_EQ(WriteWatchdogPeriod(port, 100), 1);  // 100 ms
    // Leaving aside the time the calls take: fed at 90 ms, the watchdog is due at 190 ms, so the
    // chip still answers at 180 ms and no longer at 200 ms.
    SleepMs(90);
    ASSERT_EQ(WriteWatchdogPeriod(port, 100), 1);  // fed: 100 ms from now
    SleepMs(90);
    EXPECT_TRUE(Answers());
    SleepMs(20);
    EXPECT_FALSE(Answers());
    EXPECT_EQ(target->State(), SimState::Firmware);
}

TEST_F(SimVq2210Test, TheWatchdogTakesAPeriodOnlyWithBothKeysAndStopsAtZero)
{
    Start({.watchdogTickNs = kMs});
    CBootIntf raw;
    raw.Attach(&port);
    // The key sits in the upper 16 bits and the period of 10 in the lower ones. Had the write
    // counted, the 50 ms wait would be five periods long.
    ASSERT_EQ(raw.WriteReg(kWatchdogRegister, (uint32_t(kWatchdogKey2) << 16) | 10), 1);  // second key alone
    SleepMs(50);
    EXPECT_TRUE(Answers());
    ASSERT_EQ(WriteWatchdogPeriod(port, 10), 1);
    ASSERT_EQ(WriteWatchdogPeriod(port, kWatchdogPeriodOff), 1);
    SleepMs(50);
    EXPECT_TRUE(Answers());
}

TEST_F(SimVq2210Test, AStickingFixUpRegisterKeepsItsValue)
{
    Start({.fixupSticks = true});
    uint32_t before = 0, after = 0;
    ASSERT_EQ(boot.ReadReg(kFixupRegister2210, &before), 1);
    // The XOR flips the fix-up bits, so the value written differs from the one read. The write
    // itself still reports success; only reading back shows that nothing changed.
    ASSERT_EQ(boot.WriteReg(kFixupRegister2210, before ^ kFixupSetBits2210), 1);
    ASSERT_EQ(boot.ReadReg(kFixupRegister2210, &after), 1);
    EXPECT_EQ(after, before);
}

} // namespace
