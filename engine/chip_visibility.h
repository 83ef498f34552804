// The form's visibility table, built from the chip rows: each chip type's list of {control,
// shown} holds the control groups its row names (ChipProfile::visibility,
// settings/control_visibility.h).
#pragma once

#include "engine/chip_profiles.h"
#include "settings/control_visibility.h"

#include <span>
#include <vector>

class CForm;

// One list per row, in the rows' order.
std::vector<ChipVisibilityList> BuildVisibilityTable(std::span<const ChipProfile> rows);

// The 19 lists, indexed by chip type.
extern const std::vector<ChipVisibilityList> g_ctrlVisibilityTable;

// 1 when the chip type's list shows the control, 0 when it hides it, -1 when the control is not
// in the list (or the chip type has none). The Read flash button follows readEnabled instead of
// its table value. usbBoot: "USB-Boot" is ticked, which shows the Erase flash button of the
// chip types whose erase over USB HID erases only (VIS_ERASE_FLASH_WITH_USB_BOOT).
int ChipShowsControl(int chipType, int id, bool readEnabled, bool usbBoot = false);

// Shows and hides the controls of the chip type's list on the form. A chip type without a list
// changes nothing. Returns the number of controls set.
int ApplyControlVisibility(CForm& form, int chipType, bool readEnabled, bool usbBoot = false);
