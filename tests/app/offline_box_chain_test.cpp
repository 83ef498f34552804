// The SD-card export started from the Program button goes on into the offline writer box when box
// 1095 is ticked: chip type 3's image becomes the card's "config.wst", the chip combo moves to
// it, and the chip change and a Program click follow, in this order. A card that was not written
// or an unticked box chains nothing.
#include "app/pyxler_view.h"
#include "platform/ui/dialog_script.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "tests/app/form_view.h"
#include "tests/common/scoped_ini.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class OfflineBoxChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        PrepareFormView(view, 0x10000, CHIP_VQ5120_SD);
        std::filesystem::create_directory(ini.File("card"));
        SettingsRecord& r = *view.m_pSettings;
        std::memset(&r, 0, sizeof r);
        r.ver = kSettingsVer100;
        r.qty = 1;
        r.fileLen = 0x1000;
        r.startAddr = 0x11000;
        r.progFlag = PF_MAIN_BIN;
        std::strcpy(r.fileName, "/home/op/app.bin");
        // The chained handlers are recorded instead of run.
        view.m_form.OnNotify(IDC_CHIP_COMBO, UI_CBN_SELCHANGE, [this] { seen.push_back("chip change"); });
        view.m_form.OnNotify(IDC_BTN_PROGRAM, UI_BN_CLICKED, [this] {
            seen.push_back("Program on " + std::to_string(view.m_form.GetCurSel(IDC_CHIP_COMBO)));
        });
    }
    // The export as the Program dispatch starts it; the drive dialog takes the card folder (or is
    // cancelled).
    void Export(bool choose)
    {
        script.QueueFolder(ini.File("card"));
        script.QueueDialog([choose](CUiDialog& d) {
            if (!choose) {
                d.Form().UserClick(IDC_DLG_CANCEL);
                return;
            }
            d.Form().UserClick(IDC_DRIVE_BROWSE);
            d.Form().UserClick(IDC_DLG_OK);
        });
        view.StartProgram();
        view.m_form.Loop().PumpPending();
    }

    ScopedIni ini;
    CUiDialogScript script;
    CPyxlerView view;
    std::vector<std::string> seen;
};

TEST_F(OfflineBoxChain, AWrittenCardGoesOnIntoTheBox)
{
    view.m_form.SetCheck(IDC_CHK_UPDATE_OFFLINE_BOX, 1);
    Export(true);
    EXPECT_TRUE(std::filesystem::exists(ini.File("card") + "/config.wst"));
    EXPECT_EQ(script.BoxTexts(), std::vector<std::string>{"OK"});
    EXPECT_EQ(GetIniString(g_chipNamesEn[CHIP_VQ5120_OFFLINE_WRITER], "fileName", ""),
              ini.File("card") + "/config.wst");
    EXPECT_EQ(view.m_form.GetCurSel(IDC_CHIP_COMBO), CHIP_VQ5120_OFFLINE_WRITER);
    EXPECT_EQ(seen, (std::vector<std::string>{"chip change", "Program on 3"}));
    EXPECT_FALSE(view.RunIsOn());  // the export let the run go before the box update starts
}

TEST_F(OfflineBoxChain, NoChainWithoutTheBoxOrWithoutACard)
{
    Export(true);
    EXPECT_EQ(view.m_form.GetCurSel(IDC_CHIP_COMBO), CHIP_VQ5120_SD);
    EXPECT_TRUE(seen.empty());

    view.m_form.SetCheck(IDC_CHK_UPDATE_OFFLINE_BOX, 1);
    Export(false);  // the drive dialog cancelled
    EXPECT_EQ(view.m_form.GetCurSel(IDC_CHIP_COMBO), CHIP_VQ5120_SD);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(GetIniString(g_chipNamesEn[CHIP_VQ5120_OFFLINE_WRITER], "fileName", "<absent>"), "<absent>");
}

}  // namespace
