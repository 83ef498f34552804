// The command layer against the simulated target, in-process on a virtual clock.
#include "link/boot_constants.h"
#include "link/boot_intf.h"
#include "support/crc32.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// A millisecond in the nanoseconds that MTimerCounter and the target's log times count in.
constexpr int64_t kMs = 1'000'000;
constexpr uint32_t kWordBase = 0x20000000;

// Reproducible test data: the standard fixes the output of mt19937, so a seed gives the same bytes
// on each platform. Only the low byte of each 32-bit number is used.
Bytes Pattern(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(gen());
    return b;
}

// Wires a command layer to a simulated target through a simulated port. The order of the members
// matters: the clock exists before anything that could read the time, and the device is built with
// a pointer to the target. Destruction runs backwards, so boot goes before the port it is attached
// to, and the target outlives the port and the name that lead to it.
class BootIntfTest : public ::testing::Test {
protected:
    // The default argument serves the plain fixture; a derived fixture passes its own
    // configuration, which must be complete before the target is built.
    explicit BootIntfTest(SimConfig config = {}) : target(config) {}

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs its
        // commands on a port that did not open.
        ASSERT_EQ(port.Open("sim0", 115200), 1);
        ASSERT_EQ(boot.Attach(&port), 1);
    }

    // Time passed since an earlier MTimerCounter value. On the virtual clock this is exact enough
    // to compare timeouts to within a microsecond.
    double Seconds(int64_t since) const { return static_cast<double>(MTimerCounter() - since) / 1e9; }

    CVirtualClock clock;
    CSimTarget target;
    std::shared_ptr<CSimDevice> device = std::make_shared<CSimDevice>(&target);
    // Gives the device the name under which SetUp opens it, so the name must exist before
    // Open("sim0") is called.
    CSimPortName name{"sim0", device};
    CMyUartPort port;
    CBootIntf boot;
};

// Without a port a command returns -1, the same as for a missing reply, and leaves its output as
// it was.
TEST(BootIntf, AttachOfANullPortReturns0AndCommandsWithoutAPortFail)
{
    CBootIntf boot;
    EXPECT_EQ(boot.Attach(nullptr), 0);
    uint32_t v = 7;
    EXPECT_EQ(boot.ReadReg(0x100, &v), -1);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(boot.SetBaudRate(2000000), -1);
}

// The caller passes a start and a length, while the frame carries the last address: 0x1000 +
// 0x1000 - 1 = 0x1FFF, sent as FF 1F 00 00. A silent line also shows the time-out and that the
// command is sent just once.
TEST(BootIntf, CheckCrcSendsTheInclusiveEndAddress)
{
    CVirtualClock clock;
    auto line = std::make_shared<CSimDevice>(nullptr);  // nothing answers
    CSimPortName name("bare", line);
    CMyUartPort port;
    ASSERT_EQ(port.Open("bare", 115200), 1);
    CBootIntf boot;
    boot.Attach(&port);
    uint32_t crc = 0x1234;
    const int64_t start = MTimerCounter();
    EXPECT_EQ(boot.CheckCRC(0x1000, 0x1000, &crc, 2), -1);
    EXPECT_EQ(crc, 0x1234u);
    EXPECT_NEAR(static_cast<double>(MTimerCounter() - start) / 1e9, 2.0, 1e-6);  // the caller's seconds
    // Compares everything sent since the port was opened, so a repeated frame or a stray byte
    // would fail here too.
    EXPECT_EQ(line->Written(),
              (Bytes{0x01, 0xE0, 0xFC, 0x09, 0x10, 0x00, 0x10, 0x00, 0x00, 0xFF, 0x1F, 0x00, 0x00}));
}

// The register is looked up in the target before it is read back through the link. A mistake made
// alike in writing and reading would otherwise cancel itself out.
TEST_F(BootIntfTest, RegisterAndWordCommandsStoreAndReturnValues)
{
    uint32_t v = 0;
    EXPECT_EQ(boot.WriteReg(0x00F48000, 0x005A0001), 1);
    EXPECT_EQ(target.Word(0x00F48000), 0x005A0001u);
    EXPECT_EQ(boot.ReadReg(0x00F48000, &v), 1);
    EXPECT_EQ(v, 0x005A0001u);
    EXPECT_EQ(boot.WriteWord(kWordBase, 0xCAFEF00D), 1);
    EXPECT_EQ(boot.ReadWord(kWordBase, &v), 1);
    EXPECT_EQ(v, 0xCAFEF00Du);
}

TEST_F(BootIntfTest, SmallCommandsAreAcknowledged)
{
    EXPECT_EQ(boot.LinkCheck(0.005f), 1);
    EXPECT_EQ(boot.Cmd70(0x07), 1);
    EXPECT_EQ(boot.CmdB3(0x11223344, 0x55667788), 1);
    EXPECT_EQ(boot.Handshake(), 1);
    // The log must hold exactly these four entries in this order, so a command sent twice would be
    // noticed even though each call returned 1.
    EXPECT_EQ(target.LogLines(), (std::vector<std::string>{"LinkCheck", "Cmd70", "CmdB3", "Handshake"}));
}

// The two failures are told apart by register, not by kind: a lost reply gives -2 for the first
// register and -1 for the second, unlike the single commands, where a lost reply is -1.
TEST_F(BootIntfTest, GetChipIdReadsBothRegisters)
{
    target.SetWord(CBootIntf::kChipIdRegister1, 0x7236);
    target.SetWord(CBootIntf::kChipIdRegister2, 0x15);
    uint32_t a = 0, b = 0;
    EXPECT_EQ(boot.GetChipId(&a, &b), 1);
    EXPECT_EQ(a, 0x7236u);
    EXPECT_EQ(b, 0x15u);

    target.InjectFault(SimFault::Drop(SimCmd::ReadReg, CBootIntf::kChipIdRegister1));
    EXPECT_EQ(boot.GetChipId(&a, &b), -2);
    target.InjectFault(SimFault::Drop(SimCmd::ReadReg, CBootIntf::kChipIdRegister2));
    EXPECT_EQ(boot.GetChipId(&a, &b), -1);
}

// Writes go through the link and are checked in the target's flash directly, then the link's reads
// are checked against the same data. The short read starts 0x10 into the sector to show that it
// needs no sector alignment.
TEST_F(BootIntfTest, FlashWriteReadAndEraseFollowNorRules)
{
    const Bytes data = Pattern(4096, 1);
    EXPECT_EQ(boot.FlashWrite4K(0x2000, data.data()), 1);
    EXPECT_EQ(target.ReadFlash(0x2000, 4096), data);

    Bytes back(4096);
    EXPECT_EQ(boot.FlashRead4K(0x2000, back.data()), 1);
    EXPECT_EQ(back, data);
    Bytes part(255);
    EXPECT_EQ(boot.FlashRead(0x2010, part.data(), 255), 1);
    EXPECT_EQ(part, Bytes(data.begin() + 0x10, data.begin() + 0x10 + 255));

    // A second write without an erase can only clear bits.
    const Bytes zeros(4096, 0x00);
    const Bytes ones(4096, 0xFF);
    // Writing 0xFF over 0x00 leaves 0x00, because programming can turn ones into zeros but not
    // back. Both writes still return 1, so the return value says nothing about what the flash
    // holds.
    EXPECT_EQ(boot.FlashWrite4K(0x2000, zeros.data()), 1);
    EXPECT_EQ(boot.FlashWrite4K(0x2000, ones.data()), 1);
    EXPECT_EQ(target.ReadFlash(0x2000, 4096), zeros);

    // 0x2123 lies within the sector 0x2000 to 0x2FFF, and that whole sector is cleared, not just
    // the part from the address on.
    EXPECT_EQ(boot.FlashErase4K(0x2123), 1);  // the sector holding the address
    EXPECT_EQ(target.ReadFlash(0x2000, 4096), ones);
}

// The flash is filled with zeros before each command, since erased flash reads 0xFF and a leftover
// from the step before would look like success. Bytes next to the erased unit are checked to have
// kept their zero.
TEST_F(BootIntfTest, EraseCommandsClearTheirUnits)
{
    const Bytes full(target.FlashSize(), 0x00);
    auto fill = [&] { target.LoadFlash(0, full.data(), full.size()); };
    auto erased = [&](uint32_t a, uint32_t n) {
        const Bytes b = target.ReadFlash(a, n);
        return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0xFF; });
    };

    fill();
    // 0x10123 is rounded down to its 64 KiB block, 0x10000 to 0x1FFFF. The bytes at 0xFFFF and
    // 0x20000 are the nearest neighbours on either side.
    EXPECT_EQ(boot.FlashErase(kSpiErase64K, 0x10123), 1);
    EXPECT_TRUE(erased(0x10000, 0x10000));
    EXPECT_EQ(target.ReadFlash(0xFFFF, 1), Bytes{0});
    EXPECT_EQ(target.ReadFlash(0x20000, 1), Bytes{0});

    fill();
    EXPECT_EQ(boot.FlashErase(kSpiErase32K, 0x8000), 1);
    EXPECT_TRUE(erased(0x8000, 0x8000));
    EXPECT_EQ(target.ReadFlash(0x10000, 1), Bytes{0});

    fill();
    // 0x3000 + 0x1800 ends at 0x4800, in the middle of the second sector. That sector is cleared
    // as a whole, so 0x4800 to 0x4FFF are lost too, although the range did not include them.
    EXPECT_EQ(boot.EraseRange(0x3000, 0x1800), 1);  // touches two sectors
    EXPECT_TRUE(erased(0x3000, 0x2000));
    EXPECT_EQ(target.ReadFlash(0x5000, 1), Bytes{0});

    fill();
    EXPECT_EQ(boot.FlashEraseAll(), 1);
    EXPECT_TRUE(erased(0, target.FlashSize()));
}

// The first argument of FlashWriteSR is the number of value bytes. With 2, the low byte of 0x407C
// goes to the first register and the high byte to the second; opcodes 0x05 and 0x35 read them back
// one at a time.
TEST_F(BootIntfTest, StatusRegistersAndFlashId)
{
    uint8_t v = 0;
    EXPECT_EQ(boot.FlashWriteSR(1, 0x01, 0x1C), 1);
    EXPECT_EQ(target.StatusRegister(0), 0x1C);
    EXPECT_EQ(boot.FlashReadSR(0x05, &v), 1);
    EXPECT_EQ(v, 0x1C);

    EXPECT_EQ(boot.FlashWriteSR(2, 0x01, 0x407C), 1);
    EXPECT_EQ(target.StatusRegister(0), 0x7C);
    EXPECT_EQ(target.StatusRegister(1), 0x40);
    EXPECT_EQ(boot.FlashReadSR(0x35, &v), 1);
    EXPECT_EQ(v, 0x40);

    // Count 3 sends the two-byte form; the target answers it, yet the command fails.
    EXPECT_EQ(boot.FlashWriteSR(3, 0x01, 0x0000), -2);
    // The register has changed although the command reported -2: a failed return does not mean
    // that the target did nothing.
    EXPECT_EQ(target.StatusRegister(0), 0x00);

    uint32_t id = 0;
    EXPECT_EQ(boot.FlashGetMID(&id), 1);
    EXPECT_EQ(id, 0x1540C8u);
    const uint8_t readId[4] = {kSpiReadJedecId, 0, 0, 0};
    uint8_t out[4] = {};
    EXPECT_EQ(boot.FlashCmd(readId, out, 4), 1);
    // The raw exchange returns a byte for each byte sent, so the first one lines up with the
    // opcode. FlashGetMID drops it and builds 0x1540C8 from the other three.
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xFF, 0xC8, 0x40, 0x15}));
}

class ShortLengthTarget : public BootIntfTest {
protected:
    // Static, because the base class constructor needs the result before any part of the derived
    // object exists.
    static SimConfig Config()
    {
        SimConfig c;
        c.flashCmdShortLength = true;
        c.jedecId = 0x1560EB;
        return c;
    }
    ShortLengthTarget() : BootIntfTest(Config()) {}
};

// The id 0x1560EB differs from the 0x1540C8 of the plain fixture, which shows that the
// configuration really reached the target.
TEST_F(ShortLengthTarget, FlashIdAndRawCommandsAcceptTheShortLengthForm)
{
    uint32_t id = 0;
    EXPECT_EQ(boot.FlashGetMID(&id), 1);
    EXPECT_EQ(id, 0x1560EBu);
    const uint8_t readSr[2] = {0x05, 0x00};
    uint8_t out[2] = {};
    EXPECT_EQ(boot.FlashCmd(readSr, out, 2), 1);
}

// The target's checksum must equal the one computed on the host over the same bytes. Random ranges
// with a fixed seed catch an end address that is off by one, which would change the result.
TEST_F(BootIntfTest, CheckCrcSendsTheInclusiveEndAndMatchesTheHostCrc)
{
    const Bytes content = Pattern(target.FlashSize(), 2);
    target.LoadFlash(0, content.data(), content.size());
    uint32_t crc = 0;
    EXPECT_EQ(boot.CheckCRC(0x1000, 0x1000, &crc, 1), 1);
    EXPECT_EQ(crc, Crc32Update(kCrc32Start, content.data() + 0x1000, 0x1000));
    EXPECT_EQ(target.LogLines().back(), "CheckCRC 0x00001000 len=4096");

    std::mt19937 gen(3);
    for (int i = 0; i < 20; ++i) {
        const uint32_t start = gen() % target.FlashSize();
        // Keeps the range within the flash and its length at 1 or more. For the last address the
        // modulus is 1, which leaves a length of exactly 1.
        const uint32_t length = 1 + gen() % (target.FlashSize() - start);
        SCOPED_TRACE(start);
        ASSERT_EQ(boot.CheckCRC(start, length, &crc, 10), 1);
        EXPECT_EQ(crc, Crc32Update(kCrc32Start, content.data() + start, length));
    }
}

// Looks at the new rate from three sides: what the port reports, what the device was set to and
// what the target uses. The link check then shows that both ends still understand each other.
TEST_F(BootIntfTest, SetBaudRateSwitchesBothEnds)
{
    EXPECT_EQ(boot.SetBaudRate(2000000), 1);
    EXPECT_EQ(port.GetBaudRate(), 2000000u);
    EXPECT_EQ(device->HostBaudRate(), 2000000u);
    EXPECT_EQ(target.BaudRate(), 2000000u);
    EXPECT_EQ(boot.LinkCheck(0.005f), 1);
}

// The device refuses 2000000, so the target moves to the new rate while the host stays behind and
// cannot read the echo. The port goes on reporting 115200, the rate really in use on the host
// side.
TEST_F(BootIntfTest, ARefusedHostRateLosesTheEchoAndFails)
{
    auto refusing = std::make_shared<CSimDevice>(&target, SimDeviceOptions{true, false, {2000000}});
    CSimPortName other("sim1", refusing);
    CMyUartPort p;
    ASSERT_EQ(p.Open("sim1", 115200), 1);
    CBootIntf b;
    b.Attach(&p);
    EXPECT_EQ(b.SetBaudRate(2000000), -1);
    EXPECT_EQ(p.GetBaudRate(), 115200u);
}

// Memory moves in 32-bit words, so six bytes need two. On writing, the missing bytes are filled
// with 0xFF: 05 06 becomes 0xFFFF0605, and what stood in those two bytes is overwritten.
TEST_F(BootIntfTest, MemoryOfSixBytesMovesTwoWords)
{
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(boot.WriteMemory(kWordBase, data, 6), 1);
    EXPECT_EQ(target.Word(kWordBase), 0x04030201u);
    EXPECT_EQ(target.Word(kWordBase + 4), 0xFFFF0605u);

    // Two guard bytes behind the six requested ones: the second word arrives in full, but only its
    // first two bytes may be copied out.
    uint8_t back[8] = {0, 0, 0, 0, 0, 0, 0xEE, 0xEE};
    EXPECT_EQ(boot.ReadMemory(kWordBase, back, 6), 1);
    EXPECT_EQ(Bytes(back, back + 8), (Bytes{1, 2, 3, 4, 5, 6, 0xEE, 0xEE}));
    EXPECT_EQ(target.CountLog(SimCmd::WriteWord), 2);
    EXPECT_EQ(target.CountLog(SimCmd::ReadWord), 2);

    // The first failing word ends the read and nothing is copied.
    target.InjectFault(SimFault::Drop(SimCmd::ReadWord, kWordBase + 4));
    uint8_t none[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(boot.ReadMemory(kWordBase, none, 6), -1);
    // Bytes(6, 9) with round brackets is six nines, not the two values 6 and 9. The first word was
    // read without error, yet it is not handed out either.
    EXPECT_EQ(Bytes(none, none + 6), Bytes(6, 9));
}

// Follows the target through its states: after the reboot the firmware runs and the link check
// gets no answer, and the reset burst brings the boot loader back. The text burst changes nothing
// there and serves to check the count and the spacing.
TEST_F(BootIntfTest, BurstsSendThreeFramesAndMoveTheTarget)
{
    EXPECT_EQ(boot.Reboot(), 1);
    EXPECT_EQ(target.State(), SimState::Firmware);
    EXPECT_EQ(boot.LinkCheck(0.005f), -1);
    EXPECT_EQ(boot.SendResetBurst(), 1);
    EXPECT_EQ(target.State(), SimState::BootLoader);
    EXPECT_EQ(boot.LinkCheck(0.005f), 1);
    // Empties the log so that entries 0 to 2 below are those of the text burst alone.
    target.ClearLog();
    EXPECT_EQ(boot.SendCrLfBurst(), 1);
    EXPECT_EQ(target.LogLines(), std::vector<std::string>(3, "Text \"\\r\\n\" [ignored (boot loader)]"));
    const auto log = target.Log();
    EXPECT_EQ(log[1].timeNs - log[0].timeNs, 10 * kMs);  // 10 ms apart
    EXPECT_EQ(log[2].timeNs - log[1].timeNs, 10 * kMs);
}

// One reply-bearing command per row, run against a fault.
struct CommandRow {
    // Used in failure messages and also as the key by which the address test finds its rows, so
    // renaming a row here means renaming it there.
    const char* name;
    // The command as the target sees it, which is what a fault is matched against. FlashGetMID
    // travels as a raw command and therefore names FlashCmd.
    SimCmd cmd;
    std::function<int(CBootIntf&)> run;
};

// The outputs are static because the lambdas run after this function has returned. All rows share
// them, so their contents mean nothing between runs. SetBaudRate asks for the rate already in use,
// so that a lost echo does not leave the two ends at different rates.
std::vector<CommandRow> CommandRows()
{
    static Bytes sector(4096, 0x5A);
    static Bytes buffer(4096);
    static uint32_t value;
    static uint8_t byte;
    static const uint8_t spi[2] = {0x05, 0x00};
    return {
        {"LinkCheck", SimCmd::LinkCheck, [](CBootIntf& b) { return b.LinkCheck(0.005f); }},
        {"WriteReg", SimCmd::WriteReg, [](CBootIntf& b) { return b.WriteReg(0x100, 1); }},
        {"ReadReg", SimCmd::ReadReg, [](CBootIntf& b) { return b.ReadReg(0x100, &value); }},
        {"CheckCRC", SimCmd::CheckCRC, [](CBootIntf& b) { return b.CheckCRC(0, 0x1000, &value, 1); }},
        {"Cmd70", SimCmd::Cmd70, [](CBootIntf& b) { return b.Cmd70(7); }},
        {"ReadWord", SimCmd::ReadWord, [](CBootIntf& b) { return b.ReadWord(kWordBase, &value); }},
        {"WriteWord", SimCmd::WriteWord, [](CBootIntf& b) { return b.WriteWord(kWordBase, 1); }},
        {"Handshake", SimCmd::Handshake, [](CBootIntf& b) { return b.Handshake(); }},
        {"CmdB3", SimCmd::CmdB3, [](CBootIntf& b) { return b.CmdB3(1, 2); }},
        {"FlashWrite4K", SimCmd::FlashWrite4K, [](CBootIntf& b) { return b.FlashWrite4K(0x1000, sector.data()); }},
        {"FlashRead", SimCmd::FlashRead, [](CBootIntf& b) { return b.FlashRead(0x1000, buffer.data(), 16); }},
        {"FlashRead4K", SimCmd::FlashRead4K, [](CBootIntf& b) { return b.FlashRead4K(0x1000, buffer.data()); }},
        {"FlashEraseAll", SimCmd::FlashEraseAll, [](CBootIntf& b) { return b.FlashEraseAll(); }},
        {"FlashErase4K", SimCmd::FlashErase4K, [](CBootIntf& b) { return b.FlashErase4K(0x1000); }},
        {"FlashReadSR", SimCmd::FlashReadSR, [](CBootIntf& b) { return b.FlashReadSR(0x05, &byte); }},
        {"FlashWriteSR", SimCmd::FlashWriteSR, [](CBootIntf& b) { return b.FlashWriteSR(1, 0x01, 0); }},
        {"FlashCmd", SimCmd::FlashCmd, [](CBootIntf& b) { return b.FlashCmd(spi, buffer.data(), 2); }},
        {"FlashGetMID", SimCmd::FlashCmd, [](CBootIntf& b) { return b.FlashGetMID(&value); }},
        {"FlashErase", SimCmd::FlashErase, [](CBootIntf& b) { return b.FlashErase(kSpiErase4K, 0x1000); }},
        {"EraseRange", SimCmd::EraseRange, [](CBootIntf& b) { return b.EraseRange(0x1000, 0x1000); }},
        {"SetBaudRate", SimCmd::SetBaudRate, [](CBootIntf& b) { return b.SetBaudRate(115200); }},
    };
}

// Separates the two kinds of failure: -1 when no reply came, -2 when one came that does not match.
// Each injected fault hits one run, and the last run must succeed, so neither a fault nor leftover
// bytes carry over into the next row.
TEST_F(BootIntfTest, EveryCommandGives1ThenMinus1OnADroppedReplyThenMinus2OnAWrongEcho)
{
    for (const CommandRow& row : CommandRows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.run(boot), 1);
        target.InjectFault(SimFault::Drop(row.cmd));
        EXPECT_EQ(row.run(boot), -1);
        target.InjectFault(SimFault::WrongEcho(row.cmd));
        EXPECT_EQ(row.run(boot), -2);
        EXPECT_EQ(row.run(boot), 1);  // faults are spent: the link is clean again
    }
}

// Every long reply that echoes a flash address is refused when any byte of that address, or
// the whole address, is another one's: a reply for 0x2000 never answers a command for 0x1000.
TEST_F(BootIntfTest, ALongReplyForAnotherAddressIsRefused)
{
    struct AddressRow {
        const char* name;
        // FlashErase has 1 because its reply echoes the opcode in front of the address; in the
        // other rows the address comes first.
        int firstAddressByte;  // the address's place among the echoed bytes
    };
    const std::vector<AddressRow> echoing = {
        {"FlashWrite4K", 0}, {"FlashRead", 0}, {"FlashRead4K", 0},
        {"FlashErase4K", 0}, {"FlashErase", 1}, {"EraseRange", 0},
    };
    // Held in a variable because the iterator found below points into it; each call of CommandRows
    // builds a new vector.
    const std::vector<CommandRow> rows = CommandRows();
    for (const AddressRow& a : echoing) {
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const CommandRow& r) { return std::string(r.name) == a.name; });
        // Stops the test when a name has no row, before the iterator is used.
        ASSERT_NE(row, rows.end()) << a.name;
        for (int b = 0; b < 4; ++b) {
            SCOPED_TRACE(std::string(a.name) + " address byte " + std::to_string(b));
            // Spoils one echoed byte at a time. For FlashErase the places are 1 to 4, for the
            // others 0 to 3, so a check that compared only part of the address would let one of
            // them pass.
            target.InjectFault(SimFault::WrongEcho(row->cmd, std::nullopt, 1, a.firstAddressByte + b));
            EXPECT_EQ(row->run(boot), -2);
        }
        SCOPED_TRACE(std::string(a.name) + " next sector's address");
        target.InjectFault(SimFault::WrongAddress(row->cmd));
        EXPECT_EQ(row->run(boot), -2);
        EXPECT_EQ(row->run(boot), 1);
    }
}

// Covers both failures, a wrong echo (-2) and no reply (-1). The register holds 0x1234 and the
// variable 0xAAAA, so a value copied out before the check would be visible.
TEST_F(BootIntfTest, OutputsAreWrittenOnlyOnSuccess)
{
    target.SetWord(0x100, 0x1234);
    uint32_t v = 0xAAAA;
    target.InjectFault(SimFault::WrongEcho(SimCmd::ReadReg));
    EXPECT_EQ(boot.ReadReg(0x100, &v), -2);
    EXPECT_EQ(v, 0xAAAAu);
    Bytes buffer(16, 0xEE);
    target.InjectFault(SimFault::Drop(SimCmd::FlashRead));
    EXPECT_EQ(boot.FlashRead(0, buffer.data(), 16), -1);
    EXPECT_EQ(buffer, Bytes(16, 0xEE));
}

// The reply for 0x100 comes after its command has given up and is waiting when 0x200 is asked. The
// second command must return 0x2222, not the older answer, and leave nothing unread.
TEST_F(BootIntfTest, ALateReplyIsPassedOverByTheNextCommand)
{
    target.SetWord(0x200, 0x2222);
    target.InjectFault(SimFault::Delay(SimCmd::ReadReg, 200 * kMs));
    uint32_t v = 0;
    EXPECT_EQ(boot.ReadReg(0x100, &v), -1);
    SleepMs(150);  // the late reply has arrived by now
    EXPECT_EQ(boot.ReadReg(0x200, &v), 1);
    EXPECT_EQ(v, 0x2222u);
    EXPECT_EQ(device->Pending(), 0u);
}

// A dropped reply makes the call last for its whole time-out, which can then be measured: about
// 0.067 s at 115200 baud and the lower limit of 0.04 s at 2000000. The second figure also shows
// that the new rate is taken up after SetBaudRate.
TEST_F(BootIntfTest, FlashReadTimeOutScalesWithTheHostRate)
{
    Bytes buffer(255);
    target.InjectFault(SimFault::Drop(SimCmd::FlashRead));
    int64_t start = MTimerCounter();
    EXPECT_EQ(boot.FlashRead(0, buffer.data(), 255), -1);
    EXPECT_NEAR(Seconds(start), 2.0 * 384 / 11520, 1e-6);

    ASSERT_EQ(boot.SetBaudRate(2000000), 1);
    target.InjectFault(SimFault::Drop(SimCmd::FlashRead));
    start = MTimerCounter();
    EXPECT_EQ(boot.FlashRead(0, buffer.data(), 255), -1);
    EXPECT_NEAR(Seconds(start), 0.04, 1e-6);
}

TEST_F(BootIntfTest, AFailureStatusWithMatchingFieldsCountsAsSuccess)
{
    // Zeros first, since a sector that was still erased would read 0xFF and hide that the erase
    // did nothing.
    target.LoadFlash(0x1000, Bytes(4096, 0).data(), 4096);
    // 0x1800 is not the address the command sends but lies in the same sector, 0x1000 to 0x1FFF,
    // and the fault still takes effect.
    target.InjectFault(SimFault::Fail(SimCmd::FlashErase4K, 0x1800));
    EXPECT_EQ(boot.FlashErase4K(0x1000), 1);
    EXPECT_EQ(target.ReadFlash(0x1000, 1), Bytes{0});  // not erased: only a read-back shows it
}

} // namespace
