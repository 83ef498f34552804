// The plan of a run's per-device items and their claim step against the simulated target,
// in-process on a virtual clock: the items land in their fixed order, each patched into its
// sector and read back; every item that cannot be written is refused before the device or
// "pyxler.ini" changes; the rolled device ID is the shown one unless the settings are past it;
// and where the device ID comes from in each mode. What each worker does with the plan is the
// table of tests/engine/per_device_items_test.cpp.
#include "engine/device_plan.h"

#include "engine/chip_profiles.h"
#include "engine/flash_callbacks.h"
#include "engine/view_core.h"
#include "res/resource_ids.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "support/crc32.h"
#include "tests/common/scoped_ini.h"
#include "tests/engine/view_fixture.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Ops = std::vector<std::string>;
constexpr uint64_t kFlashSize = 0x400000;

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 29 + seed);
    return b;
}

std::string AsText(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

class DevicePlanTest : public ::testing::Test {
public:  // the case tables set the fixture up
    void SetUp() override
    {
        AddEditsAndChecks(view.m_form, {IDC_CHK_AUTO_INCREASE_ID, IDC_LIC_COUNTER}, {IDC_CHK_AUTO_INCREASE_ID});
        ASSERT_TRUE(view.AllocateBuffers(0x10000, 0x1000));
        std::memset(view.m_pImageBuf, 0xFF, view.m_nImageBufSize);
        ASSERT_EQ(view.m_port.Open("sim0", 115200), 1);
        view.SetReport(report);
        Reset();
    }

    // The record of a VQ5120 command-line run, the target's flash as at the start.
    void Reset()
    {
        Use(CHIP_VQ5120);
        SettingsRecord& r = Record();
        std::memset(&r, 0, sizeof r);
        r.ver = kSettingsVer200;
        r.id0 = 0x01; r.id1 = 0x02; r.id2 = 0x03; r.id3 = 0x04; r.id4 = 0x05; r.id5 = 0x06;
        std::strcpy(r.devName, "Lamp-42");
        r.idStep = 3;
        r.qty = 2;
        r.licAddr = 0x3EF000;
        r.adjAddr = 0x10000;
        r.infoAddr = 0x1E1000;
        r.infoSz = 6;
        r.infoNameAddr = 0x1E2010;
        r.infoNameSz = 12;
        r.infoFwVerAddr = 0x1E3000;
        std::memcpy(r.fwVer, "v1.2.3-x", 8);
        SetSideFiles("");
        target.LoadFlash(0, flash.data(), flash.size());
    }

    SettingsRecord& Record() { return *view.m_pSettings; }
    // The run's chip type, on the command line.
    void Use(int chip) { view.m_nCliChip = chip; }
    std::string Section() const { return GetChipName(view.m_nCliChip, false); }

    // The record's side-file list: image (empty), licence, calibration.
    void SetSideFiles(const std::string& adjust, bool withAdjustItem = true, std::optional<std::string> licence = {})
    {
        SettingsRecord& r = Record();
        uint8_t* p = PutTlv(r, TlvListBegin(r), "", TLV_IMAGE_FILE);
        p = PutTlv(r, p, licence.value_or(licPath), TLV_LICENCE_FILE);
        if (withAdjustItem)
            p = PutTlv(r, p, adjust, TLV_ADJUST_FILE);
        ASSERT_NE(PutTlvEnd(r, p), nullptr);
    }

    // Licence records of the VQ2210 flow ("Ali": the whole line).
    void UseLicence()
    {
        WriteText(licPath, "mac,secret,md5,reason,success\r\na1b2c3d4e5f6,s3cr3t,0123,,1\r\na1b2c3d4e5f7,t,4,,1\r\n");
        ASSERT_TRUE(WriteIniStrings(Section(), {{"manu", "Ali"}, {"liciencefile", licPath}}));
    }

    // Plans, claims, writes and books the items as a worker does; the run's result.
    int WriteItems()
    {
        BeginTestRun(view);
        const DevicePlan planned = PlanDeviceItems(view, view.m_nCliChip, kFlashSize);
        if (planned.Refused())
            return RefuseRun(view, planned);
        DevicePlan plan = planned;
        CDeviceClaims claims;
        if (int r = claims.Claim(view, plan); r < 1)
            return r;
        const int r = claims.WriteItems(view, plan, GeneralFlashCallbacks(view));
        if (r >= 1)
            claims.Book(view);
        return r;
    }

    // The sectors the target read, erased and wrote, in order ("R 1E1000", "E 1E1000", "W 1E1000").
    Ops SectorOps() const
    {
        Ops ops;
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
    static Ops Patch(uint32_t sector)
    {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", sector);
        return {std::string("R ") + hex, std::string("E ") + hex, std::string("W ") + hex, std::string("R ") + hex};
    }

    Bytes Flash(uint32_t address, uint32_t count) const { return target.ReadFlash(address, count); }
    Bytes Before(uint32_t address, uint32_t count) const
    {
        return Bytes(flash.begin() + address, flash.begin() + address + count);
    }

    ScopedIni ini;
    std::string licPath = ini.File("lic.csv");
    CVirtualClock clock;
    CSimTarget target{[] {
        SimConfig c;
        c.flashSize = static_cast<uint32_t>(kFlashSize);
        return c;
    }()};
    std::shared_ptr<CSimDevice> device = std::make_shared<CSimDevice>(&target);
    CSimPortName name{"sim0", device};
    CRecordingReport report;
    CViewCore view;
    const Bytes flash = Pattern(kFlashSize, 9);
};

TEST_F(DevicePlanTest, EveryItemLandsAtItsAddressInTheFixedOrderEachReadBack)
{
    Use(CHIP_VQ2210);
    UseLicence();
    const Bytes adjust = Pattern(300, 0x40);
    const std::string adjustPath = ini.File("aabbccddeeff.bin");
    WriteText(adjustPath, AsText(adjust));
    SetSideFiles(adjustPath);
    Record().progFlag = PF_DEVICE_NAME | PF_DEVICE_ID | PF_FW_VERSION | PF_ADJUST | PF_LIC_CODE;
    Record().infoNameSz = 12;

    EXPECT_EQ(WriteItems(), 1);
    EXPECT_EQ(view.m_nStage, 7u);
    const std::vector<uint32_t> stages = report.Stages();
    EXPECT_NE(std::find(stages.begin(), stages.end(), STAGE_DEVICE_ITEMS), stages.end())
        << "the report hears the items' stage (the console prints no address line for it)";

    EXPECT_EQ(AsText(Flash(0x3EF000, 28)), "a1b2c3d4e5f6,s3cr3t,0123,,1" + AsText(Before(0x3EF01B, 1)))
        << "the line, no NUL: the sector keeps its bytes after it";
    EXPECT_EQ(Flash(0x10000, 300), adjust);
    EXPECT_EQ(Flash(0x1E1000, 6), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Flash(0x1E2010, 13), (Bytes{'L', 'a', 'm', 'p', '-', '4', '2', 0, 0, 0, 0, 0, Before(0x1E201C, 1)[0]}));
    EXPECT_EQ(AsText(Flash(0x1E3000, 8)), "v1.2.3-x");
    EXPECT_EQ(Flash(0x1E1006, 0xFFA), Before(0x1E1006, 0xFFA)) << "neighbours keep their bytes";

    Ops expected;
    for (uint32_t sector : {0x3EF000u, 0x10000u, 0x1E1000u, 0x1E2000u, 0x1E3000u}) {
        const Ops patch = Patch(sector);
        expected.insert(expected.end(), patch.begin(), patch.end());
    }
    EXPECT_EQ(SectorOps(), expected) << "licence, calibration, ID, name, version; each read back";
    EXPECT_EQ(GetIniInt(Section(), licPath, 0), 1);
    EXPECT_EQ(GetIniInt(Section(), licPath + "Offset", 0), 60) << "the start of the next record";
    EXPECT_EQ(report.RecordChanges(), std::vector<bool>{false}) << "the form shows the licence counter";
    EXPECT_EQ(report.Told(), "");
}

TEST_F(DevicePlanTest, AnItemAcrossASectorBoundaryIsPatchedInBothSectors)
{
    Record().progFlag = PF_DEVICE_ID;
    Record().infoAddr = 0x1E1FFC;
    EXPECT_EQ(WriteItems(), 1);
    EXPECT_EQ(Flash(0x1E1FFC, 6), (Bytes{1, 2, 3, 4, 5, 6}));
    Ops expected = Patch(0x1E1000);
    const Ops second = Patch(0x1E2000);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(SectorOps(), expected);
}

// What the device's CRC of an image's range must be after the items: the CRC of the flash once the
// image and then each item are in it (the target's flash as the oracle), for an item inside the
// range, across its start or its end, across the 64 KiB pieces the CRC is taken in, or outside it.
// A changed byte of an item inside the range changes it.
TEST_F(DevicePlanTest, TheImageCrcWithItemsIsTheCrcOfTheFlashTheImageAndItemsLeave)
{
    constexpr uint32_t kStart = 0x20100;
    constexpr uint32_t kLength = 0x23000;
    const Bytes image = Pattern(kLength, 0x11);
    struct Case {
        const char* name;
        std::vector<PlannedItem> items;
        int inside;  // the index of a first item's byte inside the range; -1: none
    };
    const std::vector<Case> cases = {
        {"no item", {}, -1},
        {"an item inside", {{ITEM_DEVICE_ID, kStart + 0x1000, Pattern(6, 1)}}, 2},
        {"across the range's start", {{ITEM_DEVICE_NAME, kStart - 4, Pattern(12, 2)}}, 4},
        {"across the range's end", {{ITEM_DEVICE_NAME, kStart + kLength - 5, Pattern(12, 3)}}, 4},
        {"across a 64 KiB piece", {{ITEM_ADJUST, kStart + 0x10000 - 7, Pattern(300, 4)}}, 8},
        {"outside the range", {{ITEM_LICENCE, 0x3EF000, Pattern(40, 5)}}, -1},
        {"two items", {{ITEM_ADJUST, kStart + 0x30, Pattern(300, 6)}, {ITEM_DEVICE_ID, kStart + 0x22000, Pattern(6, 7)}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target.LoadFlash(kStart, image.data(), image.size());
        for (const PlannedItem& item : c.items)
            target.LoadFlash(item.address, item.bytes.data(), item.bytes.size());
        const Bytes device = target.ReadFlash(kStart, kLength);
        DevicePlan plan;
        plan.items = c.items;
        EXPECT_EQ(ImageCrcWithItems(plan, image.data(), kStart, kLength),
                  Crc32Update(kCrc32Start, device.data(), kLength));
        if (c.inside < 0)
            continue;
        plan.items[0].bytes[c.inside] ^= 0x40;
        EXPECT_NE(ImageCrcWithItems(plan, image.data(), kStart, kLength),
                  Crc32Update(kCrc32Start, device.data(), kLength));
    }
}

// An item may be as long as a sector: 4096 bytes are written whole; 4097 are refused before the
// target hears anything.
TEST_F(DevicePlanTest, AnItemOfASectorsLengthIsWrittenAndOneByteMoreIsRefused)
{
    Record().progFlag = PF_DEVICE_NAME;
    Record().infoNameAddr = 0x1E2000;
    Record().infoNameSz = 4096;
    EXPECT_EQ(WriteItems(), 1);
    Bytes name(4096, 0);
    std::copy_n("Lamp-42", 7, name.begin());
    EXPECT_EQ(Flash(0x1E2000, 4096), name);

    Reset();
    Record().progFlag = PF_DEVICE_NAME;
    Record().infoNameAddr = 0x1E2000;
    Record().infoNameSz = 4097;
    target.ClearLog();
    const DevicePlan plan = PlanDeviceItems(view, CHIP_VQ5120, kFlashSize);
    ASSERT_TRUE(plan.Refused());
    EXPECT_NE(plan.reason.find("would have 4097 bytes"), std::string::npos) << plan.reason;
    EXPECT_TRUE(target.Log().empty());
}

// An item across a sector boundary whose second sector fails at any step after its read: the
// item's code, and both sectors as they were (the first one gets back the bytes the item took,
// from a read of it that the device's CRC confirmed: one read wrong on the line is read again).
TEST_F(DevicePlanTest, AnItemAcrossABoundaryWhoseSecondSectorFailsLeavesBothSectorsAsTheyWere)
{
    struct Case {
        const char* name;
        std::vector<SimFault> faults;
    };
    auto passing = [](SimFault f, int pass) {
        f.pass = pass;
        return f;
    };
    const std::vector<Case> cases = {
        {"the second sector's erase fails", {SimFault::Fail(SimCmd::FlashErase, 0x1E2000, 1)}},
        {"the second sector's write fails", {SimFault::Fail(SimCmd::FlashWrite4K, 0x1E2000, 1)}},
        {"the second sector's write is not answered", {SimFault::Drop(SimCmd::FlashWrite4K, 0x1E2000)}},
        // Its first read is sound.
        {"the second sector reads back wrong", {passing(SimFault::FlipDataByte(SimCmd::FlashRead4K, 0x1E2001, 1), 1)}},
        // The first sector's read and read-back are sound; the restore's read of it is not.
        {"the second sector's write fails, and the first sector is read wrong for its restore",
         {SimFault::Fail(SimCmd::FlashWrite4K, 0x1E2000, 1),
          passing(SimFault::FlipDataByte(SimCmd::FlashRead4K, 0x1E1800, 1), 2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Record().progFlag = PF_DEVICE_ID;
        Record().infoAddr = 0x1E1FFD;
        for (const SimFault& f : c.faults)
            target.InjectFault(f);
        EXPECT_EQ(WriteItems(), ChipProfileOf(CHIP_VQ5120).itemFailure);
        EXPECT_EQ(Flash(0x1E1000, 0x2000), Before(0x1E1000, 0x2000));
        EXPECT_TRUE(report.Warnings().empty()) << "no sector lost";
    }
}

// Each of these is refused with the row's item code and its reason before any command reaches
// the target and before anything is claimed.
TEST_F(DevicePlanTest, ItemsThatCannotBeWrittenAreRefusedBeforeTheDeviceAndTheSettingsChange)
{
    UseLicence();
    const std::string big = ini.File("big.bin"), empty = ini.File("empty.bin");
    WriteText(big, std::string(2049, 'c'));
    WriteText(empty, "");
    struct Case {
        const char* name;
        int chip;
        uint32_t items;
        std::function<void(DevicePlanTest&)> setup;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"ID past the flash end", CHIP_VQ5120, PF_DEVICE_ID, [](auto& t) { t.Record().infoAddr = kFlashSize - 2; },
         "leaves the flash"},
        {"ID at 4 GiB - 2", CHIP_VQ5120, PF_DEVICE_ID, [](auto& t) { t.Record().infoAddr = 0xFFFFFFFE; },
         "leaves the flash"},
        {"name of no bytes", CHIP_VQ5120, PF_DEVICE_NAME, [](auto& t) { t.Record().infoNameSz = 0; }, "0 bytes"},
        {"name longer than a sector", CHIP_VQ5120, PF_DEVICE_NAME, [](auto& t) { t.Record().infoNameSz = 5000; },
         "5000 bytes"},
        {"ID of no bytes (VQ5120N/M)", CHIP_VQ5120NM, PF_DEVICE_ID, [](auto& t) { t.Record().infoSz = 0; }, "0 bytes"},
        {"version-0x100 name", CHIP_VQ5120, PF_DEVICE_NAME, [](auto& t) { t.Record().ver = kSettingsVer100; },
         "hold no address"},
        {"no calibration item", CHIP_VQ5120, PF_ADJUST, [](auto& t) { t.SetSideFiles("", false); },
         "no calibration file"},
        {"no calibration file chosen", CHIP_VQ5120, PF_ADJUST, [](auto& t) { t.SetSideFiles(""); },
         "no calibration file"},
        {"calibration file missing", CHIP_VQ5120, PF_ADJUST, [](auto& t) { t.SetSideFiles(t.ini.File("none.bin")); },
         "cannot be read"},
        {"calibration file empty", CHIP_VQ5120, PF_ADJUST, [&](auto& t) { t.SetSideFiles(empty); }, "is empty"},
        {"calibration file of 2049 bytes", CHIP_VQ5120, PF_ADJUST, [&](auto& t) { t.SetSideFiles(big); },
         "longer than 2048"},
        {"licence format naming none", CHIP_VQ2210, PF_LIC_CODE,
         [](auto& t) { ASSERT_TRUE(WriteIniString(t.Section(), "manu", "ali")); }, "not known"},
        {"no licence file", CHIP_VQ2210, PF_LIC_CODE, [](auto& t) { t.SetSideFiles("", true, ""); },
         "no licence file"},
        {"licence file used up", CHIP_VQ2210, PF_LIC_CODE,
         [](auto& t) { ASSERT_TRUE(WriteIniStrings(t.Section(), {{t.licPath, "2"}, {t.licPath + "Offset", "81"}})); },
         "licence record 3 of"},
        {"licence record past the flash end", CHIP_VQ2210, PF_LIC_CODE,
         [](auto& t) { t.Record().licAddr = kFlashSize; }, "leaves the flash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Use(c.chip);
        UseLicence();
        Record().progFlag = c.items | PF_DEVICE_ID;
        c.setup(*this);
        const std::string settings = ReadText(ini.Path());
        target.ClearLog();
        BeginTestRun(view);
        const DevicePlan plan = PlanDeviceItems(view, c.chip, kFlashSize);
        ASSERT_TRUE(plan.Refused());
        EXPECT_EQ(plan.refusal, ChipProfileOf(c.chip).itemFailure);
        EXPECT_NE(plan.reason.find(c.reason), std::string::npos) << plan.reason;
        EXPECT_TRUE(target.Log().empty()) << "nothing sent";
        EXPECT_EQ(ReadText(ini.Path()), settings) << "nothing claimed";
    }
}

TEST_F(DevicePlanTest, ALicenceRefusalTellsTheOperatorWhyInTheLayoutsOwnWay)
{
    Use(CHIP_VQ2210);
    UseLicence();
    ASSERT_TRUE(WriteIniString(Section(), "manu", "none"));
    Record().progFlag = PF_LIC_CODE;
    EXPECT_EQ(WriteItems(), -5);
    EXPECT_EQ(report.Lines().size(), 1u);
    EXPECT_NE(report.Lines()[0].find("LIC code failed: the licence format (manu) is not known"), std::string::npos)
        << report.Lines()[0];
    ASSERT_EQ(report.Refusals().size(), 1u);
    EXPECT_EQ(report.Refusals()[0].text,
              "没有读到正确的授权码!\r\n请检查授权码文件或者选择新的授权码文件!\r\n\r\nThe licence record cannot be "
              "written: the licence format (manu) is not known")
        << "the flow's own box, and the reason";
    EXPECT_NE(view.m_strRunFailure.find("The licence record cannot be written: the licence format (manu) is not known"),
              std::string::npos) << view.m_strRunFailure;
}

// A record that the read-back shows wrong fails the item after its sector was erased and written:
// the record may be in the device, so it stays booked (the next device takes the next one); the
// items after it are not written, and the rolled ID, which no command wrote, is given back.
TEST_F(DevicePlanTest, AFailedItemKeepsItsSentClaimBookedAndGivesBackTheOthers)
{
    Use(CHIP_VQ2210);
    UseLicence();
    Record().progFlag = PF_LIC_CODE | PF_DEVICE_ID;
    view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
    view.m_bGuiMode = 1;  // the form rolls the ID
    view.m_form.AddControl({IDC_CHIP_COMBO, UiControlKind::ComboBox, {}, "", 0, true, true});
    for (int t = 0; t < kChipTypeCount; ++t)
        view.m_form.AddString(IDC_CHIP_COMBO, g_chipNamesEn[t]);
    view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ2210);
    // Every key the claims change exists, so that giving them back restores the file's bytes.
    ASSERT_TRUE(WriteIniStrings(Section(), {{licPath, "0"}, {licPath + "Offset", "0"}, {"id0", "1"}, {"id1", "2"},
                                            {"id2", "3"}, {"id3", "4"}, {"id4", "5"}, {"id5", "6"}}));
    target.SetStuckBits(0x3EF000, 0x01);  // the record's "a" reads back as "`"
    EXPECT_EQ(WriteItems(), -5);
    EXPECT_EQ(GetIniString(Section(), licPath, ""), "1") << "the record sent stays booked";
    EXPECT_EQ(GetIniInt(Section(), licPath + "Offset", 0), 60);
    EXPECT_EQ(GetIniString(Section(), "id0", ""), "1") << "the ID, never sent, is given back";
    EXPECT_EQ(Flash(0x1E1000, 6), Before(0x1E1000, 6)) << "ID not written";
    EXPECT_EQ(Record().id0, 1) << "the record keeps its ID";
}

// The claim step checks the record it claimed against the plan's other items again: a station
// planned with the next record of the file, another station took that one meanwhile, and the
// record after it is longer and would run into the device ID behind it. The claim is refused with
// the item code and both ranges before anything is written, and the record goes back: the
// counter stays where the other station left it.
TEST_F(DevicePlanTest, AClaimedRecordLongerThanPlannedThatReachesTheNextItemIsRefusedAndGivenBack)
{
    Use(CHIP_VQ2210);
    const std::string header = "mac,secret,md5,reason,success\r\n";
    const std::string shortRecord = "a1,s,m,,1";
    WriteText(licPath, header + shortRecord + "\r\na1b2c3d4e5f6,a-much-longer-secret,0123456789abcdef,,1\r\n");
    ASSERT_TRUE(WriteIniStrings(Section(), {{"manu", "Ali"}, {"liciencefile", licPath}}));
    Record().progFlag = PF_LIC_CODE | PF_DEVICE_ID;
    Record().infoAddr = Record().licAddr + 16;  // room for the short record only
    BeginTestRun(view);
    DevicePlan plan = PlanDeviceItems(view, CHIP_VQ2210, kFlashSize);
    ASSERT_FALSE(plan.Refused()) << plan.reason;

    const std::string taken = std::to_string(header.size() + shortRecord.size() + 2);
    ASSERT_TRUE(WriteIniStrings(Section(), {{licPath, "1"}, {licPath + "Offset", taken}}));  // another station's claim
    const std::string settings = ReadText(ini.Path());
    {
        CDeviceClaims claims;
        EXPECT_EQ(claims.Claim(view, plan), int(ChipProfileOf(CHIP_VQ2210).itemFailure));
        EXPECT_FALSE(claims.Licence().Held()) << "given back at once";
    }
    EXPECT_EQ(ReadText(ini.Path()), settings) << "the counter as the other station left it";
    EXPECT_TRUE(target.Log().empty()) << "nothing sent";
    EXPECT_NE(view.m_strRunFailure.find("overlaps the licence record range 0x3ef000+0x"), std::string::npos)
        << view.m_strRunFailure;
}

// ---- Where the device ID comes from, and the ID a roll claims ----

TEST_F(DevicePlanTest, TheIdSourceFollowsTheModeTheBoxTheCommandLineAndTheRow)
{
    struct Case {
        int chip;
        bool gui;
        bool ticked;
        uint32_t progFlag;  // on the command line PF_DEVICE_ID comes from -a only
        uint32_t items;
        IdSource source;
        uint16_t idStep = 3;
    };
    const std::vector<Case> cases = {
        {CHIP_VQ5120, false, true, PF_DEVICE_ID, PF_DEVICE_ID, IdSource::Given},
        {CHIP_VQ2280, false, true, PF_DEVICE_ID, PF_DEVICE_ID, IdSource::Given},
        {CHIP_VQ2250, false, true, PF_DEVICE_ID, PF_DEVICE_ID, IdSource::Given},
        {CHIP_VQ2250, false, true, 0, PF_DEVICE_ID, IdSource::Rolled},    // it rolls on the command line
        {CHIP_VQ2250, false, false, 0, PF_DEVICE_ID, IdSource::Settings},
        {CHIP_VQ5120, false, true, 0, 0, IdSource::None},                 // no roll on the command line
        {CHIP_VQ5120, true, true, PF_DEVICE_ID, PF_DEVICE_ID, IdSource::Rolled},
        {CHIP_VQ5120, true, false, PF_DEVICE_ID, PF_DEVICE_ID, IdSource::Settings},
        {CHIP_VQ5120, true, true, 0, 0, IdSource::Rolled},                // every good run rolls
        {CHIP_VQ2210, true, true, 0, 0, IdSource::None},                  // only with the ID or name
        {CHIP_VQ2210, true, true, PF_DEVICE_NAME, PF_DEVICE_NAME, IdSource::Rolled},
        // A roll by 0 that no device gets is none; one whose ID is written stays a roll (refused).
        {CHIP_VQ5120, true, true, 0, 0, IdSource::None, 0},
        {CHIP_VQ5120, true, true, PF_DEVICE_NAME, PF_DEVICE_NAME, IdSource::None, 0},
        {CHIP_VQ5120, true, true, PF_DEVICE_ID, PF_DEVICE_ID, IdSource::Rolled, 0},
        {CHIP_VQ2250, false, true, 0, PF_DEVICE_ID, IdSource::Rolled, 0},
        {CHIP_VQ2210, true, true, PF_DEVICE_NAME, PF_DEVICE_NAME, IdSource::Rolled, 0},  // the ID goes with the name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(GetChipName(c.chip, false)) + (c.gui ? " form" : " command line") +
                     (c.ticked ? " ticked" : "") + " flags " + std::to_string(c.progFlag) + " step " +
                     std::to_string(c.idStep));
        view.m_bGuiMode = c.gui;
        Use(c.chip);
        view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, c.ticked);
        Record().progFlag = c.progFlag;
        Record().idStep = c.idStep;
        BeginTestRun(view);
        EXPECT_EQ(DeviceIdSource(view, c.chip, c.items), c.source);
        // The command line's apply step refuses exactly the roll by 0 that is made.
        std::string reason;
        const bool refused = c.source == IdSource::Rolled && c.idStep == 0;
        EXPECT_EQ(DeviceIdRollAllowed(view, view.m_run, c.chip, Record(), &reason), !refused) << reason;
    }
}

TEST_F(DevicePlanTest, ARollClaimsTheShownIdUnlessTheSettingsArePastItAndGivesItBack)
{
    const std::string section = GetChipName(CHIP_VQ5120, false);
    auto storeId = [&](const Bytes& id) {
        for (size_t i = 0; i < id.size(); ++i)
            ASSERT_TRUE(WriteIniInt(section, "id" + std::to_string(i), id[i]));
    };
    auto settingsId = [&] {
        Bytes id;
        for (int i = 0; i < 6; ++i)
            id.push_back(static_cast<uint8_t>(GetIniInt(section, "id" + std::to_string(i), -1)));
        return id;
    };
    struct Case {
        const char* name;
        Bytes stored;  // empty: none (a fresh station)
        Bytes claimed;
    };
    const Bytes shown = {1, 2, 3, 4, 5, 6};
    const std::vector<Case> cases = {
        {"a fresh station takes the shown ID", {}, shown},
        {"settings behind the shown ID", {9, 2, 3, 4, 5, 5}, shown},
        {"settings past the shown ID: a run has handed it out", {0, 0, 0, 0, 6, 6}, {0, 0, 0, 0, 6, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(ini.Path().c_str());
        storeId(c.stored);
        const std::string settings = ReadText(ini.Path());
        SetDeviceId(Record(), shown.data());
        {
            CDeviceClaims claims;
            ASSERT_TRUE(claims.ClaimId(view, CHIP_VQ5120, Record(), IdSource::Rolled));
            uint8_t id[6];
            GetDeviceId(Record(), id);
            EXPECT_EQ(Bytes(id, id + 6), c.claimed) << "the device gets it";
            Bytes next = c.claimed;
            next[0] = static_cast<uint8_t>(next[0] + 6);  // idStep 3 x qty 2
            EXPECT_EQ(settingsId(), next) << "stored at once: an overlapping run takes the next";
        }
        EXPECT_EQ(ReadText(ini.Path()).find("id0=" + std::to_string(c.claimed[0] + 6)), std::string::npos)
            << "given back";
        EXPECT_EQ(Record().id0, shown[0]) << "the record shows its ID again";
        if (!c.stored.empty()) {
            EXPECT_EQ(ReadText(ini.Path()), settings);
        }

        // Booked: the record and the settings hold the next ID; the VQ2210 rolls by idStep alone.
        CDeviceClaims claims;
        ASSERT_TRUE(claims.ClaimId(view, CHIP_VQ2210, Record(), IdSource::Rolled));
        claims.Book(view);
        EXPECT_EQ(Record().id0, uint8_t(shown[0] + 3));
        EXPECT_EQ(GetIniInt(GetChipName(CHIP_VQ2210, false), "id0", -1), shown[0] + 3);
    }
}

// The claim's range rule: the settings' next ID is the claimed one plus the step, which must not
// pass FF:FF:FF:FF:FF:FF (a wrapped 00:00:00:00:00:xx would no longer read as past the IDs handed
// out, and runs would get them again). A roll that would pass it is refused under the lock with
// nothing stored and the reason where the operator looks, in the form and on the command line;
// the step is taken in 64 bits, so a large idStep x qty cannot wrap to a small one either.
TEST_F(DevicePlanTest, ARollThatWouldPassTheLastIdIsRefusedWithItsReasonAndNothingChanged)
{
    const std::string section = GetChipName(CHIP_VQ5120, false);
    struct Case {
        const char* name;
        Bytes shown;
        Bytes stored;  // empty: none
        uint16_t idStep;
        uint32_t qty;
        std::optional<Bytes> next;  // the settings' next ID; none: refused
    };
    const Bytes last(6, 0xFF);
    const std::vector<Case> cases = {
        {"the last step that fits", {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}, 1, 2, last},
        {"one past the end", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}, 1, 2, std::nullopt},
        {"the last ID itself", last, {}, 1, 1, std::nullopt},
        {"the settings past the shown ID reach the end", {1, 2, 3, 4, 5, 6}, last, 1, 1, std::nullopt},
        {"a step of 2^32 (idStep x qty in 64 bits)", {1, 2, 3, 4, 5, 6}, {}, 0x100, 0x1000000,
         Bytes{1, 2, 3, 4, 6, 6}},
        {"a step of 2^32 past the end", {0, 0, 0, 0, 0xFF, 0xFF}, {}, 0x100, 0x1000000, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(ini.Path().c_str());
        for (size_t i = 0; i < c.stored.size(); ++i)
            ASSERT_TRUE(WriteIniInt(section, "id" + std::to_string(i), c.stored[i]));
        ASSERT_TRUE(WriteIniInt(section, "mark", 1));  // the file exists in every case
        const std::string settings = ReadText(ini.Path());
        Record().idStep = c.idStep;
        Record().qty = c.qty;
        SetDeviceId(Record(), c.shown.data());
        report.Clear();
        CDeviceClaims claims;
        const bool claimed = claims.ClaimId(view, CHIP_VQ5120, Record(), IdSource::Rolled);
        uint8_t id[6];
        GetDeviceId(Record(), id);
        if (c.next) {
            ASSERT_TRUE(claimed);
            Bytes stored;
            for (int i = 0; i < 6; ++i)
                stored.push_back(static_cast<uint8_t>(GetIniInt(section, "id" + std::to_string(i), -1)));
            EXPECT_EQ(stored, *c.next);
            continue;
        }
        EXPECT_FALSE(claimed);
        EXPECT_FALSE(claims.IdHeld());
        EXPECT_EQ(ReadText(ini.Path()), settings) << "nothing stored";
        EXPECT_EQ(Bytes(id, id + 6), c.shown) << "the record keeps its ID";
        ASSERT_EQ(report.Refusals().size(), 1u) << "the operator is told why, in both modes";
        EXPECT_NE(report.Refusals()[0].text.find("The device ID range is used up"), std::string::npos)
            << report.Refusals()[0].text;
        EXPECT_EQ(view.m_strRunFailure, report.Refusals()[0].text) << "the failure line's reason";
    }
}

}  // namespace
