// The VQ2230 worker against the simulated target (VQ2210-family boot loader, the device's
// information sector preloaded), in-process on a virtual clock: the full download that keeps the
// device's address and name, the name-only run, a start address above 0, the runs refused before
// anything is erased (flash too small, blank device, ranges that leave the flash), the form's ID
// roll that changes only the address record of the image file, and a table of faults after which
// the device ID and the image file are as they were and the flash is protected again.
#include "engine/chip_profiles.h"
#include "engine/op_result.h"
#include "engine/worker_2230.h"
#include "platform/ui/message_box.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "support/files.h"
#include "tests/common/scoped_ini.h"
#include "tests/common/vq_images.h"
#include "tests/engine/flash_steps.h"
#include "tests/engine/view_fixture.h"
#include "tests/sim/sim_vq2210.h"
#include "tests/sim/sim_vq2230.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Steps = FlashSteps;
constexpr uint32_t kWorkingRate = 2000000;
constexpr uint32_t k1MiB = 0x100000;
constexpr uint32_t kJedec1MiB = 0x1440C8;
constexpr uint8_t kProtectedSr1 = 0x1C;
constexpr const char* kSection = "VQ2230";

// The image: 1 MiB header, block at 0xFB000 (flash size - 0x5000), region 1 [0, 0x3000),
// region 2 [0xF9000, 0xFB000); the file holds the first 0xFF000 bytes.
constexpr uint8_t kSizeCode1MiB = 2;
constexpr uint32_t kBlockAt = 0xFB000;
constexpr uint32_t kRegion1 = 0x3000;
constexpr uint32_t kRegion2At = 0xF9000;
constexpr uint32_t kRegion2 = 0x2000;
const Bytes kImageId = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
// The section's ID: an older one than the image's, so that a device given the settings' ID
// instead of the one the form (the image) shows is seen.
const Bytes kIniId = {0x01, 0x22, 0x33, 0x44, 0x55, 0x60};
// The ID after the image's, by the VQ2230's roll of idStep (1).
const Bytes kNextId = {0x12, 0x22, 0x33, 0x44, 0x55, 0x66};
const Bytes kDeviceId = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
const std::string kImageName = "IMG-NAME";
const std::string kDeviceName = "DEV-OLD";

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 9));
    return b;
}

Bytes Block(const std::string& name, const Bytes& id, bool withRegions = true)
{
    std::vector<Bytes> records;
    if (withRegions)
        records.push_back(Record2230(0xBA10, U32Pair(kRegion1, kRegion2)));
    records.push_back(Record2230(0xCF01, Text("check-end")));
    records.push_back(Record2230(0xCF10, Text(name)));
    records.push_back(Record2230(0xCF11, id));
    return Block2230(records);
}

Bytes Image(uint8_t sizeCode = kSizeCode1MiB, bool withRegions = true)
{
    const uint32_t flash = SimVq2230FlashSize(sizeCode);
    return Image2230(flash - 0x1000, sizeCode, flash, 0x5000, Block(kImageName, kImageId, withRegions));
}

SimConfig Target(uint32_t jedecId, uint32_t flashSize)
{
    SimConfig c;
    c.jedecId = jedecId;
    c.flashSize = flashSize;
    c.statusRegs[0] = kProtectedSr1;
    c.protectMask = kProtectedSr1;
    c.chipSide = std::make_shared<CSimVq2210>();
    return c;
}

SimVq2230Device Device()
{
    SimVq2230Device d;
    d.sizeCode = kSizeCode1MiB;
    d.address = kDeviceId;
    d.name = kDeviceName;
    return d;
}

class Worker2230 : public ViewFixture {
protected:
    explicit Worker2230(SimConfig config = Target(kJedec1MiB, k1MiB)) : ViewFixture(config)
    {
        AddEditsAndChecks(view.m_form, {IDC_CHK_AUTO_INCREASE_ID, IDC_IMAGE_PATH}, {IDC_CHK_AUTO_INCREASE_ID});
        PrepareCommandLineRun(view, CHIP_VQ2230, kWorkingRate, 0x400000, 0x1000, kPortName);
        view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ2230);
        view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
        view.m_form.SetCurSel(IDC_BAUD_COMBO, 2);
        before = Pattern(target.FlashSize(), 3);
        target.LoadFlash(0, before.data(), before.size());
        LoadVq2230Device(target, Device());
        before = target.ReadFlash(0, target.FlashSize());
    }

    // Writes the image file and the chip section (its ID keys hold an older ID than the image's;
    // a fresh station has none), then loads the record as the dispatch does.
    void Configure(const Bytes& image, uint32_t progFlag, uint32_t startAddr = 0, bool iniId = true)
    {
        WriteText(imagePath, std::string(image.begin(), image.end()));
        std::vector<std::pair<std::string, std::string>> keys = {
            {"fileName", imagePath}, {"progFlag", std::to_string(progFlag)}, {"startAddr", std::to_string(startAddr)}};
        for (size_t i = 0; i < kIniId.size() && iniId; ++i)
            keys.push_back({"id" + std::to_string(i), std::to_string(kIniId[i])});
        ASSERT_TRUE(WriteIniStrings(kSection, keys));
        view.LoadChipSettings(CHIP_VQ2230, view.m_pSettings);
        view.m_pSettings->progFlag = progFlag;
        view.m_pSettings->startAddr = startAddr;
        view.m_form.SetText(IDC_IMAGE_PATH, imagePath);
        view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, autoIncrease ? 1 : 0);  // the loader set it from the section
        this->image = image;
    }
    void FormMode(bool autoIncreaseId)
    {
        view.m_bGuiMode = 1;
        autoIncrease = autoIncreaseId;
    }

    int Run()
    {
        target.ClearLog();
        view.m_bFinished = 0;
        view.m_nStop = 0;
        EXPECT_EQ(view.OpenMainPort(kBootBaudRate, view.m_bGuiMode ? kPortOfForm : kPortName), 1);
        report.Clear();
        BeginTestRun(view);
        _Thread_programm_2230(&view);
        EXPECT_EQ(view.m_bFinished, 1) << "every run ends in the finish step";
        EXPECT_EQ(report.Ends(), 1);
        return report.Result().value_or(0);
    }
    // What the run showed the operator: its warnings and refusals.
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> texts;
        for (const auto& list : {report.Warnings(), report.Refusals()})
            for (const UiMessageBoxRequest& box : list)
                texts.push_back(box.text);
        return texts;
    }

    // "E <addr>" erases, "W <addr>" sector writes, "C <addr>+<len>" CRCs, in order.
    Steps Commands(SimCmd only = SimCmd::Any) const { return FlashStepsOf(target, only); }
    bool Changed() const
    {
        return target.CountLog(SimCmd::FlashErase) + target.CountLog(SimCmd::FlashErase4K) +
                   target.CountLog(SimCmd::EraseRange) + target.CountLog(SimCmd::FlashEraseAll) +
                   target.CountLog(SimCmd::FlashWrite4K) + target.CountLog(SimCmd::FlashWrite) != 0;
    }
    Bytes Flash(uint32_t address, uint32_t count) const { return target.ReadFlash(address, count); }
    Bytes Before(uint32_t address, uint32_t count) const
    {
        return Bytes(before.begin() + address, before.begin() + address + count);
    }
    Bytes Image(uint32_t offset, uint32_t count) const
    {
        return Bytes(image.begin() + offset, image.begin() + offset + count);
    }
    Bytes ImageFile() const
    {
        const std::string text = ReadText(imagePath);
        return Bytes(text.begin(), text.end());
    }
    Bytes IniId() const
    {
        Bytes id;
        for (int i = 0; i < 6; ++i)
            id.push_back(static_cast<uint8_t>(GetIniInt(kSection, "id" + std::to_string(i), -1)));
        return id;
    }
    bool Protected() const { return (target.StatusRegister(0) & kProtectedSr1) == kProtectedSr1; }

    ScopedIni ini;
    std::string imagePath = ini.File("vq2230.bin");
    Bytes image;
    Bytes before;
    bool autoIncrease = false;
};

TEST_F(Worker2230, AFullDownloadKeepsTheDevicesAddressAndNameAndLeavesTheImageFileAlone)
{
    Configure(::Image(), PF_MAIN_BIN);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(view.m_nStage.Load(), uint32_t(STAGE_FINISHED));
    EXPECT_EQ(Flash(0, kRegion1), Image(0, kRegion1));
    EXPECT_EQ(Flash(kRegion2At, kRegion2), Image(kRegion2At, kRegion2));
    EXPECT_EQ(Flash(kBlockAt, 0x1000), Block(kDeviceName, kDeviceId)) << "the image's block with the device's identity";
    EXPECT_EQ(Flash(kRegion1, 0x1000), Bytes(0x1000, 0xFF)) << "erased between the regions";
    EXPECT_EQ(Flash(kBlockAt + 0x1000, 0x1000), Bytes(0x1000, 0xFF)) << "erased up to the last sector";
    EXPECT_EQ(Flash(k1MiB - 0x1000, 0x1000), Before(k1MiB - 0x1000, 0x1000)) << "the last sector is kept";
    const Steps writes = Commands(SimCmd::FlashWrite4K);
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes.front(), "W 1000") << "region 1's body first";
    EXPECT_EQ(writes[writes.size() - 2], "W 0") << "sector 0 after region 2";
    EXPECT_EQ(writes.back(), "W FB000") << "the information sector last";
    EXPECT_EQ(Commands(SimCmd::CheckCRC), (Steps{"C 0+1000", "C FE000+1000", "C FB000+1000", "C 0+3000",
                                                 "C F9000+2000", "C FB000+1000"}))
        << "the sectors the device's identity was read from, the regions, then the information sector as read "
           "before its erase";
    EXPECT_TRUE(Protected());
    EXPECT_EQ(ImageFile(), image) << "the command line never rolls the ID";
    EXPECT_EQ(IniId(), kIniId);
    EXPECT_TRUE(Boxes().empty());
}

// An image whose block stands at flash size - 0x2000 puts the device's identity there; the next
// run reads it from there (it looked only at flash size - 0x5000, and ended -2).
TEST_F(Worker2230, AnImageWithItsBlockAtTheNearPlaceCanBeProgrammedAgain)
{
    const uint32_t nearBlockAt = k1MiB - 0x2000;
    Configure(Image2230(k1MiB - 0x1000, kSizeCode1MiB, k1MiB, 0x2000, Block(kImageName, kImageId)), PF_MAIN_BIN);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Flash(nearBlockAt, 0x1000), Block(kDeviceName, kDeviceId));
    target.Restart(SimState::BootLoader, 0);  // the device powered up again in its boot loader
    EXPECT_EQ(Run(), 1) << "the second run finds the identity where the first run put it";
    EXPECT_EQ(Flash(nearBlockAt, 0x1000), Block(kDeviceName, kDeviceId));
}

TEST_F(Worker2230, WithOnlyTheNameOptionOnlyTheInformationSectorChanges)
{
    Configure(::Image(), PF_DEVICE_NAME);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Commands(), (Steps{"C 0+1000", "C FE000+1000", "C FB000+1000", "C FB000+1000", "E FB000", "W FB000"}))
        << "no code written";
    EXPECT_EQ(Flash(kBlockAt, 0x1000), Block(kImageName, kDeviceId)) << "the image's name, the device's address";
    EXPECT_EQ(Flash(0, kBlockAt), Before(0, kBlockAt));
    EXPECT_EQ(Flash(kBlockAt + 0x1000, k1MiB - kBlockAt - 0x1000), Before(kBlockAt + 0x1000, k1MiB - kBlockAt - 0x1000));
    EXPECT_TRUE(Protected());
}

TEST_F(Worker2230, WithTheAddressAndNameOptionsTheDeviceTakesTheImagesBlock)
{
    Configure(::Image(), PF_MAIN_BIN | PF_DEVICE_ID | PF_DEVICE_NAME);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Flash(kBlockAt, 0x1000), Block(kImageName, kImageId));
    EXPECT_EQ(ImageFile(), image);
}

TEST_F(Worker2230, OnTheCommandLineTheIdOptionWritesTheIdOfTheRecord)
{
    Configure(::Image(), PF_MAIN_BIN | PF_DEVICE_ID);
    const uint8_t given[6] = {0xAA, 0x44, 0x33, 0x22, 0x11, 0x00};  // -a0011223344AA
    SetDeviceId(*view.m_pSettings, given);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Flash(kBlockAt, 0x1000), Block(kDeviceName, Bytes(given, given + 6)));
    EXPECT_EQ(ImageFile(), image);
    EXPECT_EQ(IniId(), kIniId) << "the command line rolls nothing";
}

TEST_F(Worker2230, AStartAddressAbove0WritesRegion1ThereInOnePassWithoutSector0)
{
    Configure(::Image(), PF_MAIN_BIN, 0x10000);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Flash(0x10000, kRegion1), Image(0, kRegion1));
    EXPECT_EQ(Flash(0, 0x10000), Before(0, 0x10000)) << "nothing below startAddr is erased or written";
    const Steps writes = Commands(SimCmd::FlashWrite4K);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), "W 10000") << "its first sector in the same pass";
    for (const std::string& w : writes)
        EXPECT_NE(w, "W 0") << "no sector-0 stage";
    EXPECT_EQ(Commands(SimCmd::CheckCRC), (Steps{"C 0+1000", "C FE000+1000", "C FB000+1000", "C 10000+3000",
                                                 "C F9000+2000", "C FB000+1000"}));
    EXPECT_EQ(Flash(kBlockAt, 0x1000), Block(kDeviceName, kDeviceId));
}

// Region 1 moved up until it ends exactly where region 2 begins: they touch, they do not overlap.
TEST_F(Worker2230, ARegion1ThatEndsWhereRegion2BeginsIsWritten)
{
    const uint32_t start = kRegion2At - kRegion1;
    Configure(::Image(), PF_MAIN_BIN, start);
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Flash(start, kRegion1), Image(0, kRegion1));
    EXPECT_EQ(Flash(kRegion2At, kRegion2), Image(kRegion2At, kRegion2));
    EXPECT_EQ(Flash(0, start), Before(0, start)) << "nothing below startAddr is erased or written";
    EXPECT_EQ(Commands(SimCmd::CheckCRC), (Steps{"C 0+1000", "C FE000+1000", "C FB000+1000", "C F6000+3000",
                                                 "C F9000+2000", "C FB000+1000"}))
        << "the sectors the device's identity was read from, the regions, then the information sector";
    EXPECT_EQ(Flash(kBlockAt, 0x1000), Block(kDeviceName, kDeviceId));
}

TEST_F(Worker2230, NoImagePartChosenEndsAtOnceWithSuccess)
{
    Configure(::Image(), 0);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(view.m_nStage.Load(), uint32_t(STAGE_FINISHED));
    EXPECT_TRUE(target.Log().empty() || !Changed());
    EXPECT_EQ(target.CountLog(SimCmd::LinkCheck), 0);
}

// Runs refused before anything is erased or written: the flash, the image file and the device ID
// as they were, the flash protected; each refusal says why (a box in the form).
TEST_F(Worker2230, RunsThatCannotBeDoneAreRefusedBeforeTheFlashChanges)
{
    FormMode(true);
    struct Case {
        const char* name;
        Bytes image;
        uint32_t progFlag;
        uint32_t startAddr;
        SimVq2230Device device;
        int result;
        bool blankSector0 = false;
    };
    SimVq2230Device noName = Device();
    noName.withName = false;
    SimVq2230Device emptyName = Device();
    emptyName.name.clear();
    SimVq2230Device noAddress = Device();
    noAddress.address.clear();
    const Case cases[] = {
        {"image names 2 MiB on a 1 MiB part", ::Image(0), PF_MAIN_BIN, 0, Device(), OP_FLASH_TOO_SMALL},
        {"image without record 0xBA10", ::Image(kSizeCode1MiB, false), PF_MAIN_BIN, 0, Device(), OP_NO_INFO_RECORD},
        {"start at the last sector: nothing to erase", ::Image(), PF_MAIN_BIN, k1MiB - 0x1000, Device(),
         OP_ERASE_FAILED},
        {"start past the flash", ::Image(), PF_MAIN_BIN, 0x200000, Device(), OP_ERASE_FAILED},
        {"start near 4 GiB", ::Image(), PF_MAIN_BIN, 0xFFFFF000, Device(), OP_ERASE_FAILED},
        {"region 1 runs past the erased range", ::Image(), PF_MAIN_BIN, k1MiB - 0x2000, Device(), OP_WRITE_FAILED},
        {"region 1 reaches into region 2", ::Image(), PF_MAIN_BIN, kRegion2At - 0x2000, Device(), OP_WRITE_FAILED},
        {"blank sector 0", ::Image(), PF_MAIN_BIN, 0, Device(), OP_UNPROTECT_FAILED, true},
        {"device without a name record", ::Image(), PF_MAIN_BIN, 0, noName, OP_UNPROTECT_FAILED},
        {"device with an empty name", ::Image(), PF_DEVICE_NAME, 0, emptyName, OP_UNPROTECT_FAILED},
        {"device without an address record", ::Image(), PF_MAIN_BIN, 0, noAddress, OP_UNPROTECT_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target.Restart(SimState::BootLoader, clock.Now());  // back at the boot rate
        target.LoadFlash(0, before.data(), before.size());
        Bytes blankSector(0x1000, 0xFF);
        target.LoadFlash(0, blankSector.data(), blankSector.size());
        target.LoadFlash(SimVq2230InfoAddress(c.device), blankSector.data(), blankSector.size());
        LoadVq2230Device(target, c.device);
        if (c.blankSector0)
            target.LoadFlash(0, blankSector.data(), blankSector.size());
        const Bytes flash = Flash(0, k1MiB);
        target.SetStatusRegister(0, kProtectedSr1);
        Configure(c.image, c.progFlag, c.startAddr);
        EXPECT_EQ(Run(), c.result);
        EXPECT_FALSE(Changed()) << "nothing erased or written";
        EXPECT_EQ(Flash(0, k1MiB), flash);
        EXPECT_TRUE(Protected());
        EXPECT_EQ(ImageFile(), c.image);
        EXPECT_EQ(IniId(), kIniId);
        EXPECT_EQ(Boxes().size(), 1u) << "the refusal says why";
        EXPECT_FALSE(report.Reason().empty());
    }
}

TEST_F(Worker2230, TheFormsIdRollChangesOnlyTheAddressRecordOfTheImageFile)
{
    FormMode(true);
    Configure(::Image(), PF_MAIN_BIN | PF_DEVICE_ID);
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(Boxes().empty());
    // The device: the claimed ID, its own name (the name option is off).
    EXPECT_EQ(Flash(kBlockAt, 0x1000), Block(kDeviceName, kImageId));
    // The image file: the next ID in its address record, nothing else changed (not the device's
    // name, which only the copy sent to the device carried).
    const Bytes next = {0x12, 0x22, 0x33, 0x44, 0x55, 0x66};
    Bytes expected = image;
    Put(expected, kBlockAt, Block(kImageName, next));
    const Bytes file = ImageFile();
    ASSERT_EQ(file.size(), expected.size());
    for (size_t i = 0; i < file.size(); ++i)
        ASSERT_EQ(file[i], expected[i]) << "image file byte 0x" << FlashStepHex(uint32_t(i));
    EXPECT_EQ(IniId(), next) << "the claim stored the next ID";
    uint8_t id[6];
    GetDeviceId(*view.m_pSettings, id);
    EXPECT_EQ(Bytes(id, id + 6), next);

    // The next run takes the next ID.
    LoadVq2230Device(target, Device());
    image = ImageFile();
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Flash(kBlockAt, 0x1000), Block(kDeviceName, next));
    EXPECT_EQ(IniId(), (Bytes{0x13, 0x22, 0x33, 0x44, 0x55, 0x66}));
}

// A station whose settings hold no ID yet starts from the ID the form shows (the image's), not
// from 00:00:00:00:00:00.
TEST_F(Worker2230, OnAFreshStationTheRollStartsFromTheIdTheFormShows)
{
    FormMode(true);
    Configure(::Image(), PF_MAIN_BIN | PF_DEVICE_ID, 0, false);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Flash(kBlockAt, 0x1000), Block(kDeviceName, kImageId));
    EXPECT_EQ(IniId(), (Bytes{0x12, 0x22, 0x33, 0x44, 0x55, 0x66}));
}

TEST_F(Worker2230, WithoutAutoIncreaseTheFormLeavesTheImageFileAndTheIdAlone)
{
    FormMode(false);
    Configure(::Image(), PF_MAIN_BIN | PF_DEVICE_ID);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Flash(kBlockAt, 0x1000), Block(kDeviceName, kImageId));
    EXPECT_EQ(ImageFile(), image);
    EXPECT_EQ(IniId(), kIniId);
}

TEST_F(Worker2230, AnImageFileThatIsNotRewrittenIsReportedAndTheNextIdStaysClaimed)
{
    FormMode(true);
    Configure(::Image(), PF_MAIN_BIN | PF_DEVICE_ID);
    view.m_form.SetText(IDC_IMAGE_PATH, ini.File("other.bin"));  // not the file the buffer holds
    EXPECT_EQ(Run(), 1) << "the device is done";
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find("other.bin"), std::string::npos) << Boxes()[0];
    EXPECT_FALSE(PathExists(ini.File("other.bin")));
    EXPECT_EQ(ImageFile(), image);
    EXPECT_EQ(IniId(), (Bytes{0x12, 0x22, 0x33, 0x44, 0x55, 0x66})) << "no later device repeats the ID";
}

// After each fault the run ends with its code and the flash is protected again. A fault before
// the information sector is erased or written gives the device ID back and leaves the image file
// as it was; once the sector (which carries the ID) was erased or written the ID stays booked:
// the settings and the record hold the next one, and so does the image file.
struct Fault {
    const char* name;
    SimFault fault;
    int result;
    bool idSent = false;
};

const Fault kFaults[] = {
    {"EraseIsNotAnswered", SimFault::Drop(SimCmd::FlashErase, 0x40000, kSimForever), OP_ERASE_FAILED},
    {"EraseReportsFailure", SimFault::Fail(SimCmd::FlashErase, 0x1000), OP_ERASE_FAILED},
    {"WriteIsNotAnswered", SimFault::Drop(SimCmd::FlashWrite4K, 0x2000, kSimForever), OP_WRITE_FAILED},
    {"WriteReportsFailure", SimFault::Fail(SimCmd::FlashWrite4K, kRegion2At), OP_WRITE_FAILED},
    {"Sector0WriteReportsFailure", SimFault::Fail(SimCmd::FlashWrite4K, 0), OP_WRITE_FAILED},
    // The regions' CRC (over 0x1000), not those that confirm the sectors read for the device's
    // identity and its information sector.
    {"CrcDiffers", SimFault::CrcOffByOne(1, 0x1000), OP_CRC_FAILED},
    {"CrcIsNotAnswered", SimFault::Drop(SimCmd::CheckCRC, 0x1000, kSimForever), OP_CRC_FAILED},
    {"InformationSectorReadBackDiffers", SimFault::Fail(SimCmd::FlashWrite4K, kBlockAt), OP_WRITE_FAILED, true},
    {"DeviceInformationNotRead", SimFault::Drop(SimCmd::FlashRead4K, kBlockAt, kSimForever), OP_UNPROTECT_FAILED},
    {"FlashIdNotRead", SimFault::Drop(SimCmd::FlashCmd, std::nullopt, kSimForever), OP_FLASH_ID_FAILED},
};

class Worker2230Faults : public Worker2230, public ::testing::WithParamInterface<Fault> {};

TEST_P(Worker2230Faults, BookTheDeviceIdOnlyOnceTheInformationSectorWasWritten)
{
    FormMode(true);
    Configure(::Image(), PF_MAIN_BIN | PF_DEVICE_ID);
    target.InjectFault(GetParam().fault);
    EXPECT_EQ(Run(), GetParam().result);
    uint8_t id[6];
    GetDeviceId(*view.m_pSettings, id);
    if (GetParam().idSent) {
        EXPECT_EQ(IniId(), kNextId) << "the ID the device may hold stays booked";
        EXPECT_EQ(Bytes(id, id + 6), kNextId) << "the form shows the next ID";
        EXPECT_NE(ImageFile(), image) << "the image file holds the next ID";
    } else {
        EXPECT_EQ(IniId(), kIniId) << "the claimed ID was given back";
        EXPECT_EQ(Bytes(id, id + 6), kImageId);
        EXPECT_EQ(ImageFile(), image);
    }
    EXPECT_TRUE(Protected()) << "protected again";
}

INSTANTIATE_TEST_SUITE_P(Steps, Worker2230Faults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// The device holds its ID when the protect fails: the ID stays booked.
TEST_F(Worker2230, AProtectThatFailsEndsMinus8AndKeepsTheIdBooked)
{
    FormMode(true);
    Configure(::Image(), PF_MAIN_BIN | PF_DEVICE_ID);
    target.InjectFault(SimFault::FailEvery(SimCmd::FlashWriteSR).After(SimCmd::CheckCRC));
    EXPECT_EQ(Run(), OP_PROTECT_FAILED);
    EXPECT_EQ(IniId(), kNextId);
    EXPECT_NE(ImageFile(), image) << "the image takes the next ID";
}

TEST_F(Worker2230, AStopDuringTheEraseEndsMinus3ProtectedWithTheIdGivenBack)
{
    FormMode(true);
    Configure(::Image(), PF_MAIN_BIN | PF_DEVICE_ID);
    target.SetLogSink([this](const SimLogEntry& entry) {
        if (entry.cmd == SimCmd::FlashErase)
            view.m_nStop = 1;  // the Stop button, while the first erase runs
    });
    EXPECT_EQ(Run(), OP_ERASE_FAILED);
    target.SetLogSink(nullptr);
    EXPECT_EQ(target.CountLog(SimCmd::FlashErase), 1) << "no erase after the stop";
    EXPECT_EQ(target.CountLog(SimCmd::FlashWrite4K), 0);
    EXPECT_TRUE(Protected());
    EXPECT_EQ(IniId(), kIniId);
    EXPECT_EQ(ImageFile(), image);
}

// A part whose BP2 cannot be written: the unprotect clears the other bits and then times out. The
// run fails before anything is erased, and the flash is protected again.
class Worker2230StuckBp2 : public Worker2230 {
protected:
    static SimConfig StuckBp2()
    {
        SimConfig c = Target(kJedec1MiB, k1MiB);
        c.statusWritable[0] &= static_cast<uint8_t>(~0x10);
        return c;
    }
    Worker2230StuckBp2() : Worker2230(StuckBp2()) {}
};

TEST_F(Worker2230StuckBp2, APartialUnprotectFailsTheRunAndProtectsAgain)
{
    Configure(::Image(), PF_MAIN_BIN);
    EXPECT_EQ(Run(), OP_UNPROTECT_FAILED);
    EXPECT_EQ(target.StatusRegister(0) & 0x7C, kProtectedSr1) << "protected again";
    EXPECT_FALSE(Changed());
}

// A flash id that is not answered, and a part the flash table does not hold: the run ends in the
// stage of the flash check (which its failure line names), before anything is changed.
struct FlashIdCase {
    const char* name;
    uint32_t jedecId;
    std::optional<SimFault> fault;
    int result;
};

void PrintTo(const FlashIdCase& c, std::ostream* os)
{
    *os << c.name;
}

class Worker2230FlashId : public Worker2230, public ::testing::WithParamInterface<FlashIdCase> {
protected:
    Worker2230FlashId() : Worker2230(Target(GetParam().jedecId, k1MiB)) {}
};

TEST_P(Worker2230FlashId, EndsInTheStageOfTheFlashCheck)
{
    Configure(::Image(), PF_MAIN_BIN);
    if (GetParam().fault)
        target.InjectFault(*GetParam().fault);
    EXPECT_EQ(Run(), GetParam().result);
    EXPECT_EQ(view.m_nStage.Load(), uint32_t(STAGE_FLASH_SIZE)) << "not the baud switch's stage";
    EXPECT_FALSE(report.Reason().empty());
    EXPECT_FALSE(Changed());
    EXPECT_TRUE(Protected());
}

const FlashIdCase kFlashIdCases[] = {
    {"PartNotInTheTable", 0x123456, std::nullopt, OP_FLASH_UNKNOWN},
    {"IdNotAnswered", kJedec1MiB, SimFault::Drop(SimCmd::FlashCmd, std::nullopt, kSimForever), OP_FLASH_ID_FAILED},
};

INSTANTIATE_TEST_SUITE_P(Cases, Worker2230FlashId, ::testing::ValuesIn(kFlashIdCases),
                         [](const ::testing::TestParamInfo<FlashIdCase>& info) { return std::string(info.param.name); });

TEST(Worker2230Profile, ProgramAndEraseStartTheWorker)
{
    const ChipProfile& p = ChipProfileOf(CHIP_VQ2230);
    EXPECT_EQ(p.WorkerFor(OperationKind::Program), _Thread_programm_2230);
    EXPECT_EQ(p.WorkerFor(OperationKind::Erase), _Thread_programm_2230);
    EXPECT_EQ(p.pending, 0);
}

} // namespace
