// Per-device items of the VQ2210 download writer against the simulated target, in-process on a
// virtual clock: each item lands byte-exact in its sector, in the fixed order, and every way an
// item can fail gives its code without touching what it must not.
#include "engine/device_items.h"
#include "engine/licence_5120.h"
#include "engine/view_core.h"
#include "platform/ui/dialog_script.h"
#include "settings/chip_types.h"
#include "settings/device_claim.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "tests/common/scoped_ini.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The VQ5120 section's licence claim ("manu" Norda-Kwip by default) as an item's claim.
int ClaimProductKey(CViewCore& view, uint8_t* out, uint32_t capacity, uint32_t* outLength, CIniClaim& claim,
                    std::string* reason)
{
    return view.ClaimLicenceRecord(out, capacity, outLength, claim, reason);
}

// Byte i is i * 29 + seed modulo 256. As 29 is odd, 256 neighbouring bytes all differ and then the
// run repeats, so seed 9 gives 9, 38, 67 and so on, the same in each sector. The bytes alone
// cannot reveal a write that is off by a whole sector; the addresses from SectorOps do.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 29 + seed);
    return b;
}

// Copies by iterators, so zero bytes in binary data do not end the string.
std::string AsText(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// Joins a view to a simulated target: the target sits in a device, the device is registered as
// "sim0", and the view opens that name. Googletest builds a new fixture for each test, so records,
// flash and log do not carry over between tests, though they do between the cases looped over
// inside one.
class DeviceItemsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps googletest from running the test body, so no test works
        // on a view without buffers or port.
        ASSERT_TRUE(view.AllocateBuffers(0x10000, 0x1000));
        view.m_nCliChip = CHIP_VQ5120;
        ASSERT_EQ(view.m_port.Open("sim0", 115200), 1);
        SettingsRecord& r = Record();
        r.ver = kSettingsVer200;
        // Six different bytes, so a reversed or shifted ID shows.
        r.id0 = 0x01; r.id1 = 0x02; r.id2 = 0x03; r.id3 = 0x04; r.id4 = 0x05; r.id5 = 0x06;
        std::strcpy(r.devName, "Lamp-42");
        // The five items get a 4 KB sector each, which lets SectorOps tell them apart by address.
        // The name starts 0x10 into its sector, so its address and its sector differ.
        r.licAddr = 0x3EF000;
        r.adjAddr = 0x10000;
        r.infoAddr = 0x1E1000;
        r.infoNameAddr = 0x1E2010;
        r.infoNameSz = 12;
        r.infoFwVerAddr = 0x1E3000;
        // Exactly eight characters are copied, without a terminating zero.
        std::memcpy(r.fwVer, "v1.2.3-x", 8);
        SetSideFiles("");
        // Filled with a known pattern, so bytes that an item should have left alone can be
        // compared with the original.
        target.LoadFlash(0, flash.data(), flash.size());
    }

    SettingsRecord& Record() { return *view.m_pSettings; }

    // The record's side-file list: image (empty), licence, calibration.
    void SetSideFiles(const std::string& adjust, bool withAdjustItem = true)
    {
        // Writes the list anew from its start, so a test may call this again to replace it. Each
        // PutTlv returns the place for the next entry, and the end mark must come last. Without
        // withAdjustItem the calibration entry is absent, which is a different case from an entry
        // with an empty path.
        SettingsRecord& r = Record();
        uint8_t* p = PutTlv(r, TlvListBegin(r), "", TLV_IMAGE_FILE);
        p = PutTlv(r, p, licPath, TLV_LICENCE_FILE);
        if (withAdjustItem)
            p = PutTlv(r, p, adjust, TLV_ADJUST_FILE);
        ASSERT_NE(PutTlvEnd(r, p), nullptr);
    }

    void UseLicence()
    {
        // Two lines come before the records: 7 bytes for the first and 38 for the header, line
        // ends included, so the first record starts at offset 45.
        WriteText(licPath, "first\r\nProductKey,Device Secret,Device Name\r\npk,ds,dn\r\npk2,ds2,dn2\r\n");
        ASSERT_TRUE(WriteIniStrings("VQ5120", {{"liciencefile", licPath}, {"product_secret", "P5"}}));
    }

    // The sectors the target read, erased and wrote, in order ("R 1E1000", "E 1E1000", "W 1E1000").
    std::vector<std::string> SectorOps() const
    {
        // Other commands in the log are dropped. The log grows until ClearLog, so a test that
        // checks several runs clears it in between.
        std::vector<std::string> ops;
        char text[32];
        for (const auto& e : target.Log()) {
            const char* kind = e.cmd == SimCmd::FlashRead4K ? "R" : e.cmd == SimCmd::FlashErase ? "E"
                             : e.cmd == SimCmd::FlashWrite4K ? "W" : nullptr;
            if (kind) {
                std::snprintf(text, sizeof text, "%s %X", kind, e.address);
                ops.push_back(text);
            }
        }
        return ops;
    }

    // Looks into the simulated flash without adding sector reads to the log; the first test relies
    // on that, as it calls this before it compares SectorOps.
    Bytes Flash(uint32_t address, uint32_t count) const { return target.ReadFlash(address, count); }

    // Members are built in this order and destroyed in reverse. licPath needs ini, device needs
    // target, and name needs device; the view goes before the port and target it talks to.
    ScopedIni ini;
    std::string licPath = ini.File("lic.csv");
    CVirtualClock clock;
    CSimTarget target;
    std::shared_ptr<CSimDevice> device = std::make_shared<CSimDevice>(&target);
    CSimPortName name{"sim0", device};
    CViewCore view;
    const Bytes flash = Pattern(0x400000, 9);
    CUiDialogScript dialogs;  // every box is a notice: answered OK, its text recorded
};

TEST_F(DeviceItemsTest, EveryItemLandsAtItsAddressInTheFixedOrder)
{
    UseLicence();
    const Bytes adjust = Pattern(300, 0x40);
    const std::string adjustPath = ini.File("aabbccddeeff.bin");
    WriteText(adjustPath, AsText(adjust));
    SetSideFiles(adjustPath);
    // The flags are named in another order than the items are written, as the order comes from the
    // writer and not from here.
    Record().progFlag = PF_DEVICE_NAME | PF_DEVICE_ID | PF_FW_VERSION | PF_ADJUST | PF_LIC_CODE;

    EXPECT_EQ(WritePerDeviceItems(view, ClaimProductKey), 1);
    EXPECT_EQ(view.m_nStage, 7u);

    // The expected record has four 64-byte fields. Three bytes are copied for each two-letter text
    // so that its terminating zero is included; the rest of the field stays 0xFF.
    Bytes licence(256, 0xFF);
    std::memcpy(licence.data(), "pk", 3);
    std::memcpy(licence.data() + 64, "P5", 3);
    std::memcpy(licence.data() + 128, "ds", 3);
    std::memcpy(licence.data() + 192, "dn", 3);
    EXPECT_EQ(Flash(0x3EF000, 256), licence);
    EXPECT_EQ(Flash(0x10000, 300), adjust);
    EXPECT_EQ(Flash(0x1E1000, 6), (Bytes{1, 2, 3, 4, 5, 6}));
    // The area is 12 bytes: seven characters of the name and five zeros.
    EXPECT_EQ(Flash(0x1E2010, 12), (Bytes{'L', 'a', 'm', 'p', '-', '4', '2', 0, 0, 0, 0, 0}));
    EXPECT_EQ(AsText(Flash(0x1E3000, 8)), "v1.2.3-x");
    // Neighbours of the items keep their bytes.
    EXPECT_EQ(Flash(0x3EF100, 0xF00), Bytes(flash.begin() + 0x3EF100, flash.begin() + 0x3F0000));
    // 0x1E1006 + 0xFFA = 0x1E2000, so this covers the rest of the ID's sector.
    EXPECT_EQ(Flash(0x1E1006, 0xFFA), Bytes(flash.begin() + 0x1E1006, flash.begin() + 0x1E2000));

    // Erasing clears a whole sector, so each item reads it first and writes it back with the item
    // put in. Only the licence is read again afterwards.
    EXPECT_EQ(SectorOps(), (std::vector<std::string>{
                               "R 3EF000", "E 3EF000", "W 3EF000", "R 3EF000",  // licence and its read-back
                               "R 10000", "E 10000", "W 10000",                 // calibration
                               "R 1E1000", "E 1E1000", "W 1E1000",              // device ID
                               "R 1E2000", "E 1E2000", "W 1E2000",              // device name
                               "R 1E3000", "E 1E3000", "W 1E3000"}));           // firmware version
    EXPECT_EQ(GetIniInt("VQ5120", licPath, 0), 1);
    // 7 + 38 bytes of leading lines and 10 of "pk,ds,dn" with its line end make 55.
    EXPECT_EQ(GetIniInt("VQ5120", licPath + "Offset", 0), 55);  // the start of the next record
    EXPECT_TRUE(dialogs.BoxTexts().empty());
}

TEST_F(DeviceItemsTest, IdAndNameInOneSectorRewriteItTwiceIdFirst)
{
    // Puts the name into the ID's sector. The second read must then return the ID just written, or
    // writing the name would put the old bytes back over it; the comparisons at the end look at
    // both.
    Record().infoNameAddr = 0x1E1010;
    Record().progFlag = PF_DEVICE_NAME | PF_DEVICE_ID;
    EXPECT_EQ(WritePerDeviceItems(view, nullptr), 1);
    EXPECT_EQ(SectorOps(), (std::vector<std::string>{"R 1E1000", "E 1E1000", "W 1E1000",
                                                     "R 1E1000", "E 1E1000", "W 1E1000"}));
    EXPECT_EQ(Flash(0x1E1000, 6), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(AsText(Flash(0x1E1010, 7)), "Lamp-42");
}

TEST_F(DeviceItemsTest, TheIdByteOrderFollowsTheBigEndianBit)
{
    uint8_t id[6];
    Record().progFlag = PF_DEVICE_ID;
    // Only works out the bytes from the record and its flags; the flash is first touched by
    // WriteIdItem below.
    DeviceIdBytes(Record(), id);
    EXPECT_EQ(Bytes(id, id + 6), (Bytes{1, 2, 3, 4, 5, 6}));
    Record().progFlag = PF_DEVICE_ID | PF_BIG_ENDIAN_ID;
    DeviceIdBytes(Record(), id);
    EXPECT_EQ(Bytes(id, id + 6), (Bytes{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(WriteIdItem(view), 1);
    EXPECT_EQ(Flash(0x1E1000, 6), (Bytes{6, 5, 4, 3, 2, 1}));
}

// The bytes written are the larger of the name's length, cut at 31, and the area size, with zeros
// after the name. Seven characters in an area of 4 write 7 bytes, and an empty name in an area of
// 3 writes three zeros. The 0xFF at the end of those two cases shows that the next byte is
// untouched.
TEST_F(DeviceItemsTest, TheNameTakesAtMost31CharactersAndAtLeastItsArea)
{
    struct Case {
        std::string name;
        uint16_t size;
        Bytes expected;
    };
    const std::string name32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    Bytes cut(name32.begin(), name32.begin() + 31);
    cut.push_back(0);
    const std::vector<Case> cases = {
        {name32, 32, cut},                                  // byte 31 of the area stays 0
        {"ABCDEFG", 4, Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 0xFF}},  // longer than its area
        {"", 3, Bytes{0, 0, 0, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the whole sector to 0xFF again, so that nothing written by the previous case is
        // taken for this one's.
        target.LoadFlash(0x1E2000, Bytes(4096, 0xFF).data(), 4096);
        // Cleared first because memcpy adds no terminating zero. The 32-character name fills the
        // field completely, where strcpy would write a 33rd byte.
        std::memset(Record().devName, 0, 32);
        std::memcpy(Record().devName, c.name.data(), c.name.size());
        Record().infoNameSz = c.size;
        EXPECT_EQ(WriteNameItem(view), 1);
        EXPECT_EQ(Flash(0x1E2010, static_cast<uint32_t>(c.expected.size())), c.expected);
    }
}

// An entry with an empty path fails with 0, while a record without the entry has nothing to do and
// returns 1. Neither touches the flash.
TEST_F(DeviceItemsTest, CalibrationFilesUpTo2048BytesAreWrittenWhole)
{
    struct Case {
        const char* name;
        size_t size;  // 0: the path names no file
        bool item;    // the record has a tag-3 item
        int result;
        bool touched;
    };
    const std::vector<Case> cases = {
        {"2048 bytes", 2048, true, 1, true},
        {"2049 bytes", 2049, true, 0, false},
        {"1 byte", 1, true, 1, true},
        {"no file chosen", 0, true, 0, false},
        {"no tag-3 item", 10, false, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target.ClearLog();
        // The seed follows the size, so the case of 1 byte writes 1 over the 0 left by the case of
        // 2048 and cannot pass on old data.
        const Bytes data = Pattern(c.size, static_cast<uint8_t>(c.size));
        const std::string path = c.size ? ini.File("adj.bin") : "";
        if (c.size)
            WriteText(path, AsText(data));
        SetSideFiles(path, c.item);
        EXPECT_EQ(WriteAdjustItem(view), c.result);
        // Even a sector read counts as touched, so a file that is too long must be refused before
        // the first command.
        EXPECT_EQ(!SectorOps().empty(), c.touched);
        if (c.touched) {
            EXPECT_EQ(Flash(0x10000, static_cast<uint32_t>(c.size)), data);
        }
    }
}

TEST_F(DeviceItemsTest, LoadAdjustFileCopiesOnlyUsableFiles)
{
    // The filler shows any byte copied. It is compared once after the three refused files, and
    // again just past the end of the good one.
    Bytes dest(4096, 0xEE);
    WriteText(ini.File("empty.bin"), "");
    EXPECT_EQ(view.LoadAdjustFile(dest.data(), ini.File("empty.bin")), 0);
    EXPECT_EQ(view.LoadAdjustFile(dest.data(), ini.File("missing.bin")), 0);
    WriteText(ini.File("big.bin"), std::string(2049, 'x'));
    EXPECT_EQ(view.LoadAdjustFile(dest.data(), ini.File("big.bin")), 0);
    EXPECT_EQ(dest, Bytes(4096, 0xEE)) << "nothing copied";
    WriteText(ini.File("ok.bin"), std::string(2048, 'y'));
    EXPECT_EQ(view.LoadAdjustFile(dest.data(), ini.File("ok.bin")), 2048);
    EXPECT_EQ(dest[2047], 'y');
    EXPECT_EQ(dest[2048], 0xEE);
}

TEST_F(DeviceItemsTest, LicenceFailuresNeverCountTheRecord)
{
    UseLicence();
    // The ID is asked for as well, to show that a failed licence keeps the items after it from
    // being written.
    Record().progFlag = PF_LIC_CODE | PF_DEVICE_ID;

    // No reader ("manu" naming no format): 0 after the sector read, quietly.
    EXPECT_EQ(WritePerDeviceItems(view, nullptr), 0);
    EXPECT_EQ(SectorOps(), (std::vector<std::string>{"R 3EF000"}));
    EXPECT_TRUE(dialogs.BoxTexts().empty());

    // A reader that finds no record: the box, then 0.
    target.ClearLog();
    // No file of this name is created, so the claim finds nothing to read.
    ASSERT_TRUE(WriteIniString("VQ5120", "liciencefile", ini.File("none.csv")));
    EXPECT_EQ(WritePerDeviceItems(view, ClaimProductKey), 0);
    const std::vector<std::string> boxes = dialogs.BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "没有读到正确的授权码!\r\n请检查授权码文件或者选择新的授权码文件!");
    EXPECT_EQ(SectorOps(), (std::vector<std::string>{"R 3EF000"}));

    // A read-back that differs: -5, and the record stays unused.
    ASSERT_TRUE(WriteIniString("VQ5120", "liciencefile", licPath));
    // Offset 0xC0 is 192, where the device name field starts with 'd', 0x64. Without bit 0x40 it
    // reads back as 0x24, which no longer matches what was written.
    target.SetStuckBits(0x3EF0C0, 0x40);
    EXPECT_EQ(WritePerDeviceItems(view, ClaimProductKey), -5);
    EXPECT_EQ(GetIniInt("VQ5120", licPath, 0), 0);
    EXPECT_EQ(Flash(0x1E1000, 6), Bytes(flash.begin() + 0x1E1000, flash.begin() + 0x1E1006)) << "ID not written";
}

TEST_F(DeviceItemsTest, ItemsThatLeaveTheirSectorFailBeforeAnyCommand)
{
    UseLicence();
    struct Case {
        const char* name;
        uint32_t flags;
        void (*setup)(SettingsRecord&);
    };
    // Each address puts the item exactly one byte too far. The ID ends at 0x1E1FFB + 6 = 0x1E2001,
    // the name area at 0x1E2FF0 + 17 = 0x1E3001, the 256 licence bytes at 0x3EFF01 + 0x100 =
    // 0x3F0001, and the version at 0x1E3FF9 + 8 = 0x1E4001.
    const std::vector<Case> cases = {
        {"ID across the sector end", PF_DEVICE_ID, [](SettingsRecord& r) { r.infoAddr = 0x1E1FFB; }},
        {"name area across the sector end", PF_DEVICE_NAME,
         [](SettingsRecord& r) { r.infoNameAddr = 0x1E2FF0; r.infoNameSz = 17; }},
        {"licence check past the sector end", PF_LIC_CODE, [](SettingsRecord& r) { r.licAddr = 0x3EFF01; }},
        {"version across the sector end", PF_FW_VERSION, [](SettingsRecord& r) { r.infoFwVerAddr = 0x1E3FF9; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target.ClearLog();
        // The addresses are put back before each setup, so the only bad one is the one this case
        // sets. The name size stays at 17 afterwards, which does not matter because the later
        // cases do not write the name.
        Record().licAddr = 0x3EF000;
        Record().infoAddr = 0x1E1000;
        Record().infoNameAddr = 0x1E2010;
        Record().infoFwVerAddr = 0x1E3000;
        Record().progFlag = c.flags;
        c.setup(Record());
        EXPECT_EQ(WritePerDeviceItems(view, ClaimProductKey), -5);
        EXPECT_TRUE(SectorOps().empty());
    }
    EXPECT_EQ(GetIniInt("VQ5120", licPath, 0), 0);
}

TEST_F(DeviceItemsTest, AFailedCommandStopsTheItemsAfterIt)
{
    Record().progFlag = PF_DEVICE_ID | PF_DEVICE_NAME;
    // The dropped erase still appears in the log, but no write follows it, and the name's sector
    // at 1E2000 is not even read.
    target.InjectFault(SimFault::Drop(SimCmd::FlashErase, 0x1E1000));
    EXPECT_EQ(WritePerDeviceItems(view, nullptr), -5);
    EXPECT_EQ(SectorOps(), (std::vector<std::string>{"R 1E1000", "E 1E1000"}));
}

} // namespace
