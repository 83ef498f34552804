// Which controls of the form a chip type shows. The controls come in groups that chip types show
// or hide together (VisibilityGroup); a chip type's row names the groups it shows
// (engine/chip_profiles.cpp), and its list of {control, shown} is built from them here, together
// with the controls every chip type shows, those every chip type hides, and the Read flash
// button, which follows "enRd". Every list holds the same controls in the same order; controls in
// no list keep whatever state they have. A group may also show controls only while "USB-Boot" is
// ticked.
#pragma once

#include <cstdint>
#include <vector>

class CForm;

// The groups, in the order of their controls in every list.
enum VisibilityGroup : uint32_t {
    VIS_DEVICE_NAME = 1u << 0,          // 1019 "Device Name:", 1020, 1045 "Update Device Name"
    VIS_PROGRESS = 1u << 1,             // 1026 "Progress:", 1027 (progress bar), 1051 (result picture)
    VIS_SCANNER = 1u << 2,              // 1041 "Scanner Port COM:", 1050, 1049 "Open 2-D code Scanner"
    VIS_PROGRAM_OPTIONS = 1u << 3,      // 1044 "Program Option", 1042 "Main bin file", 1043 "Update Device ID"
    VIS_MAIN_WRITER = 1u << 4,          // 1046 "Main Writer(1 Vs. x)"
    VIS_EFUSE = 1u << 5,                // 1054 "Update eFUSE", 1078 "EFUSE Key File", 1079, 1080
    VIS_LICENCE = 1u << 6,              // 1052 "Update Lic Code", 1055 "Licence File", 1056, 1057, 1061
    VIS_ADJUST = 1u << 7,               // 1053 "Update Adjust value", 1062 "Adjust File", 1063, 1064
    VIS_ADJUST_ADDR = 1u << 8,          // 1065 (calibration address)
    VIS_IGNORE_SECTIONS = 1u << 9,      // 1068 "Enable ignored section", 1069, 1070
    VIS_BIG_ENDIAN_ID = 1u << 10,       // 1082 "Enable BigEndian ID"
    VIS_UPDATE_BOOT = 1u << 11,         // 1087 (update the boot region)
    VIS_ERASE_ALL = 1u << 12,           // 1083 "Erase All Chip Flash"
    VIS_USB_BOOT = 1u << 13,            // 1088 "USB-Boot"
    VIS_UPDATE_OFFLINE_BOX = 1u << 14,  // 1095 (chain into the offline box update)
    VIS_OTP = 1u << 15,                 // 1101 "OTP" (security boot)
    VIS_INFO_ADDR = 1u << 16,           // 1023 (device-ID item address)
    VIS_NAME_ITEM = 1u << 17,           // 1066, 1067 (device-name item address and length)
    VIS_PROGRAM_COUNTER = 1u << 18,     // 1058 "Program Counter", 1059
    VIS_LIC_COUNTER = 1u << 19,         // 1060 "Lic Counter", 1071
    VIS_COMPARE = 1u << 20,             // 1036 "FW compare"
    VIS_VQ2210_BUTTONS = 1u << 21,      // 1037 "Device Name Save As", 1048 "Reboot2210"
    VIS_ERASE_FLASH = 1u << 22,         // 1096 "Erase flash"
    // 1096 "Erase flash" while "USB-Boot" is ticked: the types whose erase over USB HID erases
    // only, while their erase over the port programs.
    VIS_ERASE_FLASH_WITH_USB_BOOT = 1u << 23,
};
using VisibilityGroups = uint32_t;
constexpr VisibilityGroups kAllVisibilityGroups = (VIS_ERASE_FLASH_WITH_USB_BOOT << 1) - 1;

struct CtrlVisibility {
    int id;
    uint8_t shown;  // 1 shown, 0 hidden
};

struct ChipVisibilityList {
    int chipType;
    std::vector<CtrlVisibility> controls;
    std::vector<int> shownWithUsbBoot;  // controls of the list shown besides while "USB-Boot" is ticked
};

// The list of a chip type that shows the given groups.
ChipVisibilityList BuildVisibilityList(int chipType, VisibilityGroups groups);

// A group's name in messages ("device name"); empty for anything but one group.
const char* VisibilityGroupName(VisibilityGroups group);

// [common] "enRd": non-zero shows the Read flash button (1035) for every chip type.
constexpr const char* kIniKeyEnableRead = "enRd";
constexpr int kEnableReadDefault = 1;

// 1 when the list shows the control, 0 when it hides it, -1 when the control is not in it. The
// Read flash button follows readEnabled instead of its table value; usbBoot: "USB-Boot" is ticked.
int ListShowsControl(const ChipVisibilityList& list, int id, bool readEnabled, bool usbBoot);

// Shows and hides the controls of the list on the form. Returns the number of controls set.
int ApplyVisibilityList(CForm& form, const ChipVisibilityList& list, bool readEnabled, bool usbBoot);
