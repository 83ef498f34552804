// The side-file Browse buttons: the chosen path goes to the chip combo's section and into the
// reloaded settings record; a cancelled dialog changes nothing.
#include "app/pyxler_view.h"
#include "platform/ui/file_dialog.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "tests/app/form_view.h"
#include "tests/common/scoped_ini.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Drives the Browse buttons without a real dialog: the handler installed in SetUp records each
// request and returns whatever answer holds at that moment. A test therefore sets answer first,
// triggers a button, then reads the path back from the ini section or the settings record. The
// handler captures the fixture, so TearDown must put the previous one back before the fixture is
// destroyed.
class SideFileButtons : public ::testing::Test {
protected:
    void SetUp() override
    {
        PrepareFormView(view, 0x400000, CHIP_VQ5120);
        view.BindSideFileButtons();
        previous = SetFileDialogHandler([this](const UiFileDialogRequest& request) {
            requests.push_back(request);
            return answer;
        });
    }
    void TearDown() override { SetFileDialogHandler(previous); }

    ScopedIni ini;
    CPyxlerView view;
    // Empty stands for a cancelled dialog, and it starts empty, so a test must assign a path
    // before it expects a choice.
    std::optional<std::string> answer;
    std::vector<UiFileDialogRequest> requests;
    UiFileDialogHandler previous;
};

struct ButtonCase {
    int button;
    const char* key;
    const char* firstPattern;
    // 0 skips the record check and leaves only the ini check.
    uint16_t tag;
};

TEST_F(SideFileButtons, TheChosenPathIsStoredAndLoadedIntoTheRecord)
{
    const std::vector<ButtonCase> cases = {
        {IDC_BTN_BROWSE_LICENCE, "liciencefile", "*.csv", TLV_LICENCE_FILE},
        {IDC_BTN_BROWSE_ADJUST, "adjustfile", "*.txt", TLV_ADJUST_FILE},
        {IDC_BTN_BROWSE_EFUSE_KEY, "efuse_key_file", "*.txt", 0},  // VQ5120 keeps no eFuse item
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Requests pile up across the loop; without this the single-dialog check would fail from
        // the second button on.
        requests.clear();
        answer = ini.File(std::string(c.key) + ".dat");
        ASSERT_TRUE(view.m_form.UserClick(c.button));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0].open);
        EXPECT_EQ(requests[0].filters.at(0).pattern, c.firstPattern);
        EXPECT_EQ(GetIniString("VQ5120", c.key, ""), *answer);
        if (c.tag) {
            const char* item = FindTlv(*view.m_pSettings, c.tag);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(std::string(item), *answer);
        }
    }
}

TEST_F(SideFileButtons, ACancelledDialogChangesNothingAndCountersBelongToTheirPaths)
{
    const std::string old = ini.File("old.csv");
    // The old path is itself a key: 5 is stored under it and 300 under the path with "Offset"
    // appended.
    ASSERT_TRUE(WriteIniStrings("VQ5120", {{"liciencefile", old}, {old, "5"}, {old + "Offset", "300"}}));
    const std::string before = ReadText(ini.Path());
    answer.reset();
    view.OnBtnBrowseLicence();
    EXPECT_EQ(ReadText(ini.Path()), before);

    answer = ini.File("new.csv");
    view.OnBtnBrowseLicence();
    EXPECT_EQ(GetIniString("VQ5120", "liciencefile", ""), *answer);
    // Choosing new.csv replaces the liciencefile entry, while the values keyed by old.csv must
    // survive.
    EXPECT_EQ(GetIniInt("VQ5120", old, 0), 5);
    EXPECT_EQ(GetIniInt("VQ5120", old + "Offset", 0), 300);
}

} // namespace
