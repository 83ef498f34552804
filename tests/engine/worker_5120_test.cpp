// The VQ5120 program and erase workers end to end against the simulated target, in-process on a
// virtual clock: what the flash holds afterwards, the commands in their order, the per-device
// items, the INI bookkeeping and the factory record, and the result of every way a run can fail.
#include "engine/worker_5120.h"
#include "settings/ini_store.h"
#include "support/files.h"
#include "settings/settings_record.h"
#include "support/cli_options.h"
#include "support/log_console.h"
#include "tests/common/scoped_ini.h"
#include "tests/engine/view_fixture.h"

#include "platform/ui/message_box.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Steps = std::vector<std::string>;
constexpr uint32_t kWorkingRate = 2000000;
constexpr uint32_t kFlashSize = 0x400000;
constexpr uint32_t kFlashId = 0x16400B;  // a 4 MiB part of the flash table
constexpr uint32_t kS = 0x11000;  // the loader's default start address
constexpr const char* kSection = "VQ5120";

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 37 + seed + (i >> 8));
    return b;
}

std::string AsText(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

// "E <sector>" for each 4 KB sector of [start, end), likewise "W", as the steps list them.
Steps Sectors(const char* kind, uint32_t start, uint32_t end)
{
    Steps s;
    for (uint32_t a = start; a < end; a += 0x1000)
        s.push_back(std::string(kind) + " " + Hex(a));
    return s;
}

Steps Join(std::initializer_list<Steps> parts)
{
    Steps all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

SimConfig Target()
{
    SimConfig c;
    c.startState = SimState::Firmware;
    c.flashSize = kFlashSize;
    c.jedecId = kFlashId;
    return c;
}

class Worker5120 : public ViewFixture {
protected:
    explicit Worker5120(SimConfig config = Target()) : ViewFixture(config)
    {
        auto add = [this](int id, UiControlKind kind) {
            UiControlTemplate t;
            t.id = id;
            t.kind = kind;
            view.m_form.AddControl(t);
        };
        add(IDC_CHK_AUTO_INCREASE_ID, UiControlKind::CheckBox);
        add(IDC_PROGRESS, UiControlKind::ProgressBar);
        add(IDC_LIC_COUNTER, UiControlKind::Edit);
        PrepareCommandLineRun(view, CHIP_VQ5120, kWorkingRate, 0x400000, 0x1000, kPortName);
        view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ5120);
        view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
        view.m_form.SetCurSel(IDC_BAUD_COMBO, 2);
        view.m_recordTime = [this] { return RecordTimeAt(seconds++); };
        target.LoadFlash(0, before.data(), before.size());
    }

    static RecordTime RecordTimeAt(int second)
    {
        RecordTime t;
        t.year = 2024;
        t.month = 5;
        t.day = 2;
        t.hour = 14;
        t.minute = 30;
        t.second = second;
        t.millisecond = 5;
        return t;
    }

    // Writes the image file and the chip section, then loads the record as the dispatch does.
    void Configure(const Bytes& image, std::vector<std::pair<std::string, std::string>> keys)
    {
        WriteText(imagePath, std::string(image.begin(), image.end()));
        keys.emplace_back("fileName", imagePath);
        ASSERT_TRUE(WriteIniStrings(kSection, keys));
        view.LoadChipSettings(CHIP_VQ5120, view.m_pSettings);
    }

    // The run's extra images as /f gives them, each file at its address, in their order.
    void SetExtraImages(const std::vector<std::pair<std::string, uint32_t>>& images)
    {
        view.m_extraImages.Allocate(kExtraImageSlots * sizeof(ExtraImage));
        auto* table = reinterpret_cast<ExtraImage*>(view.m_extraImages.Get());
        std::memset(table, 0, kExtraImageSlots * sizeof(ExtraImage));
        for (size_t i = 0; i < images.size(); ++i) {
            std::snprintf(table[i].path, sizeof table[i].path, "%s", images[i].first.c_str());
            table[i].addr = images[i].second;
        }
        view.m_nExtraImages = static_cast<uint32_t>(images.size());
        if (images.empty())
            view.m_nCliOptions &= ~uint32_t(CLI_EXTRA_IMAGES);
        else
            view.m_nCliOptions |= CLI_EXTRA_IMAGES;
    }

    // Opens the port and starts the worker as the dispatch does; atStart runs just before it.
    int Run(void (*worker)(CViewCore*) = _Thread_programm_5120, const std::function<void()>& atStart = {})
    {
        target.ClearLog();
        report.Clear();
        view.m_bFinished = 0;
        view.m_nStop = 0;
        if (atStart)
            atStart();
        if (view.m_bGuiMode) {
            EXPECT_EQ(view.OpenMainPort(kBootBaudRate, kPortOfForm), 1);
        } else {
            EXPECT_EQ(view.OpenMainPort(kBootBaudRate, kPortName), 1);
        }
        BeginTestRun(view);
        worker(&view);
        EXPECT_EQ(view.m_bFinished, 1) << "every run ends in the finish step";
        EXPECT_EQ(report.Ends(), 1) << "and reports its end once";
        return report.Result().value_or(0);
    }
    // The texts the run showed the operator: its warnings' and refusals' and its questions'.
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> texts;
        for (const auto& list : {report.Refusals(), report.Questions(), report.Warnings()})
            for (const UiMessageBoxRequest& box : list)
                texts.push_back(box.text);
        return texts;
    }

    // The flash commands the target took, in order ("SetBaudRate", "E 11000", "W 11000",
    // "R 1E1000", "C 11000+4000", "Reboot"); link checks, texts and restarts left out.
    Steps CommandSteps() const
    {
        Steps s;
        for (const auto& e : target.Log()) {
            switch (e.cmd) {
            case SimCmd::SetBaudRate: s.push_back("SetBaudRate"); break;
            case SimCmd::FlashErase: s.push_back("E " + Hex(e.address)); break;
            case SimCmd::FlashWrite4K: s.push_back("W " + Hex(e.address)); break;
            case SimCmd::FlashRead4K: s.push_back("R " + Hex(e.address)); break;
            case SimCmd::CheckCRC: s.push_back("C " + Hex(e.address) + "+" + Hex(e.length)); break;
            case SimCmd::Reboot: s.push_back("Reboot"); break;
            case SimCmd::FlashWriteSR: s.push_back("WriteSR"); break;
            default: break;
            }
        }
        return s;
    }

    Bytes Flash(uint32_t address, uint32_t count) const { return target.ReadFlash(address, count); }
    Bytes Before(uint32_t address, uint32_t count) const
    {
        return Bytes(before.begin() + address, before.begin() + address + count);
    }
    // The flash outside [start, end) is as it was.
    void ExpectUnchangedOutside(uint32_t start, uint32_t end) const
    {
        EXPECT_TRUE(Flash(0, start) == Before(0, start)) << "below 0x" << Hex(start);
        EXPECT_TRUE(Flash(end, kFlashSize - end) == Before(end, kFlashSize - end)) << "from 0x" << Hex(end);
    }

    ScopedIni ini;
    std::string imagePath = ini.File("app.bin");
    const Bytes before = Pattern(kFlashSize, 5);
    int seconds = 7;
};

// ---- Programming and erasing the image ----

TEST_F(Worker5120, AMainImageRunWritesThePaddedImageAndChecksItsCrc)
{
    const Bytes image = Pattern(0x3456, 0x21);  // the loader pads it to 0x3500
    Configure(image, {{"progFlag", "1"}});
    ASSERT_EQ(view.m_pSettings->fileLen, 0x3500u);

    EXPECT_EQ(Run(), 1);
    Bytes padded = image;
    padded.resize(0x3500, 0xFF);
    EXPECT_TRUE(Flash(kS, 0x3500) == padded);
    EXPECT_TRUE(Flash(kS + 0x3500, 0xB00) == Bytes(0xB00, 0xFF)) << "the rest of the last erased sector";
    ExpectUnchangedOutside(kS, kS + 0x4000);
    EXPECT_EQ(CommandSteps(), Join({{"SetBaudRate"}, Sectors("E", kS, kS + 0x4000), Sectors("W", kS, kS + 0x4000),
                                    {"C 11000+4000", "Reboot"}}));
    EXPECT_EQ(target.State(), SimState::Firmware) << "rebooted into the new image";
}

// The erase and the write each report their work over the sectors they rewrite, so the addresses
// the run publishes move the progress from empty to full (a range from 0 to the image length
// left it full or empty); each step is reported with its address.
TEST_F(Worker5120, TheProgressRangeCoversTheSectorsTheRunWrites)
{
    using Work = CRecordingReport::WorkRange;
    Configure(Pattern(0x3456, 0x21), {{"progFlag", "1"}});
    EXPECT_EQ(Run(_Thread_programm_5120, [] {}), 1);
    EXPECT_EQ(report.Works(), (std::vector<Work>{{kS, kS + 0x4000, true}, {kS, kS + 0x4000, true}}));
    EXPECT_EQ(report.Stages(), (std::vector<uint32_t>{STAGE_INIT, STAGE_SET_BAUD, STAGE_ERASE, STAGE_ERASE,
                                                      STAGE_WRITE, STAGE_CRC_CHECK, STAGE_DEVICE_ITEMS,
                                                      STAGE_FINISHED}));
    EXPECT_EQ(report.Steps(), (std::vector<uint32_t>{kS, kS + 0x1000, kS + 0x2000, kS + 0x3000, kS, kS + 0x1000,
                                                     kS + 0x2000, kS + 0x3000}));

    view.m_nCliOptions = CLI_UPDATE_BOOT;
    view.m_pSettings->progFlag = 0;
    EXPECT_EQ(Run(_Erase_programm_5120), 1);
    EXPECT_EQ(report.Works(), (std::vector<Work>{{0x2000, 0x10000, true}}));
}

struct ImageRun {
    const char* name;
    uint32_t progFlag;
    uint32_t cliOptions;
    bool erase;                    // the erase worker
    std::vector<std::pair<uint32_t, uint32_t>> written;  // ranges that hold the image's bytes
    std::vector<std::pair<uint32_t, uint32_t>> erased;   // ranges that hold 0xFF
    Steps steps;
};

TEST_F(Worker5120, BootRegionMainImageAndEraseRuns)
{
    const Bytes image = Pattern(0x20000, 0x44);  // covers the flash from 0
    const std::vector<ImageRun> runs = {
        {"boot region only", 0, CLI_UPDATE_BOOT, false, {{0x2000, 0x10000}}, {},
         Join({{"SetBaudRate"}, Sectors("E", 0x2000, 0x10000), Sectors("W", 0x2000, 0x10000),
               {"C 2000+E000", "Reboot"}})},
        {"main image and boot region", PF_MAIN_BIN, CLI_UPDATE_BOOT, false, {{0x2000, 0x10000}, {kS, 0x20000}}, {},
         Join({{"SetBaudRate"}, Sectors("E", 0x2000, 0x10000), Sectors("E", kS, 0x20000),
               Sectors("W", 0x2000, 0x10000), Sectors("W", kS, 0x20000),
               {"C 2000+E000", "C 11000+F000", "Reboot"}})},
        {"erase of the main image", PF_MAIN_BIN, 0, true, {}, {{kS, kS + 0x20000}},
         Join({{"SetBaudRate"}, Sectors("E", kS, 0x20000), {"E 20000"}, Sectors("E", 0x30000, kS + 0x20000),
               {"C 11000+20000"}})},
        {"erase of the boot region", 0, CLI_UPDATE_BOOT, true, {}, {{0x2000, 0x10000}},
         Join({{"SetBaudRate"}, Sectors("E", 0x2000, 0x10000), {"C 2000+E000"}})},
    };
    Configure(image, {});
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        target.LoadFlash(0, before.data(), before.size());
        view.m_pSettings->progFlag = r.progFlag;
        view.m_nCliOptions = r.cliOptions;
        EXPECT_EQ(Run(r.erase ? _Erase_programm_5120 : _Thread_programm_5120), 1);
        EXPECT_EQ(CommandSteps(), r.steps);
        Bytes want = before;
        for (auto [start, end] : r.written)
            std::copy(image.begin() + start, image.begin() + end, want.begin() + start);
        for (auto [start, end] : r.erased)
            std::fill(want.begin() + start, want.begin() + end, 0xFF);
        EXPECT_TRUE(Flash(0, kFlashSize) == want);
    }
}

// The boot region is rewritten from the image at its own offsets: an image that does not cover
// it (an application image meant for 0x11000), or a whole-flash image that ends before its start
// address, would leave the boot region filled from the wrong bytes and the image unwritten. The
// run is refused before the target changes, with the reason.
TEST_F(Worker5120, TheBootRegionOptionIsRefusedUnlessTheImageCoversIt)
{
    struct Case {
        const char* name;
        uint32_t imageSize;
        const char* progFlag;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"an application image with the main image", 0x3000, "1", "does not cover the boot region"},
        {"an application image alone", 0x3000, "0", "does not cover the boot region"},
        {"a whole-flash image that ends before its start address", 0x10000, "1", "does not cover its start address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(Pattern(c.imageSize, 1), {{"progFlag", c.progFlag}});
        view.m_nCliOptions = CLI_UPDATE_BOOT;
        EXPECT_EQ(Run(), -4);
        EXPECT_NE(report.Reason().find(c.reason), std::string::npos) << report.Reason();
        EXPECT_NE(report.Told().find(c.reason), std::string::npos) << report.Told();
        EXPECT_EQ(CommandSteps(), Steps{"SetBaudRate"}) << "nothing erased or written";
        EXPECT_TRUE(Flash(0, kFlashSize) == before);
    }
}

// A run that would write nothing (an empty main image and no other item) is refused: no
// success, no factory record line.
TEST_F(Worker5120, ARunWithNothingToWriteIsRefusedAndBooksNothing)
{
    view.m_strRecordFile = ini.File("factory.csv");
    for (const char* flags : {"0", "1"}) {
        SCOPED_TRACE(flags);
        Configure(Pattern(0x100, 1), {{"progFlag", flags}});
        view.m_pSettings->fileLen = 0;  // an image of length 0
        EXPECT_EQ(Run(), -4);
        EXPECT_EQ(CommandSteps(), Steps{"SetBaudRate"});
        EXPECT_FALSE(PathExists(view.m_strRecordFile));
        ExpectUnchangedOutside(0, 0);
    }
}

TEST_F(Worker5120, ExtraImagesLandAtTheirOwnAddressesEachWithItsOwnCheck)
{
    Configure(Pattern(0x1000, 1), {{"progFlag", "1"}});
    const Bytes one = Pattern(0x1234, 0x71), two = Pattern(0x2000, 0x72);
    WriteText(ini.File("one.bin"), std::string(one.begin(), one.end()));
    WriteText(ini.File("two.bin"), std::string(two.begin(), two.end()));
    SetExtraImages({{ini.File("one.bin"), 0x100000}, {ini.File("two.bin"), 0x180000}});

    EXPECT_EQ(Run(), 1);
    Bytes padded = one;
    padded.resize(0x1300, 0xFF);
    EXPECT_TRUE(Flash(0x100000, 0x1300) == padded);
    EXPECT_TRUE(Flash(0x180000, 0x2000) == two);
    const Steps steps = CommandSteps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "C 100000+2000"), 1) << "the image's whole sectors";
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "C 180000+2000"), 1);
    EXPECT_EQ(target.CountLog(SimCmd::SetBaudRate), 3) << "one capture per image";
    EXPECT_EQ(view.m_extraImages.Get(), nullptr) << "the table is freed";
}

TEST_F(Worker5120, AnExtraImageThatCannotBeLoadedFailsTheRun)
{
    Configure(Pattern(0x1000, 1), {{"progFlag", "1"}});
    SetExtraImages({{ini.File("missing.bin"), 0x100000}});
    EXPECT_EQ(Run(), -4);
    EXPECT_TRUE(Flash(0x100000, 0x1000) == Before(0x100000, 0x1000));
}

// ---- Per-device items, licence bookkeeping and the factory record ----

const std::string kLicences =
    "batch 12\r\n"
    "Device Name,ProductKey,Device Secret\r\n"
    "dev-1,pk-1,secret-1\r\n"
    "dev-2,pk-2,secret-2\r\n"
    "dev-3,pk-3,secret-3\r\n";

Bytes LicenceRecord(const std::string& pk, const std::string& secret, const std::string& ds, const std::string& dn)
{
    Bytes r(256, 0xFF);
    const std::string fields[] = {pk, secret, ds, dn};
    for (int i = 0; i < 4; ++i) {
        std::memcpy(r.data() + 64 * i, fields[i].data(), fields[i].size());
        r[64 * i + fields[i].size()] = 0;
    }
    return r;
}

TEST_F(Worker5120, EachItemLandsByteExactAndTheDeviceIsBooked)
{
    const std::string lic = ini.File("lic.csv");
    const std::string adjust = ini.File("a4c1380a9f3e.bin");
    WriteText(lic, kLicences);
    const Bytes calibration = Pattern(300, 0x90);
    WriteText(adjust, std::string(calibration.begin(), calibration.end()));
    view.m_strRecordFile = ini.File("factory.csv");
    const uint32_t items = PF_MAIN_BIN | PF_DEVICE_ID | PF_DEVICE_NAME | PF_LIC_CODE | PF_ADJUST;
    Configure(Pattern(0x1000, 3), {{"progFlag", std::to_string(items)},
                                   {"liciencefile", lic},
                                   {"adjustfile", adjust},
                                   {"product_secret", "Pq7Rs8Tu9Vw0Xy12"},
                                   {"id0", "1"}, {"id1", "2"}, {"id2", "3"}, {"id3", "4"}, {"id4", "5"}, {"id5", "6"},
                                   {"devName", "Lamp-42"},
                                   {"infoNameAddr", "0x1E2000"},
                                   {"infoNameSz", "16"}});

    // The first device little-endian, the second with the ID most significant byte first.
    for (int device = 1; device <= 2; ++device) {
        SCOPED_TRACE(device);
        if (device == 2)
            view.m_pSettings->progFlag = items | PF_BIG_ENDIAN_ID;
        EXPECT_EQ(Run(), 1);
        const std::string n = std::to_string(device);
        EXPECT_TRUE(Flash(0x3EF000, 256) == LicenceRecord("pk-" + n, "Pq7Rs8Tu9Vw0Xy12", "secret-" + n, "dev-" + n));
        EXPECT_TRUE(Flash(0x10000, 300) == calibration);
        EXPECT_EQ(Flash(0x1E1000, 6), device == 1 ? (Bytes{1, 2, 3, 4, 5, 6}) : (Bytes{6, 5, 4, 3, 2, 1}));
        EXPECT_EQ(Flash(0x1E2000, 16), (Bytes{'L', 'a', 'm', 'p', '-', '4', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(GetIniInt(kSection, lic, 0), device);
        EXPECT_EQ(GetIniInt(kSection, lic + "Offset", 0), static_cast<int>(kLicences.find("dev-" + std::to_string(device + 1))));
        // The items after the image's reboot and a second capture, in their fixed order.
        const Steps steps = CommandSteps();
        const Steps tail(std::find(steps.begin(), steps.end(), "Reboot") + 1, steps.end());
        EXPECT_EQ(tail, (Steps{"SetBaudRate", "R 3EF000", "C 3EF000+1000", "E 3EF000", "W 3EF000", "R 3EF000",
                               "R 10000", "C 10000+1000", "E 10000", "W 10000", "R 10000",
                               "R 1E1000", "C 1E1000+1000", "E 1E1000", "W 1E1000", "R 1E1000",
                               "R 1E2000", "C 1E2000+1000", "E 1E2000", "W 1E2000", "R 1E2000"}));
    }
    EXPECT_EQ(ReadText(view.m_strRecordFile),
              ReadText(std::string(PYX_SOURCE_DIR) + "/tests/engine/data/worker_factory_record.csv"));
    EXPECT_EQ(GetIniInt(kSection, "id0", 0), 1) << "the command line saves the ID without advancing it";
}

struct ItemInputCase {
    const char* name;
    uint32_t progFlag;
    std::vector<std::pair<std::string, std::string>> keys;
    int result;
    bool itemsWritten;
};

TEST_F(Worker5120, ItemInputsThatCannotBeUsed)
{
    const std::string big = ini.File("big.bin");
    WriteText(big, std::string(2049, 'c'));
    const std::string lic = ini.File("lic.csv");
    WriteText(lic, kLicences);
    const std::vector<ItemInputCase> cases = {
        {"calibration file missing", PF_ADJUST | PF_DEVICE_ID, {{"adjustfile", ini.File("none.bin")}}, -5, false},
        {"calibration file larger than 2048 bytes", PF_ADJUST | PF_DEVICE_ID, {{"adjustfile", big}}, -5, false},
        {"no licence record", PF_LIC_CODE | PF_DEVICE_ID, {{"liciencefile", ini.File("none.csv")}}, -5, false},
        {"licence format naming none", PF_LIC_CODE | PF_DEVICE_ID, {{"liciencefile", lic}, {"manu", "ali"}}, -5, false},
        {"ID past the flash end", PF_DEVICE_ID, {{"infoAddr", "0x3FFFFC"}}, -5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target.LoadFlash(0, before.data(), before.size());
        auto keys = c.keys;
        keys.emplace_back("progFlag", std::to_string(c.progFlag));
        keys.emplace_back("id0", "0x5A");
        Configure(Pattern(0x100, 1), keys);
        EXPECT_EQ(Run(), c.result);
        EXPECT_EQ(Flash(0x1E1000, 1) == Bytes{0x5A}, c.itemsWritten);
        EXPECT_TRUE(Flash(0x10000, 0x1000) == Before(0x10000, 0x1000)) << "calibration sector untouched";
        EXPECT_EQ(GetIniInt(kSection, lic, 0), 0);
        ASSERT_TRUE(WriteIniStrings(kSection, {{"adjustfile", ""}, {"liciencefile", ""}, {"manu", ""}, {"infoAddr", ""}}));
    }
}

// A version-0x100 record holds the image path where a version-0x200 one holds the item
// addresses: with the image "a.bin", licAddr reads as 0x6E ("n\0\0\0") and adjAddr as 0, inside
// the flash. An item that would be written at an address made of path bytes is refused before
// the target's flash is touched.
TEST_F(Worker5120, ItemsWithoutAnAddressInAVersion100RecordAreRefused)
{
    const std::string lic = ini.File("lic.csv");
    WriteText(lic, kLicences);
    const std::string adjust = ini.File("adj.bin");
    WriteText(adjust, "cal");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(ini.Dir().Path().c_str()), 0);
    const Bytes image = Pattern(0x1000, 3);
    WriteText("a.bin", std::string(image.begin(), image.end()));
    for (uint32_t item : {PF_LIC_CODE, PF_ADJUST, PF_DEVICE_NAME}) {
        SCOPED_TRACE(item);
        ASSERT_TRUE(WriteIniStrings(kSection, {{"ver", "256"},
                                               {"fileName", "a.bin"},
                                               {"progFlag", std::to_string(PF_MAIN_BIN | PF_DEVICE_ID | item)},
                                               {"liciencefile", lic},
                                               {"adjustfile", adjust},
                                               {"product_secret", "Pq7Rs8Tu9Vw0Xy12"},
                                               {"licAddr", "0x1EF000"}}));
        view.LoadChipSettings(CHIP_VQ5120, view.m_pSettings);
        ASSERT_EQ(view.m_pSettings->ver, kSettingsVer100);
        ASSERT_EQ(std::string(view.m_pSettings->fileName), "a.bin");
        ASSERT_EQ(view.m_pSettings->licAddr, 0x6Eu) << "the path's bytes";
        EXPECT_EQ(Run(), -5);
        EXPECT_NE(report.Reason().find("(ver=256) hold no address"), std::string::npos) << report.Reason();
        EXPECT_TRUE(Flash(0, kFlashSize) == before) << "nothing written anywhere";
        const Steps steps = CommandSteps();
        EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](const std::string& s) { return s[0] == 'E'; }), 0);
        EXPECT_EQ(GetIniInt(kSection, lic, 0), 0) << "no licence record used";
    }
    EXPECT_EQ(chdir(cwd), 0);
}

TEST_F(Worker5120, TheNameItemTakesTheNameFieldAndZerosBeyondIt)
{
    Configure(Pattern(0x100, 1), {{"progFlag", std::to_string(PF_DEVICE_NAME)},
                                  {"devName", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
                                  {"infoNameAddr", "0x1E2000"},
                                  {"infoNameSz", "40"}});
    EXPECT_EQ(Run(), 1);
    Bytes want(40, 0);
    std::memcpy(want.data(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32);
    EXPECT_EQ(Flash(0x1E2000, 40), want);
}

// ---- Failures: their codes, and nothing booked ----

struct FlipCase {
    const char* name;
    SimCmd command;    // the write or read whose data byte is flipped on the line
    uint32_t address;  // the flipped byte
    int count;         // how many of those commands flip it (kSimForever: every one)
    int result;
};

// The line has no checksum: one bit flipped in a byte the run rewrites around its data (the kept
// head of an unaligned first sector, the 0xFF after the image in its last sector, the rest of
// the device-ID sector) never ends up in the flash with a success. A write that took it fails the
// run; a read is confirmed by the device's CRC before its bytes are written back, and read again
// (a read flipped every time fails the step before its sector is erased).
TEST_F(Worker5120, AByteFlippedOnTheLineNeverEndsUpInTheFlash)
{
    const uint32_t start = kS + 0x800;  // the first sector's head [kS, start) is kept
    const Bytes image = Pattern(0x3456, 0x21);  // padded to 0x3500: [start, 0x14D00), 0xFF to 0x15000
    const std::vector<FlipCase> cases = {
        {"kept head, written back by the erase", SimCmd::FlashWrite4K, kS + 0x10, 1, -7},
        {"kept head, read for the erase", SimCmd::FlashRead4K, kS + 0x7FF, 1, 1},
        {"kept head, read for the erase, every time", SimCmd::FlashRead4K, kS + 0x7FF, kSimForever, -3},
        {"0xFF after the image in its last sector", SimCmd::FlashWrite4K, 0x14E00, 1, -7},
        {"image byte", SimCmd::FlashWrite4K, start + 0x1100, 1, -7},
        {"device-ID sector beside the ID, written", SimCmd::FlashWrite4K, 0x1E1800, 1, -5},
        {"device-ID sector beside the ID, read before the erase", SimCmd::FlashRead4K, 0x1E1FFF, 1, 1},
        {"device-ID sector beside the ID, read before the erase, every time", SimCmd::FlashRead4K, 0x1E1FFF,
         kSimForever, -5},
        {"no flip", SimCmd::FlashWrite4K, 0, 0, 1},
    };
    Configure(image, {{"progFlag", std::to_string(PF_MAIN_BIN | PF_DEVICE_ID)},
                      {"startAddr", std::to_string(start)},
                      {"id0", "0x5A"}});
    ASSERT_EQ(view.m_pSettings->startAddr, start);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target.LoadFlash(0, before.data(), before.size());
        target.ClearFaults();
        target.Restart(SimState::Firmware, MTimerCounter());
        if (c.count != 0)
            target.InjectFault(SimFault::FlipDataByte(c.command, c.address, c.count));
        EXPECT_EQ(Run(), c.result);
        if (c.result == 1) {
            Bytes padded = image;
            padded.resize(0x3500, 0xFF);
            EXPECT_TRUE(Flash(start, 0x3500) == padded);
            EXPECT_TRUE(Flash(kS, 0x800) == Before(kS, 0x800));
            EXPECT_EQ(Flash(0x1E1000, 1), Bytes{0x5A});
            EXPECT_TRUE(Flash(0x1E1006, 0xFFA) == Before(0x1E1006, 0xFFA)) << "the ID's sector beside the ID";
        }
        if (c.command == SimCmd::FlashRead4K) {
            EXPECT_EQ(Flash(c.address, 1), Before(c.address, 1)) << "the byte read wrong is not written back";
        }
        if (c.count == kSimForever) {
            EXPECT_EQ(Flash(c.address & ~0xFFFu, 0x1000), Before(c.address & ~0xFFFu, 0x1000))
                << "a sector never read right is not erased";
            char sector[16];
            std::snprintf(sector, sizeof sector, "0x%.8x", c.address & ~0xFFFu);
            const std::string reason = report.Reason();
            EXPECT_NE(reason.find(std::string("the read of the ")), std::string::npos) << reason;
            EXPECT_NE(reason.find(std::string(sector)), std::string::npos) << reason;
            EXPECT_NE(reason.find("could not be confirmed"), std::string::npos) << reason;
        }
    }
}

// An image that starts inside a sector: the device's CRC of the sector's head is read before the
// erase. When it cannot be read the run ends -3 before anything is erased, and the reason names
// that read, not an erase.
TEST_F(Worker5120, AnUnreadableHeadCrcEndsTheRunBeforeTheEraseAndNamesTheRead)
{
    Configure(Pattern(0x2000, 9), {{"progFlag", "1"}, {"startAddr", std::to_string(kS + 0x100)}});
    ASSERT_EQ(view.m_pSettings->startAddr, kS + 0x100);
    EXPECT_EQ(Run(_Thread_programm_5120, [&] { target.InjectFault(SimFault::Drop(SimCmd::CheckCRC)); }),
              OP_ERASE_FAILED);
    EXPECT_NE(report.Reason().find("sector at 0x00011000 could not be read before its erase"), std::string::npos)
        << report.Reason();
    EXPECT_EQ(target.CountLog(SimCmd::FlashErase), 0);
}

struct FaultCase {
    const char* name;
    std::function<void(CSimTarget&, CViewCore&)> inject;
    int result;
};

// A fault before the items consumes neither the rolled ID nor the licence record. Once a command
// that writes an item has gone out, its value may be in the device and stays booked whatever
// happens after (the next device gets the next one); an item not reached gives its value back.
TEST_F(Worker5120, EachFaultGivesItsCodeAndBooksWhatReachedTheDevice)
{
    const std::string lic = ini.File("lic.csv");
    WriteText(lic, kLicences);
    view.m_bGuiMode = 1;
    view.m_strRecordFile = ini.File("factory.csv");
    const uint32_t items = PF_MAIN_BIN | PF_DEVICE_ID | PF_LIC_CODE;
    struct Case {
        FaultCase fault;
        bool idBooked;
        bool licenceBooked;
    };
    const std::vector<Case> cases = {
        {{"no boot loader", [](CSimTarget& t, CViewCore&) { t.SetBootLoaderPresent(false); }, -9}, false, false},
        {{"stopped", [](CSimTarget& t, CViewCore& v) { t.SetBootLoaderPresent(false); v.m_nStop = 1; }, -9}, false,
         false},
        {{"baud switch", [](CSimTarget& t, CViewCore&) { t.InjectFault(SimFault::Drop(SimCmd::SetBaudRate)); }, -10},
         false, false},
        {{"erase", [](CSimTarget& t, CViewCore&) { t.InjectFault(SimFault::Drop(SimCmd::FlashErase, kS + 0x1000)); },
          -3},
         false, false},
        {{"write", [](CSimTarget& t, CViewCore&) { t.InjectFault(SimFault::Drop(SimCmd::FlashWrite4K, kS)); }, -4},
         false, false},
        {{"CRC", [](CSimTarget& t, CViewCore&) { t.InjectFault(SimFault::CrcOffByOne()); }, -7}, false, false},
        {{"erase answered for another address",
          [](CSimTarget& t, CViewCore&) { t.InjectFault(SimFault::WrongAddress(SimCmd::FlashErase, kS + 0x1000)); },
          -3},
         false, false},
        {{"write answered for another address",
          [](CSimTarget& t, CViewCore&) { t.InjectFault(SimFault::WrongAddress(SimCmd::FlashWrite4K, kS)); }, -4},
         false, false},
        {{"the licence record's sector cannot be read",
          [](CSimTarget& t, CViewCore&) { t.InjectFault(SimFault::Drop(SimCmd::FlashRead4K, 0x3EF000)); }, -5},
         false, false},
        // The licence record is written first, then the ID, whose write fails.
        {{"item", [](CSimTarget& t, CViewCore&) { t.InjectFault(SimFault::Fail(SimCmd::FlashWrite4K, 0x1E1000)); },
          -5},
         true, true},
        {{"licence", [](CSimTarget& t, CViewCore&) { t.InjectFault(SimFault::Fail(SimCmd::FlashWrite4K, 0x3EF000)); },
          -5},
         false, true},
        {{"sound target", [](CSimTarget&, CViewCore&) {}, 1}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.name);
        std::remove(view.m_strRecordFile.c_str());
        Configure(Pattern(0x2000, 9), {{"progFlag", std::to_string(items)}, {"liciencefile", lic},
                                       {"product_secret", "Pq7Rs8Tu9Vw0Xy12"}, {"id0", "0x10"}, {"idStep", "2"},
                                       {"qty", "3"}, {lic, ""}, {lic + "Offset", ""}});
        ASSERT_EQ(view.m_form.GetCheck(IDC_CHK_AUTO_INCREASE_ID), 1);
        target.SetBootLoaderPresent(true);
        target.ClearFaults();
        target.Restart(SimState::Firmware, MTimerCounter());
        view.m_nTmrGetBus = 1;
        const int result = Run(_Thread_programm_5120, [&] { c.fault.inject(target, view); });
        EXPECT_EQ(result, c.fault.result);
        EXPECT_EQ(GetIniInt(kSection, "id0", 0), c.idBooked ? 0x10 + 6 : 0x10) << "advanced by idStep x qty";
        EXPECT_EQ(view.m_pSettings->id0, c.idBooked ? 0x10 + 6 : 0x10) << "the form shows the next ID";
        EXPECT_EQ(GetIniInt(kSection, lic, 0), c.licenceBooked ? 1 : 0);
        EXPECT_EQ(IsFileExist(view.m_strRecordFile), result == 1) << "the factory record of a device that is done";
        EXPECT_EQ(view.m_nStage == 19u, result == 1);
    }
}

// ---- The CS option and runs without an image ----

SimConfig Protected()
{
    SimConfig c = Target();
    c.statusRegs[0] = 0x1C;  // XT25F32B: block protection on
    c.protectMask = 0x7C;
    return c;
}

class Worker5120Protected : public Worker5120 {
protected:
    Worker5120Protected() : Worker5120(Protected()) { view.m_bCsFlag = 1; }
};

TEST_F(Worker5120Protected, AnImageRunWithoutItemsProtectsTheFlashAgain)
{
    const Bytes image = Pattern(0x2000, 0x31);
    Configure(image, {{"progFlag", "1"}});
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(Flash(kS, 0x2000) == image);
    EXPECT_EQ(target.StatusRegister(0) & 0x7C, 0x1C) << "protected again";
    EXPECT_EQ(target.CountLog(SimCmd::SetBaudRate), 2) << "the target was caught again after its reboot";
}

// A run that fails after the unprotect protects the flash again on its way out (when the target
// still answers) and keeps the first failure's code, in form mode and on the command line.
TEST_F(Worker5120Protected, EveryWayOutAfterTheUnprotectProtectsAgain)
{
    const std::string lic = ini.File("lic.csv");
    WriteText(lic, kLicences);
    const uint32_t items = PF_MAIN_BIN | PF_DEVICE_ID | PF_LIC_CODE;
    struct Case {
        FaultCase fault;
        bool licenceSent;  // the licence record's sector was erased and written before the failure
    };
    const std::vector<Case> cases = {
        {{"erase", [](CSimTarget& t, CViewCore&) { t.InjectFault(SimFault::Drop(SimCmd::FlashErase, kS + 0x1000)); },
          -3},
         false},
        {{"write", [](CSimTarget& t, CViewCore&) { t.InjectFault(SimFault::Drop(SimCmd::FlashWrite4K, kS)); }, -4},
         false},
        {{"CRC", [](CSimTarget& t, CViewCore&) { t.InjectFault(SimFault::CrcOffByOne()); }, -7}, false},
        {{"item", [](CSimTarget& t, CViewCore&) { t.InjectFault(SimFault::Fail(SimCmd::FlashWrite4K, 0x1E1000)); },
          -5},
         true},
        {{"licence", [](CSimTarget& t, CViewCore&) { t.InjectFault(SimFault::Fail(SimCmd::FlashWrite4K, 0x3EF000)); },
          -5},
         true},
    };
    for (const uint8_t gui : {0, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.fault.name) + (gui ? " form" : " command line"));
            Configure(Pattern(0x2000, 9), {{"progFlag", std::to_string(items)}, {"liciencefile", lic},
                                           {"product_secret", "Pq7Rs8Tu9Vw0Xy12"}, {"id0", "0x10"}, {lic, ""},
                                           {lic + "Offset", ""}});
            view.m_bGuiMode = gui;
            target.ClearFaults();
            target.Restart(SimState::Firmware, MTimerCounter());
            EXPECT_EQ(Run(_Thread_programm_5120, [&] { c.fault.inject(target, view); }), c.fault.result);
            EXPECT_EQ(target.StatusRegister(0) & 0x7C, 0x1C) << "protected again";
            EXPECT_EQ(GetIniInt(kSection, lic, 0), c.licenceSent ? 1 : 0)
                << "a licence record sent stays booked, one never sent is given back";
        }
    }
}

TEST_F(Worker5120Protected, TheEraseRunProtectsAgainToo)
{
    Configure(Pattern(0x2000, 9), {{"progFlag", "1"}});
    EXPECT_EQ(Run(_Erase_programm_5120), 1);
    EXPECT_TRUE(Flash(kS, 0x2000) == Bytes(0x2000, 0xFF));
    EXPECT_EQ(target.StatusRegister(0) & 0x7C, 0x1C);
    target.InjectFault(SimFault::Drop(SimCmd::FlashErase, kS));
    EXPECT_EQ(Run(_Erase_programm_5120), -3);
    EXPECT_EQ(target.StatusRegister(0) & 0x7C, 0x1C);
}

// The final re-protect is part of the run and its last step: the items, the licence advance, the
// factory record line and the ID roll with the save come first. When every status-register write
// after the sound CRC check fails, the run ends with the protect code (-8) and the device, which
// holds its record and its ID, stays booked and recorded.
TEST_F(Worker5120Protected, ARefusedFinalProtectFailsTheRunAfterTheDeviceIsBookedAndRecorded)
{
    const std::string lic = ini.File("lic.csv");
    WriteText(lic, kLicences);
    view.m_bGuiMode = 1;  // the form rolls the ID
    view.m_strRecordFile = ini.File("factory.csv");
    Configure(Pattern(0x2000, 0x31), {{"progFlag", std::to_string(PF_MAIN_BIN | PF_DEVICE_ID | PF_LIC_CODE)},
                                      {"liciencefile", lic}, {"product_secret", "Pq7Rs8Tu9Vw0Xy12"},
                                      {"id0", "0x10"}, {"idStep", "2"}, {"qty", "3"}});
    const int result = Run(_Thread_programm_5120, [&] {
        target.InjectFault(SimFault::FailEvery(SimCmd::FlashWriteSR).After(SimCmd::CheckCRC));
    });
    EXPECT_EQ(result, OP_PROTECT_FAILED);
    EXPECT_EQ(GetIniInt(kSection, "id0", 0), 0x10 + 6) << "the ID the device holds is booked";
    EXPECT_EQ(GetIniInt(kSection, lic, 0), 1) << "so is its licence record";
    const std::string record = ReadText(view.m_strRecordFile);
    EXPECT_NE(record.find(",lic.csv,1,"), std::string::npos) << "the factory record line is written: " << record;
    EXPECT_EQ(target.CountLog(SimCmd::CheckCRC), 3) << "the image's, then one per patched item sector";
}

// A part whose BP2 cannot be written: the unprotect clears the other bits and then times out. The
// program and the erase run fail before anything is erased, and the flash is protected again.
class Worker5120StuckBp2 : public Worker5120 {
protected:
    static SimConfig StuckBp2()
    {
        SimConfig c = Protected();
        c.statusWritable[0] &= static_cast<uint8_t>(~0x10);
        return c;
    }
    Worker5120StuckBp2() : Worker5120(StuckBp2()) { view.m_bCsFlag = 1; }
};

TEST_F(Worker5120StuckBp2, APartialUnprotectFailsTheRunAndProtectsAgain)
{
    Configure(Pattern(0x2000, 9), {{"progFlag", "1"}});
    for (auto worker : {_Thread_programm_5120, _Erase_programm_5120}) {
        EXPECT_EQ(Run(worker), OP_ERASE_FAILED);
        EXPECT_EQ(target.StatusRegister(0) & 0x7C, 0x1C) << "protected again";
        EXPECT_EQ(target.CountLog(SimCmd::FlashErase), 0);
        EXPECT_TRUE(Flash(kS, 0x2000) == Bytes(before.begin() + kS, before.begin() + kS + 0x2000));
    }
}

// With the CS option a flash id that cannot be read, or a protection that cannot be cleared,
// ends the program and the erase run with the erase code before anything is erased, and the
// reason names that step, not an erase.
TEST_F(Worker5120StuckBp2, AFailedFlashIdOrUnprotectNamesItsStep)
{
    struct Case {
        const char* name;
        bool idUnread;
        const char* reason;
    };
    const Case cases[] = {
        {"flash id", true, "the flash id, which the CS option needs"},
        {"unprotect", false, "clearing the flash protection (CS option) failed"},
    };
    Configure(Pattern(0x2000, 9), {{"progFlag", "1"}});
    for (const Case& c : cases) {
        for (auto worker : {_Thread_programm_5120, _Erase_programm_5120}) {
            SCOPED_TRACE(std::string(c.name) + (worker == _Erase_programm_5120 ? " erase" : " program"));
            target.ClearFaults();
            EXPECT_EQ(Run(worker, [&] {
                          if (c.idUnread)
                              target.InjectFault(SimFault::Drop(SimCmd::FlashCmd, std::nullopt, kSimForever));
                      }),
                      OP_ERASE_FAILED);
            EXPECT_NE(report.Reason().find(c.reason), std::string::npos) << report.Reason();
            EXPECT_EQ(target.CountLog(SimCmd::FlashErase), 0);
        }
    }
}

TEST_F(Worker5120Protected, AnItemOnlyRunKeepsTheBootLoaderItHolds)
{
    Configure(Pattern(0x100, 1), {{"progFlag", std::to_string(PF_DEVICE_ID)}, {"id0", "0x77"}});
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Flash(0x1E1000, 1), Bytes{0x77});
    EXPECT_EQ(target.CountLog(SimCmd::Reboot), 0);
    EXPECT_EQ(target.CountLog(SimCmd::SetBaudRate), 1) << "one capture";
    EXPECT_EQ(target.StatusRegister(0) & 0x7C, 0x1C);
}

TEST_F(Worker5120, AnItemOnlyRunWithoutTheCsOption)
{
    Configure(Pattern(0x100, 1), {{"progFlag", std::to_string(PF_DEVICE_ID | PF_DEVICE_NAME)},
                                  {"id0", "0x77"}, {"devName", "x"}, {"infoNameAddr", "0x1E1010"}, {"infoNameSz", "4"}});
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Flash(0x1E1000, 1), Bytes{0x77});
    EXPECT_EQ(Flash(0x1E1010, 4), (Bytes{'x', 0, 0, 0}));
    EXPECT_EQ(target.CountLog(SimCmd::SetBaudRate), 1);
}

// ---- Late link-check replies on a run that stays at 115200 ----

SimConfig SlowAdapter()
{
    SimConfig c = Target();
    c.replyLatencyNs = 16'000'000;
    return c;
}

class Worker5120SlowAdapter : public Worker5120 {
protected:
    Worker5120SlowAdapter() : Worker5120(SlowAdapter()) { view.m_nBaud = kBootBaudRate; }
};

TEST_F(Worker5120SlowAdapter, ARunAt115200TakesNoLateReplyForTheNextCommand)
{
    const Bytes image = Pattern(0x2000, 0x52);
    Configure(image, {{"progFlag", std::to_string(PF_MAIN_BIN | PF_DEVICE_ID)}, {"id0", "0x42"}});
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(Flash(kS, 0x2000) == image);
    EXPECT_EQ(Flash(0x1E1000, 1), Bytes{0x42});
}

// ---- Adapter latency at the working rate ----

// Every reply (the baud switch's echo too) reaches the host the given time late, as through a
// USB-serial adapter's latency timer and USB scheduling: a run at 2,000,000 baud still programs
// the image and the device ID, and the waits end with the replies, not with their windows.
class Worker5120Latency : public Worker5120, public ::testing::WithParamInterface<int> {
protected:
    Worker5120Latency() : Worker5120(WithLatency(GetParam())) {}
    static SimConfig WithLatency(int ms)
    {
        SimConfig c = Target();
        c.replyLatencyNs = static_cast<int64_t>(ms) * 1'000'000;
        return c;
    }
};

TEST_P(Worker5120Latency, ARunAt2000000BaudSucceeds)
{
    const Bytes image = Pattern(0x2000, 0x61);
    Configure(image, {{"progFlag", std::to_string(PF_MAIN_BIN | PF_DEVICE_ID)}, {"id0", "0x42"}});
    const int64_t start = MTimerCounter();
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(Flash(kS, 0x2000) == image);
    EXPECT_EQ(Flash(0x1E1000, 1), Bytes{0x42});
    EXPECT_EQ(target.BaudRate(), kWorkingRate);
    // Two captures (the image, then the device ID after the reboot), each switch answered at once.
    EXPECT_EQ(target.CountLog(SimCmd::SetBaudRate), 2);
    // Not one command's window ran out: each wait took about one latency, never a time-out.
    const int64_t commands = static_cast<int64_t>(target.Log().size());
    EXPECT_LT(MTimerCounter() - start, 4'000'000'000 + commands * (GetParam() + 20) * 1'000'000);
}

INSTANTIATE_TEST_SUITE_P(Latency, Worker5120Latency, ::testing::Values(0, 16, 32, 50),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

// ---- VQ5160 Safe Mode ----

struct SafeModeCase {
    uint32_t start, length;
    int answer;
    std::string box;  // "" none
    int program, erase;  // results; -9: the run went on to the capture
};

TEST_F(Worker5120, SafeModeRangesAreCheckedBeforeTheTargetIsTouched)
{
    const std::vector<SafeModeCase> cases = {
        {0x11000, 0x7F0000, UI_IDOK, "Current address can`t be erased", -4, -3},
        {0x11000, 0x6F8000, UI_IDNO,
         "Current address is : 11000 ,the Bin file will be overwrite the RF region, do you want to continue?", -4, -3},
        {0x100000, 0x60A000, UI_IDYES,
         "Current address is : 100000 ,the Bin file will be overwrite the RF region, do you want to continue?", -9, -9},
        {0x709000, 0x800, UI_IDOK, "Current File length is invalid", -4, -3},
        // At 0x70A000 the RF question comes first, whatever the length.
        {0x70A000, 0x1000, UI_IDYES,
         "Current address is : 70a000 ,the Bin file will be overwrite the RF region, do you want to continue?", -9, -9},
        {0x709000, 0x1000, UI_IDNO,
         "Current address is : 709000 ,the Bin file will be overwrite the RF region, do you want to continue?", -4, -3},
        {0x11000, 0x100000, UI_IDOK, "", -9, -9},
    };
    view.m_nCliChip = CHIP_VQ5160_SAFE_MODE;
    view.m_nTmrGetBus = 0;
    for (const auto& c : cases) {
        for (auto worker : {_Thread_programm_5120, _Erase_programm_5120}) {
            const bool program = worker == _Thread_programm_5120;
            SCOPED_TRACE(Hex(c.start) + "+" + Hex(c.length) + (program ? " program" : " erase"));
            target.SetBootLoaderPresent(false);
            view.m_pSettings->startAddr = c.start;
            view.m_pSettings->fileLen = c.length;
            view.m_pSettings->progFlag = PF_MAIN_BIN;
            EXPECT_EQ(Run(worker, [&] { report.Answer({c.answer}); }), program ? c.program : c.erase);
            EXPECT_EQ(Boxes(), c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
            if (c.program != -9) {
                EXPECT_TRUE(target.Log().empty()) << "refused before any command";
            }
        }
    }
}

TEST_F(Worker5120, TheImageBufferBoundsTheRange)
{
    Configure(Pattern(0x1000, 1), {{"progFlag", "1"}});
    view.m_pSettings->fileLen = view.m_nImageBufSize + 0x100;
    EXPECT_EQ(Run(), -4);
    EXPECT_EQ(target.CountLog(SimCmd::FlashErase), 0) << "refused before erasing";
}

// ---- Ranges of one run against each other ----

struct Overlap {
    uint32_t start, length;
};

struct OverlapCase {
    const char* name;
    Overlap main;                 // the main image
    std::vector<Overlap> extras;  // the extra images, in their order
    uint32_t items;               // progFlag bits of the items
    std::vector<std::pair<std::string, std::string>> keys;  // their addresses
    int result;
    std::vector<std::string> reason;  // parts of the refusal's reason
};

// Images of one run (the main image, then the extra images) and items of one plan whose ranges
// overlap are refused with their reason before anything is erased or claimed; an item inside the
// image and ranges that only touch are written, each holding its own bytes.
TEST_F(Worker5120, OverlappingRangesAreRefusedAndTheOthersWritten)
{
    const std::string lic = ini.File("lic.csv");
    WriteText(lic, kLicences);
    const uint32_t idOnly = PF_DEVICE_ID;
    const uint32_t licAndId = PF_LIC_CODE | PF_DEVICE_ID;
    const std::vector<OverlapCase> cases = {
        {"an extra image over the main image", {kS, 0x3000}, {{0x12000, 300}}, 0, {}, -4,
         {"the extra image ", "0x12000+0x200", "the main image 0x11000+0x3000"}},
        {"an extra image over the whole main image", {kS, 0x3000}, {{kS, 0x3000}}, 0, {}, -4,
         {"0x11000+0x3000 and the main image 0x11000+0x3000"}},
        {"an extra image over an extra image", {kS, 0x1000}, {{0x100000, 0x2000}, {0x101000, 0x100}}, 0, {}, -4,
         {"0x101000+0x100 and the extra image ", "0x100000+0x2000"}},
        {"an extra image whose erase takes the rest of the main image's sector", {kS + 0x100, 0x100},
         {{kS, 0x100}}, 0, {}, -4, {"0x11000+0x100 ends inside a 4 KB sector", "up to 0x12000", "0x11100+0x100"}},
        {"the device ID over the licence record", {kS, 0x1000}, {}, licAndId,
         {{"licAddr", "0x1E1000"}, {"infoAddr", "0x1E1008"}}, -5,
         {"The device ID range 0x1e1008+0x6 overlaps the licence record range 0x1e1000+0x100"}},
        {"the device name over the device ID", {kS, 0x1000}, {}, PF_DEVICE_ID | PF_DEVICE_NAME,
         {{"infoAddr", "0x1E1000"}, {"infoNameAddr", "0x1E1005"}, {"infoNameSz", "8"}}, -5,
         {"The device name range 0x1e1005+0x8 overlaps the device ID range 0x1e1000+0x6"}},
        // Written: each range holds its own bytes.
        {"the device ID inside the main image", {kS, 0x3000}, {}, idOnly, {{"infoAddr", "0x12000"}}, 1, {}},
        {"an extra image touching the main image", {kS, 0x3000}, {{0x14000, 0x1000}}, 0, {}, 1, {}},
        {"an extra image behind the main image in its last sector", {kS, 0x100}, {{kS + 0x800, 0x100}}, 0, {}, 1, {}},
        {"licence record, device ID and name touching", {kS, 0x1000}, {}, licAndId | PF_DEVICE_NAME,
         {{"licAddr", "0x1E1000"}, {"infoAddr", "0x1E1100"}, {"infoNameAddr", "0x1E1106"}, {"infoNameSz", "8"}}, 1,
         {}},
    };
    for (const OverlapCase& c : cases) {
        SCOPED_TRACE(c.name);
        target.LoadFlash(0, before.data(), before.size());
        ASSERT_TRUE(WriteIniStrings(kSection, {{lic, ""}, {lic + "Offset", ""}}));
        const Bytes image = Pattern(c.main.length, 0x21);
        auto keys = c.keys;
        keys.insert(keys.end(), {{"progFlag", std::to_string(PF_MAIN_BIN | c.items)},
                                 {"startAddr", std::to_string(c.main.start)},
                                 {"liciencefile", lic},
                                 {"product_secret", "Pq7Rs8Tu9Vw0Xy12"},
                                 {"devName", "Lamp-42"},
                                 {"id0", "1"}, {"id1", "2"}, {"id2", "3"}, {"id3", "4"}, {"id4", "5"}, {"id5", "6"}});
        Configure(image, keys);
        std::vector<Bytes> extras;
        std::vector<std::pair<std::string, uint32_t>> table;
        for (size_t i = 0; i < c.extras.size(); ++i) {
            extras.push_back(Pattern(c.extras[i].length, static_cast<uint8_t>(0x50 + i)));
            const std::string path = ini.File("extra" + std::to_string(i) + ".bin");
            WriteText(path, std::string(extras.back().begin(), extras.back().end()));
            table.emplace_back(path, c.extras[i].start);
        }
        SetExtraImages(table);
        const std::string settings = ReadText(ini.Path());

        EXPECT_EQ(Run(), c.result);
        if (c.result < 1) {
            for (const std::string& part : c.reason)
                EXPECT_NE(report.Reason().find(part), std::string::npos) << report.Reason();
            EXPECT_EQ(CommandSteps(), Steps{"SetBaudRate"}) << "nothing erased or written";
            EXPECT_TRUE(Flash(0, kFlashSize) == before);
            EXPECT_EQ(ReadText(ini.Path()), settings) << "nothing claimed";
            continue;
        }
        Bytes mainNow = Flash(c.main.start, c.main.length);
        if (c.items & PF_DEVICE_ID && view.m_pSettings->infoAddr < c.main.start + c.main.length) {
            const uint32_t at = view.m_pSettings->infoAddr - c.main.start;
            EXPECT_EQ(Bytes(mainNow.begin() + at, mainNow.begin() + at + 6), (Bytes{1, 2, 3, 4, 5, 6}));
            std::copy(image.begin() + at, image.begin() + at + 6, mainNow.begin() + at);
        }
        EXPECT_TRUE(mainNow == image) << "the main image holds its own bytes";
        for (size_t i = 0; i < extras.size(); ++i)
            EXPECT_TRUE(Flash(c.extras[i].start, c.extras[i].length) == extras[i]) << "extra image " << i;
        if (c.items & PF_LIC_CODE) {
            EXPECT_TRUE(Flash(0x1E1000, 0x100) == LicenceRecord("pk-1", "Pq7Rs8Tu9Vw0Xy12", "secret-1", "dev-1"));
            EXPECT_EQ(Flash(0x1E1100, 6), (Bytes{1, 2, 3, 4, 5, 6}));
            EXPECT_EQ(Flash(0x1E1106, 8), (Bytes{'L', 'a', 'm', 'p', '-', '4', '2', 0}));
        }
    }
}

// ---- Ranges against the flash the device reports ----

SimConfig TwoMiB()
{
    SimConfig c = Target();
    c.jedecId = 0x1540C8;  // GD25Q16B, 2 MiB
    return c;
}

class Worker5120TwoMiB : public Worker5120 {
protected:
    Worker5120TwoMiB() : Worker5120(TwoMiB()) {}

    void SetExtraImage(uint32_t address, uint32_t length)
    {
        const Bytes extra = Pattern(length, 0x44);
        WriteText(ini.File("extra.bin"), std::string(extra.begin(), extra.end()));
        SetExtraImages({{ini.File("extra.bin"), address}});
    }
};

struct RangeRefusalCase {
    const char* name;
    uint32_t imageLength, start, flags;
    uint32_t extraAddress, extraLength;  // extraLength 0: none
    uint32_t infoAddr;
    int result;
};

// Ranges past the end of a 2 MiB flash would wrap onto sector 0: each is refused before the
// first erase, and nothing on the flash changes.
TEST_F(Worker5120TwoMiB, RangesThatLeaveTheFlashAreRefusedBeforeAnyErase)
{
    const uint32_t main = PF_MAIN_BIN;
    const std::vector<RangeRefusalCase> cases = {
        {"1 MiB image at 0x1F0000", 0x100000, 0x1F0000, main, 0, 0, 0x1E1000, -4},
        {"image at 0x1FFF00", 0x1000, 0x1FFF00, main, 0, 0, 0x1E1000, -4},
        {"boot region with an image past the end", 0x210000, kS, main | PF_UPDATE_BOOT, 0, 0, 0x1E1000, -4},
        {"extra image at 0x1FF000", 0x1000, kS, main, 0x1FF000, 0x2000, 0x1E1000, -4},
        {"device ID past the end", 0x1000, kS, main | PF_DEVICE_ID, 0, 0, 0x200000, -5},
        {"device ID far past the end", 0x1000, kS, main | PF_DEVICE_ID, 0, 0, 0xFFFFF000, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target.LoadFlash(0, before.data(), before.size());
        Configure(Pattern(c.imageLength, 2), {{"progFlag", std::to_string(c.flags)},
                                              {"startAddr", std::to_string(c.start)},
                                              {"infoAddr", std::to_string(c.infoAddr)}});
        view.m_nCliOptions = (c.flags & PF_UPDATE_BOOT) ? uint32_t(CLI_UPDATE_BOOT) : 0u;
        if (c.extraLength)
            SetExtraImage(c.extraAddress, c.extraLength);
        EXPECT_EQ(Run(), c.result);
        EXPECT_EQ(CommandSteps(), Steps{"SetBaudRate"}) << "nothing erased or written";
        EXPECT_TRUE(Flash(0, kFlashSize) == before);
    }
}

TEST_F(Worker5120TwoMiB, AnImageThatEndsAtTheEndOfTheFlashIsWritten)
{
    const Bytes image = Pattern(0x1000, 2);
    Configure(image, {{"progFlag", "1"}, {"startAddr", std::to_string(0x1FF000)}});
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(Flash(0x1FF000, 0x1000) == image);
}

// A reply whose status says the erase or write failed fails the run with the erase's or the
// write's own code and names the command; a write is still never taken on trust (the device CRC
// follows every sound one).
TEST_F(Worker5120, FailureRepliesOfEraseAndWriteEndWithTheirOwnCodes)
{
    Configure(Pattern(0x2000, 0x61), {{"progFlag", "1"}});
    target.InjectFault(SimFault::Fail(SimCmd::FlashWrite4K, kS + 0x1000));
    EXPECT_EQ(Run(), OP_WRITE_FAILED);
    EXPECT_EQ(report.Reason(), "the write at 0x00012000 reported failure (status 1)");
    EXPECT_EQ(target.CountLog(SimCmd::CheckCRC), 0) << "the run ends at the failed write";

    // Even an erase over bytes that already hold the image.
    target.ClearFaults();
    EXPECT_EQ(Run(), 1);
    target.InjectFault(SimFault::Fail(SimCmd::FlashErase, kS));
    EXPECT_EQ(Run(), OP_ERASE_FAILED);
    EXPECT_EQ(report.Reason(), "the erase at 0x00011000 reported failure (status 1)");
}

// The command line's -l (a "Fyq" file) with -a's ID at 0x1E1000: the licence record is written
// and read back, then the ID's write fails (-5). The device holds the record: it stays booked, and
// the next device gets the next record, never the same one.
TEST_F(Worker5120, ALicenceRecordWrittenBeforeAFailedIdStaysBooked)
{
    const std::string lic = ini.File("agents.csv");
    WriteText(lic, "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\na1,t1,s1,k1\r\na2,t2,s2,k2\r\n");
    Configure(Pattern(0x100, 1), {{"liciencefile", lic}, {"manu", "Fyq"}, {"licAddr", "0x1EF000"}});
    SettingsRecord& r = *view.m_pSettings;
    r.progFlag = PF_LIC_CODE | PF_DEVICE_ID;  // -l and -a
    r.infoAddr = 0x1E1000;
    const std::string first = "{agentId:a1;agentToken:t1;sn:s1;snToken:k1}";
    target.InjectFault(SimFault::Fail(SimCmd::FlashWrite4K, 0x1E1000));
    EXPECT_EQ(Run(), OP_ITEM_FAILED);
    EXPECT_EQ(AsText(Flash(0x1EF000, uint32_t(first.size()))), first) << "written and read back";
    EXPECT_EQ(GetIniInt(kSection, lic, 0), 1) << "the record stays booked";

    target.ClearFaults();
    target.LoadFlash(0, before.data(), before.size());
    target.Restart(SimState::Firmware, MTimerCounter());
    EXPECT_EQ(Run(), OP_SUCCESS);
    EXPECT_EQ(AsText(Flash(0x1EF000, uint32_t(first.size()))), "{agentId:a2;agentToken:t2;sn:s2;snToken:k2}")
        << "the next device gets the next record";
    EXPECT_EQ(GetIniInt(kSection, lic, 0), 2);
}

// A "Fyq" record that cannot be read names its number and the reason, every time.
TEST_F(Worker5120, ABadFyqRecordIsReportedWithItsNumberAndReason)
{
    const std::string lic = ini.File("agents.csv");
    WriteText(lic, "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\na1,t1,s1,k1\r\na2,t2,s2\r\n");
    Configure(Pattern(0x100, 1), {{"progFlag", std::to_string(PF_LIC_CODE)}, {"liciencefile", lic},
                                  {"manu", "Fyq"}, {"licAddr", "0x1EF000"}});
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(GetIniInt(kSection, lic, 0), 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(Run(), -5);
        const std::string why = "licence record 2 of " + lic + ": the record has fewer than 4 fields";
        EXPECT_EQ(report.Lines(), std::vector<std::string>{"LIC code failed: " + why});
        EXPECT_NE(report.Reason().find(why), std::string::npos) << report.Reason();
        EXPECT_EQ(GetIniInt(kSection, lic, 0), 1) << "nothing booked";
    }
}

}  // namespace
