/*
 * Turns the groups a chip type names into a flat list of controls, then answers questions about
 * that list or applies it to a form. BuildVisibilityList walks kGroups and fixes a shown value for
 * each control; controls that a group shows only with "USB-Boot" go into a second list. The state
 * of "enRd" and "USB-Boot" is not stored: ShownByList combines it with the list at each call.
 * ListShowsControl and ApplyVisibilityList both go through ShownByList and so follow the same
 * rule.
 */
#include "settings/control_visibility.h"

#include "platform/ui/form.h"
#include "res/resource_ids.h"

#include <algorithm>
#include <initializer_list>

namespace {

// The controls of the form in their table order, each group shown for every chip type, for
// none, or for the chip types whose rows name its VisibilityGroup.
enum class Shown : uint8_t { Always, Never, ByGroup };

// A row of controls that share one rule. A control belongs in one row only: with two entries
// ListShowsControl would answer from the first, while ApplyVisibilityList would leave the form as
// the last one says.
struct ControlGroup {
    std::initializer_list<int> controls;
    Shown shown;
    VisibilityGroup group;  // ByGroup only
    const char* name;
};

// The Read flash button's value is overridden by "enRd".
constexpr ControlGroup kGroups[] = {
    {{IDC_LBL_TARGET_IC, IDC_CHIP_COMBO, IDC_LBL_TARGET_FILE, IDC_IMAGE_PATH, IDC_IMAGE_CRC, IDC_BTN_BROWSE,
      IDC_LBL_QUANTITY, IDC_QUANTITY, IDC_LBL_START_ADDR, IDC_START_ADDR, IDC_LBL_LENGTH, IDC_LENGTH,
      IDC_LBL_DEVICE_ID, IDC_ID0, IDC_ID1, IDC_ID2, IDC_ID3, IDC_ID4, IDC_ID5, IDC_LBL_ID_STEP, IDC_ID_STEP,
      IDC_LBL_PORT, IDC_PORT_COMBO, IDC_LBL_BAUDRATE, IDC_BAUD_COMBO, IDC_CHK_AUTO_INCREASE_ID,
      IDC_CHK_RUN_FIRMWARE, IDC_BTN_PROGRAM, IDC_STATUS_TEXT},
     Shown::Always, {}, ""},
    {{IDC_RADIO_115200, IDC_RADIO_1M, IDC_RADIO_2M, IDC_LBL_FW_VERSION, IDC_FW_VERSION, IDC_FW_VERSION_ADDR,
      IDC_FW_VERSION_LEN, IDC_CHK_FW_VERSION, IDC_LBL_ADJUST_COUNTER, IDC_ADJUST_COUNTER,
      IDC_BTN_GEN_EFUSE_ENCRYPT, IDC_SPARE_1047},
     Shown::Never, {}, ""},
    {{IDC_LBL_DEVICE_NAME, IDC_DEVICE_NAME, IDC_CHK_DEVICE_NAME}, Shown::ByGroup, VIS_DEVICE_NAME, "device name"},
    {{IDC_LBL_PROGRESS, IDC_PROGRESS, IDC_RESULT_PICTURE}, Shown::ByGroup, VIS_PROGRESS, "progress"},
    {{IDC_LBL_SCANNER_PORT, IDC_SCANNER_PORT_COMBO, IDC_BTN_SCANNER}, Shown::ByGroup, VIS_SCANNER, "scanner"},
    {{IDC_GRP_PROGRAM_OPTION, IDC_CHK_MAIN_BIN, IDC_CHK_DEVICE_ID}, Shown::ByGroup, VIS_PROGRAM_OPTIONS,
     "program options"},
    {{IDC_CHK_MAIN_WRITER}, Shown::ByGroup, VIS_MAIN_WRITER, "main writer"},
    {{IDC_CHK_EFUSE, IDC_LBL_EFUSE_KEY_FILE, IDC_EFUSE_KEY_PATH, IDC_BTN_BROWSE_EFUSE_KEY}, Shown::ByGroup, VIS_EFUSE,
     "eFuse"},
    {{IDC_CHK_LIC_CODE, IDC_LBL_LICENCE_FILE, IDC_LICENCE_PATH, IDC_BTN_BROWSE_LICENCE, IDC_LICENCE_ADDR},
     Shown::ByGroup, VIS_LICENCE, "licence"},
    {{IDC_CHK_ADJUST, IDC_LBL_ADJUST_FILE, IDC_ADJUST_PATH, IDC_BTN_BROWSE_ADJUST}, Shown::ByGroup, VIS_ADJUST,
     "calibration"},
    {{IDC_ADJUST_ADDR}, Shown::ByGroup, VIS_ADJUST_ADDR, "calibration address"},
    {{IDC_CHK_IGNORE_SECTIONS, IDC_LBL_IGNORE_SECTIONS, IDC_IGNORE_SECTIONS}, Shown::ByGroup, VIS_IGNORE_SECTIONS,
     "ignored sections"},
    {{IDC_CHK_BIG_ENDIAN_ID}, Shown::ByGroup, VIS_BIG_ENDIAN_ID, "big-endian ID"},
    {{IDC_CHK_UPDATE_BOOT}, Shown::ByGroup, VIS_UPDATE_BOOT, "update boot"},
    {{IDC_CHK_ERASE_ALL}, Shown::ByGroup, VIS_ERASE_ALL, "erase all"},
    {{IDC_CHK_USB_BOOT}, Shown::ByGroup, VIS_USB_BOOT, "USB-Boot"},
    {{IDC_CHK_UPDATE_OFFLINE_BOX}, Shown::ByGroup, VIS_UPDATE_OFFLINE_BOX, "offline box update"},
    {{IDC_CHK_OTP}, Shown::ByGroup, VIS_OTP, "OTP"},
    {{IDC_INFO_ADDR}, Shown::ByGroup, VIS_INFO_ADDR, "device-ID address"},
    {{IDC_NAME_ITEM_ADDR, IDC_NAME_ITEM_LEN}, Shown::ByGroup, VIS_NAME_ITEM, "device-name item"},
    {{IDC_LBL_PROGRAM_COUNTER, IDC_PROGRAM_COUNTER}, Shown::ByGroup, VIS_PROGRAM_COUNTER, "program counter"},
    {{IDC_LBL_LIC_COUNTER, IDC_LIC_COUNTER}, Shown::ByGroup, VIS_LIC_COUNTER, "licence counter"},
    {{IDC_BTN_COMPARE}, Shown::ByGroup, VIS_COMPARE, "FW compare"},
    {{IDC_BTN_SAVE_DISPLAY_NAME, IDC_BTN_REBOOT_2210}, Shown::ByGroup, VIS_VQ2210_BUTTONS, "VQ2210 buttons"},
    {{IDC_BTN_READ_FLASH}, Shown::Always, {}, ""},
    // Erase flash is shown only where the erase dispatch erases. Every other chip type hides it:
    // there its erase starts the program worker or the card export, which would program a device
    // (or write a card) and advance the device ID.
    {{IDC_BTN_ERASE_FLASH}, Shown::ByGroup, VIS_ERASE_FLASH, "erase flash"},
};

// Controls that the groups show besides while "USB-Boot" is ticked (all of them in kGroups).
struct UsbBootGroup {
    // Has to be in kGroups as well: ShownByList is asked only about entries of the main list, so a
    // control named only here would never appear.
    int control;
    VisibilityGroup group;
    const char* name;
};
// Erase flash has a group bit of its own here. A chip type naming only this bit gets 0 for the
// button in the main list, and the button appears while "USB-Boot" is ticked.
constexpr UsbBootGroup kUsbBootGroups[] = {
    {IDC_BTN_ERASE_FLASH, VIS_ERASE_FLASH_WITH_USB_BOOT, "erase flash with USB-Boot"},
};

// For example, with shown holding only VIS_OTP, the OTP row gives true and the update boot row
// false, while the Always and Never rows ignore shown.
bool GroupShown(const ControlGroup& group, VisibilityGroups shown)
{
    switch (group.shown) {
    case Shown::Always: return true;
    case Shown::Never: return false;
    case Shown::ByGroup: return (shown & group.group) != 0;
    }
    // Reached only by a value outside the enum; such a row stays hidden.
    return false;
}

// The order of the tests sets the priority: "enRd" alone decides Read flash, then the list's own
// value counts, and "USB-Boot" can only add controls, never hide one.
bool ShownByList(const ChipVisibilityList& list, const CtrlVisibility& entry, bool readEnabled, bool usbBoot)
{
    // Read flash stands in an Always row, so its stored value is 1 and would show the button even
    // with "enRd" at 0.
    if (entry.id == IDC_BTN_READ_FLASH)
        return readEnabled;
    if (entry.shown)
        return true;
    return usbBoot && std::find(list.shownWithUsbBoot.begin(), list.shownWithUsbBoot.end(), entry.id) !=
                          list.shownWithUsbBoot.end();
}

}  // namespace

ChipVisibilityList BuildVisibilityList(int chipType, VisibilityGroups groups)
{
    ChipVisibilityList list{chipType, {}, {}};
    // Hidden controls get an entry too, so that applying a list hides what the previous chip type
    // had shown.
    for (const ControlGroup& group : kGroups)
        for (int id : group.controls)
            list.controls.push_back({id, static_cast<uint8_t>(GroupShown(group, groups) ? 1 : 0)});
    // These controls keep their 0 in the main list; the second list only lifts it while the box is
    // ticked.
    for (const UsbBootGroup& extra : kUsbBootGroups)
        if (groups & extra.group)
            list.shownWithUsbBoot.push_back(extra.control);
    return list;
}

// Compares the whole value, so two bits together, such as VIS_OTP | VIS_EFUSE, match no row and
// give the empty text.
const char* VisibilityGroupName(VisibilityGroups group)
{
    for (const ControlGroup& g : kGroups)
        if (g.shown == Shown::ByGroup && g.group == group)
            return g.name;
    for (const UsbBootGroup& g : kUsbBootGroups)
        if (g.group == group)
            return g.name;
    return "";
}

int ListShowsControl(const ChipVisibilityList& list, int id, bool readEnabled, bool usbBoot)
{
    for (const CtrlVisibility& entry : list.controls)
        if (entry.id == id)
            return ShownByList(list, entry, readEnabled, usbBoot) ? 1 : 0;
    return -1;
}

// Has to run again with the new values when "enRd" or "USB-Boot" changes; the list itself can be
// reused.
int ApplyVisibilityList(CForm& form, const ChipVisibilityList& list, bool readEnabled, bool usbBoot)
{
    int applied = 0;
    // Counts entries for which Show returned true, whether the control was shown or hidden.
    for (const CtrlVisibility& entry : list.controls)
        if (form.Show(entry.id, ShownByList(list, entry, readEnabled, usbBoot)))
            ++applied;
    return applied;
}
