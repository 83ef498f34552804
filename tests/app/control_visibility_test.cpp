// Control visibility by chip type: the table's self-check, every chip type x control on the form
// for "enRd" 0 and 1, and a sequence of chip changes.
#include "app/pyxler_view.h"
#include "engine/chip_visibility.h"
#include "res/dialog_template.h"
#include "settings/chip_types.h"
#include "settings/ini_keys.h"
#include "settings/ini_store.h"
#include "tests/common/scoped_ini.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Which chip types show a control: character k is '1' when chip type k shows it.
struct Expected {
    // Controls that share one pattern stand in one row. An ID may appear in one row only: the
    // lookup stops at its first match, and the row sizes are added up against the table's size.
    std::vector<int> controls;
    // One character per chip type, counted from the left. In the row of 1096 the '1's stand at 4
    // and at 13 to 18, so chip type 4 shows Erase flash and chip type 0 hides it.
    const char* shownFor;  // chip types 0 .. 18
};

//                                                              chip type: 0123456789012345678
const std::vector<Expected> kExpected = {
    {{1000, 1001, 1002, 1003, 1004, 1033, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015, 1016,
      1017, 1039, 1040, 1028, 1029, 1084, 1085, 1018, 1021, 1034, 1102},                "1111111111111111111"},
    {{1030, 1031, 1032, 1074, 1075, 1076, 1077, 1081, 1072, 1073, 1089, 1047},          "0000000000000000000"},
    {{1019, 1020, 1045},                                                                "1110110000111111111"},
    {{1026, 1027, 1051},                                                                "1101110000101111111"},
    {{1041, 1050, 1049},                                                                "0100110000100000100"},
    {{1044, 1042, 1043},                                                                "1110111111111111111"},
    {{1046},                                                                            "0010000000010000000"},
    {{1054, 1078, 1079, 1080},                                                          "0010000010011111011"},
    {{1052, 1055, 1056, 1057, 1061},                                                    "1100101110100000100"},
    {{1053, 1062, 1063, 1064},                                                          "1110101010110000100"},
    {{1065},                                                                            "1100101010100000100"},
    {{1068, 1069, 1070},                                                                "0000001110000000000"},
    {{1082},                                                                            "1000111110001111111"},
    {{1087},                                                                            "0000100000000000100"},
    {{1083},                                                                            "0000001010011111011"},
    {{1088},                                                                            "1000000000001000000"},
    {{1095},                                                                            "0010001111010000000"},
    {{1101},                                                                            "0000000000000010010"},
    {{1023},                                                                            "1111111111011111111"},
    {{1066, 1067},                                                                      "1110100000011111111"},
    {{1058, 1059},                                                                      "0100100000101111111"},
    {{1060, 1071},                                                                      "1100100000100000100"},
    {{1036},                                                                            "1111110000110000100"},
    {{1037, 1048},                                                                      "0100000000100000000"},
    // Erase flash: only where the erase dispatch erases; hidden where it would program.
    {{1096},                                                                            "0000100000000111111"},
};

// Has no row in kExpected, because the "enRd" setting decides whether it shows, whatever the chip
// type.
constexpr int kReadFlash = IDC_BTN_READ_FLASH;

// Looks up what the form should show, independently of g_ctrlVisibilityTable. chip indexes the
// row's string unchecked, so it must be 0 to 18.
bool ExpectedShown(int chip, int id, bool readEnabled)
{
    // Must come before the search: with no row of its own, this button would otherwise run through
    // to the failure below.
    if (id == kReadFlash)
        return readEnabled;
    for (const Expected& e : kExpected)
        for (int control : e.controls)
            if (control == id)
                return e.shownFor[chip] == '1';
    // ADD_FAILURE records the failure and goes on, so one run reports each unknown control; a
    // fatal ASSERT could not be used in a function that returns a value.
    ADD_FAILURE() << "control " << id << " is not in the expected table";
    return false;
}

// Controls of the form that no list holds: they keep their state.
const std::vector<int> kNotInTable = {IDC_LBL_INFO_ADDR, IDC_LBL_INFO_LEN, IDC_INFO_LEN, IDC_BTN_READ_EFUSE,
                                      IDC_BOOT_USB, IDC_BTN_OPEN_PORT};

// Members are built in order and destroyed in reverse, so the settings object is there before the
// view is constructed and outlives it.
class ControlVisibility : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test works on a form that
    // was not created.
    void SetUp() override { ASSERT_TRUE(view.Create()); }

    ScopedIni ini;
    CPyxlerView view;
};

TEST(ControlVisibilityTable, NineteenListsOfTheSameControlsAllOnTheForm)
{
    // Fatal, since the code below indexes the table at 0 and up to kChipTypeCount - 1.
    ASSERT_EQ(g_ctrlVisibilityTable.size(), size_t(kChipTypeCount));
    const DialogTemplate* form = FindDialogTemplate(IDD_FORM);
    ASSERT_NE(form, nullptr);
    std::set<int> onForm;
    for (const DialogItem& item : form->items)
        onForm.insert(item.id);

    // List 0 is the reference. The other lists are compared with it position by position, so
    // checking here that its IDs are unique and on the form covers them too.
    const auto& first = g_ctrlVisibilityTable[0].controls;
    EXPECT_EQ(first.size(), 89u);  // the 88 controls of every list and the Erase flash button
    std::set<int> ids;
    for (const CtrlVisibility& c : first) {
        EXPECT_TRUE(ids.insert(c.id).second) << "control " << c.id << " twice";
        EXPECT_TRUE(onForm.count(c.id)) << "control " << c.id << " is not on the form";
        EXPECT_LE(c.shown, 1);
    }
    // The rows of kExpected hold 88 IDs, Erase flash included; with Read flash that makes 89. A
    // control added to the lists needs a place in a row as well, or the sums differ.
    size_t expectedControls = 1;  // the Read flash button
    for (const Expected& e : kExpected)
        expectedControls += e.controls.size();
    EXPECT_EQ(first.size(), expectedControls);
    for (int chip = 0; chip < kChipTypeCount; ++chip) {
        const ChipVisibilityList& list = g_ctrlVisibilityTable[size_t(chip)];
        EXPECT_EQ(list.chipType, chip);
        // Fatal, because the loop below indexes this list with positions of the first one.
        ASSERT_EQ(list.controls.size(), first.size());
        for (size_t i = 0; i < first.size(); ++i)
            EXPECT_EQ(list.controls[i].id, first[i].id) << "chip type " << chip << ", position " << i;
    }
    // The answer has three values: 1 shown, 0 hidden, -1 no answer. The -1 comes for a chip type
    // just below or just above the range and for a control that no list holds, so it must not be
    // read as a plain true.
    EXPECT_EQ(ChipShowsControl(-1, IDC_BTN_PROGRAM, true), -1);
    EXPECT_EQ(ChipShowsControl(kChipTypeCount, IDC_BTN_PROGRAM, true), -1);
    EXPECT_EQ(ChipShowsControl(CHIP_VQ5120, IDC_INFO_LEN, true), -1);
}

TEST_F(ControlVisibility, EveryChipTypeShowsExactlyItsControlsForBothReadSettings)
{
    // Both passes use the same view, so a setting remembered from the first pass would fail the
    // second.
    for (int enRd : {0, 1}) {
        ASSERT_TRUE(WriteIniInt(kIniCommonSection, kIniKeyEnableRead, enRd));
        for (int chip = 0; chip < kChipTypeCount; ++chip) {
            EXPECT_EQ(view.ShowControlsForChip(chip), 0);
            for (const CtrlVisibility& c : g_ctrlVisibilityTable[0].controls) {
                const bool expected = ExpectedShown(chip, c.id, enRd != 0);
                EXPECT_EQ(view.IsCtrlVisible(c.id) != 0, expected)
                    << "enRd " << enRd << ", chip type " << chip << ", control " << c.id;
                // Asks the table function as well as the form, so a mismatch shows whether the
                // table or its application to the form is wrong. "USB-Boot" stays unticked here,
                // which is why chip types 0 and 12 expect Erase flash hidden.
                EXPECT_EQ(ChipShowsControl(chip, c.id, enRd != 0), expected ? 1 : 0);
            }
        }
    }
}

TEST_F(ControlVisibility, ReadFlashFollowsEnRdWithItsDefaultOn)
{
    // No "enRd" in the file: shown.
    view.m_form.Show(kReadFlash, false);
    // The button was hidden by hand just before, so only this call can have made it visible.
    view.ShowControlsForChip(CHIP_VQ2210_SD);
    EXPECT_TRUE(view.IsCtrlVisible(kReadFlash));
    // A zero in hexadecimal form has to switch the button off just as a plain 0 does.
    WriteIniString(kIniCommonSection, kIniKeyEnableRead, "0x0");
    view.ShowControlsForChip(CHIP_VQ5120);
    EXPECT_FALSE(view.IsCtrlVisible(kReadFlash));
}

TEST_F(ControlVisibility, SwitchingFourToZeroToThirteenLeavesExactlyTheRightControls)
{
    // Controls outside the table keep what they had, shown or hidden.
    std::vector<bool> before;
    // Alternating states (even positions shown, odd ones hidden) catch a call that shows or hides
    // these controls as a group.
    for (size_t i = 0; i < kNotInTable.size(); ++i) {
        view.m_form.Show(kNotInTable[i], i % 2 == 0);
        before.push_back(i % 2 == 0);
    }
    for (int chip : {CHIP_VQ5120, CHIP_VQ2260, CHIP_VQ5120NM}) {
        SCOPED_TRACE(chip);
        view.ShowControlsForChip(chip);
        for (int id : view.m_form.ControlIds()) {
            const auto k = std::find(kNotInTable.begin(), kNotInTable.end(), id);
            if (k != kNotInTable.end()) {
                // before was filled in the order of kNotInTable, so the position found there is
                // also the index of the saved state.
                EXPECT_EQ(view.IsCtrlVisible(id) != 0, before[size_t(k - kNotInTable.begin())]) << id;
            } else if (ChipShowsControl(chip, id, true) >= 0) {
                EXPECT_EQ(view.IsCtrlVisible(id) != 0, ExpectedShown(chip, id, true)) << id;
            }
        }
    }
    // On the way: VQ2260's erase would start its program worker, so its Erase button is hidden.
    view.ShowControlsForChip(CHIP_VQ5120);
    // Coming from chip type 4, where the button shows, proves that this change hides it; the
    // change to chip type 13 then has to bring it back.
    view.ShowControlsForChip(CHIP_VQ2260);
    EXPECT_FALSE(view.IsCtrlVisible(IDC_BTN_ERASE_FLASH));
    view.ShowControlsForChip(CHIP_VQ5120NM);
    EXPECT_TRUE(view.IsCtrlVisible(IDC_BTN_ERASE_FLASH));
}

TEST_F(ControlVisibility, AChipTypeWithoutAListChangesNothing)
{
    view.ShowControlsForChip(CHIP_VQ5120);
    // Takes in the form's whole set of controls, listed or not, so a stray change anywhere is
    // noticed.
    const auto ids = view.m_form.ControlIds();
    std::vector<bool> shown;
    for (int id : ids)
        shown.push_back(view.IsCtrlVisible(id) != 0);
    view.ShowControlsForChip(-1);
    view.ShowControlsForChip(kChipTypeCount);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(view.IsCtrlVisible(ids[i]) != 0, shown[i]) << ids[i];
}

// Chip types 0 and 12 erase over USB HID (erase only) while "USB-Boot" is ticked; over the port
// their erase programs. Their Erase flash button shows exactly while "USB-Boot" is ticked: on
// ticking it, and after a chip change. No other chip type's button follows the box.
TEST_F(ControlVisibility, EraseFlashOfTheUsbBootTypesFollowsUsbBoot)
{
    // Filled in chip type order, so that an index in the combo box is the chip type itself.
    for (int t = 0; t < kChipTypeCount; ++t)
        view.m_form.AddString(IDC_CHIP_COMBO, g_chipNamesEn[t]);
    view.m_bInitDone = 1;
    for (int chip : {CHIP_VQ2260, CHIP_VQ2280}) {
        SCOPED_TRACE(chip);
        // The click below passes only the box's ID, not a chip type, so the combo box must already
        // hold the chip under test.
        view.m_form.SetCurSel(IDC_CHIP_COMBO, chip);
        view.ShowControlsForChip(chip);
        // The view is shared by both passes and a click toggles the box, so each pass relies on
        // starting unticked.
        ASSERT_EQ(view.m_form.GetCheck(IDC_CHK_USB_BOOT), 0);
        EXPECT_FALSE(view.IsCtrlVisible(IDC_BTN_ERASE_FLASH));
        ASSERT_TRUE(view.m_form.UserClick(IDC_CHK_USB_BOOT));
        EXPECT_TRUE(view.IsCtrlVisible(IDC_BTN_ERASE_FLASH));
        // Going to another chip type and back makes the button's state be worked out anew while
        // the box stays ticked.
        view.ShowControlsForChip(CHIP_VQ2210);
        view.ShowControlsForChip(chip);
        EXPECT_TRUE(view.IsCtrlVisible(IDC_BTN_ERASE_FLASH)) << "after a chip change";
        // The second click unticks the box, which also restores the starting state for the next
        // chip type.
        ASSERT_TRUE(view.m_form.UserClick(IDC_CHK_USB_BOOT));
        EXPECT_FALSE(view.IsCtrlVisible(IDC_BTN_ERASE_FLASH));
    }
    for (int chip = 0; chip < kChipTypeCount; ++chip) {
        // For the other chip types the expected value is the function's own answer with the box
        // unticked. This proves only that the box makes no difference to them; the values
        // themselves are checked against kExpected in the test of every chip type.
        const bool usbErase = chip == CHIP_VQ2260 || chip == CHIP_VQ2280;
        EXPECT_EQ(ChipShowsControl(chip, IDC_BTN_ERASE_FLASH, true, true),
                  usbErase ? 1 : ChipShowsControl(chip, IDC_BTN_ERASE_FLASH, true, false))
            << chip;
    }
}

}  // namespace
