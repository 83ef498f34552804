// The tables derived from the chip rows, entry by entry against literal copies of the tables the
// system has always had: the two name tables, the chip codes, the settings loaders, the eFuse
// controllers and security-boot registers, and what the verify report, the scanned-ID write and
// the start-address hint decide by chip type. (The visibility table: tests/app/control_visibility_test.cpp.)
#include "engine/chip_profiles.h"
#include "engine/scan_id_write.h"
#include "settings/chip_types.h"
#include "tests/common/chip_tables.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using security::kSwitchInControlRegister;

TEST(ChipTables, NamesCodesAndLoadersAreTheTablesOfOld)
{
    static_assert(chip_tables::kCount == kChipTypeCount);
    for (int type = 0; type < kChipTypeCount; ++type) {
        SCOPED_TRACE(type);
        const ChipProfile& row = ChipProfileOf(type);
        EXPECT_STREQ(g_chipNamesEn[type], chip_tables::kNamesEn[type]);
        EXPECT_STREQ(g_chipNamesCn[type], chip_tables::kNamesCn[type]);
        EXPECT_STREQ(row.nameEn, chip_tables::kNamesEn[type]);
        EXPECT_STREQ(row.nameCn, chip_tables::kNamesCn[type]);
        EXPECT_EQ(ChipCodeOf(type), chip_tables::kChipCodes[type]);
        EXPECT_STREQ(row.loader, chip_tables::kLoaders[type]);
    }
}

// The eFuse controller of each chip type (control register R, fixed or the one the worker
// passes; the access switch; bit 31 in program words) and its security-boot registers.
TEST(ChipTables, SecurityRowsAreTheRegistersOfOld)
{
    struct Bit {
        uint32_t address, mask;
    };
    struct Expected {
        int type;
        uint32_t fixedR, familyR;
        Bit access;
        bool bit31InWrite;
        Bit keyAccess0, keyAccess1;
        uint32_t preKeyRead;
        Bit keySwitch;
        uint32_t publicKey, appPublicKey, aesKey, chipModel, otaKey, otaIv;
        int enableWrites;
        uint32_t enablePauseMs;
    };
    constexpr uint32_t kBit31 = 0x80000000u;
    constexpr Bit kNone = {0, 0};
    constexpr Bit kAccess5120N = {0x800008, 0x800000};
    constexpr Bit kOwnBit31 = {kSwitchInControlRegister, kBit31};
    const Expected table[] = {
        {12, 0, 0x806C00, kNone, false, kNone, kNone, 0, kNone, 0, 0, 0, 0, 0, 0, 0, 0},
        {13, 0, 0x800074, kAccess5120N, false, kAccess5120N, kNone, 0, kNone, 0, 0, 0, 0, 0, 0, 0, 0},
        {14, 0x802740, 0, kOwnBit31, true, {0x802740, kBit31}, kNone, 0x800004, {0x802010, 1u << 27},
         0xD02000, 0, 0, 0, 0, 0, 1, 0},
        {15, 0, 0x800074, kAccess5120N, false, kAccess5120N, kNone, 0, kNone, 0, 0, 0, 0, 0, 0, 0, 0},
        {17, 0x44880000, 0, kOwnBit31, true, {0x44880000, kBit31}, {0x4B00800C, 1}, 0, kNone,
         0x4B005000, 0x4B0048B0, 0x4B0057E0, 0x4B004800, 0x4B004810, 0x4B004838, 5, 2},
        {18, 0, 0x800074, kAccess5120N, false, kNone, kNone, 0, kNone, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    const auto same = [](const security::RegisterBit& bit, Bit expected) {
        return bit.address == expected.address && bit.mask == expected.mask;
    };
    for (int type = 0; type < kChipTypeCount; ++type) {
        SCOPED_TRACE(type);
        const security::SecurityChipRow* row = security::FindSecurityChip(type);
        EXPECT_EQ(row, ChipProfileOf(type).security);
        const Expected* e = nullptr;
        for (const Expected& candidate : table)
            if (candidate.type == type)
                e = &candidate;
        if (!e) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->fixedControlRegister, e->fixedR);
        EXPECT_EQ(row->familyControlRegister, e->familyR);
        EXPECT_TRUE(same(row->efuseAccess, e->access));
        EXPECT_EQ(row->bit31InWrite, e->bit31InWrite);
        EXPECT_TRUE(same(row->keyAccess[0], e->keyAccess0));
        EXPECT_TRUE(same(row->keyAccess[1], e->keyAccess1));
        EXPECT_EQ(row->preKeyRead, e->preKeyRead);
        EXPECT_TRUE(same(row->keyRegisterSwitch, e->keySwitch));
        EXPECT_EQ(row->publicKey.base, e->publicKey);
        EXPECT_EQ(row->appPublicKey.base, e->appPublicKey);
        EXPECT_EQ(row->aesKey.base, e->aesKey);
        EXPECT_EQ(row->chipModelRegister, e->chipModel);
        EXPECT_EQ(row->otaKey.base, e->otaKey);
        EXPECT_EQ(row->otaIv.base, e->otaIv);
        EXPECT_EQ(row->enableWrites, e->enableWrites);
        EXPECT_EQ(row->enablePauseMs, e->enablePauseMs);
    }
}

// Every security row is some chip type's.
TEST(ChipTables, EverySecurityRowBelongsToAChipType)
{
    for (const security::SecurityChipRow& row : security::kSecurityChips) {
        bool named = false;
        for (const ChipProfile& chip : g_chipProfiles)
            named = named || (chip.security && chip.security->familyControlRegister == row.familyControlRegister &&
                              chip.security->fixedControlRegister == row.fixedControlRegister &&
                              chip.security->keyAccess[0].address == row.keyAccess[0].address);
        EXPECT_TRUE(named) << std::hex << row.familyControlRegister << " " << row.fixedControlRegister;
    }
}

// What shared code used to decide by testing the chip type itself.
TEST(ChipTables, TheChipTypeTestsOfOldAreRowProperties)
{
    for (int type = 0; type < kChipTypeCount; ++type) {
        SCOPED_TRACE(type);
        const ChipProfile& row = ChipProfileOf(type);
        // The scanned-ID write: VQ5120 and VQ2250 have their own writers, every other type the
        // VQ2210's.
        const ScanIdWriter writer = type == 4 ? ScanIdWrite5120 : type == 5 ? ScanIdWrite2250 : ScanIdWrite2210;
        EXPECT_EQ(row.scanIdWriter ? row.scanIdWriter : ScanIdWrite2210, writer);
        // The verify report's address label, name line and log.
        const char* label = type == 0 ? "设备地址=0x" : type == 1 ? "蓝牙设备地址=0x" : nullptr;
        const char* log = type == 0 ? "2260verify.log" : type == 1 ? "2210verify.log" : nullptr;
        EXPECT_STREQ(row.verifyReport.addressLabel, label);
        EXPECT_EQ(row.verifyReport.deviceName, type == 1);
        EXPECT_STREQ(row.verifyReport.logFile, log);
        // The start-address hint and list of the form.
        EXPECT_EQ(row.startAddressHint, type == 16);
    }
}

}  // namespace
