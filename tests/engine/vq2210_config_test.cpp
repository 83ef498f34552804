// The configuration records of the VQ2220 parts against the simulated target's configuration
// memory (erased words at start), in-process on a virtual clock: slot search, append and
// invalidation in each area, the register-file parser, the ENV block of the image, and the
// configuration-only run with its codes.
#include "engine/vq2210_config.h"
#include "link/vq2210_regs.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "support/little_endian.h"
#include "tests/common/temp_dir.h"
#include "tests/common/vq_images.h"
#include "tests/engine/view_fixture.h"
#include "tests/sim/sim_vq2210.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace {

SimConfig Vq2220Target()
{
    SimConfig c;
    c.chipSide = std::make_shared<CSimVq2210>(SimVq2210Config{.chipId = kChipIdVq2220});
    return c;
}

class ConfigRecords : public ViewFixture {
protected:
    ConfigRecords() : ViewFixture(Vq2220Target())
    {
        EXPECT_TRUE(view.AllocateBuffers(0x200000, 0x1000));
        view.m_bGuiMode = 0;
        view.m_nCliChip = CHIP_VQ2210;
        EXPECT_EQ(view.m_port.Open(kPortName, kBootBaudRate), 1);
        SettingsRecord& r = *view.m_pSettings;
        const uint8_t id[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        SetDeviceId(r, id);
        std::strcpy(r.devName, "BT-NAME");
    }

    Bytes Memory(uint32_t address, uint32_t length) const
    {
        Bytes out(length);
        for (uint32_t i = 0; i < length; i += 4)
            StoreLe(out.data() + i, target.Word(address + i));
        return out;
    }
    void PutMemory(uint32_t address, const Bytes& bytes)
    {
        for (uint32_t i = 0; i < bytes.size(); i += 4)
            target.SetWord(address + i, LoadLe<uint32_t>(bytes.data() + i));
    }
    // The valid records of an area, by slot address.
    std::vector<uint32_t> ValidSlots(const RecordArea2210& area) const
    {
        std::vector<uint32_t> out;
        for (uint32_t a = area.start; a < area.end; a += area.stride)
            if (RecordValid(Memory(a, area.length).data(), area))
                out.push_back(a);
        return out;
    }
    Bytes InfoRecord(const char* name) const
    {
        Bytes r(kBtInfoArea2210.length);
        const uint8_t id[6] = {1, 2, 3, 4, 5, 6};
        char field[32] = {};
        std::strcpy(field, name);
        BuildBtInfoRecord(r.data(), id, field);
        return r;
    }
    void SetRegisterFile(const std::string& text)
    {
        WriteText(dir.File("regs.txt"), text);
        SettingsRecord& r = *view.m_pSettings;
        uint8_t* p = TlvListBegin(r);
        p = PutTlv(r, p, dir.File("regs.txt"), TLV_ADJUST_FILE);
        PutTlvEnd(r, p);
        BeginTestRun(view);  // a run takes the record's register file
    }

    // The configuration run as the worker takes it: its records prepared, then sent.
    int ConfigRun()
    {
        BtConfigRecords2210 records;
        const int prepared = PrepareBtConfig2210(view, records);
        return prepared < 1 ? prepared : ApplyBtConfig2210(view, records);
    }

    void LoadImage(const Bytes& image)
    {
        std::memcpy(view.m_pImageBuf, image.data(), image.size());
        view.m_pSettings->fileLen = static_cast<uint32_t>(image.size());
    }
    static Bytes Block()
    {
        Bytes block(1690);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<uint8_t>(i * 7 + 1);
        return block;
    }

    TempDir dir;
};

TEST_F(ConfigRecords, TheChecksumMakesTheWordSumOfTheRecordZero)
{
    const Bytes r = InfoRecord("X");
    uint32_t sum = 0x12345678;
    for (size_t i = 0; i < r.size(); i += 4)
        sum += LoadLe<uint32_t>(r.data() + i);
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(LoadLe<uint16_t>(r.data()), kBtInfoTag);
}

TEST_F(ConfigRecords, TheFirstRecordGoesToTheAreaStartAndInvalidatesNothing)
{
    EXPECT_EQ(WriteBtInfoMacName(view), 1);
    EXPECT_EQ(ValidSlots(kBtInfoArea2210), std::vector<uint32_t>{0x1000});
    const Bytes slot = Memory(0x1000, 44);
    EXPECT_EQ(Bytes(slot.begin() + 2, slot.begin() + 8), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot.data() + 8)), "BT-NAME");
    EXPECT_EQ(target.CountLog(SimCmd::WriteWord), 11);  // the 44 bytes, no invalidation
    EXPECT_EQ(target.Word(0x1040), kErasedWord);
}

TEST_F(ConfigRecords, ANewRecordGoesToTheNextSlotAndTheOldOneLosesItsFirstWord)
{
    PutMemory(0x1000, InfoRecord("OLD"));
    EXPECT_EQ(WriteBtInfoMacName(view), 1);
    EXPECT_EQ(ValidSlots(kBtInfoArea2210), std::vector<uint32_t>{0x1040});
    EXPECT_EQ(target.Word(0x1000), 0u);
}

TEST_F(ConfigRecords, AFullAreaWritesNothingAndTheRunEndsMinus5)
{
    for (uint32_t a = 0x1000; a < 0x2000; a += 64)
        PutMemory(a, InfoRecord("FULL"));
    target.ClearLog();
    EXPECT_EQ(WriteBtInfoMacName(view), -1);
    EXPECT_EQ(target.CountLog(SimCmd::WriteWord), 0);
    view.m_pSettings->progFlag = PF_DEVICE_ID;
    EXPECT_EQ(ConfigRun(), -5);
}

TEST_F(ConfigRecords, AFailedInvalidationLeavesTwoValidRecordsTheNextAppendInvalidatesBoth)
{
    PutMemory(0x1000, InfoRecord("OLD"));
    // The word write is answered but does not take: only its read-back shows it.
    target.InjectFault(SimFault::Fail(SimCmd::WriteWord, 0x1000, 1));
    EXPECT_EQ(WriteBtInfoMacName(view), -4);
    EXPECT_EQ(ValidSlots(kBtInfoArea2210), (std::vector<uint32_t>{0x1000, 0x1040}));

    EXPECT_EQ(WriteBtInfoMacName(view), 1);
    EXPECT_EQ(ValidSlots(kBtInfoArea2210), std::vector<uint32_t>{0x1080});
}

TEST_F(ConfigRecords, ARecordThatDoesNotTakeFailsItsReadBack)
{
    target.InjectFault(SimFault::Fail(SimCmd::WriteWord, 0x1010, 1));
    EXPECT_EQ(WriteBtInfoMacName(view), -3);
}

TEST_F(ConfigRecords, ASlotThatCannotBeReadEndsMinus2)
{
    target.InjectFault(SimFault::Drop(SimCmd::ReadWord, 0x1008));
    EXPECT_EQ(WriteBtInfoMacName(view), -2);
}

struct RegFileCase {
    const char* name;
    std::string text;
    std::vector<std::pair<uint32_t, uint32_t>> words;  // record offset, value
    int result;
};

const RegFileCase kRegFiles[] = {
    {"XvrRegister0x27WithAValueWithoutItsOwn0x", "REG_XVR_0x27 1234\r\n", {{100, 0x1234}}, 1},
    {"ValuesWithOrWithoutTheirOwn0x", "REG_ANA_3 0xABCD\r\nREG_XVR_15 0x0000_0010\r\nREF_SW 7\r\n",
     {{16, 0xABCD}, {96, 0x10}, {112, 7}}, 1},
    {"OnlyTheLinesBeforeTheFirstEmptyLineCount", "REG_ANA_0 1\r\n\r\nREG_ANA_1 2\r\n", {{4, 1}, {8, 0xFFFFFFFF}}, 1},
    {"ALastLineWithoutItsLineEndCounts", "REG_ANA_0 1\r\nREG_ANA_1 2", {{4, 1}, {8, 2}}, 1},
    {"RegisterNumbersOutsideTheirTablesAreDropped",
     "REG_ANA_8 1\r\nREG_XVR_16 2\r\nREG_XVR_-1 3\r\nREG_XVR_99999999999999999999 4\r\nREG_XVR_0x3B 5\r\n",
     {{108, 5}, {36, 0xFFFFFFFF}}, 1},
    {"NoRecognisedKey", "OTHER 1\r\nNOSPACE\r\n REG_ANA_0 1\r\n", {}, 0},
    {"ValuesKeepTheirLow32Bits", "REF_SW 123456789A\r\n", {{112, 0x3456789A}}, 1},
};

class RegFile : public ::testing::TestWithParam<RegFileCase> {};

TEST_P(RegFile, BuildsTheRecordOfTheRecognisedLines)
{
    const RegFileCase& c = GetParam();
    std::array<uint8_t, 256> record{};
    EXPECT_EQ(ParseBtRegFile(record.data(), c.text), c.result);
    for (const auto& [offset, value] : c.words)
        EXPECT_EQ(LoadLe<uint32_t>(record.data() + offset), value) << "offset " << offset;
    if (c.result == 1) {
        EXPECT_EQ(LoadLe<uint32_t>(record.data()), kBtRegMagic);
        EXPECT_TRUE(RecordValid(record.data(), kBtRegArea2210));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RegFile, ::testing::ValuesIn(kRegFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegFileAny, ValuesPastThe34thAreDroppedAndTheChecksumStaysInPlace)
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "REF_ANY " + std::to_string(i + 1) + "\r\n";
    std::array<uint8_t, 256> record{};
    ASSERT_EQ(ParseBtRegFile(record.data(), text), 1);
    EXPECT_EQ(LoadLe<uint32_t>(record.data() + 116), 0x1u);
    EXPECT_EQ(LoadLe<uint32_t>(record.data() + 116 + 33 * 4), 0x34u);  // the 34th value, read as hex
    EXPECT_TRUE(RecordValid(record.data(), kBtRegArea2210));
}

TEST_F(ConfigRecords, TheRegisterFileRecordGoesToItsArea)
{
    SetRegisterFile("REG_XVR_0x27 1234\r\n");
    EXPECT_EQ(WriteBtInfoRegFile(view), 1);
    EXPECT_EQ(ValidSlots(kBtRegArea2210), std::vector<uint32_t>{0x2000});
    EXPECT_EQ(target.Word(0x2000 + 100), 0x1234u);
}

// Two appends in each area leave the newer record as the only valid one; the older one reads back
// failing its check, also where 0 over its first word alone does not do that: the register file's
// checksum leaves out its first word (the magic), and an ENV block may start with a 0 word.
TEST_F(ConfigRecords, TwoAppendsLeaveOnlyTheNewerRecordValidInEachArea)
{
    SetRegisterFile("REG_XVR_0x27 1234\r\n");
    Bytes block = Block();
    std::fill(block.begin(), block.begin() + 4, 0);
    LoadImage(Image2210(0x8000, 0x40, 0x4B60, block));
    struct Row {
        const char* name;
        const RecordArea2210& area;
        int (*writer)(CViewCore&);
    };
    const Row rows[] = {
        {"register file", kBtRegArea2210, WriteBtInfoRegFile},
        {"MAC and name", kBtInfoArea2210, WriteBtInfoMacName},
        {"ENV whose block starts with a 0 word", kEnvArea2210, WriteEnvRecord},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.writer(view), 1);
        EXPECT_EQ(row.writer(view), 1);
        EXPECT_EQ(ValidSlots(row.area), std::vector<uint32_t>{row.area.start + row.area.stride});
        EXPECT_EQ(target.Word(row.area.start), 0u) << "the older record's first word";
    }
}

// An older register record whose checksum is 0 keeps it when 0 is written over it: a covered
// word is cleared instead.
TEST_F(ConfigRecords, AnOlderRecordWhoseChecksumIs0LosesACoveredWord)
{
    Bytes old(256, 0);
    StoreLe(old.data(), kBtRegMagic);
    StoreLe(old.data() + 4, 0u - 0x12345678u);
    ASSERT_TRUE(RecordValid(old.data(), kBtRegArea2210));
    ASSERT_EQ(LoadLe<uint32_t>(old.data() + 252), 0u);
    PutMemory(0x2000, old);
    SetRegisterFile("REG_ANA_1 5\r\n");
    EXPECT_EQ(WriteBtInfoRegFile(view), 1);
    EXPECT_EQ(ValidSlots(kBtRegArea2210), std::vector<uint32_t>{0x2100});
}

// The invalidation is read back: when the write that breaks the checksum does not take, the
// append fails and the next one invalidates both older records.
TEST_F(ConfigRecords, AnInvalidationThatLeavesTheChecksumWholeFails)
{
    SetRegisterFile("REG_ANA_1 5\r\n");
    ASSERT_EQ(WriteBtInfoRegFile(view), 1);
    target.InjectFault(SimFault::Fail(SimCmd::WriteWord, 0x2000 + 252, 1));
    EXPECT_EQ(WriteBtInfoRegFile(view), -4);
    EXPECT_EQ(ValidSlots(kBtRegArea2210), (std::vector<uint32_t>{0x2000, 0x2100}));
    EXPECT_EQ(WriteBtInfoRegFile(view), 1);
    EXPECT_EQ(ValidSlots(kBtRegArea2210), std::vector<uint32_t>{0x2200});
}

TEST_F(ConfigRecords, AMissingOrUselessRegisterFileWritesNothing)
{
    EXPECT_EQ(WriteBtInfoRegFile(view), -5);  // no tag-3 item
    SetRegisterFile("NOTHING 1\r\n");
    EXPECT_EQ(WriteBtInfoRegFile(view), -6);
    EXPECT_EQ(target.CountLog(SimCmd::WriteWord), 0);
}

using EnvRecord = ConfigRecords;

TEST_F(EnvRecord, TakesTheBlockOfTheImageWithTheDefaultsInPlace)
{
    LoadImage(Image2210(0x8000, 0x40, 0x4B60, Block()));  // compact layout
    EXPECT_EQ(WriteEnvRecord(view), 1);
    const Bytes record = Memory(0, 1704);
    Bytes expected = Block();
    expected[229] = 0;
    StoreLe(expected.data() + 1061, uint16_t(0x0762));
    StoreLe(expected.data() + 1061 + 3 * 41, uint16_t(0));
    EXPECT_EQ(record[1060], expected[1060]);  // byte 0 of each entry stays
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 1064), Bytes(expected.begin(), expected.begin() + 1064));
    EXPECT_EQ(LoadLe<uint16_t>(record.data() + 1061 + 3 * 30), 0x07BA);
    EXPECT_EQ(Bytes(record.begin() + 1690, record.begin() + 1700), Bytes(10, 0xFF));
    EXPECT_TRUE(RecordValid(record.data(), kEnvArea2210));
}

TEST_F(EnvRecord, AnImageWithoutTheChipTagWritesNothing)
{
    Bytes image = Image2210(0x8000, 0x40, 0x4B60, Block());
    image[0x110] = 'X';
    LoadImage(image);
    EXPECT_EQ(WriteEnvRecord(view), -3);
    EXPECT_EQ(target.CountLog(SimCmd::WriteWord), 0);
}

TEST_F(EnvRecord, ABlockPastTheImageLengthIsNotRead)
{
    // Size code 0 puts the block near 1 MiB; the image is shorter, whatever the buffer holds.
    LoadImage(Image2210(0x8000, 0x00, 0x4B60, Block()));
    EXPECT_EQ(WriteEnvRecord(view), -3);
}

TEST(EnvBlock, AnImageThatEndsBeforeItsFlagsByteHasNoBlock)
{
    // Images of exactly these lengths (a buffer of that size: the sanitizer build sees a read
    // past it): the chip tag fits, the flags byte behind it does not.
    struct Row {
        uint32_t tagOffset;
        uint32_t length;
    };
    for (const Row& row : {Row{0x100, 0x106}, Row{0x100, 0x107}, Row{0x110, 0x116}, Row{0x110, 0x117}}) {
        SCOPED_TRACE(row.length);
        auto image = std::make_unique<uint8_t[]>(row.length);
        std::memset(image.get(), 0, row.length);
        std::memcpy(image.get() + row.tagOffset, "VQ2210", 6);
        std::array<uint8_t, kEnvBlockSize> block, untouched;
        block.fill(0xA5);
        untouched.fill(0xA5);
        EXPECT_EQ(ExtractBtConfig(block.data(), image.get(), row.length), -1);
        EXPECT_EQ(block, untouched);
    }
}

TEST_F(ConfigRecords, TheConfigurationRunWritesWhatProgFlagSelects)
{
    view.m_pSettings->progFlag = PF_DEVICE_NAME;
    EXPECT_EQ(ConfigRun(), 1);
    EXPECT_EQ(target.Word(kBtSetupRegister2210), kBtSetupFinalValue2210);
    EXPECT_EQ(target.CountLog(SimCmd::Cmd70), 2);
    EXPECT_EQ(ValidSlots(kBtInfoArea2210), std::vector<uint32_t>{0x1000});
    EXPECT_TRUE(ValidSlots(kEnvArea2210).empty());
    EXPECT_TRUE(ValidSlots(kBtRegArea2210).empty());
}

struct ApplyFault {
    const char* name;
    SimFault fault;
    uint32_t flags;
    int result;
    int cmd70s;  // command 0x70 sent: once command 0x70 with 1 was sent, 0 follows on every way out
};

SimFault SecondCmd70Dropped()
{
    SimFault f = SimFault::Drop(SimCmd::Cmd70);
    f.pass = 1;
    return f;
}

const ApplyFault kApplyFaults[] = {
    {"RegisterSetUp", SimFault::Drop(SimCmd::WriteReg, kBtSetupRegister2210), PF_DEVICE_ID, -1, 0},
    {"Command70With1", SimFault::Drop(SimCmd::Cmd70), PF_DEVICE_ID, -2, 2},
    {"EnvRecord", SimFault::Drop(SimCmd::WriteWord, 0x0), PF_MAIN_BIN, -4, 2},
    {"MacRecord", SimFault::Drop(SimCmd::WriteWord, 0x1000), PF_DEVICE_ID, -5, 2},
    {"Command70With0", SecondCmd70Dropped(), PF_DEVICE_ID, -8, 2},
};

class ApplyFaults : public ConfigRecords, public ::testing::WithParamInterface<ApplyFault> {};

TEST_P(ApplyFaults, StopAtTheFirstFailureWithItsCode)
{
    LoadImage(Image2210(0x8000, 0x40, 0x4B60, Block()));
    view.m_pSettings->progFlag = GetParam().flags;
    target.InjectFault(GetParam().fault);
    EXPECT_EQ(ConfigRun(), GetParam().result);
    EXPECT_EQ(target.CountLog(SimCmd::Cmd70), GetParam().cmd70s);
}

INSTANTIATE_TEST_SUITE_P(Steps, ApplyFaults, ::testing::ValuesIn(kApplyFaults),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
