/*
 * Checks how the view moves one chip type's settings between the INI section, the form, the
 * settings record and the image file. A load fills the record, the option boxes and the image
 * buffer; a save writes the section and puts the identity into the image, but only if the buffer
 * holds the very file named in the path box. Tests therefore write section and files first, load,
 * set the path box and then save. Message boxes are collected by a script, so refusals can be
 * counted.
 */
#include "engine/view_core.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ui/dialog_script.h"
#include "res/resource_ids.h"
#include "settings/chip_loaders.h"
#include "settings/chip_types.h"
#include "settings/image_status.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "tests/common/scoped_ini.h"
#include "tests/common/vq_images.h"

namespace {

// 4 MiB is the usual size; the tests about limits call AllocateBuffers again with a smaller one.
constexpr uint32_t kImageBufSize = 0x400000;
const Bytes kDefaultId = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5};

class ViewChipSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_ini.Dir().Path().empty());
        ASSERT_TRUE(m_view.AllocateBuffers(kImageBufSize, 4096));
        Add(IDC_IMAGE_PATH, UiControlKind::Edit);
        Add(IDC_CHK_AUTO_INCREASE_ID, UiControlKind::CheckBox);
        Add(IDC_CHK_RUN_FIRMWARE, UiControlKind::CheckBox);
    }

    void Add(int id, UiControlKind kind)
    {
        UiControlTemplate t;
        t.id = id;
        t.kind = kind;
        // A fatal assertion leaves only this function, so SetUp still goes on to the next control.
        ASSERT_TRUE(m_view.m_form.AddControl(t));
    }
    std::string File(const std::string& name, const Bytes& bytes)
    {
        const std::string path = m_ini.File(name);
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    static Bytes Read(const std::string& path)
    {
        const std::string text = ReadText(path);
        return Bytes(text.begin(), text.end());
    }
    SettingsRecord& Record() { return *m_view.m_pSettings; }

    // Declared first, so the INI folder exists before the view is built and outlasts it.
    ScopedIni m_ini;
    CViewCore m_view;
    CUiDialogScript m_script;
};

TEST_F(ViewChipSettings, LoadSetsTheOptionBoxesFromTheSection)
{
    ASSERT_TRUE(WriteIniInt("VQ5120", "autoUpdateID", 0));
    // Both boxes start checked, so the zeros expected below can come only from the load. The
    // section holds no Reboot value written here, and that box is cleared too.
    m_view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
    m_view.m_form.SetCheck(IDC_CHK_RUN_FIRMWARE, 1);
    EXPECT_EQ(m_view.LoadChipSettings(CHIP_VQ5120, m_view.m_pSettings), LOAD_DONE);
    EXPECT_EQ(m_view.m_form.GetCheck(IDC_CHK_AUTO_INCREASE_ID), 0);
    EXPECT_EQ(m_view.m_form.GetCheck(IDC_CHK_RUN_FIRMWARE), 0);

    EXPECT_EQ(m_view.LoadChipSettings(CHIP_VQ2210, m_view.m_pSettings), LOAD_DONE);
    EXPECT_EQ(m_view.m_form.GetCheck(IDC_CHK_AUTO_INCREASE_ID), 1);
    EXPECT_EQ(m_view.m_form.GetCheck(IDC_CHK_RUN_FIRMWARE), 1);

    // A VQ2230 image without flash size stops the loader before the boxes.
    ASSERT_TRUE(WriteIniString("VQ2230", "fileName", File("blank.bin", Bytes(0x1000, 0xFF))));
    ASSERT_TRUE(WriteIniInt("VQ2230", "Reboot", 0));
    EXPECT_EQ(m_view.LoadChipSettings(CHIP_VQ2230, m_view.m_pSettings), LOAD_NO_FLASH_SIZE);
    // Still 1 from the VQ2210 load although this section says Reboot=0, which shows that the early
    // stop left the box alone.
    EXPECT_EQ(m_view.m_form.GetCheck(IDC_CHK_RUN_FIRMWARE), 1);

    EXPECT_EQ(m_view.LoadChipSettings(CHIP_VQ5120, nullptr), LOAD_NO_RECORD);
}

TEST_F(ViewChipSettings, LoadBinFileIsBoundedByTheBufferSize)
{
    ASSERT_TRUE(m_view.AllocateBuffers(5000, 4096));  // neither 4 MiB nor a multiple of 4096
    std::memset(m_view.m_pImageBuf, 0xAA, 5000);
    const std::string big = File("big.bin", Bytes(4500, 0x11));
    // 4500 bytes are fewer than 5000, yet the file is refused: in whole 4096-byte steps it takes
    // 8192, while the 1000-byte file below takes 4096 and fits.
    EXPECT_EQ(m_view.LoadBinFile(big), 0u);
    // A refusal still wipes the buffer to 0xFF and clears the file name, so neither old data nor
    // the refused name is left for a later save.
    EXPECT_EQ(Bytes(m_view.m_pImageBuf, m_view.m_pImageBuf + 5000), Bytes(5000, 0xFF));
    EXPECT_TRUE(m_view.m_strImageFile.empty());
    ASSERT_EQ(m_script.Boxes().size(), 1u);
    EXPECT_EQ(m_script.Boxes()[0].caption, "Warning");

    const std::string small = File("small.bin", Bytes(1000, 0x22));
    EXPECT_EQ(m_view.LoadBinFile(small), 1000u);
    EXPECT_EQ(m_view.m_strImageFile, small);
    EXPECT_EQ(m_view.m_pImageBuf[999], 0x22);
    EXPECT_EQ(Bytes(m_view.m_pImageBuf + 1000, m_view.m_pImageBuf + 5000), Bytes(4000, 0xFF));

    m_view.m_bChinese = 1;
    EXPECT_EQ(m_view.LoadBinFile(big), 0u);
    ASSERT_EQ(m_script.Boxes().size(), 2u);
    EXPECT_EQ(m_script.Boxes()[1].caption, "警告");
    EXPECT_EQ(m_view.LoadBinFile(m_ini.File("missing.bin")), 0u);
    EXPECT_EQ(m_script.Boxes().size(), 2u);  // a missing file shows nothing
}

TEST_F(ViewChipSettings, SavingAVq2210RecordCarriesTheIdentityIntoTheImageFile)
{
    const std::string path = File("vq2210.bin", Image2210(0x1000, 0x01, 0x75000, Config2210(1, Text("cfg"), kDefaultId)));
    ASSERT_TRUE(WriteIniString("VQ2210", "fileName", path));
    // With this at 0 the record does not take kDefaultId from the image and its ID starts at zero.
    // Adding 0x010203 then gives 03 02 01 00 00 00, low byte first, as the file must show at
    // 0x7D000.
    m_view.m_bTakeIdFromImage = 0;
    ASSERT_EQ(m_view.LoadChipSettings(CHIP_VQ2210, m_view.m_pSettings), LOAD_DONE);
    m_view.m_form.SetText(IDC_IMAGE_PATH, path);
    AddToDeviceId(Record(), 0x010203);
    ASSERT_TRUE(m_view.SaveChipSettings(CHIP_VQ2210, m_view.m_pSettings));

    const Bytes file = Read(path);
    // The identity sector at 0x7D000 is the last one in the file: 0x7D000 + 0x1000 = 0x7E000.
    ASSERT_EQ(file.size(), 0x7E000u);
    EXPECT_EQ(Bytes(file.begin() + 0x7D000, file.begin() + 0x7D006), (Bytes{3, 2, 1, 0, 0, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[0x7D006])), "VQ2210 DEMO001");
    EXPECT_EQ(GetIniInt("VQ2210", "id0", -1), 3);

    // The next load takes the identity back from the image.
    std::memset(m_view.m_pSettings, 0, sizeof(SettingsRecord));
    // The record was just zeroed, so the values checked below come from this load and not from the
    // earlier edit.
    m_view.m_bTakeIdFromImage = 1;
    ASSERT_EQ(m_view.LoadChipSettings(CHIP_VQ2210, m_view.m_pSettings), LOAD_DONE);
    EXPECT_EQ(Record().id0, 3);
    EXPECT_EQ(Record().id2, 1);
    EXPECT_EQ(std::string(Record().devName), "VQ2210 DEMO001");
    EXPECT_EQ(Record().fileLen, 0x7E000u);
}

TEST_F(ViewChipSettings, AnImageFileTheBufferDoesNotHoldIsNeverRewritten)
{
    // Refused as too large: the file must not be replaced by the (empty) buffer.
    ASSERT_TRUE(m_view.AllocateBuffers(0x80000, 4096));
    Bytes large = Image2210(0x90000, 0x01, 0x75000, {});
    const std::string path = File("large.bin", large);
    ASSERT_TRUE(WriteIniString("VQ2210", "fileName", path));
    EXPECT_EQ(m_view.LoadChipSettings(CHIP_VQ2210, m_view.m_pSettings), LOAD_IMAGE_REFUSED);
    m_view.m_form.SetText(IDC_IMAGE_PATH, path);
    // A marker to tell the two halves of a save apart: the save returns false for the image, yet
    // this value must reach the INI file.
    Record().id0 = 0x42;
    EXPECT_FALSE(m_view.SaveChipSettings(CHIP_VQ2210, m_view.m_pSettings)) << "the image file was not rewritten";
    EXPECT_EQ(Read(path), large);
    EXPECT_EQ(GetIniInt("VQ2210", "id0", 0), 0x42) << "the settings themselves are saved";

    // Another file than the one loaded.
    const std::string loaded = File("loaded.bin", Image2210(0x1000, 0x01, 0x75000, {}));
    const Bytes otherBytes = Image2210(0x2000, 0x01, 0x75000, {});
    const std::string other = File("other.bin", otherBytes);
    ASSERT_EQ(m_view.LoadBinFile(loaded), 0x1000u);
    // The buffer holds loaded.bin while the box names other.bin. Writing now would replace one
    // image with the other, so the call must refuse and leave the bytes as they were.
    m_view.m_form.SetText(IDC_IMAGE_PATH, other);
    EXPECT_EQ(m_view.WriteInfoToImage(), IMAGE_NOT_HELD);
    EXPECT_EQ(Read(other), otherBytes);

    // The loaded file's folder is gone: the rewrite fails and the save says so.
    const std::string folder = m_ini.File("gone");
    std::filesystem::create_directory(folder);
    const std::string gone = File("gone/img.bin", Image2210(0x1000, 0x01, 0x75000, {}));
    ASSERT_EQ(m_view.LoadBinFile(gone), 0x1000u);
    m_view.m_form.SetText(IDC_IMAGE_PATH, gone);
    // The folder goes only after the load, so the buffer holds the named file and the save gets as
    // far as writing it before it fails.
    std::filesystem::remove_all(folder);
    EXPECT_FALSE(m_view.SaveChipSettings(CHIP_VQ2210, m_view.m_pSettings));
}

}  // namespace
