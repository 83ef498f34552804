// The simulated target itself: states, restarts, rates, faults, protection, timing and its log,
// driven through the real port and command layer on a virtual clock.
#include "link/boot_constants.h"
#include "link/boot_frames.h"
#include "link/boot_intf.h"
#include "support/crc32.h"
#include "tests/common/temp_dir.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
// Sends commands through CMyUartPort and CBootIntf to a CSimTarget living in the same process,
// then compares replies, target state, flash contents and log lines. Each test calls Start first,
// which wraps the target in a CSimDevice and gives it a port name that Open can find. Timeouts,
// sleeps and pulses run on the fixture's virtual clock, so tests can expect exact times. Those
// times are in nanoseconds, and this constant is one millisecond.
constexpr int64_t kMs = 1'000'000;

class SimTest : public ::testing::Test {
protected:
    // Can be called again within a test to get a fresh target. The port is closed and its name
    // dropped before the target is replaced, because the device holds a plain pointer to it. The
    // log is cleared last, so the exact log comparisons see nothing from opening the port.
    void Start(SimConfig config = {})
    {
        port.Close();
        portName.reset();
        target = std::make_unique<CSimTarget>(config);
        device = std::make_shared<CSimDevice>(target.get());
        portName = std::make_unique<CSimPortName>("simtarget", device);
        ASSERT_EQ(port.Open("simtarget", 115200), 1);
        boot.Attach(&port);
        target->ClearLog();
    }
    // Sends raw characters with no reply buffer and a reply length of 0, so no answer is expected.
    void Text(const std::string& t)
    {
        boot.Send(reinterpret_cast<const uint8_t*>(t.data()), static_cast<uint32_t>(t.size()), nullptr, 0, 0.2f);
    }
    // Setting RTS holds the target in reset and clearing it lets the target go. DTR is cleared
    // first, an order that the line log test checks.
    void ResetByLines(uint32_t holdMs)
    {
        port.ClrDTR();
        port.SetRTS();
        SleepMs(holdMs);
        port.ClrRTS();
    }

    // Members are destroyed in reverse order: the command layer and port go before the name and
    // device, the device before the target it points to, and the clock last.
    CVirtualClock clock;
    std::unique_ptr<CSimTarget> target;
    std::shared_ptr<CSimDevice> device;
    std::unique_ptr<CSimPortName> portName;
    CMyUartPort port;
    CBootIntf boot;
};

// The given text is accepted in addition to the built-in ones: "reboot" works whether or not it is
// set.
SimConfig InFirmware(const std::string& rebootText = "")
{
    SimConfig c;
    c.startState = SimState::Firmware;
    c.rebootText = rebootText;
    return c;
}

// A text must match exactly, including case and line end: "REBOOT" and "reboo" both leave the
// firmware running.
TEST_F(SimTest, TheFirmwareAnswersOnlyItsRebootTexts)
{
    struct Case {
        std::string text;
        bool entersBootLoader;
    };
    const Case cases[] = {{"reboot\r\n", true}, {"uartdwld\r\n", true}, {"go_boot\r\n", true},
                          {"\r\n", false}, {"reboo\r\n", false}, {"REBOOT\r\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Start(InFirmware("go_boot\r\n"));
        // LinkCheck gives 1 for an answer and -1 for none, so this shows the firmware is silent
        // before the text is sent.
        EXPECT_EQ(boot.LinkCheck(0.005f), -1);
        Text(c.text);
        EXPECT_EQ(target->State(), c.entersBootLoader ? SimState::BootLoader : SimState::Firmware);
        EXPECT_EQ(boot.LinkCheck(0.005f), c.entersBootLoader ? 1 : -1);
    }
}

TEST_F(SimTest, TheLogShowsWhatTheTargetSaw)
{
    Start(InFirmware());
    boot.LinkCheck(0.0015f);
    Text("xx");
    Text("reboot\r\n");
    boot.LinkCheck(0.0015f);
    // The address falls inside a sector, and the log shows the sector's start: 0x1234 becomes
    // 0x1000.
    boot.FlashErase4K(0x1234);
    uint8_t frame[16];
    // The full frame is 13 bytes, so 11 arrive and the target is left waiting for the rest.
    boot.Send(frame, BuildCheckCRC(frame, 0, 0xFF) - 2, nullptr, 0, 0.01f);  // cut short
    // The pause lets the target give up on the partial frame, so the reboot bytes that follow are
    // not taken as its end.
    SleepMs(200);
    // One call puts three reboot frames on the line. The first restarts the target, and the other
    // two reach the firmware, which ignores them.
    boot.Reboot();
    EXPECT_EQ(target->LogLines(), (Lines{
                                       "LinkCheck [ignored (firmware)]",
                                       "Noise len=2 [dropped]",
                                       "Text \"reboot\\r\\n\"",
                                       "Restart -> boot loader (text)",
                                       "LinkCheck",
                                       "FlashErase4K 0x00001000 len=4096",
                                       "Noise len=11 [incomplete, dropped]",
                                       "Reboot",
                                       "Restart -> firmware (reboot frame)",
                                       "Reboot [ignored (firmware)]",
                                       "Reboot [ignored (firmware)]",
                                   }));
}

TEST_F(SimTest, AResetPulseOnRtsRestartsIntoTheBootLoaderAndAGlitchDoesNot)
{
    Start(InFirmware());
    device->ClearLineLog();
    const int64_t t0 = MTimerCounter();
    ResetByLines(200);
    EXPECT_EQ(target->State(), SimState::BootLoader);
    // No virtual time passes between clearing DTR and setting RTS, so both events carry t0, and
    // the release comes exactly 200 ms later.
    const std::vector<SimLineEvent> lines = {
        {t0, SerialLine::Dtr, false}, {t0, SerialLine::Rts, true}, {t0 + 200 * kMs, SerialLine::Rts, false}};
    EXPECT_EQ(device->LineLog(), lines);
    EXPECT_EQ(target->LogLines(), (Lines{"LinesReset pulse 200 ms", "Restart -> boot loader (lines reset)"}));

    // Back to the firmware first, since a restart caused by the glitch would not show if the boot
    // loader were already running.
    boot.Reboot();
    ASSERT_EQ(target->State(), SimState::Firmware);
    port.SetRTS();
    clock.Advance(500'000);  // 0.5 ms: filtered out
    port.ClrRTS();
    EXPECT_EQ(target->State(), SimState::Firmware);
}

TEST_F(SimTest, WhileRtsHoldsTheResetEverythingIsIgnored)
{
    Start();
    port.SetRTS();
    // Long enough to count as a reset, unlike the 0.5 ms pulse that is filtered out.
    SleepMs(5);
    EXPECT_EQ(target->State(), SimState::HeldInReset);
    EXPECT_EQ(boot.LinkCheck(0.005f), -1);
    port.ClrRTS();
    EXPECT_EQ(boot.LinkCheck(0.005f), 1);
}

// Times count from the release of RTS. The restart takes 2 ms and the window 50 ms, so it closes
// at 52 ms. In the first round a check gives up at 1.5 ms and the next starts at 61.5 ms, too
// late. In the second round the check at 3 ms falls inside the window.
TEST_F(SimTest, TheBootWindowStartsTheFirmwareUnlessALinkCheckCatchesIt)
{
    SimConfig c = InFirmware();
    c.restartNs = 2 * kMs;
    c.bootWindowNs = 50 * kMs;
    Start(c);
    ResetByLines(200);
    EXPECT_EQ(boot.LinkCheck(0.0015f), -1);  // still restarting
    SleepMs(60);
    EXPECT_EQ(boot.LinkCheck(0.005f), -1);  // missed: the firmware runs
    EXPECT_EQ(target->State(), SimState::Firmware);

    ResetByLines(200);
    SleepMs(3);
    EXPECT_EQ(boot.LinkCheck(0.005f), 1);
    SleepMs(100);
    EXPECT_EQ(boot.LinkCheck(0.005f), 1);  // caught: it stays
}

TEST_F(SimTest, WithoutABootLoaderNothingAnswers)
{
    Start();
    target->SetBootLoaderPresent(false);
    // The 1 says only that the burst was sent: no boot loader starts here.
    EXPECT_EQ(boot.SendResetBurst(), 1);
    ResetByLines(200);
    Text("reboot\r\n");
    EXPECT_EQ(boot.LinkCheck(0.005f), -1);
    EXPECT_EQ(target->State(), SimState::Firmware);
}

TEST_F(SimTest, BytesAtAnotherRateAreGarbled)
{
    Start();
    // Only the host side changes its rate. The target stays at 115200, so it logs the five request
    // bytes as noise and sends no reply.
    port.Configure(921600, 8, 1, kParityNone);
    EXPECT_EQ(boot.LinkCheck(0.005f), -1);
    EXPECT_EQ(target->LogLines(), (Lines{"Noise len=5 host 921600 target 115200 [garbled (baud)]"}));
}

TEST_F(SimTest, LateLinkCheckRepliesQueueUpAndArePassedOver)
{
    SimConfig c;
    c.replyLatencyNs = 4 * kMs;
    Start(c);
    const int64_t start = MTimerCounter();
    EXPECT_EQ(boot.LinkCheck(0.0015f), -1);
    EXPECT_EQ(boot.LinkCheck(0.0015f), -1);
    // The two late replies come first; the third check waits for its own, 4 ms after it was sent.
    EXPECT_EQ(boot.LinkCheck(0.01f), 1);
    EXPECT_NEAR(MTimerCounter() - start, 3 * kMs + 4 * kMs, 10);
    // Nothing is left unread, so the third check consumed the two older replies as well as its
    // own.
    EXPECT_EQ(device->Pending(), 0u);
    EXPECT_EQ(target->CountLog(SimCmd::LinkCheck), 3);
}

// A reply that leaves late holds back the replies after it, as one line does: the next command's
// reply never overtakes it.
TEST_F(SimTest, ALateReplyHoldsBackTheRepliesAfterIt)
{
    Start();
    target->InjectFault(SimFault::Delay(SimCmd::ReadReg, 300 * kMs));
    const int64_t start = MTimerCounter();
    uint8_t frame[kMaxFrameLen];
    // Frames go straight to the target with their arrival times given, so the second can come 1 ms
    // after the first without waiting for the delayed reply.
    target->Receive(frame, BuildReadReg(frame, 0x100), 115200, start);
    target->Receive(frame, BuildLinkCheck(frame), 115200, start + 1 * kMs);
    const std::vector<CSimTarget::Output> out = target->TakeOutput();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].readyNs, start + 300 * kMs);
    // Without the hold-back the link check reply would be ready long before the 300 ms mark.
    EXPECT_GE(out[1].readyNs, out[0].readyNs);
    EXPECT_EQ(Bytes(out[1].bytes.begin(), out[1].bytes.end()), Bytes(kLinkCheckReply, kLinkCheckReply + 8));
}

TEST_F(SimTest, FaultsAtAddressesHitOnlyTheirRange)
{
    Start();
    const Bytes data(4096, 0x00);
    // The address lies inside the block written at 0x3000 to 0x3FFF, so it hits that write
    // although the command names another address. The write at 0x4000 is untouched.
    target->InjectFault(SimFault::Fail(SimCmd::FlashWrite4K, 0x3100));
    EXPECT_EQ(boot.FlashWrite4K(0x3000, data.data()), 1);  // status says failed; fields match
    EXPECT_EQ(target->ReadFlash(0x3000, 4096), Bytes(4096, 0xFF));
    EXPECT_EQ(boot.FlashWrite4K(0x4000, data.data()), 1);
    EXPECT_EQ(target->ReadFlash(0x4000, 4096), data);
    EXPECT_EQ(boot.FlashWrite4K(0x3000, data.data()), 1);  // a bad spot stays bad
    EXPECT_EQ(target->ReadFlash(0x3000, 1), Bytes{0xFF});

    // A dropped command gets no reply, hence -1. The erase at 0x7000 ends at 0x7FFF, just short of
    // the fault.
    target->InjectFault(SimFault::Drop(SimCmd::FlashErase4K, 0x8000));
    EXPECT_EQ(boot.FlashErase4K(0x7000), 1);
    EXPECT_EQ(boot.FlashErase4K(0x8000), -1);

    // The masked bits read as 0 even after an erase: 0xFF without 0x81 is 0x7E. The erase still
    // reports success.
    target->SetStuckBits(0x9001, 0x81);
    EXPECT_EQ(boot.FlashErase4K(0x9000), 1);
    EXPECT_EQ(target->ReadFlash(0x9000, 2), (Bytes{0xFF, 0x7E}));

    uint32_t crc = 0;
    const Bytes flash = target->ReadFlash(0, 0x100);
    // Acts once: the next check returns the true value again, unlike the failing write above,
    // which persists.
    target->InjectFault(SimFault::CrcOffByOne());
    EXPECT_EQ(boot.CheckCRC(0, 0x100, &crc, 1), 1);
    EXPECT_EQ(crc, Crc32Update(kCrc32Start, flash.data(), 0x100) + 1);
    EXPECT_EQ(boot.CheckCRC(0, 0x100, &crc, 1), 1);
    EXPECT_EQ(crc, Crc32Update(kCrc32Start, flash.data(), 0x100));
}

TEST_F(SimTest, ProtectedFlashRefusesErasesUntilUnprotected)
{
    SimConfig c;
    // These bits lie within the protect mask, so the flash starts out protected. Writing 0 to the
    // registers later clears them.
    c.statusRegs[0] = 0x1C;
    c.protectMask = 0x407C;
    Start(c);
    target->LoadFlash(0x1000, Bytes(16, 0).data(), 16);
    // The command still returns 1 when protection refuses it. Only the flash contents and the log
    // show that nothing was erased.
    EXPECT_EQ(boot.FlashErase4K(0x1000), 1);
    EXPECT_EQ(target->ReadFlash(0x1000, 1), Bytes{0});
    EXPECT_EQ(target->LogLines().back(), "FlashErase4K 0x00001000 len=4096 [protected]");

    EXPECT_EQ(boot.FlashWriteSR(2, 0x01, 0x0000), 1);
    EXPECT_EQ(boot.FlashErase4K(0x1000), 1);
    EXPECT_EQ(target->ReadFlash(0x1000, 1), Bytes{0xFF});
}

TEST_F(SimTest, RawSpiStatusWritesNeedWriteEnable)
{
    Start();
    uint8_t out[4];
    // Standard SPI flash commands: 0x01 writes the status register, 0x06 enables writing and 0x05
    // reads the status.
    const uint8_t write[2] = {0x01, 0x1C};
    const uint8_t enable[1] = {0x06};
    // The transfer itself succeeds, but without a write enable before it the register keeps its
    // value.
    EXPECT_EQ(boot.FlashCmd(write, out, 2), 1);
    EXPECT_EQ(target->StatusRegister(0), 0x00);
    EXPECT_EQ(boot.FlashCmd(enable, out, 1), 1);
    // The second byte is filler that clocks the status out, so the answer lands in out[1].
    const uint8_t read[2] = {0x05, 0x00};
    EXPECT_EQ(boot.FlashCmd(read, out, 2), 1);
    EXPECT_EQ(out[1], 0x02);  // write enable latched
    EXPECT_EQ(boot.FlashCmd(write, out, 2), 1);
    EXPECT_EQ(target->StatusRegister(0), 0x1C);
}

TEST_F(SimTest, ModelledTimeCountsTransferAndFlashBusyTime)
{
    SimConfig c;
    // Other tests leave this off, so transfer time does not blur their round numbers.
    c.timing.enabled = true;
    Start(c);
    const int64_t t0 = MTimerCounter();
    EXPECT_EQ(boot.FlashErase4K(0), 1);
    // 12 request bytes and 15 reply bytes at 115200 baud, 10 bits each, plus the 45 ms erase.
    const int64_t expected = 45 * kMs + 27LL * 10 * 1'000'000'000 / 115200;
    EXPECT_NEAR(static_cast<double>(MTimerCounter() - t0), static_cast<double>(expected), 1000.0);

    // A 4 KB write at 2,000,000 baud: 4108 + 15 bytes on the line, 16 pages of 0.7 ms.
    ASSERT_EQ(boot.SetBaudRate(2000000), 1);
    const Bytes data(4096, 0x12);
    // Taken after the rate change, so that exchange is not counted. The write should take 11.2 ms
    // of flash time and 20.615 ms on the line.
    const int64_t t1 = MTimerCounter();
    EXPECT_EQ(boot.FlashWrite4K(0x1000, data.data()), 1);
    const int64_t expectedWrite = 16 * 700'000 + 4123LL * 10 * 1'000'000'000 / 2000000;
    EXPECT_NEAR(static_cast<double>(MTimerCounter() - t1), static_cast<double>(expectedWrite), 1000.0);
}

TEST_F(SimTest, SaveFlashWritesTheWholeFlash)
{
    SimConfig c;
    c.flashSize = 64 * 1024;
    Start(c);
    const Bytes data(4096, 0x3C);
    ASSERT_EQ(boot.FlashWrite4K(0x2000, data.data()), 1);
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.File("flash.bin");
    ASSERT_TRUE(target->SaveFlash(path));
    std::ifstream f(path, std::ios::binary);
    const Bytes saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, target->ReadFlash(0, 64 * 1024));
    // Checks the written byte at its own offset, so the match above is not just two blank images.
    EXPECT_EQ(saved[0x2000], 0x3C);
    // The directory "gone" does not exist, and SaveFlash reports failure instead of creating it.
    EXPECT_FALSE(target->SaveFlash(dir.File("gone/flash.bin")));
}

// A command hook runs once for each command of its kind the boot loader takes, on the sender's
// thread before the reply is back; other commands, and commands the firmware ignores, run none.
TEST_F(SimTest, ACommandHookRunsWhenItsCommandArrives)
{
    Start(InFirmware());
    int erases = 0;
    // The hook stays set for later erases and counts into a local variable, so it must not run
    // after the test body ends.
    target->SetCommandHook(SimCmd::FlashErase4K, [&erases] { ++erases; });
    EXPECT_EQ(boot.FlashErase4K(0x1000), -1);  // the firmware ignores it
    EXPECT_EQ(erases, 0);
    Text("reboot\r\n");
    Bytes sector(4096);
    EXPECT_EQ(boot.FlashRead4K(0x1000, sector.data()), 1);
    EXPECT_EQ(erases, 0);
    EXPECT_EQ(boot.FlashErase4K(0x1000), 1);
    EXPECT_EQ(erases, 1) << "ran before the reply reached the host";
    EXPECT_EQ(boot.FlashErase4K(0x2000), 1);
    EXPECT_EQ(erases, 2);
    // A null hook removes the old one: the next erase succeeds and the count stays at 2.
    target->SetCommandHook(SimCmd::FlashErase4K, nullptr);
    EXPECT_EQ(boot.FlashErase4K(0x1000), 1);
    EXPECT_EQ(erases, 2);
}

} // namespace
