// The per-device items of every worker that writes them, as one table against the simulated
// target (in-process, on a virtual clock). Rows: the chip types' workers. Columns: the ID of the
// command line's -a, the ID rolled in the form, a name at its length limit, a licence record, a
// calibration file, an item past the flash end, a roll that cannot be made, a roll by 0. Each column has one expectation for every row,
// reading only what the row declares (its chip-profile properties): the bytes in the target's
// flash, "pyxler.ini" after the run and the result. A worker that handled an item its own way
// would fail its row here.
#include "engine/chip_profiles.h"
#include "engine/op_result.h"
#include "engine/vq2210.h"
#include "engine/worker_2230.h"
#include "engine/worker_2250.h"
#include "engine/worker_5120.h"
#include "engine/worker_5120n.h"
#include "engine/worker_usb.h"
#include "platform/hid_device.h"
#include "platform/ui/message_box.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "settings/vq2230_image.h"
#include "support/files.h"
#include "tests/common/scoped_ini.h"
#include "tests/common/vq_images.h"
#include "tests/engine/view_fixture.h"
#include "tests/sim/sim_hid.h"
#include "tests/sim/sim_th25.h"
#include "tests/sim/sim_vq2210.h"
#include "tests/sim/sim_vq2230.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;
constexpr uint32_t kWorkingRate = 2000000;
// Where the items go, inside the smallest flash of the table (512 KiB) and outside every range
// a worker erases for its image.
constexpr uint32_t kIdAt = 0x6E000;
constexpr uint32_t kNameAt = 0x6D010;
constexpr uint32_t kLicAt = 0x6B000;
constexpr uint32_t kAdjAt = 0x6A000;
constexpr uint32_t kInfo2210 = 0xFD000;   // the information area of a 1 MiB VQ2210 image
constexpr uint32_t kBlock2230 = 0xFB000;  // the information block of a 1 MiB VQ2230 image
constexpr uint32_t kIdStep = 3, kQty = 2;
const std::string kLongName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 characters: the field's limit

Keys With(Keys keys, const Keys& more)
{
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 41 + seed + (i >> 8));
    return b;
}

// ---- The rows ----

struct Row {
    const char* name;
    int chip;
    WorkerProc worker;
    std::function<SimConfig()> target;
    // The image file; the VQ2230's carries the ID and the name the form shows.
    std::function<Bytes(const Bytes& id, const std::string& name)> image;
    Keys keys;               // the row's own section keys (start address, ID length)
    uint32_t always = 0;     // progFlag bits every run of the row has (the image it writes anyway)
    uint32_t idAt = kIdAt;   // where the device holds its ID, id0 first; 0: in the VQ2230 block
    uint32_t nameAt = kNameAt;
    bool usb = false;        // the USB-Boot download (over its HID interfaces)
    // What comes after the items: the image's CRC check (the VQ2250 and VQ2260, the USB-Boot
    // download), the protect (the others; the VQ5120 with its CS option).
    bool crcAfterItems = false;
    // Reads of the item's sector before the items (the VQ2230 reads its device's identity there).
    int itemSectorReads = 0;
};

// A row by its name in the test list.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// A row's name as a test name: its letters and digits.
std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
    std::string name;
    for (char ch : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(ch)))
            name += ch;
    return name;
}

SimConfig Vq2210Target(uint32_t jedecId, uint32_t flashSize)
{
    SimConfig c;
    c.jedecId = jedecId;
    c.flashSize = flashSize;
    c.chipSide = std::make_shared<CSimVq2210>();
    return c;
}

Bytes PlainImage(const Bytes&, const std::string&)
{
    return Pattern(0x1000, 0x21);
}

Bytes Image2210Of(const Bytes&, const std::string&)
{
    return Image2210(0x100000, 0, 0xED800, Config2210(0, Text("CFG"), Bytes(6, 0)));
}

Bytes Image2230Of(const Bytes& id, const std::string& name)
{
    const Bytes block = Block2230(Records2230(Text(name), id));
    return Image2230(0xFF000, 2, 0x100000, 0x5000, block);
}

SimConfig UsbTarget()
{
    SimConfig c;
    c.startState = SimState::Firmware;
    c.flashSize = 0x200000;
    return c;
}

const Keys kUsbKeys = {{"startAddr", "0x70000"}, {"infoAddr", "0x7E000"}, {"infoNameAddr", "0x7D010"}};

const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = {
        {"VQ5120", CHIP_VQ5120, _Thread_programm_5120,
         [] {
             SimConfig c;
             c.startState = SimState::Firmware;
             c.flashSize = 0x400000;
             c.jedecId = 0x16400B;
             return c;
         },
         PlainImage, {}},
        {"VQ5120N/M", CHIP_VQ5120NM, _Thread_programm_5120n, [] { return SimFlashPart(0x1540C8); }, PlainImage, {}},
        {"VQ2280", CHIP_VQ2280, _Thread_programm_2280, [] { return SimFlashPart(0x1540C8); }, PlainImage, {}},
        {"VQ2250", CHIP_VQ2250, _Thread_programm_2250, [] { return SimFlashPart(0x136085); }, PlainImage,
         {{"startAddr", "0x40000"}, {"infoSz", "38"}}, PF_MAIN_BIN, kIdAt, kIdAt + kDeviceIdSize, false, true},
        {"VQ2260", CHIP_VQ2260, _Thread_programm_2260, [] { return SimFlashPart(0x136085); }, PlainImage,
         {{"startAddr", "0x70000"}}, PF_MAIN_BIN, kIdAt, kNameAt, false, true},
        {"VQ2210", CHIP_VQ2210, _Thread_programm_2210, [] { return Vq2210Target(0x1540C8, 0x200000); },
         Image2210Of, {}, 0, kInfo2210, kInfo2210 + kDeviceIdSize},
        {"VQ2230", CHIP_VQ2230, _Thread_programm_2230, [] { return Vq2210Target(0x1440C8, 0x100000); },
         Image2230Of, {}, 0, 0, 0, false, false, 1},
        // The USB-Boot download patches its items into their sectors as the serial workers do,
        // over its HID interfaces (its reads are FlashRead commands of 32 bytes).
        {"USB-Boot of a VQ2280", CHIP_VQ2280, _Thread_programm_usb, UsbTarget, PlainImage, kUsbKeys, PF_MAIN_BIN,
         0x7E000, 0x7D010, true, true},
        {"USB-Boot of a VQ2260", CHIP_VQ2260, _Thread_programm_usb, UsbTarget, PlainImage, kUsbKeys, PF_MAIN_BIN,
         0x7E000, 0x7D010, true, true},
    };
    return rows;
}

// ---- One station: a target, its port and a view, set up as the dispatch leaves them ----

class Station {
public:
    Station(const Row& row, ScopedIni& ini) : m_row(row), m_ini(ini), m_rig(row.target())
    {
        CViewCore& view = m_rig.view;
        AddEditsAndChecks(view.m_form, {IDC_CHK_AUTO_INCREASE_ID, IDC_IMAGE_PATH, IDC_LIC_COUNTER, IDC_PROGRESS,
                                        IDC_STATUS_TEXT},
                          {IDC_CHK_AUTO_INCREASE_ID});
        PrepareCommandLineRun(view, row.chip, kWorkingRate, 0x400000, 0x1000, ViewRig::kPortName);
        view.m_form.SetCurSel(IDC_CHIP_COMBO, row.chip);
        view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
        view.m_form.SetCurSel(IDC_BAUD_COMBO, 2);
        if (row.usb) {
            HidUseSystemDevices(false);
            m_hid = std::make_unique<CSimHidTarget>(&m_rig.target);
            view.m_nAppVid = 0x0416, view.m_nAppPid = 0x0602, view.m_nAppIntf = 3;
            view.m_nBootVid = 0x10c4, view.m_nBootPid = 0x0033, view.m_nBootIntf = 0;
            view.m_nTmrErase = 1, view.m_nTmrWHold = 1;
        }
        const Bytes flash = Pattern(m_rig.target.FlashSize(), 5);
        m_rig.target.LoadFlash(0, flash.data(), flash.size());
        if (row.chip == CHIP_VQ2230) {
            SimVq2230Device device;
            device.address = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6};
            device.name = "DEV-OLD";
            LoadVq2230Device(m_rig.target, device);
        }
        m_before = m_rig.target.ReadFlash(0, m_rig.target.FlashSize());
    }
    ~Station()
    {
        if (m_row.usb)
            HidUseSystemDevices(true);
    }

    // Writes the image (the VQ2230's holding imageId) and the section, loads the record as the
    // dispatch does, then sets the record's ID (the form's, or the command line's -a) and the
    // progFlag bits of the run.
    void Configure(const Keys& keys, uint32_t progFlag, const Bytes& recordId, bool form, bool autoIncrease,
                   const Bytes& imageId)
    {
        CViewCore& view = m_rig.view;
        const std::string imagePath = m_ini.File("image.bin");
        std::string name = kLongName;
        for (const auto& [key, value] : keys)
            if (key == "devName")
                name = value;
        const Bytes image = m_row.image(imageId, name);
        WriteText(imagePath, std::string(image.begin(), image.end()));
        Keys all = {{"fileName", imagePath}, {"infoAddr", std::to_string(kIdAt)}, {"infoSz", "6"},
                    {"infoNameAddr", std::to_string(kNameAt)}, {"infoNameSz", "32"},
                    {"licAddr", std::to_string(kLicAt)}, {"adjAddr", std::to_string(kAdjAt)},
                    {"idStep", std::to_string(kIdStep)}, {"qty", std::to_string(kQty)}};
        all.insert(all.end(), m_row.keys.begin(), m_row.keys.end());
        all.insert(all.end(), keys.begin(), keys.end());
        ASSERT_TRUE(WriteIniStrings(GetChipName(m_row.chip, false), all));
        view.m_bGuiMode = form;
        view.LoadChipSettings(m_row.chip, view.m_pSettings);
        view.m_form.SetText(IDC_IMAGE_PATH, imagePath);
        view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, autoIncrease);
        SettingsRecord& r = *view.m_pSettings;
        r.progFlag = progFlag | m_row.always;
        SetDeviceId(r, recordId.data());
    }

    // Opens the port as the dispatch does and runs the worker: the run's result.
    int Run()
    {
        CViewCore& view = m_rig.view;
        m_rig.target.ClearLog();
        view.m_bFinished = 0;
        view.m_nStop = 0;
        EXPECT_EQ(view.OpenMainPort(kBootBaudRate, view.m_bGuiMode ? kPortOfForm : ViewRig::kPortName), 1);
        m_rig.report.Clear();
        BeginTestRun(view);
        m_row.worker(&view);
        EXPECT_EQ(view.m_bFinished, 1) << "every run ends in the finish step";
        EXPECT_EQ(m_rig.report.Ends(), 1);
        return m_rig.report.Result().value_or(0);
    }

    // The six ID bytes the device holds, id0 first.
    Bytes DeviceId() const
    {
        if (m_row.idAt)
            return Flash(m_row.idAt, kDeviceIdSize);
        return Record2230Data(INFO_TAG_DEV_ADDR);
    }
    // The name item's bytes (count of them; for the VQ2230 its record's data).
    Bytes DeviceName(size_t count) const
    {
        if (m_row.nameAt)
            return Flash(m_row.nameAt, static_cast<uint32_t>(count));
        return Record2230Data(INFO_TAG_DEV_NAME);
    }
    Bytes Flash(uint32_t address, uint32_t count) const { return m_rig.target.ReadFlash(address, count); }
    Bytes Before(uint32_t address, uint32_t count) const
    {
        return Bytes(m_before.begin() + address, m_before.begin() + address + count);
    }
    bool FlashUnchanged() const { return m_rig.target.ReadFlash(0, m_rig.target.FlashSize()) == m_before; }
    uint64_t FlashSize() const { return m_rig.target.FlashSize(); }
    CViewCore& View() { return m_rig.view; }
    CSimTarget& Target() { return m_rig.target; }
    const CRecordingReport& Report() const { return m_rig.report; }
    // The ID the record (and so the form) holds, id0 first.
    Bytes RecordId() const
    {
        uint8_t id[kDeviceIdSize];
        GetDeviceId(*m_rig.view.m_pSettings, id);
        return Bytes(id, id + kDeviceIdSize);
    }

private:
    Bytes Record2230Data(uint16_t tag) const
    {
        const Bytes block = Flash(kBlock2230, kInfoBlockSize2230);
        const uint8_t* record = InfoFindRecord(tag, block.data(), block.size());
        if (!record)
            return {};
        return Bytes(InfoRecordData(record), InfoRecordData(record) + InfoRecordLength(record));
    }

    const Row& m_row;
    ScopedIni& m_ini;
    ViewRig m_rig;
    std::unique_ptr<CSimHidTarget> m_hid;
    Bytes m_before;
};

class PerDeviceItems : public ::testing::TestWithParam<Row> {
protected:
    PerDeviceItems() { WriteText(adjustPath, std::string(calibration.begin(), calibration.end())); }

    const Row& R() const { return GetParam(); }
    const ChipProfile& Profile() const { return ChipProfileOf(R().chip); }
    // A refused or failed item's code: the row's, or the USB download's own over every chip type.
    int ItemFailure() const { return R().usb ? kUsbItemFailure : Profile().itemFailure; }
    std::string Section() const { return GetChipName(R().chip, false); }
    bool AgentLayout() const { return Profile().licenceLayouts != LicenceLayouts::Vq2210; }
    // One record and the next in the layout the row's "manu" chooses: "Fyq" (four fields after
    // its header) or "Ali" (the whole line after its header).
    std::string Licences() const
    {
        return std::string(AgentLayout() ? "AGENT_ID,AGENT_TOKEN,SN,TOKEN" : "mac,secret,md5,reason,success") +
               "\r\nag-1,tok-1,sn-1,st-1\r\nag-2,tok-2,sn-2,st-2\r\n";
    }
    // The section's side files: the licence file, the calibration file; and the device ID the
    // section holds (none when empty).
    Keys SideFiles(const Bytes& storedId) const
    {
        WriteText(licPath, Licences());
        Keys keys = {{"liciencefile", licPath}, {"adjustfile", adjustPath}, {"manu", AgentLayout() ? "Fyq" : "Ali"}};
        for (size_t i = 0; i < storedId.size(); ++i)
            keys.emplace_back("id" + std::to_string(i), std::to_string(storedId[i]));
        return keys;
    }
    Bytes StoredId() const
    {
        Bytes id;
        for (int i = 0; i < 6; ++i)
            id.push_back(static_cast<uint8_t>(GetIniInt(Section(), "id" + std::to_string(i), -1)));
        return id;
    }
    // The ID after id by the row's roll (idStep, or idStep x qty); no carry in the test's IDs.
    Bytes Next(Bytes id) const
    {
        id[0] = static_cast<uint8_t>(id[0] + (Profile().idRollsByStepOnly ? kIdStep : kIdStep * kQty));
        return id;
    }
    bool Writes(uint32_t item) const { return Profile().deviceItems & item; }

    ScopedIni ini;
    CVirtualClock clock;
    std::string licPath = ini.File("lic.csv");
    std::string adjustPath = ini.File("cal.bin");
    const Bytes calibration = Pattern(300, 0x77);
};

// The IDs of the table, id0 first: the one the form shows, one behind it and one past it.
const Bytes kShown = {0xA0, 0x44, 0x33, 0x22, 0x11, 0x00};
const Bytes kBehind = {0x10, 0x44, 0x33, 0x22, 0x11, 0x00};
const Bytes kAhead = {0x05, 0x45, 0x33, 0x22, 0x11, 0x00};
const Bytes kGiven = {0xAA, 0x44, 0x33, 0x22, 0x11, 0x00};  // -a0011223344AA

// ---- The columns ----

// The command line's -a is the operator's ID: the device gets it whatever "Auto Increase ID"
// says, and the section's ID is neither taken nor advanced.
TEST_P(PerDeviceItems, TheIdOfTheCommandLineIsWrittenAsGiven)
{
    Station s(R(), ini);
    s.Configure(SideFiles(kBehind), PF_DEVICE_ID, kGiven, false, true, kShown);
    EXPECT_EQ(s.Run(), OP_SUCCESS);
    EXPECT_EQ(s.DeviceId(), kGiven);
    EXPECT_EQ(StoredId(), kBehind) << "pyxler.ini's ID neither written nor advanced";
}

// "Auto Increase ID" in the form: the device gets the ID the form shows unless the settings are
// past it (another run has handed it out), and the settings then hold the ID after the device's.
TEST_P(PerDeviceItems, TheIdRolledInTheFormIsTheShownOneUnlessTheSettingsArePastIt)
{
    struct Case {
        const char* name;
        Bytes stored;
        Bytes device;
    };
    const std::vector<Case> cases = {
        {"settings behind", kBehind, kShown}, {"settings past", kAhead, kAhead}, {"a fresh station", {}, kShown}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(ini.Path().c_str());
        Station s(R(), ini);
        s.Configure(SideFiles(c.stored), PF_DEVICE_ID, kShown, true, true, kShown);
        EXPECT_EQ(s.Run(), OP_SUCCESS);
        EXPECT_EQ(s.DeviceId(), c.device);
        EXPECT_EQ(StoredId(), Next(c.device));
    }
}

// A name of 32 characters, the name field's width, laid out by the row's name rule.
TEST_P(PerDeviceItems, ANameAtItsLengthLimitTakesTheLayoutOfTheRow)
{
    Station s(R(), ini);
    s.Configure(With(SideFiles(kBehind), {{"devName", kLongName}}), PF_DEVICE_NAME, kShown, false, false, kShown);
    ASSERT_EQ(std::string(s.View().m_pSettings->devName, 32), kLongName);
    EXPECT_EQ(s.Run(), OP_SUCCESS);
    const Bytes text(kLongName.begin(), kLongName.end());
    Bytes expected;
    switch (Profile().nameRule) {
    case DeviceNameRule::InfoNameSz:        // infoNameSz (32) bytes of the field
    case DeviceNameRule::InfoNameSzUpTo32:  // at most the 32-byte field
    case DeviceNameRule::Block2250:         // the field in the ID block
    case DeviceNameRule::InfoRecord2230:    // the record's characters
        expected = text;
        break;
    case DeviceNameRule::Field31:  // 31 characters and a zero byte
        expected.assign(text.begin(), text.begin() + 31);
        expected.push_back(0);
        break;
    case DeviceNameRule::TextAndNul:
        expected = text;
        expected.push_back(0);
        break;
    }
    EXPECT_EQ(s.DeviceName(expected.size()), expected);
    EXPECT_EQ(StoredId(), kBehind);
}

TEST_P(PerDeviceItems, ALicenceRecordIsWrittenAndCountedWhereTheRowTakesLicences)
{
    Station s(R(), ini);
    s.Configure(SideFiles(kBehind), PF_LIC_CODE, kShown, false, false, kShown);
    EXPECT_EQ(s.Run(), OP_SUCCESS);
    const std::string record =
        AgentLayout() ? "{agentId:ag-1;agentToken:tok-1;sn:sn-1;snToken:st-1}" : "ag-1,tok-1,sn-1,st-1";
    if (Writes(PF_LIC_CODE)) {
        EXPECT_EQ(s.Flash(kLicAt, static_cast<uint32_t>(record.size())), Bytes(record.begin(), record.end()));
        EXPECT_EQ(GetIniInt(Section(), licPath, -1), 1);
        EXPECT_EQ(GetIniInt(Section(), licPath + "Offset", -1), static_cast<int>(Licences().find("ag-2")));
    } else {
        EXPECT_EQ(s.Flash(kLicAt, 0x1000), s.Before(kLicAt, 0x1000)) << "the row takes no licence";
        EXPECT_EQ(GetIniString(Section(), licPath, "<none>"), "<none>");
    }
}

TEST_P(PerDeviceItems, ACalibrationFileIsWrittenWhereTheRowTakesOne)
{
    Station s(R(), ini);
    s.Configure(SideFiles(kBehind), PF_ADJUST, kShown, false, false, kShown);
    EXPECT_EQ(s.Run(), OP_SUCCESS);
    EXPECT_EQ(s.Flash(kAdjAt, 300), Writes(PF_ADJUST) ? calibration : s.Before(kAdjAt, 300));
}

// An item that would reach past the flash end (and wrap onto sector 0) is refused with the row's
// item code before the device or the settings change.
TEST_P(PerDeviceItems, AnItemPastTheFlashEndIsRefusedBeforeAnythingChanges)
{
    if (R().chip == CHIP_VQ2230)
        GTEST_SKIP() << "the VQ2230's items live in the information block where its image puts it";
    Station s(R(), ini);
    const std::string pastEnd = std::to_string(s.FlashSize() - 2);
    // The VQ2210 keeps its ID in the information area its image names: its licence is pushed out.
    const bool viaLicence = R().chip == CHIP_VQ2210;
    s.Configure(With(SideFiles(kBehind), {{viaLicence ? "licAddr" : "infoAddr", pastEnd}}),
                viaLicence ? PF_LIC_CODE : PF_DEVICE_ID, kShown, true, true, kShown);
    const std::string settings = ReadText(ini.Path());
    EXPECT_EQ(s.Run(), ItemFailure());
    EXPECT_TRUE(s.FlashUnchanged());
    EXPECT_EQ(ReadText(ini.Path()), settings);
    EXPECT_EQ(s.Report().Refusals().size(), 1u) << "the reason is shown";
    EXPECT_FALSE(s.Report().Reason().empty()) << "and ends the run";
}

// Whether "Enable BigEndian ID" puts a chip type's device ID most significant first, as its
// devices expect it: stated here for each chip type, not read from the rows under test.
bool BigEndianTurnsId(int chip)
{
    switch (chip) {
    case CHIP_VQ5120:
    case CHIP_VQ5120NM:
    case CHIP_VQ2280:
    case CHIP_VQ2210:
        return true;
    case CHIP_VQ2250:  // the ID block keeps id0 first
    case CHIP_VQ2260:  // id0 first whatever the bit says
    case CHIP_VQ2230:  // the information record keeps id0 first
        return false;
    }
    ADD_FAILURE() << "no byte order stated for chip type " << chip;
    return false;
}

// The command line's -a with "Enable BigEndian ID": the ID goes most significant first on the chip
// types whose devices take it so, and id0 first on the others.
TEST_P(PerDeviceItems, TheBigEndianBitTurnsTheIdWhereTheChipTypeTakesIt)
{
    Station s(R(), ini);
    s.Configure(SideFiles(kBehind), PF_DEVICE_ID | PF_BIG_ENDIAN_ID, kGiven, false, false, kGiven);
    EXPECT_EQ(s.Run(), OP_SUCCESS);
    Bytes expected = kGiven;
    if (BigEndianTurnsId(R().chip))
        std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(s.DeviceId(), expected);
}

// "Auto Increase ID" that cannot roll is refused with the row's item code and the reason before
// the device or the settings change, in the form and, where the row rolls there, on the command
// line: at the end of the ID range (a roll past FF:FF:FF:FF:FF:FF would store 00:00:00:00:00:xx as
// the next ID, and the settings could no longer tell which IDs were handed out), whether the shown
// ID or the settings' (past it) reached the end; and with a step of 0 (idStep 0, or qty 0 where
// the step is idStep x qty), which would hand every device the same ID. Where the row rolls by
// idStep alone, a qty of 0 changes nothing.
TEST_P(PerDeviceItems, ARollThatCannotBeMadeIsRefusedBeforeAnythingChanges)
{
    const Bytes last(6, 0xFF);
    const Bytes nearLast = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // + the step (3 or 6) passes the end
    const char* usedUp = "The device ID range is used up";
    const char* zero = "which is 0: every device would get the same ID";
    struct Case {
        const char* name;
        Bytes stored;  // the settings' next ID (empty: none)
        Bytes shown;
        Keys keys;
        const char* reason;  // null: the run goes ahead
    };
    const std::vector<Case> cases = {
        {"the shown ID at the end", {}, nearLast, {}, usedUp},
        {"the settings past the shown ID, at the end", last, kShown, {}, usedUp},
        {"idStep 0", {}, kShown, {{"idStep", "0"}}, zero},
        {"qty 0", {}, kShown, {{"qty", "0"}}, Profile().idRollsByStepOnly ? nullptr : zero},
    };
    for (const bool form : {true, false}) {
        if (!form && !Profile().idRollsOnCommandLine)
            continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(form ? "form: " : "command line: ") + c.name);
            std::remove(ini.Path().c_str());
            Station s(R(), ini);
            // On the command line PF_DEVICE_ID is -a's: a rolling run there has the row write its ID anyway.
            const uint32_t items = form ? uint32_t(PF_DEVICE_ID) : 0;
            s.Configure(With(SideFiles(c.stored), c.keys), items, c.shown, form, true, c.shown);
            const std::string settings = ReadText(ini.Path());
            if (!c.reason) {
                EXPECT_EQ(s.Run(), OP_SUCCESS);
                continue;
            }
            EXPECT_EQ(s.Run(), ItemFailure());
            EXPECT_TRUE(s.FlashUnchanged());
            EXPECT_EQ(ReadText(ini.Path()), settings);
            const std::string reason = s.Report().Reason();
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            EXPECT_EQ(s.Report().Told(), reason + "\n") << "told once";
        }
    }
}

// Whether a run of the chip type that writes items gets the ID "Auto Increase ID" rolls into its
// device: stated here for each chip type, not read from the rows under test.
bool RolledIdReachesDevice(int chip, uint32_t items)
{
    if (items & PF_DEVICE_ID)
        return true;
    switch (chip) {
    case CHIP_VQ2250:  // its ID block goes into every device
        return true;
    case CHIP_VQ2210:  // it rolls with the name only, and its ID goes with the name
        return items & PF_DEVICE_NAME;
    }
    return false;
}

// "Auto Increase ID" by a step of 0 in the form (idStep 0, or qty 0 where the step is idStep x
// qty): a run that writes the rolled ID is refused before anything changes, since every device
// would get the same ID; a run that writes none (only its image, or its image and the name) moves
// the ID by nothing: it is programmed, nothing is claimed, and the settings and the form keep
// their IDs.
TEST_P(PerDeviceItems, ARollByZeroIsRefusedOnlyWhereTheRunWritesTheRolledId)
{
    const std::vector<std::pair<const char*, Keys>> steps = {{"idStep 0", {{"idStep", "0"}}}, {"qty 0", {{"qty", "0"}}}};
    const std::vector<std::pair<const char*, uint32_t>> runs = {
        {"the image only", PF_MAIN_BIN},
        {"the image and the name", PF_MAIN_BIN | PF_DEVICE_NAME},
        {"the image and the ID", PF_MAIN_BIN | PF_DEVICE_ID},
    };
    for (const auto& [stepName, keys] : steps) {
        if (Profile().idRollsByStepOnly && keys[0].first == "qty")
            continue;  // the row rolls by idStep alone: a qty of 0 is no step of 0
        for (const auto& [runName, items] : runs) {
            SCOPED_TRACE(std::string(stepName) + ", " + runName);
            std::remove(ini.Path().c_str());
            Station s(R(), ini);
            s.Configure(With(SideFiles(kBehind), keys), items, kShown, true, true, kShown);
            const std::string settings = ReadText(ini.Path());
            const int result = s.Run();
            EXPECT_EQ(StoredId(), kBehind) << "nothing claimed";
            EXPECT_EQ(s.RecordId(), kShown) << "the form keeps its ID";
            if (RolledIdReachesDevice(R().chip, items | R().always)) {
                EXPECT_EQ(result, ItemFailure());
                EXPECT_TRUE(s.FlashUnchanged());
                EXPECT_EQ(ReadText(ini.Path()), settings);
                const std::string reason = s.Report().Reason();
                EXPECT_NE(reason.find("which is 0: every device would get the same ID"), std::string::npos) << reason;
            } else {
                EXPECT_EQ(result, OP_SUCCESS) << s.Report().Told();
                EXPECT_FALSE(s.FlashUnchanged()) << "the device is programmed";
            }
        }
    }
}

// The boot loader's frames carry no checksum: a bit flipped on the line in a read of the item's
// sector never goes back into the device. Read wrong once, the sector is read again (the device's
// CRC confirms it) and the run succeeds with every byte beside the item as it was; read wrong
// every time, the run fails with the step's code and the sector is never erased. The VQ2230 reads
// the device's own name from that sector first and writes it back: its read is confirmed too.
TEST_P(PerDeviceItems, AByteFlippedOnTheLineInAnItemSectorNeverGoesBackIntoIt)
{
    Station probe(R(), ini);
    // The USB-Boot download erases up to 0x80000 for its image: its ID goes past that here.
    const uint32_t idAt = R().usb ? 0x1E1000 : R().idAt;
    const Keys keys = R().usb ? Keys{{"infoAddr", std::to_string(idAt)}} : Keys{};
    const uint32_t sector = idAt ? idAt & ~0xFFFu : kBlock2230;
    uint32_t flipped = sector + 0xF00;  // beside every item
    if (!R().idAt) {                    // the VQ2230: a byte of the device's own name
        const Bytes block = probe.Before(kBlock2230, kInfoBlockSize2230);
        const uint8_t* name = InfoFindRecord(INFO_TAG_DEV_NAME, block.data(), block.size());
        ASSERT_NE(name, nullptr);
        flipped = kBlock2230 + static_cast<uint32_t>(InfoRecordData(name) - block.data()) + 1;
    }
    const SimCmd read = R().usb ? SimCmd::FlashRead : SimCmd::FlashRead4K;
    char sectorText[16];
    std::snprintf(sectorText, sizeof sectorText, "0x%.8x", sector);
    for (const int count : {1, kSimForever}) {
        SCOPED_TRACE(count == 1 ? "once" : "every time");
        Station s(R(), ini);
        s.Configure(With(SideFiles(kBehind), keys), PF_DEVICE_ID, kGiven, false, false, kShown);
        s.Target().InjectFault(SimFault::FlipDataByte(read, flipped, count));
        const int result = s.Run();
        if (count == 1) {
            EXPECT_EQ(result, OP_SUCCESS) << s.Report().Told();
            if (idAt) {
                EXPECT_EQ(s.Flash(idAt, kDeviceIdSize), kGiven);
                EXPECT_TRUE(s.Flash(sector + 0x40, 0xFC0) == s.Before(sector + 0x40, 0xFC0)) << "beside the item";
            } else {  // the VQ2230 writes its image's block, with the device's own name
                EXPECT_EQ(s.DeviceId(), kGiven);
                EXPECT_EQ(s.DeviceName(7), Bytes({'D', 'E', 'V', '-', 'O', 'L', 'D'})) << "the device keeps its name";
            }
            continue;
        }
        EXPECT_EQ(result, idAt ? ItemFailure() : OP_UNPROTECT_FAILED) << s.Report().Told();
        EXPECT_TRUE(s.Flash(sector, 0x1000) == s.Before(sector, 0x1000)) << "the sector as it was";
        for (const SimLogEntry& e : s.Target().Log()) {
            const bool erase = e.cmd == SimCmd::FlashErase || e.cmd == SimCmd::FlashErase4K;
            EXPECT_FALSE(erase && e.address <= sector && sector < uint64_t(e.address) + e.length)
                << "no erase of the sector: " << e.Describe();
        }
        const std::string reason = s.Report().Reason();
        if (idAt) {
            EXPECT_NE(reason.find("the read of the "), std::string::npos) << reason;
            EXPECT_NE(reason.find(sectorText), std::string::npos) << reason;
        } else {  // the VQ2230's read of the device's own name
            EXPECT_NE(reason.find("could not be confirmed by the device's CRC"), std::string::npos) << reason;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, PerDeviceItems, ::testing::ValuesIn(Rows()), RowName);

// ---- The claims after a fault: the same rows, one column per fault ----
//
// Each row runs twice. The first run claims one value, a device ID rolled in the form or (where
// the row takes licences) a licence record, and fails at the column's step; the second runs on a
// clean target with what the form shows after the first. A claim goes back only while no command
// that writes its item (the erase or write of its sector) has been sent: the value is given back
// after a fault before the item's first command, and booked after every other fault (the second
// device gets the next value, "pyxler.ini" holds the one after it).

enum class FaultAt { BeforeItems, Erase, Write, ReadBack, Crc, Protect, StopAfterItems };

class ClaimFaults : public PerDeviceItems {
protected:
    // The claimed value: the rolled device ID, or the licence record.
    struct Claimed {
        bool licence;
        const char* Name() const { return licence ? "licence record" : "device ID rolled in the form"; }
    };

    std::vector<Claimed> Values() const
    {
        std::vector<Claimed> values = {{false}};
        if (Writes(PF_LIC_CODE))
            values.push_back({true});
        return values;
    }
    uint32_t ItemAddress(const Claimed& value) const
    {
        if (value.licence)
            return kLicAt;
        return R().idAt ? R().idAt : kBlock2230;
    }
    SimCmd WriteCommand() const { return SimCmd::FlashWrite4K; }
    // The image's flash address, from the row's keys (0 without one).
    uint32_t ImageStart() const
    {
        for (const auto& [key, value] : R().keys)
            if (key == "startAddr")
                return static_cast<uint32_t>(std::stoul(value, nullptr, 0));
        return 0;
    }
    SimCmd ReadCommand() const { return R().usb ? SimCmd::FlashRead : SimCmd::FlashRead4K; }

    // Why the row has no such step after (or at) its items; null when it has.
    const char* Missing(FaultAt at) const
    {
        if (at == FaultAt::Crc && !R().crcAfterItems)
            return "the row compares no CRC after its items";
        if (at == FaultAt::Protect && R().crcAfterItems)
            return "the row protects nothing after its items";
        return nullptr;
    }

    // The fault of the column, aimed at the item at address.
    void Arm(Station& s, FaultAt at, uint32_t address)
    {
        CSimTarget& target = s.Target();
        const int reads = R().itemSectorReads;
        switch (at) {
        case FaultAt::BeforeItems:
            // The item's sector cannot be read: the patch stops before its erase.
            target.InjectFault(Passing(SimFault::Drop(ReadCommand(), address, kSimForever), reads));
            break;
        case FaultAt::Erase:
            // The USB-Boot download's own erase of the image covers the item: the item's erase
            // comes after the image's write.
            target.InjectFault(R().usb ? SimFault::Fail(SimCmd::FlashErase, address).After(SimCmd::FlashWrite4K)
                                       : SimFault::Fail(SimCmd::FlashErase, address));
            break;
        case FaultAt::Write: target.InjectFault(SimFault::Fail(WriteCommand(), address)); break;
        case FaultAt::ReadBack:
            target.InjectFault(Passing(SimFault::Drop(ReadCommand(), address, kSimForever), reads + 1));
            break;
        case FaultAt::Crc:
            // The image's CRC, not the ones that confirm the items' sectors as they are read.
            target.InjectFault(SimFault::CrcOffByOne(kSimForever, ImageStart()).After(WriteCommand()));
            break;
        case FaultAt::Protect:
            s.View().m_bCsFlag = 1;  // the VQ5120 protects with its CS option
            target.InjectFault(SimFault::FailEvery(SimCmd::FlashWriteSR).After(WriteCommand()));
            break;
        case FaultAt::StopAfterItems: {
            CViewCore* view = &s.View();
            const uint32_t sector = address & ~0xFFFu;
            const SimCmd write = WriteCommand();
            target.SetLogSink([view, sector, write](const SimLogEntry& e) {
                if (e.cmd == write && (e.address & ~0xFFFu) == sector)
                    view->m_nStop = 1;  // the Stop button, as the item's write is answered
            });
            break;
        }
        }
    }
    static SimFault Passing(SimFault fault, int pass)
    {
        fault.pass = pass;
        return fault;
    }

    // The value the device at the station holds: its ID, or its licence record's first bytes.
    Bytes Value(Station& s, const Claimed& value) const
    {
        if (!value.licence)
            return s.DeviceId();
        return s.Flash(kLicAt, static_cast<uint32_t>(Record(1).size()));
    }
    std::string Record(int n) const
    {
        const std::string k = std::to_string(n);
        return AgentLayout() ? "{agentId:ag-" + k + ";agentToken:tok-" + k + ";sn:sn-" + k + ";snToken:st-" + k + "}"
                             : "ag-" + k + ",tok-" + k + ",sn-" + k + ",st-" + k;
    }
    Bytes RecordBytes(int n) const
    {
        const std::string r = Record(n);
        return Bytes(r.begin(), r.end());
    }
    // The licence file's use counter ("" without one).
    std::string Counter() const { return GetIniString(Section(), licPath, ""); }

    // The run of the column: a faulty one, then one on a clean target; booked says whether the
    // first run's claim is kept.
    void Check(FaultAt at, bool booked)
    {
        for (const Claimed& value : Values()) {
            SCOPED_TRACE(value.Name());
            std::remove(ini.Path().c_str());
            const uint32_t items = value.licence ? PF_LIC_CODE : PF_DEVICE_ID;
            const bool roll = !value.licence;
            Bytes shown;
            {
                Station first(R(), ini);
                first.Configure(SideFiles(kBehind), items, kShown, true, roll, kShown);
                Arm(first, at, ItemAddress(value));
                const int result = first.Run();
                if (at != FaultAt::StopAfterItems) {
                    EXPECT_LT(result, 1) << "the fault fails the run";
                }
                shown = first.RecordId();
                if (value.licence) {
                    EXPECT_EQ(Counter(), booked ? "1" : "") << "the record is " << (booked ? "booked" : "given back");
                } else {
                    EXPECT_EQ(StoredId(), booked ? Next(kShown) : kBehind)
                        << "the ID is " << (booked ? "booked" : "given back");
                    EXPECT_EQ(shown, booked ? Next(kShown) : kShown) << "the form shows the next ID";
                }
            }
            // The second device, on a clean target, with what the form shows now.
            Station second(R(), ini);
            second.Configure(SideFiles({}), items, shown, true, roll, shown);
            EXPECT_EQ(second.Run(), OP_SUCCESS);
            if (value.licence) {
                EXPECT_EQ(Value(second, value), RecordBytes(booked ? 2 : 1));
                EXPECT_EQ(Counter(), booked ? "2" : "1");
            } else {
                EXPECT_EQ(second.DeviceId(), booked ? Next(kShown) : kShown)
                    << "a booked ID is never handed out again";
                EXPECT_EQ(StoredId(), booked ? Next(Next(kShown)) : Next(kShown));
            }
        }
    }
};

// The columns: the step that fails, and whether the claim is kept. A row without the step (no
// CRC or no protect after the row's items) passes it over.
TEST_P(ClaimFaults, AClaimGoesBackOnlyWhileNoCommandWritingItsItemWasSent)
{
    struct Column {
        const char* name;
        FaultAt at;
        bool booked;
    };
    const Column columns[] = {
        {"a fault before the first item command", FaultAt::BeforeItems, false},
        {"a failed erase of the item's sector", FaultAt::Erase, true},
        {"a failed write of the item", FaultAt::Write, true},
        {"a failed read-back of the item", FaultAt::ReadBack, true},
        {"a failed CRC check after the items", FaultAt::Crc, true},
        {"a failed protect after the items", FaultAt::Protect, true},
        {"a Stop after the items", FaultAt::StopAfterItems, true},
    };
    for (const Column& column : columns) {
        SCOPED_TRACE(column.name);
        if (const char* why = Missing(column.at)) {
            std::cout << "[          ] " << column.name << ": not a step of this row (" << why << ")\n";
            continue;
        }
        Check(column.at, column.booked);
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, ClaimFaults, ::testing::ValuesIn(Rows()), RowName);

}  // namespace
