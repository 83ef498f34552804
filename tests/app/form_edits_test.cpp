// The form's value checks and small handlers on the form model (no window), with the view
// started in form mode: the edit limits as one table (overflow and hex forms included), the
// device-name limit, the chip-type change, the start-address list, the baud list per adapter
// kind, the USB id Save button, Browse with its chip-tag question, and "Device Name Save As".
#include "app/pyxler_view.h"
#include "platform/ui/dialog_script.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "tests/common/fake_sysfs.h"
#include "tests/common/scoped_ini.h"
#include "tests/common/vq_images.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A second view of its own, started in form mode with these [common] lines.
void StartWith(const ScopedIni& ini, CPyxlerView& view, const std::string& common)
{
    WriteText(ini.Path(), "[common]\r\n" + common);
    ASSERT_TRUE(view.Create());
    view.OnInitialUpdate();
}

// The same on a chip type.
void StartWithChip(const ScopedIni& ini, CPyxlerView& view, int chip)
{
    StartWith(ini, view, "cursel=" + std::to_string(chip) + "\r\n");
}

class FormEdits : public ::testing::Test {
protected:
    // The view started in form mode with these [common] lines and the fake port list.
    void Init(const std::string& common)
    {
        WriteText(m_ini.Path(), "[common]\r\n" + common);
        m_view.m_strPortRoot = m_sys.ClassDir();
        ASSERT_TRUE(m_view.Create());
        m_view.OnInitialUpdate();
        ASSERT_EQ(m_view.m_bInitDone, 1u);
    }
    CForm& Form() { return m_view.m_form; }
    // A file in the test's folder with these bytes.
    std::string File(const std::string& name, const Bytes& bytes)
    {
        const std::string path = m_ini.File(name);
        WriteText(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }

    FakeSysfs m_sys;
    ScopedIni m_ini;
    CPyxlerView m_view;
};

// Each edit as the user types or pastes into it: the text that stays, and the one box shown.
TEST_F(FormEdits, EditChecksKeepEveryValueWithinItsLimit)
{
    Init("language=0\r\ncursel=4\r\n");
    constexpr const char* kRange = "out of allowed range";
    constexpr const char* kHex = "please input hex-number";
    const struct {
        int id;
        const char* typed;
        const char* stays;
        const char* box;  // "" none
    } cases[] = {
        {IDC_QUANTITY, "100000", "100000", ""},
        {IDC_QUANTITY, "999999", "99999", kRange},
        {IDC_QUANTITY, "18446744073709551617", "18446", kRange},  // 2^64 + 1 must not read as 1
        {IDC_QUANTITY, "12z", "12", "please input number"},       // the INI filter corrects it first
        {IDC_START_ADDR, "0xFFFFFFFF", "0xFFFFFFFF", ""},
        {IDC_START_ADDR, "4294967295", "4294967295", ""},
        {IDC_START_ADDR, "4294967296", "429496729", kRange},
        {IDC_START_ADDR, "0x10000000000000005", "0x10000000", kRange},  // 2^68 + 5 must not read as 5
        {IDC_START_ADDR, "18446744073709551617", "1844674407", kRange},
        {IDC_LENGTH, "0x100000000", "0x10000000", kRange},
        {IDC_INFO_ADDR, "0x70A000", "0x70A000", ""},
        {IDC_INFO_LEN, "256", "256", ""},
        {IDC_INFO_LEN, "0x100", "0x100", ""},
        {IDC_INFO_LEN, "257", "25", kRange},
        {IDC_INFO_LEN, "0x101", "0x10", kRange},
        {IDC_ID_STEP, "150", "150", ""},
        {IDC_ID_STEP, "151", "15", kRange},
        {IDC_ID0, "ff", "ff", ""},
        {IDC_ID0, "1ff", "1f", kRange},
        {IDC_ID0 + 2, "0x1ff", "0x1f", kRange},
        {IDC_ID5, "0xFF", "0xFF", ""},
        {IDC_ID0 + 3, "ffffffffffffffffffff", "ff", kRange},  // one box, not one per character
        {IDC_ID0 + 4, "1g", "1", kHex},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.typed);
        CUiDialogScript script;
        ASSERT_TRUE(Form().UserType(c.id, c.typed));
        EXPECT_EQ(Form().GetText(c.id), c.stays);
        const std::vector<UiMessageBoxRequest> boxes = script.Boxes();
        if (!*c.box) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.box);
        const bool numberBox = c.box != std::string(kHex) && (c.id < IDC_ID0 || c.id > IDC_ID5) &&
                               c.box != std::string("please input number");
        EXPECT_EQ(boxes[0].caption, numberBox ? "Warning" : "");
        EXPECT_EQ(boxes[0].type & UI_MB_BUTTONS_MASK, numberBox ? UI_MB_OKCANCEL : UI_MB_OK);
    }
    // The record's own values shown by a refresh stay as they are, without a box.
    {
        CUiDialogScript script;
        m_view.m_bFilling = 1;
        Form().SetText(IDC_QUANTITY, "999999");
        Form().SetText(IDC_ID0, "1ff");
        m_view.m_bFilling = 0;
        EXPECT_EQ(Form().GetText(IDC_QUANTITY), "999999");
        EXPECT_EQ(Form().GetText(IDC_ID0), "1ff");
        EXPECT_TRUE(script.Boxes().empty());
    }
    // What stays is what the section gets when the edit loses focus: nothing wrapped.
    CUiDialogScript script;
    ASSERT_TRUE(Form().UserType(IDC_START_ADDR, "0x10000000000000005"));
    ASSERT_TRUE(Form().UserFocus(0));
    EXPECT_EQ(GetIniString("VQ5120", "startAddr", ""), "0x10000000");
    m_view.CollectUiParams();
    EXPECT_EQ(m_view.m_pSettings->startAddr, 0x10000000u);
}

TEST_F(FormEdits, ChineseBoxesOfTheChecks)
{
    Init("language=1\r\ncursel=4\r\n");
    CUiDialogScript script;
    ASSERT_TRUE(Form().UserType(IDC_QUANTITY, "999999"));
    ASSERT_TRUE(Form().UserType(IDC_ID0, "1ff"));
    ASSERT_TRUE(Form().UserType(IDC_ID0, "1g"));
    EXPECT_EQ(script.BoxTexts(), (std::vector<std::string>{"输入超范围", "输入超范围", "请输入16进制数"}));
    for (const UiMessageBoxRequest& box : script.Boxes())
        EXPECT_EQ(box.caption, "");
}

TEST_F(FormEdits, DeviceNameLimitOfTheVq2210Types)
{
    const std::string eleven = "设备名称测试一二三四五";  // 11 x 3 = 33 bytes of UTF-8
    const std::string ten = "设备名称测试一二三四";
    for (const int chip : {CHIP_VQ2210, CHIP_VQ2210_SD, CHIP_VQ5120, CHIP_VQ2230}) {
        SCOPED_TRACE(chip);
        ScopedIni ini;
        CPyxlerView view;
        StartWithChip(ini, view, chip);
        CUiDialogScript script;
        ASSERT_TRUE(view.m_form.UserType(IDC_DEVICE_NAME, eleven));
        const bool limited = chip == CHIP_VQ2210 || chip == CHIP_VQ2210_SD;
        EXPECT_EQ(view.m_form.GetText(IDC_DEVICE_NAME), limited ? ten : eleven);
        EXPECT_EQ(script.BoxTexts(), limited ? std::vector<std::string>{"输入的设备名太长"} : std::vector<std::string>{});
        if (!limited)
            continue;
        // While the chip type changes the name is left alone; the next focus loss cuts it.
        view.m_bChipChanging = 1;
        view.m_form.SetText(IDC_DEVICE_NAME, eleven);
        view.m_bChipChanging = 0;
        EXPECT_EQ(view.m_form.GetText(IDC_DEVICE_NAME), eleven);
        ASSERT_TRUE(view.m_form.UserFocus(0));
        EXPECT_EQ(view.m_form.GetText(IDC_DEVICE_NAME), ten);
        ASSERT_EQ(script.Boxes().size(), 2u);
        EXPECT_EQ(script.Boxes()[1].text, "Device name should be less than 32 chars");
        EXPECT_EQ(script.Boxes()[1].caption, "Warning");
    }
}

TEST_F(FormEdits, ChipChangeStoresLoadsAndShowsButNotDuringARun)
{
    Init("cursel=1\r\n");
    EXPECT_TRUE(Form().IsVisible(IDC_BTN_SAVE_DISPLAY_NAME));
    ASSERT_TRUE(WriteIniString("VQ5120", "startAddr", "0x22000"));
    ASSERT_TRUE(Form().UserSelect(IDC_CHIP_COMBO, CHIP_VQ5120));
    EXPECT_EQ(GetIniInt("common", "cursel", -1), CHIP_VQ5120);
    EXPECT_EQ(m_view.m_pSettings->startAddr, 0x22000u);
    EXPECT_EQ(Form().GetText(IDC_START_ADDR), "0x00022000");
    EXPECT_FALSE(Form().IsVisible(IDC_BTN_SAVE_DISPLAY_NAME));  // the VQ5120's controls
    EXPECT_EQ(m_view.m_bChipChanging, 0u);

    // A run is on: the record and the image buffer stay as the worker reads them, also for a
    // command that reaches the handlers while the form's controls are disabled.
    ASSERT_TRUE(m_view.TryTakeOperationChipType());
    Form().SetCurSel(IDC_CHIP_COMBO, CHIP_VQ2250);
    ASSERT_TRUE(Form().SendCommand(IDC_CHIP_COMBO, UI_CBN_SELCHANGE));
    EXPECT_EQ(GetIniInt("common", "cursel", -1), CHIP_VQ5120);
    EXPECT_EQ(m_view.m_pSettings->startAddr, 0x22000u);
    {
        CUiDialogScript script;
        m_view.OnBtnBrowse();
        EXPECT_TRUE(script.FileDialogs().empty());
    }
    m_view.ReleaseOperationChipType();
}

TEST_F(FormEdits, TheStartAddressListFillsTheEditAndTheSection)
{
    Init("cursel=4\r\n");
    Form().Show(IDC_START_ADDR_LIST, true);
    ASSERT_TRUE(Form().UserSelect(IDC_START_ADDR_LIST, 2));
    EXPECT_EQ(Form().GetText(IDC_START_ADDR), "0x709000");
    EXPECT_FALSE(Form().IsVisible(IDC_START_ADDR_LIST));
    EXPECT_EQ(GetIniString("VQ5120", "startAddr", ""), "0x709000");
}

// The adapter is told by its driver and USB vendor (a CH340-family chip), not by a name.
TEST_F(FormEdits, TheBaudListFollowsTheAdapterKindAndRemembersTheRatePerKind)
{
    m_sys.AddUsbSerial("ttyUSB0", "1-1", 0x1a86, 0x7523, "", "USB Serial", "ch341");
    m_sys.AddUsbSerial("ttyUSB1", "1-2", 0x1a86, 0x7523, "", "USB Serial", "ch341");
    m_sys.AddUsbSerial("ttyUSB2", "1-3", 0x10c4, 0xea60, "Silicon Labs", "CP2102 USB to UART Bridge Controller", "cp210x");
    Init("cursel=4\r\nOtherBR=2\r\nCH340BR=9\r\n");
    // Three ports, none chosen: the first list of the form stays.
    EXPECT_EQ(Form().GetCount(IDC_BAUD_COMBO), 3);

    auto items = [&] { return Form().GetState(IDC_BAUD_COMBO)->items; };
    ASSERT_TRUE(Form().UserSelect(IDC_PORT_COMBO, 0));  // ch341
    EXPECT_EQ(items(), (std::vector<std::string>{"115200", "921600", "1000000", "1500000", "2000000", "3000000"}));
    EXPECT_EQ(Form().GetText(IDC_BAUD_COMBO), "1000000");  // a stored index past the list: the default
    ASSERT_TRUE(Form().UserSelect(IDC_BAUD_COMBO, 4));
    EXPECT_EQ(GetIniInt("common", "CH340BR", -1), 4);

    ASSERT_TRUE(Form().UserSelect(IDC_PORT_COMBO, 1));  // another ch341: the choice stays
    EXPECT_EQ(Form().GetText(IDC_BAUD_COMBO), "2000000");

    ASSERT_TRUE(Form().UserSelect(IDC_PORT_COMBO, 2));  // cp210x: the other list, its stored rate
    EXPECT_EQ(items(), (std::vector<std::string>{"115200", "921600", "1500000"}));
    EXPECT_EQ(Form().GetText(IDC_BAUD_COMBO), "1500000");
    ASSERT_TRUE(Form().UserSelect(IDC_BAUD_COMBO, 0));
    EXPECT_EQ(GetIniInt("common", "OtherBR", -1), 0);
    EXPECT_EQ(GetIniInt("common", "CH340BR", -1), 4);

    ASSERT_TRUE(Form().UserSelect(IDC_PORT_COMBO, 0));  // back to ch341: its remembered rate
    EXPECT_EQ(Form().GetText(IDC_BAUD_COMBO), "2000000");

    // No port chosen: nothing is remembered.
    Form().SetCurSel(IDC_PORT_COMBO, -1);
    const std::string before = ReadText(m_ini.Path());
    ASSERT_TRUE(Form().UserSelect(IDC_BAUD_COMBO, 1));
    EXPECT_EQ(ReadText(m_ini.Path()), before);
}

TEST_F(FormEdits, TheHiddenBaudRadioButtonsSetTheSelection)
{
    Init("cursel=4\r\n");
    const struct {
        int id;
        int sel;
    } cases[] = {{IDC_RADIO_2M, 2}, {IDC_RADIO_115200, 0}, {IDC_RADIO_1M, 1}};
    for (const auto& c : cases) {
        Form().Show(c.id, true);
        ASSERT_TRUE(Form().UserClick(c.id));
        EXPECT_EQ(m_view.m_nBaudSel, c.sel);
    }
}

TEST_F(FormEdits, UsbSaveStoresTheIdsOrRefusesABadOneBeforeAnyChange)
{
    Init("cursel=4\r\n");
    Form().SetText(IDC_APP_USB, "vid=0x1234,pid=0x5678,intf=2");
    Form().SetText(IDC_BOOT_USB, "pid=0x0044");  // vid and intf absent: their defaults
    ASSERT_TRUE(m_view.OnBtnSaveUsbSetting());
    EXPECT_EQ(m_view.m_nAppVid, 0x1234u);
    EXPECT_EQ(m_view.m_nAppPid, 0x5678u);
    EXPECT_EQ(m_view.m_nAppIntf, 2u);
    EXPECT_EQ(m_view.m_nBootVid, 0x10c4u);
    EXPECT_EQ(m_view.m_nBootPid, 0x44u);
    EXPECT_EQ(m_view.m_nBootIntf, 0u);
    EXPECT_EQ(GetIniString("USBsetting", "appVid", ""), "0x1234");
    EXPECT_EQ(GetIniString("USBsetting", "bootVid", ""), "0x10c4");
    EXPECT_EQ(GetIniString("USBsetting", "bootPid", ""), "0x0044");

    for (const char* bad : {"vid=0x10000,pid=0x1,intf=1", "vid=zz,pid=0x1,intf=1", "vid=0x1,pid=0x1,intf=18446744073709551617"}) {
        SCOPED_TRACE(bad);
        CUiDialogScript script;
        Form().SetText(IDC_APP_USB, bad);
        const std::string before = ReadText(m_ini.Path());
        EXPECT_FALSE(m_view.OnBtnSaveUsbSetting());
        EXPECT_EQ(ReadText(m_ini.Path()), before);
        EXPECT_EQ(m_view.m_nAppVid, 0x1234u);
        EXPECT_EQ(script.Boxes().size(), 1u);
    }
}

// A settings file that cannot be written: the box names the file and the system's reason, in the
// window's language, and the file stays as it was.
TEST(FormUsbSave, ASettingsFileThatCannotBeWrittenIsNamedWithTheSystemsReason)
{
    for (int language : {0, 1}) {
        SCOPED_TRACE(language);
        ScopedIni ini;
        CPyxlerView view;
        StartWith(ini, view, "language=" + std::to_string(language) + "\r\ncursel=4\r\n");
        view.m_form.SetText(IDC_APP_USB, "vid=0x1234,pid=0x5678,intf=2");
        ASSERT_EQ(chmod(ini.Path().c_str(), 0444), 0);
        const std::string before = ReadText(ini.Path());
        CUiDialogScript script;
        EXPECT_FALSE(view.OnBtnSaveUsbSetting());
        const std::string why = std::strerror(EACCES);
        EXPECT_EQ(script.BoxTexts(),
                  (std::vector<std::string>{language == 0 ? "The settings could not be saved to the settings file " +
                                                                ini.Path() + ": " + why + "."
                                                          : "设置无法保存到设置文件 " + ini.Path() + ": " + why + "。"}));
        EXPECT_EQ(ReadText(ini.Path()), before);
    }
}

// A declined chip tag changes nothing: the path box, the loaded image, its length and CRC, the
// saved "fileName" and what Program takes all stay the previous image.
TEST_F(FormEdits, BrowseAsksWhenTheChipTagDiffersAndNoKeepsTheLoadedImageShown)
{
    Init("cursel=4\r\n");
    Bytes tagged(0x2000, 0x11);
    Put(tagged, 0x110, Bytes{'V', 'Q', '2', '2', '1', '0', 0, 0});
    const std::string other = File("other.bin", tagged);
    Bytes own(0x2000, 0x22);
    Put(own, 0x110, Text("VQ5120"));
    own[0x116] = 0;
    const std::string mine = File("mine.bin", own);
    const std::string shortFile = File("short.bin", Bytes(0x112, 0x33));  // ends inside the tag

    for (const std::string& path : {mine, shortFile, other}) {  // own tag, no tag, or Yes
        SCOPED_TRACE(path);
        CUiDialogScript script;
        script.QueueFile(path);
        script.QueueAnswer(UI_IDYES);
        ASSERT_TRUE(Form().UserClick(IDC_BTN_BROWSE));
        EXPECT_EQ(script.Boxes().size(), path == other ? 1u : 0u);
        EXPECT_EQ(GetIniString("VQ5120", "fileName", ""), path);
        EXPECT_EQ(Form().GetText(IDC_IMAGE_PATH), path);
        EXPECT_EQ(m_view.m_strImageFile, path);
    }
    {
        CUiDialogScript script;
        script.QueueFile(mine);
        ASSERT_TRUE(Form().UserClick(IDC_BTN_BROWSE));
    }
    const SettingsRecord loaded = *m_view.m_pSettings;
    const std::string crcShown = Form().GetText(IDC_IMAGE_CRC);
    for (const std::string& typed : {std::string(), std::string("typed.bin")}) {  // as loaded, or typed over
        SCOPED_TRACE("path box: " + typed);
        if (!typed.empty()) {
            ASSERT_TRUE(Form().UserType(IDC_IMAGE_PATH, typed));
        }
        CUiDialogScript script;
        script.QueueFile(other);
        script.QueueAnswer(UI_IDNO);
        ASSERT_TRUE(Form().UserClick(IDC_BTN_BROWSE));
        EXPECT_EQ(script.BoxTexts(), (std::vector<std::string>{"Current chip_type is : VQ5120,but bin type is : VQ2210\r\ndo you want to continue? "}));
        EXPECT_EQ(script.Boxes()[0].type & UI_MB_BUTTONS_MASK, UI_MB_YESNO);
        EXPECT_EQ(script.FileDialogs().at(0).filters.at(0).pattern, "*.bin");
        EXPECT_EQ(Form().GetText(IDC_IMAGE_PATH), mine);
        EXPECT_EQ(Form().GetText(IDC_IMAGE_CRC), crcShown);
        EXPECT_EQ(m_view.m_strImageFile, mine);
        EXPECT_EQ(GetIniString("VQ5120", "fileName", ""), mine);
        EXPECT_EQ(m_view.m_pSettings->fileLen, loaded.fileLen);
        EXPECT_EQ(m_view.m_pSettings->fileCRC, loaded.fileCRC);
        EXPECT_EQ(m_view.GetImageBuffer()[0x800], 0x22);
    }
    // Program reloads the record from the settings: the same image again.
    m_view.LoadChipSettings(CHIP_VQ5120, m_view.m_pSettings);
    m_view.RefreshUiFromRecord();
    EXPECT_EQ(Form().GetText(IDC_IMAGE_PATH), mine);
}

// A tag that is no text (a file without one holds code there) is asked about with its bytes in
// hex, in both languages; a tag of text is shown as it is.
TEST(FormBrowse, TheChipTagQuestionShowsATagThatIsNoTextAsHex)
{
    const struct {
        int language;
        Bytes tag;  // the 8 bytes at 0x110
        const char* question;
    } cases[] = {
        {0, {0xF3, 0x77, 0x44, 0x2C, 0x9A, 0x48, 0xC1, 0x00},
         "Current chip_type is : VQ5120,but bin type is : 0xF3 0x77 0x44 0x2C 0x9A 0x48 0xC1\r\ndo you want to continue? "},
        {1, {0xF3, 0x77, 0x44, 0x2C, 0x9A, 0x48, 0xC1, 0xFF},
         "当前的芯片类型是 : VQ5120,但是bin 文件的类型是 : 0xF3 0x77 0x44 0x2C 0x9A 0x48 0xC1 0xFF\r\n请问是否继续执行? "},
        {0, {'V', 'Q', '2', '2', 0x01, '0', 0, 0},
         "Current chip_type is : VQ5120,but bin type is : 0x56 0x51 0x32 0x32 0x01 0x30\r\ndo you want to continue? "},
        {1, {'V', 'Q', '2', '2', '1', '0', 0, 0}, "当前的芯片类型是 : VQ5120,但是bin 文件的类型是 : VQ2210\r\n请问是否继续执行? "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        ScopedIni ini;
        WriteText(ini.Path(), "[common]\r\nlanguage=" + std::to_string(c.language) + "\r\ncursel=4\r\n");
        CPyxlerView view;
        ASSERT_TRUE(view.Create());
        view.OnInitialUpdate();
        Bytes image(0x1000, 0x11);
        Put(image, 0x110, c.tag);
        const std::string path = ini.File("image.bin");
        WriteText(path, std::string(image.begin(), image.end()));
        CUiDialogScript script;
        script.QueueFile(path);
        script.QueueAnswer(UI_IDNO);
        view.OnBtnBrowse();
        EXPECT_EQ(script.BoxTexts(), (std::vector<std::string>{c.question}));
    }
}

TEST_F(FormEdits, BrowseOfAFileThatCannotBeLoadedKeepsTheImageOfTheRecord)
{
    Init("cursel=4\r\n");
    Bytes own(0x1000, 0x5A);
    Put(own, 0x110, Bytes{'V', 'Q', '5', '1', '2', '0', 0, 0});
    const std::string image = File("image.bin", own);
    {
        CUiDialogScript script;
        script.QueueFile(image);
        ASSERT_TRUE(Form().UserClick(IDC_BTN_BROWSE));
    }
    const uint32_t crc = m_view.m_pSettings->fileCRC;
    const std::string empty = File("empty.bin", {});
    CUiDialogScript script;
    script.QueueFile(empty);
    ASSERT_TRUE(Form().UserClick(IDC_BTN_BROWSE));
    EXPECT_EQ(script.BoxTexts(), (std::vector<std::string>{"Current file : " + empty + " isn`t exist or be occupied"}));
    EXPECT_EQ(GetIniString("VQ5120", "fileName", ""), image);
    EXPECT_EQ(m_view.m_pSettings->fileCRC, crc);
    EXPECT_EQ(m_view.m_strImageFile, image);
    EXPECT_EQ(m_view.GetImageBuffer()[0x800], 0x5A);
}

TEST_F(FormEdits, BrowseOffersTheOfflineBoxFileAndSkipsTheTagWhereImagesHaveNone)
{
    const struct {
        int chip;
        const char* pattern;
    } cases[] = {{CHIP_VQ5120_OFFLINE_WRITER, "*.wst"}, {CHIP_VQ5190, "*.bin"}, {CHIP_Q7, "*.bin"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        ScopedIni ini;
        CPyxlerView view;
        StartWithChip(ini, view, c.chip);
        Bytes tagged(0x2000, 0x11);
        Put(tagged, 0x110, Text("VQ2210"));
        const std::string path = ini.File("image.bin");
        WriteText(path, std::string(tagged.begin(), tagged.end()));
        CUiDialogScript script;
        script.QueueFile(path);
        view.OnBtnBrowse();
        EXPECT_EQ(script.FileDialogs().at(0).filters.at(0).pattern, c.pattern);
        const bool asks = c.chip == CHIP_VQ5120_OFFLINE_WRITER;
        EXPECT_EQ(script.Boxes().size(), asks ? 1u : 0u);
    }
}

// "Device Name Save As": the image up to its information base, then a sector with the form's ID
// and name; one atomic write, checked, never over the loaded image itself.
TEST_F(FormEdits, SaveAsWritesTheImageWithTheInformationSector)
{
    Init("cursel=1\r\n");
    Bytes image = Image2210(0x80000, 0x01, 0x4B60, Config2210(0, Text("dflt"), Bytes(6, 0x77)));  // size code 1
    image[0x116] = 0;  // the chip tag "VQ2210" ends before the layout flags
    const std::string path = File("in.bin", image);
    {
        CUiDialogScript script;
        script.QueueFile(path);
        ASSERT_TRUE(Form().UserClick(IDC_BTN_BROWSE));
        EXPECT_TRUE(script.Boxes().empty()) << script.BoxTexts().at(0);
        ASSERT_EQ(m_view.m_strImageFile, path);
    }
    Form().SetText(IDC_ID0, "a1");
    Form().SetText(IDC_ID5, "f6");
    Form().SetText(IDC_DEVICE_NAME, "Line-7");

    const std::string out = m_ini.File("out.bin");
    {
        CUiDialogScript script;
        script.QueueFile(out);
        ASSERT_TRUE(Form().UserClick(IDC_BTN_SAVE_DISPLAY_NAME));
        EXPECT_EQ(script.BoxTexts(), (std::vector<std::string>{"OK"}));
        EXPECT_FALSE(script.FileDialogs().at(0).open);
    }
    const std::string written = ReadText(out);
    ASSERT_EQ(written.size(), 0x7D000u + 4096);
    EXPECT_EQ(written.substr(0, 0x7D000), std::string(image.begin(), image.begin() + 0x7D000));
    const std::string sector = written.substr(0x7D000);
    EXPECT_EQ(static_cast<uint8_t>(sector[0]), 0xA1);
    EXPECT_EQ(static_cast<uint8_t>(sector[5]), 0xF6);
    EXPECT_EQ(sector.substr(6, 7), std::string("Line-7\0", 7));
    EXPECT_EQ(sector.substr(38), std::string(4096 - 38, '\xFF'));

    // The loaded image itself (also by another spelling) is refused and stays as it is.
    for (const std::string& target : {path, m_ini.Dir().Path() + "/./in.bin"}) {
        CUiDialogScript script;
        script.QueueFile(target);
        EXPECT_FALSE(m_view.OnBtnSaveDisplayName());
        ASSERT_EQ(script.Boxes().size(), 1u);
        EXPECT_NE(script.Boxes()[0].text.find("must not be the loaded image"), std::string::npos);
        EXPECT_EQ(ReadText(path), std::string(image.begin(), image.end()));
    }
    // A target that cannot be written is reported, not called OK.
    {
        CUiDialogScript script;
        script.QueueFile(m_ini.File("no-such-folder/out.bin"));
        EXPECT_FALSE(m_view.OnBtnSaveDisplayName());
        const std::string said = "The file " + m_ini.File("no-such-folder/out.bin") + " could not be written: " +
                                 std::strerror(ENOENT);
        EXPECT_EQ(script.BoxTexts().at(0).rfind(said, 0), 0u) << script.BoxTexts().at(0);
    }
    // Cancelled dialog and empty image path.
    {
        CUiDialogScript script;
        EXPECT_FALSE(m_view.OnBtnSaveDisplayName());
        Form().SetText(IDC_IMAGE_PATH, "");
        EXPECT_FALSE(m_view.OnBtnSaveDisplayName());
        EXPECT_EQ(script.BoxTexts(), (std::vector<std::string>{"please select a file to save data", "please select file first"}));
    }
}

TEST_F(FormEdits, SaveAsActsOnlyForTheVq2210)
{
    for (const int chip : {CHIP_VQ2210_SD, CHIP_VQ2230, CHIP_VQ5120}) {
        SCOPED_TRACE(chip);
        ScopedIni ini;
        CPyxlerView view;
        StartWithChip(ini, view, chip);
        view.m_form.SetText(IDC_IMAGE_PATH, "x.bin");
        CUiDialogScript script;
        EXPECT_FALSE(view.OnBtnSaveDisplayName());
        EXPECT_TRUE(script.Boxes().empty());
        EXPECT_TRUE(script.FileDialogs().empty());
    }
}

}  // namespace
