// The SD-card export of the form view: byte-exact "config.wst" in both forms, the side files in
// their TLV order under CRC names, the device-ID advance, and failures that leave the IDs in
// "pyxler.ini" as they were and report no card as done.
#include "app/pyxler_view.h"
#include "engine/chip_profiles.h"
#include "platform/ui/dialog_script.h"
#include "settings/chip_types.h"
#include "settings/config_wst.h"
#include "settings/ini_store.h"
#include "settings/sd_card_export.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "settings/vq2230_image.h"
#include "support/crc32.h"
#include "tests/common/file_size_limit.h"
#include "tests/app/form_view.h"
#include "tests/common/scoped_ini.h"
#include "tests/common/vq_images.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kImageLength = 0x3000;
constexpr uint32_t kImageCrc = 0x1A2B3C4D;
const std::string kImageName = "1A2B3C4D.bin";

std::string CrcHex(const std::string& bytes)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%.8X", Crc32Update(kCrc32Start, bytes.data(), uint32_t(bytes.size())));
    return hex;
}

std::string Le16(uint16_t v)
{
    return std::string{char(v & 0xFF), char(v >> 8)};
}

// A TLV item as the card holds it: tag, text length + 1, text, NUL.
std::string Item(uint16_t tag, const std::string& text)
{
    return Le16(tag) + Le16(uint16_t(text.size() + 1)) + text + '\0';
}

class SdCardExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        PrepareFormView(view, 0x200000, CHIP_VQ5120_SD);
        for (uint32_t i = 0; i < kImageLength; ++i)
            view.m_pImageBuf[i] = uint8_t(i * 13 + 5);
        card = ini.File("card") + "/";
        std::filesystem::create_directory(ini.File("card"));
    }

    // A record of the version with the image loaded, device ID 00:11:22:33:44:FE (id5 first),
    // quantity 3 and step 2.
    SettingsRecord& Record(int chip, uint16_t version, uint32_t progFlag)
    {
        SettingsRecord& r = *view.m_pSettings;
        std::memset(&r, 0, sizeof r);
        const uint8_t id[kDeviceIdSize] = {0xFE, 0x44, 0x33, 0x22, 0x11, 0x00};
        SetDeviceId(r, id);
        std::memcpy(r.devName, "box", 3);
        r.qty = 3;
        r.mCnt = 7;
        r.ver = version;
        r.fileLen = kImageLength;
        r.fileCRC = kImageCrc;
        r.startAddr = 0x11000;
        r.idStep = 2;
        r.progFlag = progFlag;
        r.chipCode = ChipCodeOf(chip);
        if (version == kSettingsVer100) {
            std::strcpy(r.fileName, "/home/op/app.bin");
        } else {
            r.licAddr = 0x1E2000;
            r.sideFileLen = 0x1234;  // stale values the card must not carry
            r.adjFileLen = 0x55;
            r.reserved = 0x66;
            std::memcpy(r.fwVer, "1.2", 3);
            tlv = PutTlv(r, TlvListBegin(r), "/home/op/app.bin", TLV_IMAGE_FILE);
            PutTlvEnd(r, tlv);
        }
        view.m_form.SetCurSel(IDC_CHIP_COMBO, chip);
        // The section holds the same ID: the export claims it from there.
        for (uint32_t i = 0; i < kDeviceIdSize; ++i)
            WriteIniInt(g_chipNamesEn[chip], "id" + std::to_string(i), id[i]);
        return r;
    }
    // Adds a side-file item (the list's end marker follows it).
    void AddSide(uint16_t tag, const std::string& path)
    {
        tlv = PutTlv(*view.m_pSettings, tlv, path, tag);
        PutTlvEnd(*view.m_pSettings, tlv);
    }
    std::string Head(size_t n) const { return std::string(reinterpret_cast<const char*>(view.m_pSettings), n); }
    std::string CardFile(const std::string& name) const { return ReadText(card + name); }
    std::string Image() const { return std::string(reinterpret_cast<const char*>(view.m_pImageBuf), kImageLength); }
    std::string IniId(int chip) const { return GetIniString(g_chipNamesEn[chip], "id0", "<absent>"); }

    ScopedIni ini;
    CPyxlerView view;
    std::string card;
    uint8_t* tlv = nullptr;
};

TEST_F(SdCardExport, Version100CardIs87BytesWithTheCrcNameAndTheImage)
{
    Record(CHIP_VQ5120_SD, kSettingsVer100, PF_MAIN_BIN);
    const std::string expected = Head(kSettingsHeadSize) + kImageName + '\0';
    EXPECT_EQ(view.WriteSdCardConfig5120(view.m_pSettings, CHIP_VQ5120_SD, card), SD_CARD_DONE);
    const std::string config = CardFile("config.wst");
    EXPECT_EQ(config.size(), 87u);
    EXPECT_EQ(config, expected);
    EXPECT_EQ(CardFile(kImageName), Image());
}

TEST_F(SdCardExport, Version200CardWithoutSideFilesIs147Bytes)
{
    Record(CHIP_VQ5120_SD, kSettingsVer200, PF_MAIN_BIN);  // no side file enabled
    AddSide(TLV_LICENCE_FILE, "/not/used.csv");
    std::string head = Head(kSettingsHeadSizeV200);
    head.replace(106, 4, std::string(4, '\0'));  // sideFileLen
    head.replace(114, 4, std::string(4, '\0'));  // adjFileLen and the reserved word
    EXPECT_EQ(view.WriteSdCardConfig5120(view.m_pSettings, CHIP_VQ5120_SD, card), SD_CARD_DONE);
    const std::string config = CardFile("config.wst");
    EXPECT_EQ(config.size(), 147u);
    EXPECT_EQ(config, head + Item(TLV_IMAGE_FILE, kImageName) + std::string(4, '\0'));
    EXPECT_EQ(CardFile(kImageName), Image());
}

// One card with side files: the writer, its enabled files, and the items and lengths expected.
struct SideCase {
    const char* name;
    int chip;
    uint32_t flags;
    std::vector<uint16_t> order;  // the items after the image's
    bool side32;                  // sideFileLen holds the first side file's length
    bool adjust16;                // adjFileLen holds the calibration file's
};

TEST_F(SdCardExport, SideFilesFollowTheImageInTheirWritersOrderUnderCrcNames)
{
    const std::string licence = "mac,key\n1,2\n";
    const std::string adjust = std::string(300, '\x5A');
    const std::string efuse = "[efuse_cfg]\nx=1\n";
    // A folder with a "." in its name and a calibration file without extension.
    std::filesystem::create_directory(ini.File("side.files"));
    const std::string licencePath = ini.File("side.files/lic.csv");
    const std::string adjustPath = ini.File("side.files/adjust");
    const std::string efusePath = ini.File("side.files/key.txt");
    WriteText(licencePath, licence);
    WriteText(adjustPath, adjust);
    WriteText(efusePath, efuse);
    const std::map<uint16_t, std::pair<std::string, std::string>> files = {
        {TLV_LICENCE_FILE, {licencePath, CrcHex(licence) + ".csv"}},
        {TLV_ADJUST_FILE, {adjustPath, CrcHex(adjust)}},
        {TLV_EFUSE_KEY_FILE, {efusePath, CrcHex(efuse) + ".txt"}},
    };
    const std::map<uint16_t, std::string> contents = {
        {TLV_LICENCE_FILE, licence}, {TLV_ADJUST_FILE, adjust}, {TLV_EFUSE_KEY_FILE, efuse}};

    const std::vector<SideCase> cases = {
        {"VQ5120 card: licence, calibration", CHIP_VQ5120_SD, PF_LIC_CODE | PF_ADJUST,
         {TLV_LICENCE_FILE, TLV_ADJUST_FILE}, true, true},
        {"VQ5140 card: calibration only", CHIP_VQ5140_SD, PF_ADJUST, {TLV_ADJUST_FILE}, false, true},
        {"VQ2210 card: eFuse key, calibration", CHIP_VQ2210_SD, PF_EFUSE | PF_ADJUST,
         {TLV_EFUSE_KEY_FILE, TLV_ADJUST_FILE}, true, true},
        {"VQ2250 card: licence", CHIP_VQ2250_SD, PF_LIC_CODE | PF_ADJUST, {TLV_LICENCE_FILE}, true, false},
        {"VQ2230 card: eFuse key", CHIP_VQ2230_SD, PF_EFUSE | PF_LIC_CODE, {TLV_EFUSE_KEY_FILE}, true, false},
    };
    for (const SideCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(ini.File("card"));
        std::filesystem::create_directory(ini.File("card"));
        Record(c.chip, kSettingsVer200, PF_MAIN_BIN | c.flags);
        // The record lists every side file; the writer takes those it knows and the flags enable.
        AddSide(TLV_EFUSE_KEY_FILE, efusePath);
        AddSide(TLV_ADJUST_FILE, adjustPath);
        AddSide(TLV_LICENCE_FILE, licencePath);
        view.m_strDrivePath = card;
        CUiDialogScript script;
        ASSERT_EQ(view.WriteSdCardForChip(c.chip), SD_CARD_DONE) << view.m_strCardFailure;
        EXPECT_EQ(script.BoxTexts(), std::vector<std::string>{"OK"});

        std::string expectedList = Item(TLV_IMAGE_FILE, kImageName);
        for (uint16_t tag : c.order) {
            expectedList += Item(tag, files.at(tag).second);
            EXPECT_EQ(CardFile(files.at(tag).second), contents.at(tag)) << tag;
        }
        expectedList += std::string(4, '\0');
        const std::string config = CardFile("config.wst");
        ASSERT_GE(config.size(), kSettingsHeadSizeV200);
        EXPECT_EQ(config.substr(kSettingsHeadSizeV200), expectedList);
        SettingsRecord written;
        std::memset(&written, 0, sizeof written);
        std::memcpy(&written, config.data(), config.size());
        EXPECT_EQ(written.sideFileLen, c.side32 ? contents.at(c.order[0]).size() : 0u);
        EXPECT_EQ(written.adjFileLen, c.adjust16 ? adjust.size() : 0u);
        EXPECT_EQ(written.reserved, 0);
        EXPECT_EQ(CardFile(kImageName), Image());
        // The box update takes the card as it is written.
        ConfigWstNames names;
        std::string why;
        const auto* bytes = reinterpret_cast<const uint8_t*>(config.data());
        EXPECT_TRUE(ParseConfigWst(bytes, config.size(), &names, &why)) << why;
        EXPECT_EQ(names[TLV_IMAGE_FILE], kImageName);
        for (uint16_t tag : c.order)
            EXPECT_EQ(names[tag], files.at(tag).second);
        // Image, side files and config.wst: nothing else.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ini.File("card")), {}),
                  std::ptrdiff_t(c.order.size() + 2));
    }
}

TEST_F(SdCardExport, TheIdAdvancesAfterTheCardAndTheCardKeepsTheFirstId)
{
    SettingsRecord& r = Record(CHIP_VQ5120_SD, kSettingsVer200, PF_MAIN_BIN);
    const std::string headBefore = Head(6);
    view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
    ASSERT_EQ(view.WriteSdCardConfig5120(&r, CHIP_VQ5120_SD, card), SD_CARD_DONE);
    EXPECT_EQ(CardFile("config.wst").substr(0, 6), headBefore);
    // 0x...44FE + 2 x 3 = 0x...4504
    EXPECT_EQ(r.id0, 0x04);
    EXPECT_EQ(r.id1, 0x45);
    EXPECT_EQ(IniId(CHIP_VQ5120_SD), "4");
    EXPECT_EQ(GetIniString(g_chipNamesEn[CHIP_VQ5120_SD], "id1", ""), "69");
    EXPECT_EQ(view.m_form.GetText(IDC_ID0), "04");
}

// The card takes the ID the form shows (the record's, 00:11:22:33:44:FE) unless pyxler.ini says
// that a run has handed it out already: then the next free one there.
TEST_F(SdCardExport, TheCardTakesTheShownIdUnlessPyxlerIniIsPastIt)
{
    struct Case {
        const char* name;
        std::vector<int> iniId;  // id0..id5; empty: none stored (a fresh station)
        uint8_t cardId0, cardId5;
    };
    const std::vector<Case> cases = {
        {"another run has moved the section's ID on", {0x10, 0x44, 0x33, 0x22, 0x11, 0x01}, 0x10, 0x01},
        {"the section holds an older ID", {0x10, 0x44, 0x33, 0x22, 0x11, 0x00}, 0xFE, 0x00},
        {"a fresh station", {}, 0xFE, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(ini.Path().c_str());
        SettingsRecord& r = Record(CHIP_VQ5120_SD, kSettingsVer200, PF_MAIN_BIN);
        for (size_t i = 0; i < c.iniId.size(); ++i)
            ASSERT_TRUE(WriteIniInt(g_chipNamesEn[CHIP_VQ5120_SD], "id" + std::to_string(i), c.iniId[i]));
        view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
        ASSERT_EQ(view.WriteSdCardConfig5120(&r, CHIP_VQ5120_SD, card), SD_CARD_DONE);
        const std::string config = CardFile("config.wst");
        EXPECT_EQ(uint8_t(config[0]), c.cardId0);
        EXPECT_EQ(uint8_t(config[5]), c.cardId5);
        // The section and the record take the card's first ID + idStep x qty (2 x 3).
        EXPECT_EQ(IniId(CHIP_VQ5120_SD), std::to_string(uint8_t(c.cardId0 + 6)));
        EXPECT_EQ(r.id0, uint8_t(c.cardId0 + 6));
    }
}

TEST_F(SdCardExport, AnIdAdvanceIsDueOnlyWithAutoIncreaseAndForVq2250CardsWithoutLicence)
{
    struct Due {
        int chip;
        uint32_t flags;
        int autoIncrease;
        bool advances;
    };
    const std::vector<Due> cases = {
        {CHIP_VQ5120_SD, PF_MAIN_BIN, 0, false},
        {CHIP_VQ2260_SD, PF_MAIN_BIN, 1, true},
        {CHIP_VQ2260_SD, PF_MAIN_BIN | PF_LIC_CODE, 1, false},
        {CHIP_VQ2250_SD, PF_MAIN_BIN | PF_LIC_CODE, 1, false},
        {CHIP_VQ2210_SD, PF_MAIN_BIN, 1, true},
    };
    for (const Due& c : cases) {
        SCOPED_TRACE(c.chip);
        std::remove(ini.Path().c_str());
        Record(c.chip, kSettingsVer200, c.flags);
        if (c.flags & PF_LIC_CODE) {
            WriteText(ini.File("l.csv"), "a,b\n");
            AddSide(TLV_LICENCE_FILE, ini.File("l.csv"));
        }
        view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, c.autoIncrease);
        view.m_strDrivePath = card;
        CUiDialogScript script;
        ASSERT_EQ(view.WriteSdCardForChip(c.chip), SD_CARD_DONE);
        EXPECT_EQ(view.m_pSettings->id0, c.advances ? 0x04 : 0xFE);
        EXPECT_EQ(IniId(c.chip), c.advances ? "4" : "254");
    }
}

// A failure: how it is made, and what the export must answer (and the system's reason the box
// names, for a file that could not be written).
struct FailureCase {
    const char* name;
    int expected;
    std::string reason;
};

TEST_F(SdCardExport, AFailedExportLeavesTheIdsAndReportsNoCard)
{
    WriteText(ini.File("lic.csv"), std::string(0x8000, 'L'));
    const std::vector<FailureCase> cases = {
        {"unreadable side file", SD_CARD_SIDE_FILE, ""},
        {"folder that cannot be written", SD_CARD_WRITE_FAILED, std::strerror(ENOENT)},
        {"empty folder text", SD_CARD_NO_FOLDER, ""},
        {"full disk (file-size limit)", SD_CARD_WRITE_FAILED, std::strerror(EFBIG)},
        {"no image loaded", SD_CARD_NO_IMAGE, ""},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(ini.File("card"));
        std::filesystem::create_directory(ini.File("card"));
        SettingsRecord& r = Record(CHIP_VQ5120_SD, kSettingsVer200, PF_MAIN_BIN | PF_LIC_CODE);
        AddSide(TLV_LICENCE_FILE, c.expected == SD_CARD_SIDE_FILE ? ini.File("missing.csv") : ini.File("lic.csv"));
        WriteIniString(g_chipNamesEn[CHIP_VQ5120_SD], "id0", "254");
        const std::string iniBefore = ReadText(ini.Path());
        std::filesystem::last_write_time(ini.Path(), std::filesystem::file_time_type::clock::now() -
                                                         std::chrono::hours(1));
        const auto iniWritten = std::filesystem::last_write_time(ini.Path());
        view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
        view.m_strDrivePath = card;
        if (c.expected == SD_CARD_NO_FOLDER)
            view.m_strDrivePath.clear();
        if (c.expected == SD_CARD_WRITE_FAILED && std::string(c.name).find("folder") != std::string::npos)
            view.m_strDrivePath = ini.File("no-such-folder/");
        if (c.expected == SD_CARD_NO_IMAGE)
            r.fileLen = 0;

        CUiDialogScript script;
        int result = 0;
        if (std::string(c.name).find("full disk") != std::string::npos) {
            FileSizeLimit limit(0x4000);  // the licence file (32 KiB) does not fit
            result = view.WriteSdCardForChip(CHIP_VQ5120_SD);
        } else {
            result = view.WriteSdCardForChip(CHIP_VQ5120_SD);
        }
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(ReadText(ini.Path()), iniBefore);
        if (c.expected != SD_CARD_WRITE_FAILED) {
            EXPECT_EQ(std::filesystem::last_write_time(ini.Path()), iniWritten) << "a refusal claims nothing";
        }
        EXPECT_EQ(r.id0, 0xFE);
        EXPECT_FALSE(std::filesystem::exists(ini.File("card/config.wst")));
        if (c.expected != SD_CARD_WRITE_FAILED) {
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ini.File("card")), {}), 0);
        }
        ASSERT_EQ(script.BoxTexts().size(), 1u);
        EXPECT_EQ(script.BoxTexts()[0].rfind("The SD card was not written: ", 0), 0u) << script.BoxTexts()[0];
        if (!c.reason.empty()) {
            EXPECT_NE(script.BoxTexts()[0].find(view.m_strCardFailure + ": " + c.reason), std::string::npos)
                << script.BoxTexts()[0];
        }
    }
}

// The card's first device ID is claimed before its files are written. It goes back only while no
// file of the card is written: a card that fails before its first file gives it back; one that
// fails after a file was written keeps it booked (the card may carry it), the form shows the next
// ID, and the next card starts there.
TEST_F(SdCardExport, TheCardsIdGoesBackOnlyUntilItsFirstFileIsWritten)
{
    const std::string lic = ini.File("lic.csv");
    WriteText(lic, "licence records");
    // A path the card's write cannot replace: a folder that is not empty.
    auto block = [](const std::string& path) {
        std::filesystem::create_directory(path);
        WriteText(path + "/x", "x");
    };
    struct Case {
        const char* name;
        std::string blocked;  // on the card
        bool booked;
    };
    const Case cases[] = {
        {"the previous configuration cannot be removed", "config.wst", false},
        {"the image, after the licence file, cannot be written", kImageName, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(ini.File("card"));
        std::filesystem::create_directory(ini.File("card"));
        SettingsRecord& r = Record(CHIP_VQ5120_SD, kSettingsVer200, PF_MAIN_BIN | PF_LIC_CODE);
        AddSide(TLV_LICENCE_FILE, lic);
        view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
        view.m_strDrivePath = card;
        block(card + c.blocked);
        {
            CUiDialogScript script;
            EXPECT_EQ(view.WriteSdCardForChip(CHIP_VQ5120_SD), SD_CARD_WRITE_FAILED);
        }
        // 0x...44FE + 2 x 3 = 0x...4504
        EXPECT_EQ(IniId(CHIP_VQ5120_SD), c.booked ? "4" : "254");
        EXPECT_EQ(r.id0, c.booked ? 0x04 : 0xFE) << "the form shows the next ID";

        // The next card, on a clean folder.
        std::filesystem::remove_all(ini.File("card"));
        std::filesystem::create_directory(ini.File("card"));
        {
            CUiDialogScript script;
            EXPECT_EQ(view.WriteSdCardForChip(CHIP_VQ5120_SD), SD_CARD_DONE);
        }
        EXPECT_EQ(uint8_t(CardFile("config.wst").at(0)), c.booked ? 0x04 : 0xFE) << "a booked ID is not handed out again";
        EXPECT_EQ(IniId(CHIP_VQ5120_SD), c.booked ? "10" : "4");
    }
}

// A roll that cannot be made refuses the card with its reason before any file is written: a batch
// that would take the device ID past FF:FF:FF:FF:FF:FF (00:11:22:33:44:FE + 2 x 3 is fine,
// FF:FF:FF:FF:FF:FB + 2 x 3 is not; the next batch would start again at 00:00:00:00:00:01 and hand
// out IDs a second time), or a step of 0 (every card's batch would start at the same ID).
TEST_F(SdCardExport, ARollThatCannotBeMadeRefusesTheCardBeforeAnyFileIsWritten)
{
    struct Case {
        const char* name;
        uint8_t id0;
        uint16_t idStep;
        const char* reason;
    };
    const Case cases[] = {
        {"an ID range that would wrap", 0xFB, 2, "The device ID range is used up"},
        {"a step of 0", 0x10, 0, "which is 0: every device would get the same ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsRecord& r = Record(CHIP_VQ5120_SD, kSettingsVer200, PF_MAIN_BIN);
        const uint8_t id[kDeviceIdSize] = {c.id0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        SetDeviceId(r, id);
        r.idStep = c.idStep;
        const std::string iniBefore = ReadText(ini.Path());
        view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
        view.m_strDrivePath = card;
        CUiDialogScript script;
        EXPECT_EQ(view.WriteSdCardForChip(CHIP_VQ5120_SD), SD_CARD_ID_REFUSED);
        EXPECT_EQ(ReadText(ini.Path()), iniBefore);
        EXPECT_EQ(r.id0, c.id0);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ini.File("card")), {}), 0);
        ASSERT_FALSE(script.BoxTexts().empty());
        EXPECT_NE(script.BoxTexts()[0].find(c.reason), std::string::npos) << script.BoxTexts()[0];
    }
}

// A card used before holds the previous batch's "config.wst" and image. An export that fails
// while its files are written leaves no "config.wst" a box could take (neither the old one nor
// a new one); an export refused before anything is written leaves the old card whole.
TEST_F(SdCardExport, AFailedExportOntoAUsedCardLeavesNoConfigurationABoxCouldUse)
{
    const std::string oldConfig = "old batch config";
    WriteText(ini.File("lic.csv"), std::string(0x8000, 'L'));
    struct Used {
        const char* name;
        bool refused;  // before any file is written
    };
    for (const Used& c : {Used{"a write fails half-way", false}, Used{"a side file is missing", true}}) {
        SCOPED_TRACE(c.name);
        WriteText(card + "config.wst", oldConfig);
        WriteText(card + "0BADF00D.bin", "old image");
        Record(CHIP_VQ5120_SD, kSettingsVer200, PF_MAIN_BIN | PF_LIC_CODE);
        AddSide(TLV_LICENCE_FILE, c.refused ? ini.File("missing.csv") : ini.File("lic.csv"));
        view.m_strDrivePath = card;
        CUiDialogScript script;
        int result = 0;
        {
            FileSizeLimit limit(0x4000);  // the licence file (32 KiB) does not fit
            result = view.WriteSdCardForChip(CHIP_VQ5120_SD);
        }
        EXPECT_EQ(result, c.refused ? SD_CARD_SIDE_FILE : SD_CARD_WRITE_FAILED);
        if (c.refused)
            EXPECT_EQ(CardFile("config.wst"), oldConfig) << "a refusal changes nothing";
        else
            EXPECT_FALSE(std::filesystem::exists(card + "config.wst"));
    }
}

class SdCardExport2230 : public SdCardExport {
protected:
    void SetUp() override
    {
        SdCardExport::SetUp();
        const Bytes block = Block2230(Records2230(Text("dev"), {1, 2, 3, 4, 5, 6}));
        const Bytes image = Image2230(0x80000, 1, 0x80000, 0x2000, block);
        std::memcpy(view.m_pImageBuf, image.data(), image.size());
        imagePath = ini.File("app2230.bin");
        WriteText(imagePath, "old");
        view.m_strImageFile = imagePath;
        view.m_form.SetText(IDC_IMAGE_PATH, imagePath);
        view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
    }
    std::string imagePath;
};

TEST_F(SdCardExport2230, TheAdvancedIdGoesIntoTheImageItsFileAndTheIni)
{
    SettingsRecord& r = Record(CHIP_VQ2230_SD, kSettingsVer200, PF_MAIN_BIN);
    r.fileLen = 0x7F000;
    ASSERT_EQ(view.WriteSdCardConfig2230(&r, CHIP_VQ2230_SD, card), SD_CARD_DONE);
    const uint8_t* record = InfoFindRecord(INFO_TAG_DEV_ADDR, view.m_pImageBuf + 0x80000 - 0x2000, kInfoBlockSize2230);
    ASSERT_NE(record, nullptr);
    const Bytes expected = {0x04, 0x45, 0x33, 0x22, 0x11, 0x00};
    EXPECT_EQ(Bytes(InfoRecordData(record), InfoRecordData(record) + 6), expected);
    EXPECT_EQ(ReadText(imagePath).size(), 0x7F000u);
    EXPECT_EQ(IniId(CHIP_VQ2230_SD), "4");
    EXPECT_EQ(view.m_bTakeIdFromImage.load(), 1);
    // The card's image is the one from before the advance.
    const std::string cardImage = CardFile(kImageName);
    ASSERT_EQ(cardImage.size(), 0x7F000u);
    const uint8_t* cardRecord = InfoFindRecord(
        INFO_TAG_DEV_ADDR, reinterpret_cast<const uint8_t*>(cardImage.data()) + 0x80000 - 0x2000, kInfoBlockSize2230);
    ASSERT_NE(cardRecord, nullptr);
    EXPECT_EQ(InfoRecordData(cardRecord)[0], 1);
}

TEST_F(SdCardExport2230, AnImageWithoutInformationBlockIsRefusedBeforeAnythingIsWritten)
{
    SettingsRecord& r = Record(CHIP_VQ2230_SD, kSettingsVer200, PF_MAIN_BIN);
    std::memset(view.m_pImageBuf, 0xFF, 0x80000);  // no header
    const std::string iniBefore = ReadText(ini.Path());
    EXPECT_EQ(view.WriteSdCardConfig2230(&r, CHIP_VQ2230_SD, card), SD_CARD_NO_INFO_BLOCK);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ini.File("card")), {}), 0);
    EXPECT_EQ(ReadText(ini.Path()), iniBefore);
    EXPECT_EQ(r.id0, 0xFE);
    // Without the advance the card needs no block.
    view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 0);
    EXPECT_EQ(view.WriteSdCardConfig2230(&r, CHIP_VQ2230_SD, card), SD_CARD_DONE);
}

TEST(SdCardNames, CrcNamesTakeTheFileNamesExtension)
{
    TempDir dir;
    std::filesystem::create_directory(dir.File("a.b"));
    const std::string content = "calibration";
    const std::string crc = CrcHex(content);
    struct NameCase {
        std::string file;
        std::string expected;
    };
    const std::vector<NameCase> cases = {
        {"a.b/adjust", crc}, {"a.b/lic.CSV", crc + ".CSV"}, {"a.b/x.tar.gz", crc + ".gz"}, {"a.b/.hidden", crc + ".hidden"},
    };
    for (const NameCase& c : cases) {
        WriteText(dir.File(c.file), content);
        std::string name;
        EXPECT_TRUE(GetCrcFileName(dir.File(c.file), name));
        EXPECT_EQ(name, c.expected) << c.file;
    }
    std::string name;
    EXPECT_FALSE(GetCrcFileName(dir.File("a.b/missing.csv"), name));
    EXPECT_EQ(name, "FFFFFFFF.csv");
}

TEST(SdCardNames, Version100Vq2210ImageLengthFollowsTheLayoutFlags)
{
    SettingsRecord r{};
    r.ver = kSettingsVer100;
    r.fileLen = 0x4321;
    std::vector<uint8_t> image(0x200, 0xFF);
    const std::vector<std::pair<uint8_t, uint32_t>> cases = {
        {0x00, 0xFD000}, {0x01, 0x7D000}, {0x02, 0x1FD000}, {0x03, 0xFD000}, {0x41, 0x4321}};
    for (const auto& [flags, length] : cases) {
        image[0x117] = flags;
        EXPECT_EQ(CardImageLength(SD_WRITER_2210, r, image.data(), uint32_t(image.size())), length) << int(flags);
    }
    EXPECT_EQ(CardImageLength(SD_WRITER_2210, r, image.data(), 0x100), 0u);
    EXPECT_EQ(CardImageLength(SD_WRITER_5120, r, image.data(), uint32_t(image.size())), 0x4321u);
    // A length beyond the buffer is refused, never read past it.
    image[0x117] = 0x00;
    EXPECT_EQ(PlanSdCard(SD_WRITER_2210, r, image.data(), uint32_t(image.size())).result, SD_CARD_NO_IMAGE);
}

}  // namespace

namespace {

TEST(SdCardRows, EveryCardChipTypeAndOnlyThoseNameACardWriter)
{
    const std::map<int, SdCardWriter> expected = {
        {CHIP_VQ2210_SD, SD_WRITER_2210}, {CHIP_VQ5120_SD, SD_WRITER_5120}, {CHIP_VQ2260_SD, SD_WRITER_2250},
        {CHIP_VQ5140_SD, SD_WRITER_5120}, {CHIP_VQ2250_SD, SD_WRITER_2250}, {CHIP_VQ2230_SD, SD_WRITER_2230}};
    for (int chip = 0; chip < kChipTypeCount; ++chip) {
        const ChipProfile& row = ChipProfileOf(chip);
        const auto it = expected.find(chip);
        EXPECT_EQ(row.sdCardWriter, it == expected.end() ? SD_WRITER_NONE : it->second) << chip;
        EXPECT_EQ(row.transport == ChipTransport::SdCard, it != expected.end()) << chip;
    }
    EXPECT_EQ(ChipProfileOf(-1).sdCardWriter, SD_WRITER_NONE);
}

}  // namespace
