/*
 * Runs the file picker, the folder picker and the removable drive list against prepared input.
 * CUiDialogScript takes queued answers, hands them to the dialog calls in queue order and records
 * what was requested, so a test queues first, then calls, then inspects both the result and the
 * request. The drive tests share a fixture that builds a small block device tree and mount table
 * in a temporary directory and passes both paths to FillRemovableDrives.
 */
#include "platform/ui/dialog_script.h"
#include "support/shell_dialogs.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(SelectFileDialog, FiltersInReverseOrderAndDefaultExtensionFromTheLast)
{
    CUiDialogScript script;
    script.QueueFile(std::string("/work/out"));
    std::string path = "ignored";
    // Both strings are input and output. The list is split at the bar and offered last entry
    // first, so "hex" leads the filters and also completes "/work/out" to "/work/out.hex".
    std::string exts = "bin|hex";
    EXPECT_EQ(SelectFileDialog(path, exts, 0, "Save as", 0), 1);
    EXPECT_EQ(path, "/work/out.hex");
    EXPECT_EQ(exts, "");  // the chosen name had no extension
    const auto dialogs = script.FileDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    const auto& r = dialogs[0];
    ASSERT_EQ(r.filters.size(), 2u);
    EXPECT_EQ(r.filters[0].pattern, "*.hex");
    EXPECT_EQ(r.filters[0].description, "*.hex");
    EXPECT_EQ(r.filters[1].pattern, "*.bin");
    EXPECT_FALSE(r.open);
    EXPECT_TRUE(r.overwritePrompt);
    EXPECT_TRUE(r.hideReadOnly);
    EXPECT_EQ(r.title, "Save as");
    EXPECT_FALSE(r.initialPath.empty());  // starts in the home folder
}

TEST(SelectFileDialog, ChosenExtensionIsReturnedAndCancelEmptiesThePath)
{
    CUiDialogScript script;
    script.QueueFile(std::string("/img/app.v2.bin"));
    // An empty optional plays the user cancelling.
    script.QueueFile(std::nullopt);
    std::string path;
    std::string exts = "bin";
    EXPECT_EQ(SelectFileDialog(path, exts, 1, nullptr, 1), 1);
    EXPECT_EQ(path, "/img/app.v2.bin");
    EXPECT_EQ(exts, "bin");
    EXPECT_TRUE(script.FileDialogs()[0].open);
    EXPECT_TRUE(script.FileDialogs()[0].initialPath.empty());  // where the toolkit places it
    EXPECT_TRUE(script.FileDialogs()[0].title.empty());

    // The call above wrote to exts, so it is set again. path is left holding the earlier choice,
    // which lets the last check show that cancelling clears it.
    exts = "bin";
    EXPECT_EQ(SelectFileDialog(path, exts, 1, nullptr, 1), 0);
    EXPECT_EQ(path, "");
}

TEST(SelectFileDialog, DotInAFolderNameIsNoExtension)
{
    CUiDialogScript script;
    // The last dot of the whole path lies before the last slash. Only the name "image" counts, so
    // ".wst" is still added.
    script.QueueFile(std::string("/data/v1.2/image"));
    std::string path;
    std::string exts = "wst";
    EXPECT_EQ(SelectFileDialog(path, exts, 1, nullptr, 0), 1);
    EXPECT_EQ(path, "/data/v1.2/image.wst");
}

TEST(BrowseForFolder, ReturnsFolderWithSeparatorOrEmpty)
{
    TempDir dir;
    std::ofstream(dir.Path() + "/file.txt") << "x";
    CUiDialogScript script;
    script.QueueFolder(dir.Path());
    script.QueueFolder(dir.Path() + "/file.txt");  // not a folder
    script.QueueFolder(std::nullopt);
    EXPECT_EQ(BrowseForFolder("/media", "Choose the card"), dir.Path() + "/");
    EXPECT_EQ(BrowseForFolder("/media", "Choose the card"), "");
    EXPECT_EQ(BrowseForFolder("/media", "Choose the card"), "");
    const auto r = script.FolderDialogs().at(0);
    // The window title is fixed text; the caller's string goes to the instruction instead.
    EXPECT_EQ(r.windowTitle, "请先设置个工作目录");
    EXPECT_EQ(r.instruction, "Choose the card");
    EXPECT_EQ(r.initialFolder, "/media");
    EXPECT_TRUE(r.showStatus);
}

// Disk sda is marked fixed (0), sdb and mmcblk0 removable (1). The flag lies in the disk's folder
// while mount tables name partitions, so sdb1 must be traced to sdb and mmcblk0p1 to mmcblk0.
class RemovableDriveCombo : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiControlTemplate t;
        t.id = 1;
        t.kind = UiControlKind::ComboBox;
        form.AddControl(t);
        combo.Attach(&form, 1);
        fs::create_directories(dir.Path() + "/block/sda/sda1");
        std::ofstream(dir.Path() + "/block/sda/removable") << "0\n";
        fs::create_directories(dir.Path() + "/block/sdb/sdb1");
        std::ofstream(dir.Path() + "/block/sdb/removable") << "1\n";
        fs::create_directories(dir.Path() + "/block/mmcblk0/mmcblk0p1");
        std::ofstream(dir.Path() + "/block/mmcblk0/removable") << "1\n";
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // table is read.
    void Mounts(const std::string& text) { std::ofstream(dir.Path() + "/mounts") << text; }

    TempDir dir;
    CForm form;
    CUiComboBox combo;
};

TEST_F(RemovableDriveCombo, OneCardIsListedAndSelected)
{
    // Only the third line qualifies: sda1 is on a fixed disk and proc is no block device. Mount
    // tables write a space as octal \040, which has to be decoded for the list.
    Mounts("/dev/sda1 / ext4 rw 0 0\n"
           "proc /proc proc rw 0 0\n"
           "/dev/sdb1 /media/op/SD\\040CARD vfat rw 0 0\n");
    FillRemovableDrives(combo, dir.Path() + "/mounts", dir.Path() + "/block");
    ASSERT_EQ(combo.GetCount(), 1);
    EXPECT_EQ(combo.GetLBText(0), "/media/op/SD CARD/");
    EXPECT_EQ(combo.GetCurSel(), 0);
}

TEST_F(RemovableDriveCombo, TwoCardsInMountOrderNoneSelected)
{
    // The repeated sdb1 line must give one entry, hence a count of 2.
    Mounts("/dev/mmcblk0p1 /media/op/A vfat rw 0 0\n"
           "/dev/sdb1 /media/op/B vfat rw 0 0\n"
           "/dev/sdb1 /media/op/B vfat rw 0 0\n");
    FillRemovableDrives(combo, dir.Path() + "/mounts", dir.Path() + "/block");
    ASSERT_EQ(combo.GetCount(), 2);
    EXPECT_EQ(combo.GetLBText(0), "/media/op/A/");
    EXPECT_EQ(combo.GetLBText(1), "/media/op/B/");
    EXPECT_EQ(combo.GetCurSel(), -1);
}

TEST_F(RemovableDriveCombo, NoMountTableListsNothing)
{
    // The removable disks still exist in the block tree, so the empty list shows that entries come
    // from the mount table.
    FillRemovableDrives(combo, dir.Path() + "/missing", dir.Path() + "/block");
    EXPECT_EQ(combo.GetCount(), 0);
}

}  // namespace
