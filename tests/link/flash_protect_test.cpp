// The SPI-flash table and the flash-protect loop against the simulated target's status registers.
#include "link/boot_intf.h"
#include "link/flash_table.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kUnknownId = 0x123456;

// Checks what the lookup and the protect loop rely on in every row: a unique id, one or two status
// registers, and a first opcode for both reading and writing.
TEST(FlashTable, HoldsThirtyTwoUniquePartsThatLookUpToThemselves)
{
    ASSERT_EQ(GetFlashTableCount(), 32);
    ASSERT_EQ(GetFlashTable(), &g_flashTable[0]);
    std::set<uint32_t> ids;
    for (int i = 0; i < GetFlashTableCount(); ++i) {
        const FlashInfo& row = GetFlashTable()[i];
        EXPECT_TRUE(ids.insert(row.jedecId).second) << std::hex << row.jedecId;
        // Compares addresses, not contents, so a lookup that stopped at another row with the same
        // id would fail.
        EXPECT_EQ(FindFlashInfo(row.jedecId), &row);
        EXPECT_TRUE(row.srCount == 1 || row.srCount == 2) << row.partName;
        EXPECT_NE(row.readOpcodes[0], kNoOpcode) << row.partName;
        EXPECT_NE(row.writeOpcodes[0], kNoOpcode) << row.partName;
        // Clearing the lowest set bit of a power of two leaves nothing: 0x800000 & 0x7FFFFF is 0.
        EXPECT_EQ(row.sizeBits & (row.sizeBits - 1), 0u) << row.partName;  // a power of two
    }
    EXPECT_EQ(FindFlashInfo(kUnknownId), nullptr);
    EXPECT_EQ(FindFlashInfo(0), nullptr);
}

// Spot-checks the first row, the last row and two in between, so a row inserted, moved or edited
// by mistake shows up here.
TEST(FlashTable, RowsKeepTheirOrderAndFields)
{
    const FlashInfo& first = GetFlashTable()[0];
    EXPECT_EQ(first.jedecId, 0x14405Eu);
    EXPECT_STREQ(first.partName, "PN25F08B");
    EXPECT_STREQ(first.makerName, "xtx");
    // Sizes are held in bits: 8388608 / 8 is 1 MiB.
    EXPECT_EQ(first.sizeBits, 8388608u);

    const FlashInfo* puya = FindFlashInfo(0x156085);
    ASSERT_NE(puya, nullptr);
    EXPECT_EQ(puya - GetFlashTable(), 24);
    EXPECT_STREQ(puya->partName, "P25Q16H");
    EXPECT_EQ(puya->protectValue, 0u);
    // The low byte of the mask applies to the first status register and the high byte to the
    // second, so 0x407C covers bits 2 to 6 of the first and bit 6 of the second.
    EXPECT_EQ(puya->protectMask, 0x407Cu);
    EXPECT_EQ(std::vector<uint8_t>(puya->writeOpcodes, puya->writeOpcodes + 4),
              (std::vector<uint8_t>{0x01, 0x31, 0xFF, 0x42}));

    const FlashInfo* mx = FindFlashInfo(0x1423C2);
    ASSERT_NE(mx, nullptr);
    // This part's second status byte is read with 0x15, where other two-register rows used below
    // take 0x35. The opcode must therefore come from the row.
    EXPECT_EQ(mx->readOpcodes[1], 0x15);
    EXPECT_EQ(mx->protectMask, 0x103Cu);

    const FlashInfo& last = GetFlashTable()[GetFlashTableCount() - 1];
    EXPECT_EQ(last.jedecId, 0x1765C8u);
    EXPECT_STREQ(last.partName, "GD25WQ64E");
    EXPECT_EQ(last.sizeBits / 8, 8u * 1024 * 1024);
}

// One target on the in-process port, on a virtual clock.
class FlashProtectTest : public ::testing::Test {
protected:
    // Can be called repeatedly within one test. It replaces the whole simulated chain and leaves
    // the port open, boot attached and the target's log empty, so later checks see only the
    // commands of the case itself.
    void Start(const SimConfig& config)
    {
        // A target of an earlier case goes first: its name would unregister the new one.
        port.Close();
        // Assigning the new name alone would construct it before destroying the old one, and the
        // old destructor would then run last, on the same "sim0".
        name.reset();
        target = std::make_unique<CSimTarget>(config);
        device = std::make_shared<CSimDevice>(target.get());
        name = std::make_unique<CSimPortName>("sim0", device);
        ASSERT_EQ(port.Open("sim0", 115200), 1);
        boot.Attach(&port);
        target->ClearLog();
    }
    // The status-register commands the target saw: "R op=0x05", "W op=0x01 value=0x1C,0x02".
    std::vector<std::string> StatusCommands() const
    {
        // Keeps log order and skips other commands, so comparing the list checks opcodes, values,
        // order and the number of passes at once.
        std::vector<std::string> out;
        for (const SimLogEntry& e : target->Log()) {
            if (e.cmd == SimCmd::FlashReadSR)
                out.push_back("R " + e.detail);
            else if (e.cmd == SimCmd::FlashWriteSR)
                out.push_back("W " + e.detail);
        }
        return out;
    }
    double Seconds(int64_t since) const { return static_cast<double>(MTimerCounter() - since) / 1e9; }

    // Members are destroyed in reverse order: boot goes before the port it is attached to, the
    // port before the simulated line, and the clock last.
    CVirtualClock clock;
    std::unique_ptr<CSimTarget> target;
    std::shared_ptr<CSimDevice> device;
    std::unique_ptr<CSimPortName> name;
    CMyUartPort port;
    CBootIntf boot;
};

struct ProtectCase {
    const char* what;
    uint32_t jedecId;
    uint8_t before[3];  // SR1, SR2, SR3
    int protect;
    uint8_t after[3];
    std::vector<std::string> commands;
};

// A pass reads the row's registers and compares the masked bits with the wanted value. If they
// differ it writes, and the next pass reads again to confirm. A case that needs a change thus
// shows read, write, read, and one already in place shows a single round of reads.
TEST_F(FlashProtectTest, BringsTheProtectFieldToTheWantedValue)
{
    // Bits outside the mask are carried over from what was read. For 0x1540C8, registers 0x7C and
    // 0x42 form 0x427C; clearing mask 0x407C leaves 0x0200, written as 0x00,0x02. Protecting from
    // 0x0200 sets 0x001C within the mask and gives 0x1C,0x02.
    const std::vector<ProtectCase> cases = {
        {"mask 0x3C, one register: protect", 0x14405E, {0x00, 0x00, 0}, 1, {0x1C, 0x00, 0},
         {"R op=0x05", "W op=0x01 value=0x1C", "R op=0x05"}},
        {"mask 0x3C: unprotect clears bit 5 outside the field too", 0x14405E, {0x3C, 0x00, 0}, 0, {0x00, 0x00, 0},
         {"R op=0x05", "W op=0x01 value=0x00", "R op=0x05"}},
        {"mask 0x3C: already protected, one read and no write", 0x14405E, {0x1C, 0x00, 0}, 1, {0x1C, 0x00, 0},
         {"R op=0x05"}},
        {"mask 0x401C, one register: the second register is neither read nor written", 0x1340C8,
         {0x00, 0x40, 0}, 1, {0x1C, 0x40, 0}, {"R op=0x05", "W op=0x01 value=0x1C", "R op=0x05"}},
        {"mask 0x407C, two registers: unprotect keeps the bits outside the mask", 0x1540C8,
         {0x7C, 0x42, 0}, 0, {0x00, 0x02, 0}, {"R op=0x05", "R op=0x35", "W op=0x01 value=0x00,0x02", "R op=0x05", "R op=0x35"}},
        {"mask 0x407C: protect", 0x1540C8, {0x00, 0x02, 0}, 1, {0x1C, 0x02, 0},
         {"R op=0x05", "R op=0x35", "W op=0x01 value=0x1C,0x02", "R op=0x05", "R op=0x35"}},
        {"mask 0x407C: already unprotected", 0x1540C8, {0x00, 0x02, 0}, 0, {0x00, 0x02, 0}, {"R op=0x05", "R op=0x35"}},
        {"mask 0x103C, second byte read with 15", 0x1423C2, {0x1C, 0x00, 0x00}, 0, {0x00, 0x00, 0x00},
         {"R op=0x05", "R op=0x15", "W op=0x01 value=0x00,0x00", "R op=0x05", "R op=0x15"}},
        {"protect value 0: protecting clears the field", 0x156085, {0x1C, 0x00, 0}, 1, {0x00, 0x00, 0},
         {"R op=0x05", "R op=0x35", "W op=0x01 value=0x00,0x00", "R op=0x05", "R op=0x35"}},
        {"protect value 0: unprotecting gives the same registers", 0x156085, {0x1C, 0x00, 0}, 0, {0x00, 0x00, 0},
         {"R op=0x05", "R op=0x35", "W op=0x01 value=0x00,0x00", "R op=0x05", "R op=0x35"}},
    };
    for (const ProtectCase& c : cases) {
        SCOPED_TRACE(c.what);
        SimConfig config;
        config.jedecId = c.jedecId;
        for (int i = 0; i < 3; ++i)
            config.statusRegs[i] = c.before[i];
        Start(config);
        // The result is 1 whether a write was needed or the field already matched; only the
        // command list tells the two apart.
        EXPECT_EQ(boot.SetFlashProtect(c.jedecId, c.protect), 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(target->StatusRegister(i), c.after[i]) << "SR" << i + 1;
        EXPECT_EQ(StatusCommands(), c.commands);
        port.Close();
    }
}

TEST_F(FlashProtectTest, AnIdOutsideTheTableSendsNothing)
{
    Start({});
    EXPECT_EQ(boot.SetFlashProtect(kUnknownId, 1), -1);
    EXPECT_EQ(boot.SetFlashProtect(kUnknownId, 0), -1);
    // Checks the raw bytes on the line as well as the decoded log, so even bytes the target did
    // not recognise as a command would fail the test.
    EXPECT_TRUE(device->Written().empty());
    EXPECT_TRUE(target->Log().empty());
}

TEST_F(FlashProtectTest, ASilentTargetGivesMinus2AfterAboutOneSecondAndNothingIsWritten)
{
    // Before the mend an unread register counted as 0: an unprotect "succeeded" at once, and a
    // protect wrote registers built from values never read.
    for (int protect : {0, 1}) {
        SCOPED_TRACE(protect);
        SimConfig config;
        // These registers already hold the protected state: 0x021C & 0x407C is 0x001C. Even so,
        // protecting must return -2, because a state that could not be read does not count as
        // reached.
        config.statusRegs[0] = 0x1C;
        config.statusRegs[1] = 0x02;
        Start(config);
        target->SetBootLoaderPresent(false);
        const int64_t start = MTimerCounter();
        EXPECT_EQ(boot.SetFlashProtect(0x1540C8, protect), -2);
        const double took = Seconds(start);
        EXPECT_GT(took, 1.0);
        EXPECT_LT(took, 1.25);
        // The log records commands the silent target leaves unanswered, so zero here means that no
        // write was sent, not merely that none took effect.
        EXPECT_EQ(target->CountLog(SimCmd::FlashWriteSR), 0);
        EXPECT_GE(target->CountLog(SimCmd::FlashReadSR), 8);  // it kept reading
        EXPECT_EQ(target->StatusRegister(0), 0x1C);
        EXPECT_EQ(target->StatusRegister(1), 0x02);
        port.Close();
    }
}

TEST_F(FlashProtectTest, APassWithOneFailedReadIsNoMatchAndWritesNothing)
{
    SimConfig config;
    config.statusRegs[0] = 0x00;
    config.statusRegs[1] = 0x02;  // a bit outside the protect mask that must survive
    Start(config);
    // First pass: SR1 answers, SR2's reply is lost.
    target->InjectFault(SimFault::Delay(SimCmd::FlashReadSR, 0));
    // Faults for a command are used up in order. The zero delay above takes the first read, SR1,
    // and lets it answer normally, so this drop falls on the read of SR2.
    target->InjectFault(SimFault::Drop(SimCmd::FlashReadSR));
    EXPECT_EQ(boot.SetFlashProtect(0x1540C8, 1), 1);
    // The first two reads are the failed pass, with no write after them. The second pass reads
    // 0x00 and 0x02 and writes 0x1C,0x02, and the third confirms it. A write built from the failed
    // pass would have lost the 0x02.
    EXPECT_EQ(StatusCommands(),
              (std::vector<std::string>{"R op=0x05", "R op=0x35", "R op=0x05", "R op=0x35", "W op=0x01 value=0x1C,0x02", "R op=0x05", "R op=0x35"}));
    EXPECT_EQ(target->StatusRegister(1), 0x02);
}

TEST_F(FlashProtectTest, WritesThatDoNotTakeGiveMinus2AfterOneSecond)
{
    Start({});
    // This fault stays in force for every write, while reads are still answered. The loop
    // therefore sees the old value each time until its second runs out.
    target->InjectFault(SimFault::FailEvery(SimCmd::FlashWriteSR));
    const int64_t start = MTimerCounter();
    EXPECT_EQ(boot.SetFlashProtect(0x1540C8, 1), -2);
    EXPECT_GT(Seconds(start), 1.0);
    EXPECT_LT(Seconds(start), 1.05);
    // Every pass of 10 ms wrote once more; the last pass only read.
    const int writes = target->CountLog(SimCmd::FlashWriteSR);
    // One second at 10 ms a pass is about 100 passes, so the bounds catch a loop that spins
    // without waiting as well as one that gives up early.
    EXPECT_GE(writes, 90);
    EXPECT_LE(writes, 101);
    // Two registers are read in every pass, and there is one pass more than there are writes: 100
    // writes would mean 202 reads.
    EXPECT_EQ(target->CountLog(SimCmd::FlashReadSR), 2 * (writes + 1));
    EXPECT_EQ(target->StatusRegister(0), 0x00);
}

}  // namespace
