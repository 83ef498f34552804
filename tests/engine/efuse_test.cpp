// ReadEfuse and WriteEfuse against the simulated eFuse controller.
#include "engine/efuse.h"

#include "tests/engine/efuse_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

using namespace security;
using ::testing::ElementsAre;

namespace {

std::array<uint8_t, 32> Image(std::initializer_list<std::pair<int, uint8_t>> cells)
{
    std::array<uint8_t, 32> image{};
    for (const auto& [index, value] : cells)
        image[index] = value;
    return image;
}

// The reply of the second write of the VQ5120N/M's switch register (the one that turns it off) is
// lost; the write itself takes effect.
SimFault SwitchOffUnanswered()
{
    SimFault f = SimFault::Drop(SimCmd::WriteReg, 0x800008);
    f.pass = 1;
    return f;
}

}  // namespace

// The VQ5120N/M: the access switch around the cell reads and program words, one poll per
// operation; the cell is read before it is programmed and after.
TEST(WriteEfuseTest, ProgramsACellWithTheExactRegisterSequence)
{
    EfuseRig rig(13, kEfuseCtrl5120N);
    const auto image = Image({{2, 0x05}});
    ASSERT_EQ(WriteEfuse(&rig.View(), kEfuseCtrl5120N, 0, image.data(), 3), 1);
    EXPECT_THAT(rig.Registers(), ElementsAre(
        // access on
        "R 0x00800008 -> 0x00000000", "W 0x00800008=0x00800000",
        // cell 2 read first
        "W 0x00800074=0x80000201", "R 0x00800074 -> 0x80000200", "R 0x00800078 -> 0x00000100",
        // program word, then with start; poll; read back
        "W 0x00800074=0x00050202", "W 0x00800074=0x00050203", "R 0x00800074 -> 0x00050202",
        "W 0x00800074=0x80000201", "R 0x00800074 -> 0x80000200", "R 0x00800078 -> 0x00000105",
        // access off
        "R 0x00800008 -> 0x00800000", "W 0x00800008=0x00000000"));
    EXPECT_EQ(rig.efuse->Cell(2), 0x05);
    EXPECT_EQ(rig.efuse->ProgramCount(), 1);
}

// The VQ5160 and VQ5190 use their own control register whatever the caller passes, with bit 31
// of it as the switch and in every program word.
TEST(WriteEfuseTest, FixedControlRegisterAndBit31Switch)
{
    for (const int chip : {14, 17}) {
        SCOPED_TRACE(chip);
        EfuseRig rig(chip);
        const uint32_t r = FindSecurityChip(chip)->fixedControlRegister;
        const auto image = Image({{0, 0x81}});
        ASSERT_EQ(WriteEfuse(&rig.View(), kEfuseCtrl5120N, 0, image.data(), 1), 1);
        EXPECT_EQ(rig.efuse->Cell(0), 0x81);
        std::vector<std::string> writes;
        for (const std::string& line : rig.Registers())
            if (line[0] == 'W')
                writes.push_back(line);
        char word[3][40];
        std::snprintf(word[0], sizeof word[0], "W 0x%08X=0x80810002", r);
        std::snprintf(word[1], sizeof word[1], "W 0x%08X=0x80810003", r);
        std::snprintf(word[2], sizeof word[2], "W 0x%08X=0x00000000", r);  // switch off after the read-back word
        EXPECT_THAT(writes, ::testing::Contains(std::string(word[0])));
        EXPECT_THAT(writes, ::testing::Contains(std::string(word[1])));
        EXPECT_EQ(writes.back(), word[2]);
        EXPECT_EQ(rig.Target().CountLog(SimCmd::WriteReg), static_cast<int>(writes.size()));
    }
}

// Cells already holding their byte and bytes of 0 send nothing; the VQ2280 has no switch.
TEST(WriteEfuseTest, NothingIsSentForZeroBytesOrCellsThatHoldTheirByte)
{
    EfuseRig rig(12, kEfuseCtrlVq2280);
    rig.efuse->SetCell(5, 0x3C);
    const auto image = Image({{5, 0x3C}});
    ASSERT_EQ(WriteEfuse(&rig.View(), kEfuseCtrlVq2280, 0, image.data(), 32), 1);
    EXPECT_EQ(rig.efuse->ProgramCount(), 0);
    // Only the read of cell 5.
    EXPECT_THAT(rig.Registers(), ElementsAre("W 0x00806C00=0x80000501", "R 0x00806C00 -> 0x80000500",
                                             "R 0x00806C04 -> 0x0000013C"));
}

// A cell holding bits outside its wanted byte refuses the whole write before any program word:
// the cell before it is not programmed either.
TEST(WriteEfuseTest, AConflictingCellRefusesTheWholeWrite)
{
    EfuseRig rig(13, kEfuseCtrl5120N);
    rig.efuse->SetCell(7, 0x02);
    const auto image = Image({{1, 0x11}, {7, 0x05}});
    EXPECT_EQ(WriteEfuse(&rig.View(), kEfuseCtrl5120N, 0, image.data(), 32), EFUSE_CONFLICT);
    EXPECT_EQ(rig.efuse->ProgramCount(), 0);
    EXPECT_EQ(rig.efuse->Cell(1), 0x00);
    EXPECT_EQ(rig.Word(0x800008), 0u);
}

// Failures of the controller: the code, how many program operations ran, and the access switch
// off afterwards (bit 23 of 0x800008 clear).
TEST(WriteEfuseTest, FailuresKeepTheirCodeAndLeaveTheSwitchOff)
{
    struct Case {
        const char* name;
        SimEfuseFaults faults;
        std::optional<SimFault> linkFault;
        int expected;
        int programs;
    };
    const Case cases[] = {
        // 11 attempts, then -8; the 12th is never made.
        {"cell refuses a bit", {false, false, 3, 0x04}, std::nullopt, EFUSE_NOT_TAKEN, kEfuseProgramAttempts},
        {"start bit stuck", {true, false, -1, 0}, std::nullopt, EFUSE_READ_FAILED, 0},
        {"valid bit clear", {false, true, -1, 0}, std::nullopt, EFUSE_READ_FAILED, 0},
        {"control word unanswered", {}, SimFault::Drop(SimCmd::WriteReg, kEfuseCtrl5120N, 2), EFUSE_READ_FAILED, 0},
        {"switch read unanswered", {}, SimFault::Drop(SimCmd::ReadReg, 0x800008), EFUSE_SWITCH_READ_FAILED, 0},
        // Two failures: the first one's code is the result.
        {"cell refuses a bit, then the switch-off write unanswered", {false, false, 3, 0x04}, SwitchOffUnanswered(),
         EFUSE_NOT_TAKEN, kEfuseProgramAttempts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EfuseRig rig(13, kEfuseCtrl5120N);
        rig.efuse->SetFaults(c.faults);
        if (c.linkFault)
            rig.Target().InjectFault(*c.linkFault);
        const auto image = Image({{3, 0x0C}});
        EXPECT_EQ(WriteEfuse(&rig.View(), kEfuseCtrl5120N, 0, image.data(), 32), c.expected);
        EXPECT_EQ(rig.efuse->ProgramCount(), c.programs);
        EXPECT_EQ(rig.Word(0x800008) & 0x800000u, 0u);
    }
}

// Every chip row: each refusal and failure of the write ends with every switch of the chip off,
// as the simulated chip (its own register table) holds them, the cells refused untouched.
TEST(WriteEfuseTest, EveryWayOutOfEveryChipRowLeavesTheSwitchOff)
{
    struct Case {
        const char* name;
        SimEfuseFaults faults;
        uint8_t cellBefore;  // cell 3 before the write (the write wants 0x0C there)
        enum { None, DropDataRead, DropSwitchRead, DropSwitchWrite } link;
        int expected;
        int programs;  // -1: not counted
    };
    const Case cases[] = {
        {"success", {}, 0x00, Case::None, 1, 1},
        {"cell holds another bit", {}, 0x02, Case::None, EFUSE_CONFLICT, 0},
        {"valid bit clear", {false, true}, 0x00, Case::None, EFUSE_READ_FAILED, 0},
        {"data register unanswered", {}, 0x00, Case::DropDataRead, EFUSE_READ_FAILED, 0},
        {"start bit stuck", {true}, 0x00, Case::None, EFUSE_READ_FAILED, 0},
        {"cell refuses a bit", {false, false, 3, 0x04}, 0x00, Case::None, EFUSE_NOT_TAKEN, kEfuseProgramAttempts},
        {"cell gains a bit", {false, false, -1, 0, 0, 3, 0x10}, 0x00, Case::None, EFUSE_CONFLICT, 1},
        {"switch read unanswered", {}, 0x00, Case::DropSwitchRead, EFUSE_SWITCH_READ_FAILED, 0},
        {"switch write unanswered", {}, 0x00, Case::DropSwitchWrite, EFUSE_WRITE_FAILED, 0},
    };
    for (const int chip : {12, 13, 14, 15, 17, 18}) {
        const SimEfuseChip& simChip = *FindSimEfuseChip(chip);
        const uint32_t passed = chip == 12 ? 0x806C00 : 0x800074;  // what the chip's workers pass
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "chip " << chip << ": " << c.name);
            const bool switchCase = c.link == Case::DropSwitchRead || c.link == Case::DropSwitchWrite;
            if (switchCase && simChip.access.reg == 0)
                continue;  // the VQ2280 has no switch
            EfuseRig rig(chip, passed);
            const uint32_t r = rig.efuse->ControlRegister();
            const uint32_t switchRegister = simChip.access.reg == kSimInControl ? r : simChip.access.reg;
            rig.efuse->SetCell(3, c.cellBefore);
            rig.efuse->SetFaults(c.faults);
            if (c.link == Case::DropDataRead)
                rig.Target().InjectFault(SimFault::Drop(SimCmd::ReadReg, r + 4));
            if (c.link == Case::DropSwitchRead)
                rig.Target().InjectFault(SimFault::Drop(SimCmd::ReadReg, switchRegister));
            if (c.link == Case::DropSwitchWrite)
                rig.Target().InjectFault(SimFault::Drop(SimCmd::WriteReg, switchRegister));
            const auto image = Image({{1, 0x00}, {3, 0x0C}});
            EXPECT_EQ(WriteEfuse(&rig.View(), passed, 0, image.data(), 32), c.expected);
            EXPECT_EQ(rig.efuse->SwitchesOn(), "");
            EXPECT_EQ(rig.efuse->ProgramCount(), c.programs);
            if (c.programs == 0) {
                EXPECT_EQ(rig.efuse->Cell(3), c.cellBefore);
            }
        }
    }
}

// A read-back that shows a bit the cell may not hold ends the write at once: programming the cell
// again could only add more bits. Bits another step of the same key file sets are allowed.
TEST(WriteEfuseTest, AReadBackWithAForeignBitIsAConflict)
{
    struct Case {
        const char* name;
        uint8_t also;
        int expected;
        uint8_t cell;
    };
    for (const Case& c : {Case{"foreign bit", 0x00, EFUSE_CONFLICT, 0x15}, Case{"a bit the file also sets", 0x10, 1, 0x15}}) {
        SCOPED_TRACE(c.name);
        EfuseRig rig(13, 0x800074);
        SimEfuseFaults faults;
        faults.gainingCell = 30;
        faults.gainedBits = 0x10;
        rig.efuse->SetFaults(faults);
        const auto image = Image({{30, 0x05}, {31, 0x01}});
        std::array<uint8_t, 32> also{};
        also[30] = c.also;
        EXPECT_EQ(WriteEfuse(&rig.View(), 0x800074, 0, image.data(), also.data(), 32), c.expected);
        EXPECT_EQ(rig.efuse->Cell(30), c.cell);
        EXPECT_EQ(rig.efuse->Cell(31), c.expected == 1 ? 0x01 : 0x00) << "nothing after the conflict";
        EXPECT_EQ(rig.efuse->ProgramCount(), c.expected == 1 ? 2 : 1);
        EXPECT_EQ(rig.efuse->SwitchesOn(), "");
    }
}

// A cell that holds its wanted bits and bits another step of the same key file sets (the
// secure-boot enable's bits 0 and 1 of cell 30) is no conflict and is not programmed again;
// bits of no step are.
TEST(WriteEfuseTest, BitsTheSameKeyFileSetsAreNoConflict)
{
    struct Case {
        const char* name;
        uint8_t held;
        uint8_t also;
        int expected;
        int programs;
    };
    const Case cases[] = {
        {"enable bits, allowed", 0xA7, 0x03, 1, 0},
        {"enable bits, wanted bits partly missing", 0x03, 0x03, 1, 1},
        {"enable bits, not allowed", 0xA7, 0x00, EFUSE_CONFLICT, 0},
        {"a bit of no step", 0xAC, 0x03, EFUSE_CONFLICT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EfuseRig rig(14);
        rig.efuse->SetCell(30, c.held);
        const auto image = Image({{30, 0xA4}});
        std::array<uint8_t, 32> also{};
        also[30] = c.also;
        EXPECT_EQ(WriteEfuse(&rig.View(), 0x802740, 0, image.data(), also.data(), 32), c.expected);
        EXPECT_EQ(rig.efuse->ProgramCount(), c.programs);
        EXPECT_EQ(rig.efuse->Cell(30), c.expected == 1 ? (c.held | 0xA4) : c.held);
        EXPECT_EQ(rig.efuse->SwitchesOn(), "");
    }
}

// The switch write's reply is lost although the write landed: the write fails with -2 and the
// switch is turned off again, other bits of the register kept.
TEST(WriteEfuseTest, ASwitchWriteWithoutReplyIsTurnedOffAgain)
{
    EfuseRig rig(13, kEfuseCtrl5120N);
    rig.Target().SetWord(0x800008, 0x12);
    rig.Target().InjectFault(SimFault::Drop(SimCmd::WriteReg, 0x800008, 1));
    const auto image = Image({{4, 0x01}});
    EXPECT_EQ(WriteEfuse(&rig.View(), kEfuseCtrl5120N, 0, image.data(), 32), EFUSE_WRITE_FAILED);
    EXPECT_EQ(rig.Word(0x800008), 0x12u);
    EXPECT_EQ(rig.efuse->ProgramCount(), 0);
}

TEST(WriteEfuseTest, CellsOutsideTheStoreOrAChipWithoutEfuseAreRefused)
{
    EfuseRig rig(13, kEfuseCtrl5120N);
    const auto image = Image({{0, 1}});
    EXPECT_EQ(WriteEfuse(&rig.View(), kEfuseCtrl5120N, 40, image.data(), 32), EFUSE_BAD_RANGE);
    rig.View().m_form.SetCurSel(IDC_CHIP_COMBO, 4);  // VQ5120: no eFuse
    EXPECT_EQ(WriteEfuse(&rig.View(), kEfuseCtrl5120N, 0, image.data(), 32), EFUSE_BAD_RANGE);
    EXPECT_EQ(rig.Target().CountLog(SimCmd::WriteReg), 0);
}

// The last cell of the store (63) is written and read; one cell past it is refused before
// anything is sent.
TEST(WriteEfuseTest, TheLastCellIsInTheStoreAndTheOneAfterItIsNot)
{
    EfuseRig rig(13, kEfuseCtrl5120N);
    const std::array<uint8_t, 2> bytes = {0x21, 0x42};
    EXPECT_EQ(WriteEfuse(&rig.View(), kEfuseCtrl5120N, 63, bytes.data(), 1), 1);
    EXPECT_EQ(rig.efuse->Cell(63), 0x21);
    uint8_t cell = 0;
    EXPECT_EQ(ReadEfuse(&rig.View(), kEfuseCtrl5120N, 63, &cell, 1), 1);
    EXPECT_EQ(cell, 0x21);
    rig.Target().ClearLog();
    EXPECT_EQ(WriteEfuse(&rig.View(), kEfuseCtrl5120N, 63, bytes.data(), 2), EFUSE_BAD_RANGE);
    EXPECT_EQ(WriteEfuse(&rig.View(), kEfuseCtrl5120N, 64, bytes.data(), 1), EFUSE_BAD_RANGE);
    EXPECT_EQ(WriteEfuse(&rig.View(), kEfuseCtrl5120N, 0xFFFFFFFFu, bytes.data(), 1), EFUSE_BAD_RANGE);
    EXPECT_EQ(ReadEfuse(&rig.View(), kEfuseCtrl5120N, 63, &cell, 2), EFUSE_BAD_RANGE);
    EXPECT_TRUE(rig.Target().Log().empty());
    EXPECT_EQ(rig.efuse->Cell(0), 0x00) << "cell 64 is not cell 0";
}

TEST(ReadEfuseTest, ReadsCellsAndReportsTheControllersFailures)
{
    EfuseRig rig(18, kEfuseCtrl5120N);
    for (uint32_t i = 0; i < 32; ++i)
        rig.efuse->SetCell(i, static_cast<uint8_t>(0x80 + i));
    std::array<uint8_t, 32> out{};
    ASSERT_EQ(ReadEfuse(&rig.View(), kEfuseCtrl5120N, 0, out.data(), 32), 1);
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(out[i], 0x80 + i);
    rig.efuse->SetFaults({false, true, -1, 0});
    EXPECT_EQ(ReadEfuse(&rig.View(), kEfuseCtrl5120N, 0, out.data(), 1), EFUSE_NOT_TAKEN);
    rig.efuse->SetFaults({true, false, -1, 0});
    const int64_t before = MTimerCounter();
    EXPECT_EQ(ReadEfuse(&rig.View(), kEfuseCtrl5120N, 0, out.data(), 1), EFUSE_TIMED_OUT);
    // The limit is 1 s, measured afresh for the poll.
    EXPECT_GE(MTimerCounter() - before, 1'000'000'000);
    EXPECT_LT(MTimerCounter() - before, 1'100'000'000);
}

// Every read word carries bit 31, which is the access switch of the VQ5160 and VQ5190: a read
// turns it off again afterwards, also when it fails.
TEST(ReadEfuseTest, AReadLeavesEveryChipsSwitchOff)
{
    for (const int chip : {12, 13, 14, 15, 17, 18}) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "chip " << chip << (fails ? ", valid bit clear" : ""));
            EfuseRig rig(chip, chip == 12 ? 0x806C00 : 0x800074);
            if (fails)
                rig.efuse->SetFaults({false, true});
            std::array<uint8_t, 32> out{};
            EXPECT_EQ(ReadEfuse(&rig.View(), chip == 12 ? 0x806C00 : 0x800074, 0, out.data(), 32),
                      fails ? EFUSE_NOT_TAKEN : 1);
            EXPECT_EQ(rig.efuse->SwitchesOn(), "");
            EXPECT_EQ(rig.efuse->ProgramCount(), 0);
        }
    }
}
