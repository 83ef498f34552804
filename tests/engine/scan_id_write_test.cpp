// The scanned-ID writers, for each of the three writers against the simulated target, in-process
// on a virtual clock. The ID sector on every way out: a stop request at the moment the target
// takes the erase, an erase or a write that fails after the sector was read, and a restore that
// fails too; the sector never loses the bytes it held besides the ID. The ID's plan: its bytes in
// the order of the chip type's row, "pyxler.ini" untouched, and a range the flash does not hold
// refused with the row's item code before the device is touched.
#include "engine/scan_id_write.h"

#include "engine/chip_profiles.h"
#include "engine/op_result.h"
#include "platform/ui/message_box.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "tests/common/scoped_ini.h"
#include "tests/engine/view_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kFlashSize = 0x200000;
constexpr uint32_t kSector = 0x1000;
// The scanned code 0A1B2C3D4E5F: m_scanId holds it least significant byte first.
constexpr uint8_t kScanId[6] = {0x5F, 0x4E, 0x3D, 0x2C, 0x1B, 0x0A};

Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 13 + 7 + (i >> 8));
    return b;
}

// One writer as a row: its chip type and target, where its ID lands and its codes.
struct Writer {
    const char* name;
    int chip;
    SimState start;
    bool protectedFlash;  // the VQ2210 writer unprotects and protects again
    uint32_t infoAddr;
    uint32_t idAddr;      // where the six bytes land (the VQ2210 sector's start, from sector 0)
    int eraseCode;
    int writeCode;
};

const Writer kWriters[] = {
    {"VQ5120", CHIP_VQ5120, SimState::Firmware, false, 0x1E1010, 0x1E1010, OP_ITEM_FAILED, OP_ITEM_FAILED},
    {"VQ2250", CHIP_VQ2250, SimState::BootLoader, false, 0x1E1010, 0x1E1010, OP_ERASE_FAILED, OP_WRITE_FAILED},
    {"VQ2210", CHIP_VQ2210, SimState::BootLoader, true, 0xFD000, 0xFD000, OP_ERASE_FAILED, OP_WRITE_FAILED},
};

SimConfig TargetOf(const Writer& w, uint32_t jedecId = SimConfig{}.jedecId)
{
    SimConfig c;
    c.jedecId = jedecId;
    c.startState = w.start;
    c.flashSize = kFlashSize;
    if (w.protectedFlash) {
        c.statusRegs[0] = 0x1C;
        c.protectMask = 0x7C;
    }
    return c;
}

// A view in form mode with the writer's chip type chosen, its target holding a patterned flash
// (for the VQ2210 a sector 0 with the chip tag that names the ID sector 0xFD000).
class WriterRig {
public:
    // jedecId: the flash part the target reports (its flash stays kFlashSize bytes).
    explicit WriterRig(const Writer& w, uint32_t jedecId = SimConfig{}.jedecId) : rig(TargetOf(w, jedecId)), writer(w)
    {
        AddEditsAndChecks(view.m_form, {IDC_INFO_ADDR});
        EXPECT_TRUE(view.AllocateBuffers(0x1000, 0x1000));
        view.m_bGuiMode = 1;
        view.m_nTmrGetBus = 2;
        view.m_form.SetCurSel(IDC_CHIP_COMBO, w.chip);
        view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
        view.m_form.SetCurSel(IDC_BAUD_COMBO, 0);
        view.m_form.SetText(IDC_INFO_ADDR, "0xFD000");
        view.m_pSettings->infoAddr = w.infoAddr;
        std::memcpy(view.m_scanId, kScanId, sizeof kScanId);
        Bytes flash = Pattern(kFlashSize);
        std::memcpy(flash.data() + 0x110, "VQ2210", 6);
        flash[0x117] = 0;  // flag bits 0: the ID sector 0xFD000
        target.LoadFlash(0, flash.data(), flash.size());
        before = target.ReadFlash(SectorAddress(), kSector);
    }

    uint32_t SectorAddress() const { return writer.idAddr & ~(kSector - 1); }
    // What the run reported as warnings and refusals.
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> texts;
        for (const auto& list : {rig.report.Warnings(), rig.report.Refusals()})
            for (const UiMessageBoxRequest& box : list)
                texts.push_back(box.text);
        return texts;
    }

    // Runs the writer as the scanner starts it (the run's chip type taken, a write marked busy,
    // the form's request): the result it ends with.
    int Run()
    {
        EXPECT_TRUE(view.TryTakeOperationChipType());
        view.m_bScanBusy = 1;
        view.BeginRun(FormRunRequest(view));
        ScanIdWriteThread(&view);
        EXPECT_EQ(view.m_bFinished, 1) << "one finish step";
        EXPECT_EQ(view.m_bScanBusy, 0);
        EXPECT_EQ(rig.report.Begins(), 1u);
        EXPECT_EQ(rig.report.Ends(), 1);
        return view.m_nResult.Load();
    }

    // The sector as it was, with the ID at its place when withId.
    Bytes Expected(bool withId) const
    {
        Bytes sector = before;
        if (withId)
            std::memcpy(sector.data() + writer.idAddr % kSector, kScanId, sizeof kScanId);
        return sector;
    }
    Bytes Sector() const { return target.ReadFlash(SectorAddress(), kSector); }
    Bytes RecordId() const
    {
        uint8_t id[6];
        GetDeviceId(*view.m_pSettings, id);
        return Bytes(id, id + 6);
    }

    CVirtualClock clock;  // first: outlives everything that reads it
    ViewRig rig;
    CSimTarget& target = rig.target;
    CViewCore& view = rig.view;
    const Writer& writer;
    Bytes before;
};

bool Mentions(const std::vector<std::string>& boxes, const std::string& text)
{
    for (const std::string& box : boxes)
        if (box.find(text) != std::string::npos)
            return true;
    return false;
}

// A stop request that arrives as the target takes the erase comes too late to stop the write:
// the sector gets the ID and keeps every other byte, and the run says so.
TEST(ScanIdSector, AStopAtTheEraseStillWritesTheWholeSector)
{
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        WriterRig rig(w);
        int stops = 0;
        rig.target.SetCommandHook(SimCmd::FlashErase, [&rig, &stops] {
            rig.view.m_nStop = 1;
            ++stops;
        });
        EXPECT_EQ(rig.Run(), OP_SUCCESS);
        EXPECT_EQ(stops, 1) << "the stop was requested as the target took the erase";
        EXPECT_EQ(rig.target.CountLog(SimCmd::FlashErase), 1);
        EXPECT_TRUE(rig.Sector() == rig.Expected(true));
    }
}

// An erase or a write that fails after the sector was read: the sector ends as it was (the
// restore writes back what the erase took), the run ends with the step's code, the VQ2250's
// record keeps its ID, and no warning is needed.
TEST(ScanIdSector, AFailedEraseOrWriteLeavesTheSectorAsItWas)
{
    struct Case {
        const char* name;
        SimCmd command;
        bool erase;
    };
    const Case cases[] = {
        {"the erase reply reports a failure", SimCmd::FlashErase, true},
        {"the write reply reports a failure", SimCmd::FlashWrite4K, false},
    };
    for (const Writer& w : kWriters) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ": " + c.name);
            WriterRig rig(w);
            const Bytes recordId = rig.RecordId();
            rig.target.InjectFault(SimFault::Fail(c.command, w.idAddr, 1));
            EXPECT_EQ(rig.Run(), c.erase ? w.eraseCode : w.writeCode);
            EXPECT_TRUE(rig.Sector() == rig.Expected(false));
            EXPECT_EQ(rig.RecordId(), recordId) << "the record changes only once the device holds the ID";
            EXPECT_TRUE(rig.Boxes().empty());
            EXPECT_NE(rig.view.m_strRunFailure.find("reported failure"), std::string::npos)
                << "the device's status is the run's reason: " << rig.view.m_strRunFailure;
        }
    }
}

// A scanned ID across a sector boundary (0x1E0FFD: three bytes in each sector) whose write in the
// second sector fails: both sectors end as they were, the first one given back the three bytes
// the ID had taken there.
TEST(ScanIdSector, AnIdAcrossABoundaryWhoseSecondSectorFailsLeavesBothSectorsAsTheyWere)
{
    for (const Writer& w : kWriters) {
        if (w.chip == CHIP_VQ2210)
            continue;  // its ID sector is named by the device; the ID starts it
        SCOPED_TRACE(w.name);
        Writer across = w;
        across.infoAddr = across.idAddr = 0x1E0FFD;
        WriterRig rig(across);
        const Bytes before = rig.target.ReadFlash(0x1E0000, 2 * kSector);
        rig.target.InjectFault(SimFault::Fail(SimCmd::FlashWrite4K, 0x1E1000, 1));
        EXPECT_EQ(rig.Run(), w.writeCode);
        EXPECT_TRUE(rig.target.ReadFlash(0x1E0000, 2 * kSector) == before)
            << "first sector at 0x1E0FFD: " << testing::PrintToString(rig.target.ReadFlash(0x1E0FFD, 3));
        EXPECT_TRUE(rig.Boxes().empty()) << "both sectors were brought back";
    }
}

// A write that fails, and fails again when the sector is written back: the run ends with the
// write's code and a warning names the sector whose content may be lost.
TEST(ScanIdSector, ARestoreThatFailsTooIsNamedInAWarning)
{
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        WriterRig rig(w);
        rig.target.InjectFault(SimFault::Fail(SimCmd::FlashWrite4K, w.idAddr));
        EXPECT_EQ(rig.Run(), w.writeCode);
        char sector[16];
        std::snprintf(sector, sizeof sector, "0x%.8x", rig.SectorAddress());
        EXPECT_TRUE(Mentions(rig.Boxes(), std::string("device-ID sector at ") + sector)) << testing::PrintToString(rig.Boxes());
        EXPECT_EQ(rig.target.CountLog(SimCmd::FlashWrite4K), 2) << "the write, then the write-back";
    }
}

// The VQ2210 writer checks the ID-address edit the run started with against the sector the
// device names: the form is shown that sector where the edit differs, and an edit that is not
// hexadecimal ends the run with -1 and says so, before anything is erased.
TEST(ScanIdSector, TheVq2210WriterShowsTheDevicesIdSectorAndRefusesAnEditThatIsNotHex)
{
    struct Case {
        const char* edit;
        int result;
        std::vector<uint32_t> shown;  // the ID addresses reported to the form
    };
    const Case cases[] = {
        {"0xFD000", OP_SUCCESS, {}},
        {"0x7D000", OP_SUCCESS, {0xFD000}},
        {"0xFD0G0", OP_READ_FAILED, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        WriterRig rig(kWriters[2]);
        rig.view.m_form.SetText(IDC_INFO_ADDR, c.edit);
        EXPECT_EQ(rig.Run(), c.result);
        EXPECT_EQ(rig.rig.report.IdAddresses(), c.shown);
        if (c.result < 1) {
            EXPECT_EQ(rig.target.CountLog(SimCmd::FlashErase), 0);
            EXPECT_TRUE(Mentions(rig.Boxes(), std::string("\"") + c.edit + "\" is not a hexadecimal number"))
                << testing::PrintToString(rig.Boxes());
            EXPECT_EQ(rig.rig.report.Reason(), rig.Boxes().front());
        }
    }
}

// The VQ2210 writer takes the ID sector from a flag byte of the device's sector 0: a bit of it
// flipped on the line would send the ID into another sector (0x7D000, inside the image). The read
// of sector 0 is confirmed by the device's CRC: read wrong once, it is read again and the ID goes
// to its sector; read wrong every time, the run fails before anything is erased.
TEST(ScanIdSector, TheVq2210WriterTakesTheIdSectorFromAConfirmedReadOfSector0)
{
    for (const int count : {1, kSimForever}) {
        SCOPED_TRACE(count == 1 ? "once" : "every time");
        WriterRig rig(kWriters[2]);
        const Bytes other = rig.target.ReadFlash(0x7D000, kSector);
        rig.target.InjectFault(SimFault::FlipDataByte(SimCmd::FlashRead4K, 0x117, count));
        const int result = rig.Run();
        EXPECT_EQ(rig.target.ReadFlash(0x7D000, kSector), other) << "no ID in another sector";
        if (count == 1) {
            EXPECT_EQ(result, OP_SUCCESS) << rig.rig.report.Reason();
            EXPECT_EQ(rig.Sector(), rig.Expected(true));
        } else {
            EXPECT_EQ(result, OP_READ_FAILED);
            EXPECT_EQ(rig.target.CountLog(SimCmd::FlashErase), 0);
            EXPECT_EQ(rig.Sector(), rig.Expected(false));
            EXPECT_NE(rig.rig.report.Reason().find("sector 0"), std::string::npos) << rig.rig.report.Reason();
        }
    }
}

// ---- The ID's plan ----

const Bytes kIdAsIs(kScanId, kScanId + 6);

Bytes Reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

// With "Enable BigEndian ID" the ID's bytes take the order of the chip type's row, as its program
// run writes them: the VQ5120 and the VQ2210 turn them, the VQ2250's ID block keeps id0 first. The
// scanned ID is the operator's: nothing is claimed, "pyxler.ini" is not touched, and the VQ2250's
// record takes the scanned ID itself.
TEST(ScanIdPlan, TheIdBytesFollowTheRowsRuleAndTheSettingsStayAsTheyWere)
{
    const Bytes expected[] = {Reversed(kIdAsIs), kIdAsIs, Reversed(kIdAsIs)};  // in kWriters' order
    for (size_t i = 0; i < std::size(kWriters); ++i) {
        const Writer& w = kWriters[i];
        SCOPED_TRACE(w.name);
        ScopedIni ini;
        ASSERT_TRUE(WriteIniStrings(GetChipName(w.chip, false), {{"id0", "16"}, {"id1", "32"}, {"autoUpdateID", "1"}}));
        const std::string settings = ReadText(ini.Path());
        WriterRig rig(w);
        rig.view.m_pSettings->progFlag = PF_BIG_ENDIAN_ID;
        EXPECT_EQ(rig.Run(), OP_SUCCESS);
        EXPECT_EQ(rig.target.ReadFlash(w.idAddr, 6), expected[i]);
        EXPECT_EQ(ReadText(ini.Path()), settings);
        if (w.chip == CHIP_VQ2250) {
            EXPECT_EQ(rig.RecordId(), kIdAsIs);
        }
    }
}

// An ID whose range the device's flash does not hold (the VQ5120's and VQ2250's infoAddr past
// the end, which the flash would wrap onto sector 0; the VQ2210 sector that a 2 MiB image names
// on a 1 MiB part), or a flash part the table does not know (no size to check against): refused
// with the row's item code and the reason before anything is erased or written.
TEST(ScanIdPlan, ARangeTheFlashDoesNotHoldIsRefusedBeforeTheDeviceIsTouched)
{
    struct Case {
        const char* name;
        size_t writer;  // in kWriters
        uint32_t jedecId;
        uint32_t infoAddr;
        uint8_t flags2210;
        const char* reason;
    };
    const Case cases[] = {
        {"VQ5120: past the end", 0, 0x1540C8, kFlashSize + 0x10, 0, "leaves the flash"},
        {"VQ2250: past the end", 1, 0x1540C8, kFlashSize + 0x10, 0, "leaves the flash"},
        {"VQ2210: a 2 MiB ID sector on a 1 MiB part", 2, 0x1440C8, 0xFD000, 2, "leaves the flash"},
        {"VQ5120: a part the table does not know", 0, 0x1234EF, 0x1E1010, 0, "not in the flash table"},
        {"VQ2250: a part the table does not know", 1, 0x1234EF, 0x1E1010, 0, "not in the flash table"},
        {"VQ2210: a part the table does not know", 2, 0x1234EF, 0xFD000, 0, "not in the flash table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Writer& w = kWriters[c.writer];
        WriterRig rig(w, c.jedecId);
        rig.view.m_pSettings->infoAddr = c.infoAddr;
        const uint8_t flags[] = {c.flags2210};
        rig.target.LoadFlash(0x117, flags, 1);
        const Bytes flash = rig.target.ReadFlash(0, kFlashSize);
        EXPECT_EQ(rig.Run(), ChipProfileOf(w.chip).itemFailure);
        EXPECT_EQ(rig.target.CountLog(SimCmd::FlashErase), 0);
        EXPECT_EQ(rig.target.CountLog(SimCmd::FlashWrite4K), 0);
        EXPECT_TRUE(rig.target.ReadFlash(0, kFlashSize) == flash);
        EXPECT_TRUE(Mentions(rig.Boxes(), c.reason)) << testing::PrintToString(rig.Boxes());
        EXPECT_NE(rig.rig.report.Reason().find(c.reason), std::string::npos) << "the reason ends the run";
    }
}

} // namespace
