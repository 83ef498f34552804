#include "settings/control_visibility.h"

#include "platform/ui/form.h"
#include "res/resource_ids.h"
#include "settings/chip_types.h"

#include <initializer_list>

namespace {

using ChipMask = uint32_t;

constexpr ChipMask Chips(std::initializer_list<int> types)
{
    ChipMask mask = 0;
    for (int t : types)
        mask |= ChipMask(1) << t;
    return mask;
}

constexpr ChipMask ChipRange(int first, int last)
{
    ChipMask mask = 0;
    for (int t = first; t <= last; ++t)
        mask |= ChipMask(1) << t;
    return mask;
}

constexpr ChipMask kAllChips = ChipRange(0, kChipTypeCount - 1);
constexpr ChipMask kNoChip = 0;

// A group of controls and the chip types that show them; every other chip type hides them.
struct VisibilityRow {
    std::initializer_list<int> controls;
    ChipMask shownFor;
};

// The table by control. The Read flash button's value is overridden by "enRd".
const VisibilityRow kRows[] = {
    {{IDC_LBL_TARGET_IC, IDC_CHIP_COMBO, IDC_LBL_TARGET_FILE, IDC_IMAGE_PATH, IDC_IMAGE_CRC, IDC_BTN_BROWSE,
      IDC_LBL_QUANTITY, IDC_QUANTITY, IDC_LBL_START_ADDR, IDC_START_ADDR, IDC_LBL_LENGTH, IDC_LENGTH,
      IDC_LBL_DEVICE_ID, IDC_ID0, IDC_ID1, IDC_ID2, IDC_ID3, IDC_ID4, IDC_ID5, IDC_LBL_ID_STEP, IDC_ID_STEP,
      IDC_LBL_PORT, IDC_PORT_COMBO, IDC_LBL_BAUDRATE, IDC_BAUD_COMBO, IDC_CHK_AUTO_INCREASE_ID,
      IDC_CHK_RUN_FIRMWARE, IDC_BTN_PROGRAM, IDC_STATUS_TEXT},
     kAllChips},
    {{IDC_RADIO_115200, IDC_RADIO_1M, IDC_RADIO_2M, IDC_LBL_FW_VERSION, IDC_FW_VERSION, IDC_FW_VERSION_ADDR,
      IDC_FW_VERSION_LEN, IDC_CHK_FW_VERSION, IDC_LBL_ADJUST_COUNTER, IDC_ADJUST_COUNTER,
      IDC_BTN_GEN_EFUSE_ENCRYPT, IDC_SPARE_1047},
     kNoChip},
    {{IDC_LBL_DEVICE_NAME, IDC_DEVICE_NAME, IDC_CHK_DEVICE_NAME}, Chips({0, 1, 2, 4, 5}) | ChipRange(10, 18)},
    {{IDC_LBL_PROGRESS, IDC_PROGRESS, IDC_RESULT_PICTURE}, Chips({0, 1, 3, 4, 5, 10}) | ChipRange(12, 18)},
    {{IDC_LBL_SCANNER_PORT, IDC_SCANNER_PORT_COMBO, IDC_BTN_SCANNER}, Chips({1, 4, 5, 10, 16})},
    {{IDC_GRP_PROGRAM_OPTION, IDC_CHK_MAIN_BIN, IDC_CHK_DEVICE_ID}, kAllChips & ~Chips({3})},
    {{IDC_CHK_MAIN_WRITER}, Chips({2, 11})},
    {{IDC_CHK_EFUSE, IDC_LBL_EFUSE_KEY_FILE, IDC_EFUSE_KEY_PATH, IDC_BTN_BROWSE_EFUSE_KEY},
     Chips({2, 8, 11, 12, 13, 14, 15, 17, 18})},
    {{IDC_CHK_LIC_CODE, IDC_LBL_LICENCE_FILE, IDC_LICENCE_PATH, IDC_BTN_BROWSE_LICENCE, IDC_LICENCE_ADDR},
     Chips({0, 1, 4, 6, 7, 8, 10, 16})},
    {{IDC_CHK_ADJUST, IDC_LBL_ADJUST_FILE, IDC_ADJUST_PATH, IDC_BTN_BROWSE_ADJUST},
     Chips({0, 1, 2, 4, 6, 8, 10, 11, 16})},
    {{IDC_ADJUST_ADDR}, Chips({0, 1, 4, 6, 8, 10, 16})},
    {{IDC_CHK_IGNORE_SECTIONS, IDC_LBL_IGNORE_SECTIONS, IDC_IGNORE_SECTIONS}, Chips({6, 7, 8})},
    {{IDC_CHK_BIG_ENDIAN_ID}, Chips({0, 4, 5, 6, 7, 8}) | ChipRange(12, 18)},
    {{IDC_CHK_UPDATE_BOOT}, Chips({4, 16})},
    {{IDC_CHK_ERASE_ALL}, Chips({6, 8, 11, 12, 13, 14, 15, 17, 18})},
    {{IDC_CHK_USB_BOOT}, Chips({0, 12})},
    {{IDC_CHK_UPDATE_OFFLINE_BOX}, Chips({2, 6, 7, 8, 9, 11})},
    {{IDC_CHK_OTP}, Chips({14, 17})},
    {{IDC_INFO_ADDR}, kAllChips & ~Chips({10})},
    {{IDC_NAME_ITEM_ADDR, IDC_NAME_ITEM_LEN}, Chips({0, 1, 2, 4}) | ChipRange(11, 18)},
    {{IDC_LBL_PROGRAM_COUNTER, IDC_PROGRAM_COUNTER}, Chips({1, 4, 10}) | ChipRange(12, 18)},
    {{IDC_LBL_LIC_COUNTER, IDC_LIC_COUNTER}, Chips({0, 1, 4, 10, 16})},
    {{IDC_BTN_COMPARE}, Chips({0, 1, 2, 3, 4, 5, 10, 11, 16})},
    {{IDC_BTN_SAVE_DISPLAY_NAME, IDC_BTN_REBOOT_2210}, Chips({1, 10})},
    {{IDC_BTN_READ_FLASH}, kAllChips},
    // Erase flash is shown only where the erase dispatch erases. Every other chip type hides it:
    // there its erase starts the program worker or the card export, which would program a device
    // (or write a card) and advance the device ID.
    {{IDC_BTN_ERASE_FLASH}, Chips({4}) | ChipRange(13, 18)},
};

// Controls that chip types show besides while "USB-Boot" is ticked: the Erase flash button of the
// types whose erase over USB HID erases only (while their erase over the port programs).
struct UsbBootRow {
    int control;
    ChipMask shownFor;
};
const UsbBootRow kShownWithUsbBoot[] = {
    {IDC_BTN_ERASE_FLASH, Chips({0, 12})},
};

bool ShownWithUsbBoot(int chipType, int id)
{
    for (const UsbBootRow& row : kShownWithUsbBoot)
        if (row.control == id && ((row.shownFor >> chipType) & 1))
            return true;
    return false;
}

std::vector<ChipVisibilityList> BuildTable()
{
    std::vector<ChipVisibilityList> table;
    for (int chip = 0; chip < kChipTypeCount; ++chip) {
        ChipVisibilityList list{chip, {}};
        for (const VisibilityRow& row : kRows)
            for (int id : row.controls)
                list.controls.push_back({id, static_cast<uint8_t>((row.shownFor >> chip) & 1)});
        table.push_back(std::move(list));
    }
    return table;
}

const ChipVisibilityList* FindList(int chipType)
{
    if (chipType < 0 || chipType >= static_cast<int>(g_ctrlVisibilityTable.size()))
        return nullptr;
    return &g_ctrlVisibilityTable[static_cast<size_t>(chipType)];
}

bool ShownByList(int chipType, const CtrlVisibility& entry, bool readEnabled, bool usbBoot)
{
    if (entry.id == IDC_BTN_READ_FLASH)
        return readEnabled;
    return entry.shown != 0 || (usbBoot && ShownWithUsbBoot(chipType, entry.id));
}

}  // namespace

const std::vector<ChipVisibilityList> g_ctrlVisibilityTable = BuildTable();

int ChipShowsControl(int chipType, int id, bool readEnabled, bool usbBoot)
{
    const ChipVisibilityList* list = FindList(chipType);
    if (!list)
        return -1;
    for (const CtrlVisibility& entry : list->controls)
        if (entry.id == id)
            return ShownByList(chipType, entry, readEnabled, usbBoot) ? 1 : 0;
    return -1;
}

int ApplyControlVisibility(CForm& form, int chipType, bool readEnabled, bool usbBoot)
{
    const ChipVisibilityList* list = FindList(chipType);
    if (!list)
        return 0;
    int applied = 0;
    for (const CtrlVisibility& entry : list->controls)
        if (form.Show(entry.id, ShownByList(chipType, entry, readEnabled, usbBoot)))
            ++applied;
    return applied;
}
