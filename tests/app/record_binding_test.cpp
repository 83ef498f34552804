// The record-to-form binding on the form model (no window): the write-on-change logic as one
// table of user actions, record to form and back, and a refresh from a worker thread.
#include "app/pyxler_view.h"
#include "platform/ui/dialog_script.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "settings/vq2230_image.h"
#include "settings/record_form.h"
#include "support/files.h"
#include "support/numbers.h"
#include "tests/app/form_view.h"
#include "tests/common/scoped_ini.h"
#include "tests/common/vq_images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Default handed to GetIniString, so that a missing key can be told from one holding an empty
// text.
constexpr const char* kAbsent = "<absent>";

// Tests act through view.m_form as a user would; the view's handlers then change the settings
// record and the INI file, and Record() and Ini() read back those two sides.
class RecordBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        PrepareFormView(view, 0x40000, CHIP_VQ5120);
        SelectChip(CHIP_VQ5120);
        // Both flags must stand like this before a user action is written: filling off and
        // initialisation done. Either one alone holds the writes back.
        view.m_bFilling = 0;
        view.m_bInitDone = 1;
    }

    // Keeps the combo and the visible controls in step. With chip -1 the combo has no selection,
    // but a chip type is still needed for the controls, so those of VQ5120 are shown.
    void SelectChip(int chip)
    {
        view.m_form.SetCurSel(IDC_CHIP_COMBO, chip);
        view.ShowControlsForChip(chip >= 0 ? chip : CHIP_VQ5120);
    }
    // Reads the section named after the chip straight from the store, past the form, and gives
    // kAbsent for a key that was not written.
    std::string Ini(const char* key, int chip = CHIP_VQ5120) const
    {
        return GetIniString(g_chipNamesEn[chip], key, kAbsent);
    }
    SettingsRecord& Record() { return *view.m_pSettings; }

    // Declared before the view, so it is set up before the view is built and outlives it.
    ScopedIni ini;
    CPyxlerView view;
};

// One user action on the form and what it must leave.
struct ActionCase {
    const char* name;
    int chip;               // the chip combo's selection; -1: no chip type chosen
    const char* progFlag;   // "progFlag" in the section before, or null for none
    int control;
    const char* typed;      // typed into the edit; null: the control is clicked
    bool leave;             // then the focus leaves the edit
    const char* editAfter;  // the edit's text afterwards (null: not checked)
    // The message boxes the action must raise, in order; an empty list means that none may appear.
    std::vector<std::string> boxes;
    const char* key;        // the chip section's key afterwards ...
    const char* value;      // ... and its value (kAbsent: not written)
    int idByte;             // the record's ID byte to check (-1: none) ...
    int idValue;            // ... and its value
};

// Each case starts from no INI file and a zeroed record, does one action and then compares the
// edit, the boxes, one INI key and, where given, one ID byte of the record.
TEST_F(RecordBinding, UserActionsWriteTheirKeysAsTheFormRulesSay)
{
    // One byte more than the 32 the device name can hold, with the limit falling inside the
    // eleventh character.
    const std::string longName = [] {
        std::string s;
        for (int i = 0; i < 11; ++i)
            s += "设";  // three UTF-8 bytes each: 33 in all
        return s;
    }();
    // Cutting at 32 bytes would split that character, so the cut goes back to its start: 10
    // characters of 3 bytes are 30 bytes.
    const std::string tenOfThem = longName.substr(0, 30);
    // Fills the name field to its last byte, the longest name that must pass uncut.
    const std::string thirtyTwo(32, 'n');
    // The strings above must outlive this table, whose char pointers point into them. A missing
    // progFlag counts as 1, so Main Writer gives 1 + 0x10000 = 65537; the boot update gives 1 +
    // 0x800 = 2049; clearing bit 0x1 of 3 leaves 2. ID bytes are read as hex with or without 0x
    // and stored in decimal: 1f and 0x1f both give 31.
    const std::vector<ActionCase> cases = {
        {"number with a letter: cut, told, not written", CHIP_VQ5120, nullptr, IDC_QUANTITY, "12g", false, "12",
         {"please input number"}, "qty", kAbsent, -1, 0},
        {"number written as typed on focus loss", CHIP_VQ5120, nullptr, IDC_QUANTITY, "12g", true, "12",
         {"please input number"}, "qty", "12", -1, 0},
        {"hex number keeps its 0x", CHIP_VQ5120, nullptr, IDC_START_ADDR, "0x11000", true, "0x11000", {},
         "startAddr", "0x11000", -1, 0},
        // The edit's own check corrects the text while it is typed; the focus loss finds it clean.
        {"ID byte 1G", CHIP_VQ5120, nullptr, IDC_ID0, "1G", true, "1", {"please input hex-number"}, "id0", "1", 0, 0x01},
        {"ID byte 0x1f", CHIP_VQ5120, nullptr, IDC_ID0, "0x1f", true, "0x1f", {}, "id0", "31", 0, 0x1F},
        {"ID byte 1f", CHIP_VQ5120, nullptr, IDC_ID5, "1f", true, "1f", {}, "id5", "31", 5, 0x1F},
        {"ID byte not written before focus loss", CHIP_VQ5120, nullptr, IDC_ID3, "ab", false, "ab", {}, "id3",
         kAbsent, 3, 0},
        {"device name of 33 bytes keeps 30", CHIP_VQ5120, nullptr, IDC_DEVICE_NAME, longName.c_str(), true, nullptr,
         {}, "devName", tenOfThem.c_str(), -1, 0},
        {"device name of 32 bytes kept whole", CHIP_VQ5120, nullptr, IDC_DEVICE_NAME, thirtyTwo.c_str(), true,
         nullptr, {}, "devName", thirtyTwo.c_str(), -1, 0},
        {"firmware version cut to 8 bytes", CHIP_VQ5120, nullptr, IDC_FW_VERSION, "v1.2.3-rc45", true, nullptr, {},
         "fwVer", "v1.2.3-r", -1, 0},
        {"Main Writer from no progFlag", CHIP_VQ2210_SD, nullptr, IDC_CHK_MAIN_WRITER, nullptr, false, nullptr, {},
         "progFlag", "65537", -1, 0},
        {"boot update sets 0x800", CHIP_VQ5120, "1", IDC_CHK_UPDATE_BOOT, nullptr, false, nullptr, {}, "progFlag",
         "2049", -1, 0},
        {"clearing Main bin clears 0x1", CHIP_VQ5120, "3", IDC_CHK_MAIN_BIN, nullptr, false, nullptr, {}, "progFlag",
         "2", -1, 0},
        {"Auto Increase ID", CHIP_VQ5120, nullptr, IDC_CHK_AUTO_INCREASE_ID, nullptr, false, nullptr, {},
         "autoUpdateID", "1", -1, 0},
        {"Run Firmware", CHIP_VQ5120, nullptr, IDC_CHK_RUN_FIRMWARE, nullptr, false, nullptr, {}, "Reboot", "1", -1, 0},
        {"VQ2230 without header: the name is not written", CHIP_VQ2230, nullptr, IDC_DEVICE_NAME, "dev", true,
         nullptr, {}, "devName", kAbsent, -1, 0},
        {"VQ2230 without header: the ID byte is not written", CHIP_VQ2230, nullptr, IDC_ID1, "7", true, nullptr, {},
         "id1", kAbsent, 1, 7},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a key written by the case before could pass for this one's, or spoil a
        // kAbsent check.
        std::remove(ini.Path().c_str());
        std::memset(view.m_pSettings, 0, kSettingsRecordSize);
        // A case may end with the focus still in its edit, as the one typing "ab" does, so the
        // focus is taken away before the next one.
        view.m_form.SetFocus(0);
        SelectChip(c.chip);
        const int chip = c.chip >= 0 ? c.chip : CHIP_VQ5120;
        if (c.progFlag)
            WriteIniString(g_chipNamesEn[chip], "progFlag", c.progFlag);
        // A box shows what the section holds before it is clicked.
        const OptionBox* box = FindOptionBox(c.control);
        // A missing progFlag is read as "1", so only the box of bit 0x1 starts ticked then. The
        // click turns the box over: with "3" in the section, Main bin starts ticked and is
        // cleared. Controls that are no option box start at 0.
        view.m_form.SetCheck(c.control, box && (ParseInt64(c.progFlag ? c.progFlag : "1") & box->bit) ? 1 : 0);
        // Made anew for each case, so BoxTexts() holds the boxes of this action only.
        CUiDialogScript script;
        view.m_form.Show(c.control, true);  // the firmware-version edit is hidden for every chip type
        if (c.typed) {
            ASSERT_TRUE(view.m_form.UserType(c.control, c.typed));
            if (c.leave)
                view.m_form.UserFocus(0);
        } else {
            ASSERT_TRUE(view.m_form.UserClick(c.control));
        }
        if (c.editAfter) {
            EXPECT_EQ(view.m_form.GetText(c.control), c.editAfter);
        }
        EXPECT_EQ(script.BoxTexts(), c.boxes);
        EXPECT_EQ(Ini(c.key, chip), c.value);
        // The record is checked apart from the INI file because the two can differ: without a
        // VQ2230 header ID byte 1 becomes 7 in the record while "id1" stays unwritten.
        if (c.idByte >= 0) {
            uint8_t id[kDeviceIdSize];
            GetDeviceId(Record(), id);
            EXPECT_EQ(id[c.idByte], c.idValue);
        }
    }
}

// The section name comes from the chip's name, which is empty with nothing selected. An option
// box, a plain box and an edit left by the focus are tried, and not even the file may come into
// being.
TEST_F(RecordBinding, NoChipTypeShownWritesNoSectionNamedEmpty)
{
    view.m_form.SetCurSel(IDC_CHIP_COMBO, -1);
    ASSERT_EQ(view.m_form.GetText(IDC_CHIP_COMBO), "");
    view.m_form.UserClick(IDC_CHK_MAIN_BIN);
    view.m_form.UserClick(IDC_CHK_RUN_FIRMWARE);
    view.m_form.UserType(IDC_QUANTITY, "5");
    view.m_form.UserFocus(0);
    EXPECT_FALSE(PathExists(ini.Path())) << ReadText(ini.Path());
}

// Tries each of the two guards alone, first initialisation not done, then filling on. The file is
// looked at once at the end, since a write in either half would have created it.
TEST_F(RecordBinding, NothingIsWrittenWhileFillingOrBeforeInitialisation)
{
    view.m_bInitDone = 0;
    view.m_form.UserClick(IDC_CHK_MAIN_BIN);
    view.m_form.UserType(IDC_QUANTITY, "5");
    view.m_form.UserFocus(0);
    view.m_bInitDone = 1;
    view.m_bFilling = 1;
    view.m_form.UserClick(IDC_CHK_MAIN_BIN);
    // A text other than the "5" above, so that this is a real change of the edit.
    view.m_form.UserType(IDC_QUANTITY, "6");
    view.m_form.UserFocus(0);
    EXPECT_FALSE(PathExists(ini.Path()));
}

// Two clicks turn the box on and off again, and after each the five USB controls must be visible
// exactly when the box is ticked.
TEST_F(RecordBinding, UsbBootShowsAndHidesTheUsbIdControls)
{
    SelectChip(CHIP_VQ2260);
    for (int checked : {1, 0}) {
        view.m_form.UserClick(IDC_CHK_USB_BOOT);
        for (int id : {IDC_BOOT_USB, IDC_LBL_BOOT_USB, IDC_APP_USB, IDC_LBL_APP_USB, IDC_BTN_SAVE_USB})
            EXPECT_EQ(view.IsCtrlVisible(id), checked) << id;
    }
}

TEST_F(RecordBinding, AnEditChangeMakesTheLoadersKeepTheRecordsOwnId)
{
    // Set first, so that the clearing by the edit's change can be seen.
    view.m_bTakeIdFromImage = 1;
    view.m_form.UserType(IDC_LICENCE_PATH, "x");  // an edit outside the table clears it too
    EXPECT_EQ(view.m_bTakeIdFromImage.load(), 0);
}

// A VQ2230 image in the buffer whose file the image-path edit names.
class RecordBinding2230 : public RecordBinding {
protected:
    // Builds the state in which a change may go into the image file: the buffer holds a valid
    // image, and m_strImageFile and the image-path edit name the same file.
    void SetUp() override
    {
        RecordBinding::SetUp();
        // The name and ID that the tests replace; their own values differ from these, so a record
        // left untouched is noticed.
        const Bytes block = Block2230(Records2230(Text("old-name"), {1, 2, 3, 4, 5, 6}));
        image = Image2230(0x80000, 1, 0x80000, 0x2000, block);  // 512 KiB flash
        // The copy below needs room for the whole image; when the allocation fails, ASSERT leaves
        // here and the test body is not run.
        ASSERT_TRUE(view.AllocateBuffers(0x100000, 0x1000));
        std::memcpy(view.m_pImageBuf, image.data(), image.size());
        imagePath = ini.File("app.bin");
        // Not the buffer's content on purpose: a test can tell from it whether the file was
        // rewritten.
        WriteText(imagePath, "original");
        view.m_strImageFile = imagePath;
        SelectChip(CHIP_VQ2230);
        view.m_form.SetText(IDC_IMAGE_PATH, imagePath);
    }
    // The info block starts 0x2000 before the end of the 0x80000-byte flash, at offset 0x7E000 of
    // the buffer.
    const uint8_t* Block() const { return view.m_pImageBuf + 0x80000 - 0x2000; }

    Bytes image;
    std::string imagePath;
};

// Leaving the edit must update three places: the name record in the buffer, the image file and the
// chip's INI section.
TEST_F(RecordBinding2230, TheNameGoesIntoTheImageItsFileAndTheIni)
{
    view.m_form.UserType(IDC_DEVICE_NAME, "new");
    view.m_form.UserFocus(0);
    const uint8_t* record = InfoFindRecord(INFO_TAG_DEV_NAME, Block(), kInfoBlockSize2230);
    ASSERT_NE(record, nullptr);
    // The text is built from the record's own length, so this also proves that the length went
    // from the 8 bytes of "old-name" down to 3.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(InfoRecordData(record)), InfoRecordLength(record)), "new");
    const std::string file = ReadText(imagePath);
    // The file ends 0x1000 short of the flash size, at 0x7F000 bytes, and what it holds must equal
    // the start of the buffer.
    ASSERT_EQ(file.size(), 0x80000u - 0x1000u);
    EXPECT_EQ(std::memcmp(file.data(), view.m_pImageBuf, file.size()), 0);
    EXPECT_EQ(Ini("devName", CHIP_VQ2230), "new");
}

TEST_F(RecordBinding2230, AnIdByteGoesIntoTheImageInRecordOrder)
{
    // The image's ID record is written whole from the settings record, so with this zeroed the
    // other five bytes become 0 and the old 1 to 6 are gone.
    std::memset(view.m_pSettings, 0, kSettingsRecordSize);
    view.m_form.UserType(IDC_ID1, "ab");
    view.m_form.UserFocus(0);
    const uint8_t* record = InfoFindRecord(INFO_TAG_DEV_ADDR, Block(), kInfoBlockSize2230);
    ASSERT_NE(record, nullptr);
    const Bytes expected = {0, 0xAB, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(InfoRecordData(record), InfoRecordData(record) + 6), expected);
    // The INI file takes the byte in decimal: 0xAB is 171.
    EXPECT_EQ(Ini("id1", CHIP_VQ2230), "171");
}

// The edit names other.bin while m_strImageFile still names app.bin, the file the buffer came
// from. As the two differ, neither file is written, but the INI key is.
TEST_F(RecordBinding2230, ATypedPathThatTheBufferDoesNotHoldIsNotOverwritten)
{
    const std::string other = ini.File("other.bin");
    WriteText(other, "keep me");
    view.m_form.SetText(IDC_IMAGE_PATH, other);
    view.m_form.UserType(IDC_DEVICE_NAME, "new");
    view.m_form.UserFocus(0);
    EXPECT_EQ(ReadText(other), "keep me");
    EXPECT_EQ(ReadText(imagePath), "original");
    EXPECT_EQ(Ini("devName", CHIP_VQ2230), "new");
}

TEST_F(RecordBinding2230, AFailedImageWriteIsReported)
{
    // The folder does not exist, so the file cannot be created. Both names are set to this path,
    // as a mismatch would skip the write and with it the message.
    const std::string unwritable = ini.File("no-such-folder/app.bin");
    view.m_strImageFile = unwritable;
    view.m_form.SetText(IDC_IMAGE_PATH, unwritable);
    CUiDialogScript script;
    view.m_form.UserType(IDC_DEVICE_NAME, "new");
    view.m_form.UserFocus(0);
    ASSERT_EQ(script.BoxTexts().size(), 1u);
    EXPECT_NE(script.BoxTexts()[0].find("could not be written"), std::string::npos);
}

// A version-0x200 record with every field set.
void FillRecord200(SettingsRecord& r, const std::string& image, const std::string& licence)
{
    // Zeroing the whole record gives the short names below their ending zeros and makes the
    // byte-wise comparison in the read-back test possible.
    std::memset(&r, 0, sizeof r);
    const uint8_t id[kDeviceIdSize] = {0x01, 0x02, 0x03, 0x04, 0x05, 0xA6};
    SetDeviceId(r, id);
    std::memcpy(r.devName, "dev-1", 5);
    r.qty = 3;
    r.ver = kSettingsVer200;
    r.fileLen = 0x2000;
    r.fileCRC = 0xDEADBEEF;
    r.startAddr = 0x11000;
    r.infoAddr = 0x1E1000;
    r.infoSz = 6;
    r.idStep = 2;
    // PF_OTP is set although VQ5120 hides its box: reading the form back must drop it.
    r.progFlag = PF_MAIN_BIN | PF_DEVICE_ID | PF_LIC_CODE | PF_OTP;
    r.licAddr = 0x1E2000;
    r.adjAddr = 0x1E3000;
    r.infoNameAddr = 0x1E4000;
    r.infoNameSz = 32;
    r.ignDesc[0] = IgnDescWord(0x10000, 0x1000);
    std::memcpy(r.fwVer, "1.0", 3);
    // Each PutTlv returns the place for the next entry, so the calls must be chained, and
    // PutTlvEnd closes the list after the last one.
    uint8_t* p = PutTlv(r, TlvListBegin(r), image, TLV_IMAGE_FILE);
    p = PutTlv(r, p, licence, TLV_LICENCE_FILE);
    PutTlvEnd(r, p);
}

TEST_F(RecordBinding, TheRecordIsShownAndReadBack)
{
    FillRecord200(Record(), "/img/app.bin", "/lic/a.csv");
    // The counters are stored under the file paths themselves as keys: 7 for the image and 9 for
    // the licence file, shown in their counter fields below.
    WriteIniString("VQ5120", "/img/app.bin", "7");
    WriteIniString("VQ5120", "/lic/a.csv", "9");
    view.m_form.SetCheck(IDC_CHK_OTP, 1);  // hidden for VQ5120: keeps its state
    view.RefreshUiFromRecord();
    // Addresses, the length and the CRC are shown as 0x and eight lower-case digits, ID bytes as
    // two hex digits, and counts, sizes and the step in decimal. The adjust path is empty because
    // the record's list has no entry for it.
    const std::vector<std::pair<int, std::string>> shown = {
        {IDC_IMAGE_PATH, "/img/app.bin"}, {IDC_PROGRAM_COUNTER, "7"}, {IDC_ID0, "01"}, {IDC_ID5, "a6"},
        {IDC_START_ADDR, "0x00011000"}, {IDC_INFO_ADDR, "0x001e1000"}, {IDC_INFO_LEN, "6"}, {IDC_ID_STEP, "2"},
        {IDC_QUANTITY, "3"}, {IDC_IMAGE_CRC, "0xdeadbeef"}, {IDC_LENGTH, "0x00002000"}, {IDC_DEVICE_NAME, "dev-1"},
        {IDC_LICENCE_PATH, "/lic/a.csv"}, {IDC_LIC_COUNTER, "9"}, {IDC_LICENCE_ADDR, "0x001e2000"},
        {IDC_ADJUST_PATH, ""}, {IDC_ADJUST_ADDR, "0x001e3000"}, {IDC_NAME_ITEM_ADDR, "0x001e4000"},
        {IDC_NAME_ITEM_LEN, "32"},
    };
    for (const auto& [id, text] : shown)
        EXPECT_EQ(view.m_form.GetText(id), text) << id;
    EXPECT_EQ(view.m_form.GetCheck(IDC_CHK_MAIN_BIN), 1);
    EXPECT_EQ(view.m_form.GetCheck(IDC_CHK_LIC_CODE), 1);
    EXPECT_EQ(view.m_form.GetCheck(IDC_CHK_ADJUST), 0);
    EXPECT_EQ(view.m_form.GetCheck(IDC_CHK_OTP), 1);
    EXPECT_EQ(view.m_bFilling.load(), 0);

    // Read back: the same head, and the hidden OTP box does not count.
    SettingsRecord before;
    std::memcpy(&before, &Record(), sizeof before);
    // These fields are spoilt so that only a real read from the form can restore them. The 0x55
    // fill also shows whether the bytes behind "dev-1" are cleared again.
    std::memset(Record().devName, 0x55, kDevNameSize);
    Record().qty = 0;
    Record().licAddr = 0;
    CUiDialogScript script;
    EXPECT_EQ(view.CollectUiParams(), 0);
    EXPECT_TRUE(script.BoxTexts().empty());
    EXPECT_EQ(Record().progFlag, uint32_t(PF_MAIN_BIN | PF_DEVICE_ID | PF_LIC_CODE));
    // The dropped OTP bit is the one difference expected, so it is put back before the whole
    // records are compared.
    Record().progFlag = before.progFlag;
    EXPECT_EQ(std::memcmp(&Record(), &before, sizeof before), 0);
}

TEST_F(RecordBinding, CollectingALongNameCutsItAndSaysSo)
{
    FillRecord200(Record(), "/a.bin", "/b.csv");
    // Keeps the change handlers out while the texts are set, so CollectUiParams meets them as they
    // stand here.
    view.m_bFilling = 1;
    view.m_form.SetText(IDC_DEVICE_NAME, std::string(31, 'x') + "设");
    view.m_form.SetText(IDC_START_ADDR, "0x1g2");  // filtered: 0x12
    view.m_form.SetText(IDC_ID_STEP, "70000");     // 16 bits: 4464
    view.m_bFilling = 0;
    CUiDialogScript script;
    view.CollectUiParams();
    EXPECT_EQ(script.BoxTexts(), std::vector<std::string>{"设定的设备名太长!\r\n已被软件自动截断"});
    // The name is 31 + 3 = 34 bytes; a cut at 32 would split the last character, so it goes as a
    // whole and byte 32 is zero.
    EXPECT_EQ(std::string(Record().devName, kDevNameSize), std::string(31, 'x') + '\0');
    EXPECT_EQ(Record().startAddr, 0x12u);
    EXPECT_EQ(Record().idStep, 70000 & 0xFFFF);
}

TEST_F(RecordBinding, AVersion100RecordShowsItsImagePathAndOtherVersionsOnlyTheBoxes)
{
    std::memset(view.m_pSettings, 0, kSettingsRecordSize);
    Record().ver = kSettingsVer100;
    // This version keeps the image path in a fixed field of the record, not in the list that
    // version 0x200 uses.
    std::strcpy(Record().fileName, "/x/app.bin");
    Record().qty = 4;
    view.RefreshUiFromRecord();
    EXPECT_EQ(view.m_form.GetText(IDC_IMAGE_PATH), "/x/app.bin");
    EXPECT_EQ(view.m_form.GetText(IDC_QUANTITY), "4");
    EXPECT_EQ(view.m_form.GetText(IDC_IMAGE_CRC), "00000000");

    // For an unknown version the edits keep their old texts, so the quantity stays "4" although
    // the record now says 9; the boxes still follow progFlag.
    Record().ver = 0x300;
    Record().qty = 9;
    Record().progFlag = PF_DEVICE_ID;
    view.RefreshUiFromRecord();
    EXPECT_EQ(view.m_form.GetText(IDC_QUANTITY), "4");
    EXPECT_EQ(view.m_form.GetCheck(IDC_CHK_DEVICE_ID), 1);
    EXPECT_EQ(view.m_form.GetCheck(IDC_CHK_MAIN_BIN), 0);
}

// The refresh fills every edit; while it does, the form's change handlers stay out: no INI key
// is written, and the VQ2210 loaders still take ID and name from the image afterwards (a change
// the user makes clears that).
TEST_F(RecordBinding, ARefreshFromAWorkerThreadLeavesTheIniFileByteIdentical)
{
    FillRecord200(Record(), "/img/app.bin", "/lic/a.csv");
    // Differs from the record's quantity of 3 in value and in notation, so a handler writing the
    // edit back would change the file.
    WriteIniString("VQ5120", "qty", "0x10");
    WriteIniString("VQ5120", "progFlag", "1");
    WriteIniString("VQ5120", "/img/app.bin", "2");
    const std::string before = ReadText(ini.Path());
    view.m_bTakeIdFromImage = 1;

    std::atomic<bool> done{false};
    std::thread worker([this, &done] {
        view.RefreshUiFromRecord();
        done = true;
    });
    // The form's loop runs here while the worker refreshes. join() comes only once done is set, so
    // this thread does not block while the worker may still need the loop.
    ASSERT_TRUE(view.m_form.Loop().PumpUntil([&done] { return done.load(); }, std::chrono::seconds(60)));
    worker.join();

    EXPECT_EQ(view.m_form.GetText(IDC_QUANTITY), "3");
    EXPECT_EQ(view.m_form.GetText(IDC_PROGRAM_COUNTER), "2");
    EXPECT_EQ(view.m_bFilling.load(), 0);
    EXPECT_EQ(ReadText(ini.Path()), before);
    EXPECT_EQ(view.m_bTakeIdFromImage.load(), 1) << "the refresh is no user's change";

    // Setting a text from code does reach the change handler when m_bFilling is 0, so it was the
    // guard that kept the flag at 1 during the refresh.
    view.m_form.SetText(IDC_QUANTITY, "5");  // what the guard keeps out: a change clears it
    EXPECT_EQ(view.m_bTakeIdFromImage.load(), 0);
}

}  // namespace
