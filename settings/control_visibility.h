// Which controls of the form each chip type shows: one list per chip type of {control, shown},
// built from a table of control groups and the chip types that show them. Controls in no list
// keep whatever state they have.
#pragma once

#include <cstdint>
#include <vector>

class CForm;

struct CtrlVisibility {
    int id;
    uint8_t shown;  // 1 shown, 0 hidden
};

struct ChipVisibilityList {
    int chipType;
    std::vector<CtrlVisibility> controls;
};

// The 19 lists, indexed by chip type. Every list holds the same 89 controls in the same order.
extern const std::vector<ChipVisibilityList> g_ctrlVisibilityTable;

// [common] "enRd": non-zero shows the Read flash button (1035) for every chip type.
constexpr const char* kIniKeyEnableRead = "enRd";
constexpr int kEnableReadDefault = 1;

// 1 when the chip type's list shows the control, 0 when it hides it, -1 when the control is not
// in the list (or the chip type has none). The Read flash button follows readEnabled instead of
// its table value. usbBoot: "USB-Boot" is ticked, which shows the Erase flash button of chip
// types 0 and 12 (their erase over USB HID erases only; over the port it programs).
int ChipShowsControl(int chipType, int id, bool readEnabled, bool usbBoot = false);

// Shows and hides the controls of the chip type's list on the form. A chip type without a list
// changes nothing. Returns the number of controls set.
int ApplyControlVisibility(CForm& form, int chipType, bool readEnabled, bool usbBoot = false);
