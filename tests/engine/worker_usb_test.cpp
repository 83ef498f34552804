// The USB-Boot download against the simulated target behind its two HID interfaces, in-process on
// a virtual clock: reaching the boot loader, the erase pattern, the reports of a 4 KB block, the
// CRC range, the erase button, the per-device items and the refusals.
#include "engine/worker_usb.h"

#include "engine/chip_profiles.h"
#include "engine/op_result.h"
#include "engine/usb_target.h"
#include "platform/hid_device.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "support/crc32.h"
#include "tests/common/scoped_ini.h"
#include "tests/engine/view_fixture.h"
#include "tests/sim/sim_hid.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kFlashSize = 0x200000;
constexpr uint32_t kS = 0x11000;

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
    return b;
}

SimConfig Target(SimState start, uint32_t jedecId = SimConfig{}.jedecId)
{
    SimConfig c;
    c.startState = start;
    c.flashSize = kFlashSize;
    c.jedecId = jedecId;
    return c;
}

class WorkerUsb : public ViewFixture {
protected:
    explicit WorkerUsb(SimState start = SimState::Firmware, uint32_t jedecId = SimConfig{}.jedecId)
        : ViewFixture(Target(start, jedecId))
    {
        HidUseSystemDevices(false);
        UiControlTemplate t;
        t.id = IDC_CHK_AUTO_INCREASE_ID;
        t.kind = UiControlKind::CheckBox;
        view.m_form.AddControl(t);
        EXPECT_TRUE(view.AllocateBuffers(0x100000, 0x1000));
        view.m_bGuiMode = 0;
        view.m_nCliChip = CHIP_VQ2280;
        view.m_nTmrGetBus = 2;
        view.m_nAppVid = 0x0416;
        view.m_nAppPid = 0x0602;
        view.m_nAppIntf = 3;
        view.m_nBootVid = 0x10c4;
        view.m_nBootPid = 0x0033;
        view.m_nBootIntf = 0;
        view.m_nTmrErase = 1;
        view.m_nTmrWrite = 0;
        view.m_nTmrWHold = 1;
        // A record as the VQ2280's settings give it: the ID's and the name's lengths.
        view.m_pSettings->ver = kSettingsVer200;
        view.m_pSettings->infoSz = kDeviceIdSize;
        view.m_pSettings->infoNameSz = 32;
        target.LoadFlash(0, before.data(), before.size());
    }
    ~WorkerUsb() override { HidUseSystemDevices(true); }

    // Puts image into the buffer as the image loading does (0xFF behind it) and sets the record.
    void Image(const Bytes& image, uint32_t flags, uint32_t start = kS)
    {
        std::memset(view.m_pImageBuf, 0xFF, view.m_nImageBufSize);
        std::memcpy(view.m_pImageBuf, image.data(), image.size());
        SettingsRecord& r = *view.m_pSettings;
        r.progFlag = flags;
        r.startAddr = start;
        r.fileLen = static_cast<uint32_t>(image.size());
        r.fileCRC = Crc32Update(kCrc32Start, image.data(), image.size());
    }

    int Run(void (*worker)(CViewCore*) = _Thread_programm_usb)
    {
        target.ClearLog();
        view.m_bFinished = 0;
        view.m_nStop = 0;  // a form run's finish step leaves its Stop request set
        report.Clear();
        BeginTestRun(view);
        worker(&view);
        EXPECT_EQ(view.m_bFinished, 1);
        EXPECT_EQ(report.Ends(), 1);
        return report.Result().value_or(0);
    }
    // A run of the form (only the form rolls the ID of these chip types).
    void FormMode()
    {
        view.m_bGuiMode = 1;
        view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ2280);
        view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
        view.m_form.SetCurSel(IDC_BAUD_COMBO, 0);
    }

    Bytes Flash(uint32_t address, uint32_t count) const { return target.ReadFlash(address, count); }

    // The chip section's next device ID (id0 first), which a run with "Auto Increase ID" claims.
    void SectionId(const Bytes& id)
    {
        std::vector<std::pair<std::string, std::string>> keys;
        for (size_t i = 0; i < id.size(); ++i)
            keys.emplace_back("id" + std::to_string(i), std::to_string(id[i]));
        ASSERT_TRUE(WriteIniStrings(GetChipName(CHIP_VQ2280, false), keys));
    }
    int SectionIdByte(int i) const { return GetIniInt(GetChipName(CHIP_VQ2280, false), "id" + std::to_string(i), -1); }

    // The erase steps the target took: "4K 11000", "64K 20000".
    std::vector<std::string> Erases() const
    {
        std::vector<std::string> steps;
        for (const auto& e : target.Log()) {
            if (e.cmd != SimCmd::FlashErase)
                continue;
            char text[32];
            std::snprintf(text, sizeof text, "%s %X", e.length == 0x10000 ? "64K" : "4K", e.address);
            steps.push_back(text);
        }
        return steps;
    }

    ScopedIni ini;
    const Bytes before = Pattern(kFlashSize, 3);
    CSimHidTarget hid{&target};
};

class WorkerUsbInBootMode : public WorkerUsb {
protected:
    WorkerUsbInBootMode() : WorkerUsb(SimState::BootLoader) {}
};

TEST_F(WorkerUsbInBootMode, ATargetAlreadyInBootModeGetsNoRebootFrame)
{
    const Bytes image = Pattern(0x1100, 9);
    Image(image, PF_MAIN_BIN);
    EXPECT_EQ(Run(), OP_SUCCESS);
    EXPECT_EQ(hid.RebootFramesOnApp(), 0);
    EXPECT_EQ(Flash(kS, 0x1100), image);
    EXPECT_EQ(Flash(kS + 0x1100, 0x80000 - kS - 0x1100), Bytes(0x80000 - kS - 0x1100, 0xFF));
    EXPECT_EQ(Flash(0, kS), Bytes(before.begin(), before.begin() + kS));
    EXPECT_EQ(Flash(0x80000, 0x1000), Bytes(before.begin() + 0x80000, before.begin() + 0x81000));
}

TEST_F(WorkerUsb, TheFirmwareIsAskedToRestartIntoItsBootLoader)
{
    const Bytes image = Pattern(0x2000, 1);
    Image(image, PF_MAIN_BIN);
    FormMode();  // "Run Firmware" is the form's
    view.m_form.SetCheck(IDC_CHK_RUN_FIRMWARE, 1);
    EXPECT_EQ(Run(), OP_SUCCESS);
    EXPECT_EQ(hid.RebootFramesOnApp(), 1);
    EXPECT_EQ(Flash(kS, 0x2000), image);
    EXPECT_EQ(target.CountLog(SimCmd::Reboot), 1) << "Run Firmware: the first reboot frame restarts it";
    EXPECT_EQ(target.State(), SimState::Firmware);
}

// The bar of each step runs over its own work, from empty to full: the erase over its range, the
// write over the bytes of its 4 KB blocks.
TEST_F(WorkerUsb, TheEraseAndTheWriteEachRunTheirOwnRangeToItsEnd)
{
    Image(Pattern(0x1100, 2), PF_MAIN_BIN);
    EXPECT_EQ(Run(), OP_SUCCESS);
    using W = CRecordingReport::WorkRange;
    EXPECT_EQ(report.Works(), (std::vector<W>{{kS, 0x80000, true}, {0, 0x2000, true}}));
}

TEST_F(WorkerUsb, EraseStepsOf4KUpTo64KAlignmentThen64KBlocks)
{
    Image(Pattern(0x1100, 2), PF_MAIN_BIN);
    EXPECT_EQ(Run(), OP_SUCCESS);
    std::vector<std::string> expected;
    for (uint32_t a = 0x11000; a < 0x20000; a += 0x1000) {
        char t[16];
        std::snprintf(t, sizeof t, "4K %X", a);
        expected.push_back(t);
    }
    for (uint32_t a = 0x20000; a < 0x80000; a += 0x10000) {
        char t[16];
        std::snprintf(t, sizeof t, "64K %X", a);
        expected.push_back(t);
    }
    EXPECT_EQ(Erases(), expected);
}

TEST_F(WorkerUsb, An0x1100ByteImageIsTwoBlocksOf65ReportsAndOneCrcOverItsLength)
{
    const Bytes image = Pattern(0x1100, 4);
    Image(image, PF_MAIN_BIN);
    EXPECT_EQ(Run(), OP_SUCCESS);
    EXPECT_EQ(target.CountLog(SimCmd::FlashWrite4K), 2);
    int crcs = 0;
    for (const auto& e : target.Log()) {
        if (e.cmd == SimCmd::CheckCRC) {
            ++crcs;
            EXPECT_EQ(e.address, kS);
            EXPECT_EQ(e.length, 0x1100u);
        }
    }
    EXPECT_EQ(crcs, 1);
    // Every report is the id byte and 64 bytes; a 4108-byte frame's last report holds 12 frame
    // bytes, then 0xFF.
    const auto reports = hid.BootReports();
    int lastPieces = 0;
    for (const Bytes& r : reports) {
        ASSERT_EQ(r.size(), 65u);
        EXPECT_EQ(r[0], 0);
    }
    Bytes frame(kMaxFrameLen);
    const uint32_t length = BuildFlashWrite4K(frame.data(), kS, image.data());
    ASSERT_EQ(length, 4108u);
    for (size_t i = 0; i + 64 < reports.size(); ++i) {
        if (!std::equal(frame.begin(), frame.begin() + 12, reports[i].begin() + 1))
            continue;  // not the first report of the first block
        for (size_t k = 0; k < 64; ++k)
            EXPECT_TRUE(std::equal(frame.begin() + 64 * k, frame.begin() + 64 * (k + 1), reports[i + k].begin() + 1));
        const Bytes& last = reports[i + 64];
        EXPECT_TRUE(std::equal(frame.begin() + 4096, frame.begin() + 4108, last.begin() + 1));
        EXPECT_EQ(Bytes(last.begin() + 13, last.end()), Bytes(52, 0xFF));
        ++lastPieces;
    }
    EXPECT_EQ(lastPieces, 1);
}

TEST_F(WorkerUsb, TheEraseButtonErasesOnly)
{
    Image(Pattern(0x1100, 5), PF_MAIN_BIN | PF_DEVICE_ID);
    view.m_pSettings->infoAddr = 0x1E1000;
    view.m_pSettings->id0 = 0x10;
    view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
    EXPECT_EQ(Run(_Thread_erase_usb), OP_SUCCESS);
    EXPECT_EQ(Flash(kS, 0x80000 - kS), Bytes(0x80000 - kS, 0xFF));
    EXPECT_EQ(target.CountLog(SimCmd::FlashWrite4K), 0);
    EXPECT_EQ(target.CountLog(SimCmd::FlashWrite), 0);
    EXPECT_EQ(target.CountLog(SimCmd::CheckCRC), 0);
    EXPECT_EQ(view.m_pSettings->id0, 0x10) << "no device ID used";
    EXPECT_EQ(Flash(0x1E1000, 6), Bytes(before.begin() + 0x1E1000, before.begin() + 0x1E1006));
}

TEST_F(WorkerUsb, ALargerImageIsErasedOverItsWholeRange)
{
    const Bytes image = Pattern(0x90000, 6);
    Image(image, PF_MAIN_BIN);
    EXPECT_EQ(Run(), OP_SUCCESS);
    EXPECT_EQ(Flash(kS, 0x90000), image) << "no block written onto unerased flash";
    EXPECT_EQ(Flash(kS + 0x90000, 0x1000), Bytes(before.begin() + kS + 0x90000, before.begin() + kS + 0x91000));
}

// An image that ends unaligned past the fixed erase end: the erase reaches the end of its last
// 4 KB sector, so the image is exact and the rest of that sector erased.
TEST_F(WorkerUsb, AnImageEndingUnalignedPastTheFixedEraseEndIsErasedToItsLastSectorsEnd)
{
    const Bytes image = Pattern(0x71100, 8);  // [0x11000, 0x82100)
    Image(image, PF_MAIN_BIN);
    EXPECT_EQ(Run(), OP_SUCCESS);
    EXPECT_EQ(Flash(kS, 0x71100), image);
    EXPECT_EQ(Flash(0x82100, 0xF00), Bytes(0xF00, 0xFF));
    EXPECT_EQ(Flash(0x83000, 0x1000), Bytes(before.begin() + 0x83000, before.begin() + 0x84000));
}

// Every range is checked in 64 bits against the flash (and the image against its buffer) before
// anything is erased; the refusal names its reason on standard error.
TEST_F(WorkerUsb, RefusalsLeaveTheFlashUntouchedAndNameTheirReason)
{
    struct Case {
        const char* name;
        uint32_t start, length, flags, infoAddr;
        int result;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"image past the end of the flash", 0x1F0000, 0x20000, PF_MAIN_BIN, 0, OP_FLASH_TOO_SMALL,
         "The erase range 0x1F0000-0x210000 leaves the device's flash of 0x200000 bytes"},
        {"image wrapping the address space", 0xFFFFF000, 0x2000, PF_MAIN_BIN, 0, OP_FLASH_TOO_SMALL,
         "The erase range 0xFFFFF000-0x100001000"},
        {"image ending past the end inside the last sector", 0x1FF800, 0x1000, PF_MAIN_BIN, 0, OP_FLASH_TOO_SMALL,
         "The erase range 0x1FF000-0x201000 leaves the device's flash of 0x200000 bytes"},
        {"device ID past the end: the download's item code", kS, 0x1000, PF_MAIN_BIN | PF_DEVICE_ID, 0x1FFFFC,
         kUsbItemFailure, "The device ID range 0x1ffffc+0x6 leaves the flash"},
        {"image longer than the image buffer", kS, 0x100001, PF_MAIN_BIN, 0, OP_WRITE_FAILED,
         "larger than the image buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target.Restart(SimState::BootLoader, MTimerCounter());
        target.LoadFlash(0, before.data(), before.size());
        Image(Pattern(std::min(c.length, view.m_nImageBufSize), 7), c.flags, c.start);
        view.m_pSettings->fileLen = c.length;
        view.m_pSettings->infoAddr = c.infoAddr;
        EXPECT_EQ(Run(), c.result);
        const std::string reason = report.Told();
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(target.CountLog(SimCmd::FlashErase), 0);
        EXPECT_EQ(target.CountLog(SimCmd::FlashWrite4K), 0);
        EXPECT_TRUE(Flash(0, kFlashSize) == before) << "the flash changed";
    }
}

// A flash part the table does not know has no size to check a range against: refused untouched.
class WorkerUsbUnknownFlash : public WorkerUsb {
protected:
    WorkerUsbUnknownFlash() : WorkerUsb(SimState::BootLoader, 0x1234EF) {}
};

TEST_F(WorkerUsbUnknownFlash, IsRefusedBeforeTheEraseWithItsJedecId)
{
    Image(Pattern(0x1000, 7), PF_MAIN_BIN);
    EXPECT_EQ(Run(), OP_FLASH_UNKNOWN);
    const std::string reason = report.Told();
    EXPECT_NE(reason.find("JEDEC id 0x1234EF) is not in the flash table"), std::string::npos) << reason;
    EXPECT_EQ(target.CountLog(SimCmd::FlashErase), 0);
}

// In the form the refusal's reason shows in a Warning box (the run's refusal), and the run ends
// with it.
TEST_F(WorkerUsbInBootMode, InTheFormARefusedRangeShowsABoxNamingTheReason)
{
    view.m_bGuiMode = 1;
    view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ2280);
    Image(Pattern(0x1000, 7), PF_MAIN_BIN, 0x1FF800);
    EXPECT_EQ(Run(), OP_FLASH_TOO_SMALL);
    const auto boxes = report.Refusals();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(report.Reason(), boxes[0].text);
    EXPECT_EQ(boxes[0].caption, "Warning");
    EXPECT_NE(boxes[0].text.find("The erase range 0x1FF000-0x201000 leaves the device's flash of 0x200000 bytes"),
              std::string::npos)
        << boxes[0].text;
    EXPECT_TRUE(Flash(0, kFlashSize) == before) << "the flash changed";
}

TEST_F(WorkerUsb, ItemsAreWrittenAndReadBackAndTheIdAdvances)
{
    FormMode();
    Image(Pattern(0x1000, 8), PF_MAIN_BIN | PF_DEVICE_ID | PF_DEVICE_NAME);
    SettingsRecord& r = *view.m_pSettings;
    r.infoAddr = 0x40000;  // inside the erased range
    r.infoNameAddr = 0x40010;
    std::strcpy(r.devName, "Lamp-7");
    SetDeviceId(r, Bytes(6, 0x01).data());  // the form's stale ID: the section's next ID lies past it
    SectionId({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    r.idStep = 1;
    r.qty = 1;
    view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
    EXPECT_EQ(Run(), OP_SUCCESS);
    uint8_t id[kDeviceIdSize];
    GetDeviceId(r, id);
    EXPECT_EQ(Flash(0x40000, 6), Bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(Flash(0x40010, 6), Bytes({'L', 'a', 'm', 'p', '-', '7'}));
    EXPECT_EQ(SectionIdByte(0), 0x01) << "the claim stored the next ID (id0 is the lowest byte)";
    EXPECT_EQ(SectionIdByte(1), 0x11);
    EXPECT_EQ(id[0], 0x01) << "the form shows the section as saved";
}

// The ID is claimed under the INI lock before the items are written. Once its write frame went
// out the device may hold it: when a later step fails (the CRC after the items) it stays booked,
// the form shows the next one, and the next run gets the next ID (a gap, never a duplicate).
TEST_F(WorkerUsb, AFailedRunAfterItsItemsKeepsItsIdAndTheNextRunTakesTheNext)
{
    FormMode();
    Image(Pattern(0x1000, 8), PF_MAIN_BIN | PF_DEVICE_ID);
    SettingsRecord& r = *view.m_pSettings;
    r.infoAddr = 0x40000;
    r.idStep = 2;
    r.qty = 1;
    SectionId({0x20, 0, 0, 0, 0, 0x70});
    view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
    const std::string iniBefore = ReadText(ini.File("pyxler.ini"));
    target.InjectFault(SimFault::CrcOffByOne(1, kS));  // the image's CRC
    EXPECT_EQ(Run(), OP_CRC_FAILED);
    EXPECT_EQ(Flash(0x40000, 6), Bytes({0x20, 0, 0, 0, 0, 0x70})) << "the items were written before the CRC";
    EXPECT_NE(ReadText(ini.File("pyxler.ini")), iniBefore);
    EXPECT_EQ(SectionIdByte(0), 0x22) << "the ID stays booked";
    uint8_t shown[kDeviceIdSize];
    GetDeviceId(r, shown);
    EXPECT_EQ(shown[0], 0x22) << "the form shows the next ID";

    target.LoadFlash(0, before.data(), before.size());
    EXPECT_EQ(Run(), OP_SUCCESS);
    EXPECT_EQ(Flash(0x40000, 6), Bytes({0x22, 0, 0, 0, 0, 0x70})) << "the next device gets the next ID";
    EXPECT_EQ(SectionIdByte(0), 0x24);
}

// A device programmed before (its flash full of data): the download's erase ends at 0x80000, and
// without the image nothing is erased at all, so the ID is patched into its sector (read, erase,
// merge, write, read back): the sector holds the ID exactly and the rest of its bytes as before.
TEST_F(WorkerUsb, OnADeviceProgrammedBeforeTheIdIsPatchedIntoItsSector)
{
    const Bytes id = {0xEF, 0x10, 0x32, 0x54, 0x76, 0x98};  // bits the old bytes there do not all hold
    for (const uint32_t flags : {uint32_t(PF_MAIN_BIN | PF_DEVICE_ID), uint32_t(PF_DEVICE_ID)}) {
        SCOPED_TRACE(flags);
        target.Restart(SimState::BootLoader, MTimerCounter());
        target.LoadFlash(0, before.data(), before.size());
        const Bytes image = Pattern(0x1000, 8);
        Image(image, flags);
        view.m_pSettings->infoAddr = 0x1E1008;
        SetDeviceId(*view.m_pSettings, id.data());
        EXPECT_EQ(Run(), OP_SUCCESS) << report.Told();
        Bytes sector(before.begin() + 0x1E1000, before.begin() + 0x1E2000);
        std::copy(id.begin(), id.end(), sector.begin() + 8);
        EXPECT_EQ(Flash(0x1E1000, 0x1000), sector) << "the ID exactly, the rest of its sector kept";
        EXPECT_EQ(Flash(0x1E0000, 0x1000), Bytes(before.begin() + 0x1E0000, before.begin() + 0x1E1000));
        EXPECT_EQ(Flash(0x1E2000, 0x1000), Bytes(before.begin() + 0x1E2000, before.begin() + 0x1E3000));
        EXPECT_EQ(Flash(kS, 0x1000) == image, (flags & PF_MAIN_BIN) != 0);
    }
}

// An item may lie inside the image (a whole-flash image from a golden device gets each device's
// own ID): the ID is written after the image, and the CRC after the items compares with the image
// as the items left it. A run whose every byte is as planned succeeds; a wrong byte in the
// image's range, or in the ID the device holds, still fails with -7.
TEST_F(WorkerUsb, AnIdInsideTheImageIsCheckedWithItAndAWrongByteAnywhereStillFails)
{
    const Bytes image = Pattern(0x3000, 8);
    const uint32_t idAt = kS + 0x1008;
    const uint32_t stuckAt = kS + 0x2010;  // an image byte outside the ID
    const Bytes id = {0xEF, 0x10, 0x32, 0x54, 0x76, 0x98};
    ASSERT_NE(image[stuckAt - kS], 0);
    struct Case {
        const char* name;
        std::function<void()> fault;
        int result;
    };
    const std::vector<Case> cases = {
        {"every byte as planned", [] {}, OP_SUCCESS},
        {"a byte stuck at 0 in the image", [&] { target.SetStuckBits(stuckAt, 0xFF); }, OP_CRC_FAILED},
        // The ID's byte goes into the flash changed, and every read of it after the item's write
        // is changed back on the line: the item's read-back sees what it wrote, the device's CRC
        // does not.
        {"a bit of the ID changed on its way in",
         [&] {
             SimFault write = SimFault::FlipDataByte(SimCmd::FlashWrite4K, idAt);
             write.pass = 1;  // the image's own write of the sector
             target.InjectFault(write);
             SimFault read = SimFault::FlipDataByte(SimCmd::FlashRead, idAt, kSimForever);
             read.pass = 1;  // the item sector's read before its erase, which the device's CRC confirms
             target.InjectFault(read);
         },
         OP_CRC_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target.Restart(SimState::Firmware, MTimerCounter());
        target.ClearFaults();
        target.SetStuckBits(stuckAt, 0);
        target.LoadFlash(0, before.data(), before.size());
        Image(image, PF_MAIN_BIN | PF_DEVICE_ID);
        view.m_pSettings->infoAddr = idAt;
        SetDeviceId(*view.m_pSettings, id.data());
        c.fault();
        EXPECT_EQ(Run(), c.result) << report.Told();
        if (c.result != OP_SUCCESS) {
            EXPECT_NE(report.Reason().find("the device's CRC"), std::string::npos) << report.Reason();
            continue;
        }
        Bytes expected = image;
        std::copy(id.begin(), id.end(), expected.begin() + (idAt - kS));
        EXPECT_EQ(Flash(kS, 0x3000), expected) << "the image with the ID in it";
    }
}

// An item whose sector cannot be written fails the run with the item code, and the reason says
// which item: its address.
TEST_F(WorkerUsb, AFailedItemNamesItsAddress)
{
    Image(Pattern(0x1000, 8), PF_DEVICE_ID);
    view.m_pSettings->infoAddr = 0x1E1008;
    target.InjectFault(SimFault::Fail(SimCmd::FlashWrite4K, 0x1E1000, 1));
    EXPECT_EQ(Run(), kUsbItemFailure);
    EXPECT_NE(report.Reason().find("the item at 0x1E1008 "), std::string::npos) << report.Reason();
    EXPECT_EQ(Flash(0x1E1000, 0x1000), Bytes(before.begin() + 0x1E1000, before.begin() + 0x1E2000))
        << "the sector gets its bytes back";
}

// An image that ends exactly at the flash's end fits: it is written whole, in the 4 KB block of
// its sector (0xFF in front of it, in the sector the erase cleared), and nothing wraps onto
// sector 0.
TEST_F(WorkerUsb, AnImageEndingAtTheFlashEndIsWrittenWhole)
{
    const Bytes image = Pattern(0x800, 12);
    Image(image, PF_MAIN_BIN, 0x1FF800);
    EXPECT_EQ(Run(), OP_SUCCESS) << report.Told();
    EXPECT_EQ(Flash(0x1FF800, 0x800), image);
    EXPECT_EQ(Flash(0x1FF000, 0x800), Bytes(0x800, 0xFF));
    EXPECT_EQ(Flash(0, 0x1000), Bytes(before.begin(), before.begin() + 0x1000)) << "sector 0 untouched";
    std::vector<uint32_t> writes;
    for (const auto& e : target.Log())
        if (e.cmd == SimCmd::FlashWrite4K)
            writes.push_back(e.address);
    EXPECT_EQ(writes, std::vector<uint32_t>{0x1FF000});
}

TEST_F(WorkerUsb, NoBootLoaderEndsWithMinus9AfterTheAcquisitionTime)
{
    target.SetBootLoaderPresent(false);
    Image(Pattern(0x1000, 1), PF_MAIN_BIN);
    const int64_t start = MTimerCounter();
    EXPECT_EQ(Run(), OP_NO_BOOT_LOADER);
    const int64_t took = MTimerCounter() - start;
    EXPECT_GE(took, 2'000'000'000);
    EXPECT_LT(took, 3'000'000'000);
}

TEST_F(WorkerUsb, AStopRequestEndsTheConnect)
{
    Image(Pattern(0x1000, 1), PF_MAIN_BIN);
    target.SetBootLoaderPresent(false);
    view.m_bFinished = 0;
    view.m_nStop = 1;
    BeginTestRun(view);
    _Thread_programm_usb(&view);
    EXPECT_EQ(report.Result(), OP_NO_BOOT_LOADER);
    EXPECT_EQ(target.CountLog(SimCmd::FlashErase), 0);
}

TEST_F(WorkerUsb, ACrcMismatchEndsWithMinus7)
{
    Image(Pattern(0x1000, 1), PF_MAIN_BIN);
    target.InjectFault(SimFault::CrcOffByOne());
    EXPECT_EQ(Run(), OP_CRC_FAILED);
}

// ---- two targets on one host ----

// This station's target (the fixture's, on USB port 1-1) beside a neighbouring station's on port
// 1-2, each with a flash of its own. What each took is counted from the start of a case.
class TwoTargets : public WorkerUsb {
protected:
    struct Seen {
        int rebootFrames, bootReports;
    };
    static Seen SeenBy(const CSimHidTarget& t) { return {t.RebootFramesOnApp(), t.ReportsToBoot()}; }

    // Both targets back in the given states with their flash as before; the run's station port.
    void Prepare(SimState own, SimState neighbour, const std::string& stationPort)
    {
        target.Restart(own, MTimerCounter());
        other.Restart(neighbour, MTimerCounter());
        target.LoadFlash(0, before.data(), before.size());
        other.LoadFlash(0, otherBefore.data(), otherBefore.size());
        other.ClearLog();
        view.m_strUsbPort = stationPort;
        ownSeen = SeenBy(hid);
        otherSeen = SeenBy(otherHid);
    }
    int RebootsOfOwn() const { return hid.RebootFramesOnApp() - ownSeen.rebootFrames; }
    int ReportsToOwn() const { return hid.ReportsToBoot() - ownSeen.bootReports; }
    int RebootsOfNeighbour() const { return otherHid.RebootFramesOnApp() - otherSeen.rebootFrames; }
    int ReportsToNeighbour() const { return otherHid.ReportsToBoot() - otherSeen.bootReports; }

    CSimTarget other{Target(SimState::Firmware)};
    const Bytes otherBefore = Pattern(kFlashSize, 77);
    CSimHidTarget otherHid{&other, [] {
                               SimHidConfig c;
                               c.name = "neighbour";
                               c.port = "1-2";
                               return c;
                           }()};
    Seen ownSeen{}, otherSeen{};
};

// A run reboots and programs only its own target: the neighbour's flash, state and interfaces
// stay as they were, whether it runs its firmware or waits, finished, in its boot loader. Where
// the run cannot tell which target is its own, it refuses before either is touched.
TEST_F(TwoTargets, ARunProgramsExactlyItsOwnTargetOrRefusesBeforeTouchingEither)
{
    struct Case {
        const char* name;
        SimState own, neighbour;
        const char* stationPort;
        int result;
        const char* reason;  // in the refusal's line on standard error
    };
    const std::vector<Case> cases = {
        {"neighbour running its firmware", SimState::Firmware, SimState::Firmware, "1-1", OP_SUCCESS, ""},
        {"neighbour finished, left in its boot loader", SimState::Firmware, SimState::BootLoader, "1-1", OP_SUCCESS,
         ""},
        {"both in their boot loaders", SimState::BootLoader, SimState::BootLoader, "1-1", OP_SUCCESS, ""},
        {"no station port, the neighbour in its firmware", SimState::Firmware, SimState::Firmware, "",
         OP_NO_BOOT_LOADER, "ports 1-1 and 1-2"},
        {"no station port, two boot-mode interfaces", SimState::BootLoader, SimState::BootLoader, "",
         OP_NO_BOOT_LOADER, "ports 1-1 and 1-2"},
        {"a station port with no target on it", SimState::Firmware, SimState::BootLoader, "3-4", OP_NO_BOOT_LOADER,
         "port 3-4 was not reached"},
    };
    const Bytes image = Pattern(0x1800, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.own, c.neighbour, c.stationPort);
        Image(image, PF_MAIN_BIN);
        EXPECT_EQ(Run(), c.result);
        const std::string stderrText = report.Told();

        EXPECT_EQ(RebootsOfNeighbour(), 0);
        EXPECT_EQ(ReportsToNeighbour(), 0);
        EXPECT_EQ(other.State(), c.neighbour);
        EXPECT_TRUE(other.Log().empty());
        EXPECT_TRUE(other.ReadFlash(0, kFlashSize) == otherBefore) << "the neighbour's flash changed";
        if (c.result == OP_SUCCESS) {
            EXPECT_EQ(Flash(kS, image.size()), image);
            EXPECT_EQ(RebootsOfOwn(), c.own == SimState::Firmware ? 1 : 0);
            EXPECT_TRUE(stderrText.empty()) << stderrText;
        } else {
            EXPECT_EQ(RebootsOfOwn(), 0);
            EXPECT_EQ(ReportsToOwn(), 0);
            EXPECT_TRUE(Flash(0, kFlashSize) == before) << "this station's flash changed";
            EXPECT_NE(stderrText.find(c.reason), std::string::npos) << stderrText;
        }
    }
}

// The station's own port is read with the USB settings, from the environment.
TEST_F(TwoTargets, TheStationsPortComesFromPyxlerUsbPort)
{
    ASSERT_EQ(setenv(kUsbPortVariable, "1-2", 1), 0);
    view.LoadUsbSettings();
    EXPECT_EQ(view.m_strUsbPort, "1-2");
    Prepare(SimState::Firmware, SimState::Firmware, view.m_strUsbPort);
    Image(Pattern(0x1000, 3), PF_MAIN_BIN);
    EXPECT_EQ(Run(), OP_SUCCESS);
    EXPECT_EQ(other.ReadFlash(kS, 0x1000), Pattern(0x1000, 3)) << "the station's target is the one on 1-2";
    EXPECT_EQ(RebootsOfOwn(), 0);
    ASSERT_EQ(unsetenv(kUsbPortVariable), 0);
    view.LoadUsbSettings();
    EXPECT_EQ(view.m_strUsbPort, "");
}

// The choice of the target from the interfaces present: by the station's port, or the one
// target attached; never a guess among several, nor among interfaces without a port path.
TEST(UsbTargetChoice, TheStationsPortOrTheOneTargetAttached)
{
    auto at = [](const char* port) {
        HidInterfaceInfo info;
        info.attributesRead = true;
        info.portPath = port;
        return info;
    };
    using List = std::vector<HidInterfaceInfo>;
    struct Case {
        const char* name;
        List app, boot;
        const char* station;
        UsbTargetChoice::Kind kind;
        const char* port;
    };
    const std::vector<Case> cases = {
        {"nothing attached", {}, {}, "", UsbTargetChoice::None, ""},
        {"one target in its firmware", {at("1-1")}, {}, "", UsbTargetChoice::Found, "1-1"},
        {"one target with two boot-mode interfaces", {}, {at("1-1"), at("1-1")}, "", UsbTargetChoice::Found, "1-1"},
        {"one interface without a port path", {}, {at("")}, "", UsbTargetChoice::Found, ""},
        {"two targets", {at("1-1")}, {at("1-2")}, "", UsbTargetChoice::Ambiguous, ""},
        {"two interfaces, one without a port path", {at("1-1")}, {at("")}, "", UsbTargetChoice::Ambiguous, ""},
        {"two targets and a station port", {at("1-1")}, {at("1-2")}, "1-2", UsbTargetChoice::Found, "1-2"},
        {"a station port with nothing attached", {}, {}, "1-3", UsbTargetChoice::Found, "1-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UsbTargetChoice choice = ChooseUsbTarget(c.app, c.boot, c.station);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.port, c.port);
        EXPECT_EQ(choice.reason.empty(), c.kind != UsbTargetChoice::Ambiguous);
    }

    // Once taken, a target owns only the interfaces on its port.
    const UsbTargetInterfaces own = InterfacesOfTarget({at("1-2"), at("1-1")}, {at("1-2")}, "1-1");
    ASSERT_TRUE(own.app.has_value());
    EXPECT_EQ(own.app->portPath, "1-1");
    EXPECT_FALSE(own.boot.has_value());
    EXPECT_FALSE(own.ambiguous);
    // A target without a port path owns an interface only while it is the only one present.
    EXPECT_TRUE(InterfacesOfTarget({}, {at("")}, "").boot.has_value());
    EXPECT_TRUE(InterfacesOfTarget({}, {at(""), at("")}, "").ambiguous);
}

} // namespace
