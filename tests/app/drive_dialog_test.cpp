// The drive and folder choice of the SD-card export (dialog 131) and the card types' Program in
// form mode, driven through the form model with scripted dialogs.
#include "app/dlg_driver_list.h"
#include "app/pyxler_view.h"
#include "platform/ui/dialog_script.h"
#include "res/drive_dialog.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "tests/app/form_view.h"
#include "tests/common/scoped_ini.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The fixture builds a small block-device tree and a mount table in a temporary directory and
// points the dialog at both, so the drives offered don't depend on the host. Each test writes its
// mounts, scripts what the user does, and compares the result of DoModal and the folder left in
// view.m_strDrivePath.
class DriveDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The partition is a directory inside its disk, while the "removable" file belongs to the
        // disk, as in Linux's /sys/block. The directories come first because ofstream doesn't
        // create missing ones.
        fs::create_directories(dir.Path() + "/block/sdb/sdb1");
        std::ofstream(dir.Path() + "/block/sdb/removable") << "1\n";
        fs::create_directories(dir.Path() + "/block/mmcblk0/mmcblk0p1");
        std::ofstream(dir.Path() + "/block/mmcblk0/removable") << "1\n";
        // No mount or browse yields this value, so a test can tell an untouched path from one that
        // was replaced or emptied.
        view.m_strDrivePath = "/before/";
    }
    // The temporary stream closes at the end of the statement, so the table is completely written
    // before Run reads it.
    void Mounts(const std::string& text) { std::ofstream(dir.Path() + "/mounts") << text; }
    // Runs the dialog on the drives of the mount table with the scripted steps.
    int Run(const CUiDialogScript::DialogSteps& steps)
    {
        CDlgDriverList dialog(&view);
        dialog.m_mountsPath = dir.Path() + "/mounts";
        dialog.m_sysBlockRoot = dir.Path() + "/block";
        script.QueueDialog(steps);
        return dialog.DoModal();
    }

    TempDir dir;
    CPyxlerView view;
    CUiDialogScript script;
};

// B stands before A here, so the sorted list differs from the mount order: item 0 is A and item 1
// is B.
constexpr const char* kTwoCards = "/dev/mmcblk0p1 /media/op/B vfat rw 0 0\n"
                                  "/dev/sdb1 /media/op/A vfat rw 0 0\n";

TEST(DriveDialogTemplate, HoldsTheListBrowsePathOkAndCancel)
{
    const DialogTemplate& t = DriveListTemplate();
    EXPECT_EQ(t.id, IDD_DRIVE_LIST);
    EXPECT_STREQ(t.caption, "Dialog");
    // The controls exist right after construction. The dialog is never run here, so it needs no
    // view.
    CDlgDriverList dialog(nullptr);
    const std::vector<std::pair<int, UiControlKind>> expected = {
        {IDC_DRIVE_COMBO, UiControlKind::ComboBox},   {IDC_DRIVE_BROWSE, UiControlKind::PushButton},
        {IDC_DRIVE_PATH_LABEL, UiControlKind::Label}, {IDC_DRIVE_PATH, UiControlKind::MultiLineEdit},
        {IDC_DLG_OK, UiControlKind::PushButton},      {IDC_DLG_CANCEL, UiControlKind::PushButton}};
    for (const auto& [id, kind] : expected) {
        const auto state = dialog.Form().GetState(id);
        ASSERT_TRUE(state.has_value()) << id;
        EXPECT_EQ(state->kind, kind) << id;
    }
    EXPECT_TRUE(dialog.Form().GetStyle(IDC_DRIVE_PATH) & UI_STYLE_READONLY);
    EXPECT_TRUE(dialog.Form().GetStyle(IDC_DRIVE_COMBO) & UI_STYLE_SORT);
    EXPECT_EQ(dialog.Form().GetText(IDC_DRIVE_BROWSE), "Browse...");
    EXPECT_EQ(dialog.Form().GetText(IDC_DRIVE_PATH_LABEL), "FilePath：");
}

TEST_F(DriveDialog, TwoCardsPreselectNothingAndAChoiceFillsThePath)
{
    Mounts(kTwoCards);
    const int result = Run([](CUiDialog& d) {
        CForm& f = d.Form();
        EXPECT_EQ(f.GetCount(IDC_DRIVE_COMBO), 2);
        EXPECT_EQ(f.GetItemText(IDC_DRIVE_COMBO, 0), "/media/op/A/");  // sorted
        EXPECT_EQ(f.GetCurSel(IDC_DRIVE_COMBO), -1);
        EXPECT_EQ(f.GetText(IDC_DRIVE_PATH), "");
        // A failed ASSERT leaves only this lambda. The OK click would then be skipped, and the
        // dialog would end as cancelled.
        ASSERT_TRUE(f.UserSelect(IDC_DRIVE_COMBO, 1));
        EXPECT_EQ(f.GetText(IDC_DRIVE_PATH), "/media/op/B/");
        f.UserClick(IDC_DLG_OK);
    });
    EXPECT_EQ(result, UI_IDC_OK);
    EXPECT_EQ(view.m_strDrivePath, "/media/op/B/");
    EXPECT_EQ(script.ModalDialogs(), std::vector<std::string>{"Dialog"});
}

TEST_F(DriveDialog, OneCardIsChosenAtOnce)
{
    Mounts("/dev/sdb1 /media/op/SD vfat rw 0 0\n");
    // OK is clicked without a selection, so the path can only come from the preselected single
    // card.
    EXPECT_EQ(Run([](CUiDialog& d) { d.Form().UserClick(IDC_DLG_OK); }), UI_IDC_OK);
    EXPECT_EQ(view.m_strDrivePath, "/media/op/SD/");
}

TEST_F(DriveDialog, BrowseChoosesAnyFolderAndACancelledBrowseEmptiesThePath)
{
    Mounts("/dev/sdb1 /media/op/SD vfat rw 0 0\n");
    // The answers are used in order: the first Browse gets the folder, the second gets nullopt, a
    // cancelled choice.
    script.QueueFolder(dir.Path());
    script.QueueFolder(std::nullopt);
    EXPECT_EQ(Run([this](CUiDialog& d) {
                  d.Form().UserClick(IDC_DRIVE_BROWSE);
                  EXPECT_EQ(d.Form().GetText(IDC_DRIVE_PATH), dir.Path() + "/");
                  d.Form().UserClick(IDC_DRIVE_BROWSE);
                  EXPECT_EQ(d.Form().GetText(IDC_DRIVE_PATH), "");
                  d.Form().UserClick(IDC_DLG_OK);
              }),
              UI_IDC_OK);
    // OK takes over the path field even when it is empty; "/before/" would mean that the view had
    // not been written.
    EXPECT_EQ(view.m_strDrivePath, "");
    ASSERT_EQ(script.FolderDialogs().size(), 2u);
    EXPECT_EQ(script.FolderDialogs()[0].windowTitle, "请先设置个工作目录");
}

TEST_F(DriveDialog, CancelAndClosingLeaveTheFolderAlone)
{
    Mounts(kTwoCards);
    // The selection changes only the dialog's own path field. The view gets the folder on OK, so
    // Cancel after a choice still leaves "/before/".
    EXPECT_EQ(Run([](CUiDialog& d) {
                  d.Form().UserSelect(IDC_DRIVE_COMBO, 0);
                  d.Form().UserClick(IDC_DLG_CANCEL);
              }),
              UI_IDC_CANCEL);
    EXPECT_EQ(Run([](CUiDialog&) {}), UI_IDC_CANCEL);  // closed without an answer
    EXPECT_EQ(view.m_strDrivePath, "/before/");
}

// The card types' Program in form mode: the dialog, then the card.
class CardProgram : public ::testing::Test {
protected:
    // The CRC is set by hand and not computed from the 0x5A bytes; the test needs it only as a
    // recognisable file name.
    void SetUp() override
    {
        PrepareFormView(view, 0x10000, CHIP_VQ5120_SD);
        SettingsRecord& r = *view.m_pSettings;
        r.ver = kSettingsVer100;
        r.fileLen = 0x1000;
        r.fileCRC = 0xCAFEF00D;
        std::memset(view.m_pImageBuf, 0x5A, 0x1000);
        card = ini.File("card");
        fs::create_directory(card);
    }

    ScopedIni ini;
    CPyxlerView view;
    std::string card;
};

TEST_F(CardProgram, TheChosenFolderGetsTheCard)
{
    CUiDialogScript script;
    // This answer is used by the Browse click inside the dialog steps, so it must be queued before
    // StartProgram.
    script.QueueFolder(card);
    script.QueueDialog([](CUiDialog& d) {
        d.Form().UserClick(IDC_DRIVE_BROWSE);
        d.Form().UserClick(IDC_DLG_OK);
    });
    view.StartProgram();
    EXPECT_TRUE(fs::exists(card + "/config.wst"));
    // The image file is named after the record's CRC in hexadecimal, and its size is the record's
    // fileLen, 0x1000 bytes.
    EXPECT_EQ(fs::file_size(card + "/CAFEF00D.bin"), 0x1000u);
    EXPECT_EQ(script.BoxTexts(), std::vector<std::string>{"OK"});
    EXPECT_EQ(view.m_strDrivePath, card + "/");
}

TEST_F(CardProgram, ACancelledChoiceWritesNothingAndSaysNothing)
{
    CUiDialogScript script;
    // For a card type, erase also opens the drive dialog, so one dialog is recorded before the
    // cancel ends it.
    view.StartErase();  // no dialog queued: cancelled
    EXPECT_EQ(script.ModalDialogs().size(), 1u);
    EXPECT_TRUE(script.BoxTexts().empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(card), {}), 0);
}

}  // namespace
