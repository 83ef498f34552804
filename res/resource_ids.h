// Resource ids: dialog templates, the controls of the form (dialog 101), bitmaps and menu
// commands. Constants only; every layer that reads or sets a control by id names it from here.
#pragma once

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_FORM = 101;
// The main frame: its menu, icon and document strings.
constexpr int IDR_MAINFRAME = 128;

// Bitmaps of the result picture.
constexpr int IDB_RESULT_OK = 133;
constexpr int IDB_RESULT_FAIL = 134;
constexpr int IDB_RESULT_IDLE = 135;

// Menu commands: the factory layout switch, and the framework's About and Exit commands.
constexpr int ID_FACTORY_MODE = 32772;
constexpr int ID_APP_ABOUT = 0xE140;
constexpr int ID_APP_EXIT = 0xE141;

// ---- Controls of the About box (dialog 100) ----
constexpr int IDC_ABOUT_ICON = 1200;
constexpr int IDC_ABOUT_VERSION = 1201;
constexpr int IDC_ABOUT_COPYRIGHT = 1202;
constexpr int IDC_ABOUT_HISTORY = 1047;  // read-only multi-line edit: the version history

// ---- Controls of the form (dialog 101) ----
constexpr int IDC_LBL_TARGET_IC = 1000;
constexpr int IDC_CHIP_COMBO = 1001;
constexpr int IDC_LBL_TARGET_FILE = 1002;
constexpr int IDC_IMAGE_PATH = 1003;
constexpr int IDC_IMAGE_CRC = 1004;
constexpr int IDC_LBL_QUANTITY = 1005;
constexpr int IDC_QUANTITY = 1006;
constexpr int IDC_LBL_START_ADDR = 1007;
constexpr int IDC_START_ADDR = 1008;
constexpr int IDC_LBL_LENGTH = 1009;
constexpr int IDC_LENGTH = 1010;
constexpr int IDC_LBL_DEVICE_ID = 1011;
constexpr int IDC_ID0 = 1012;  // device ID byte id0 (least significant, right-most edit)
constexpr int IDC_ID1 = 1013;
constexpr int IDC_ID2 = 1014;
constexpr int IDC_ID3 = 1015;
constexpr int IDC_ID4 = 1016;
constexpr int IDC_ID5 = 1017;  // device ID byte id5 (most significant, left-most edit)
constexpr int IDC_CHK_AUTO_INCREASE_ID = 1018;
constexpr int IDC_LBL_DEVICE_NAME = 1019;
constexpr int IDC_DEVICE_NAME = 1020;
constexpr int IDC_CHK_RUN_FIRMWARE = 1021;
constexpr int IDC_LBL_INFO_ADDR = 1022;
constexpr int IDC_INFO_ADDR = 1023;
constexpr int IDC_LBL_INFO_LEN = 1024;
constexpr int IDC_INFO_LEN = 1025;
constexpr int IDC_LBL_PROGRESS = 1026;
constexpr int IDC_PROGRESS = 1027;
constexpr int IDC_LBL_PORT = 1028;
constexpr int IDC_PORT_COMBO = 1029;
constexpr int IDC_RADIO_115200 = 1030;
constexpr int IDC_RADIO_1M = 1031;
constexpr int IDC_RADIO_2M = 1032;
constexpr int IDC_BTN_BROWSE = 1033;
constexpr int IDC_BTN_PROGRAM = 1034;
constexpr int IDC_BTN_READ_FLASH = 1035;
constexpr int IDC_BTN_COMPARE = 1036;
constexpr int IDC_BTN_SAVE_DISPLAY_NAME = 1037;
constexpr int IDC_PANEL1_TEXT = 1038;  // text field of factory panel 1
constexpr int IDC_LBL_ID_STEP = 1039;
constexpr int IDC_ID_STEP = 1040;
constexpr int IDC_LBL_SCANNER_PORT = 1041;
constexpr int IDC_CHK_MAIN_BIN = 1042;
constexpr int IDC_CHK_DEVICE_ID = 1043;
constexpr int IDC_GRP_PROGRAM_OPTION = 1044;
constexpr int IDC_CHK_DEVICE_NAME = 1045;
constexpr int IDC_CHK_MAIN_WRITER = 1046;
constexpr int IDC_SPARE_1047 = 1047;  // hidden for every chip type; shows nothing
constexpr int IDC_BTN_REBOOT_2210 = 1048;
constexpr int IDC_BTN_SCANNER = 1049;
constexpr int IDC_SCANNER_PORT_COMBO = 1050;
constexpr int IDC_RESULT_PICTURE = 1051;
constexpr int IDC_CHK_LIC_CODE = 1052;
constexpr int IDC_CHK_ADJUST = 1053;
constexpr int IDC_CHK_EFUSE = 1054;
constexpr int IDC_LBL_LICENCE_FILE = 1055;
constexpr int IDC_LICENCE_PATH = 1056;
constexpr int IDC_BTN_BROWSE_LICENCE = 1057;
constexpr int IDC_LBL_PROGRAM_COUNTER = 1058;
constexpr int IDC_PROGRAM_COUNTER = 1059;
constexpr int IDC_LBL_LIC_COUNTER = 1060;
constexpr int IDC_LICENCE_ADDR = 1061;
constexpr int IDC_LBL_ADJUST_FILE = 1062;
constexpr int IDC_ADJUST_PATH = 1063;
constexpr int IDC_BTN_BROWSE_ADJUST = 1064;
constexpr int IDC_ADJUST_ADDR = 1065;
constexpr int IDC_NAME_ITEM_ADDR = 1066;
constexpr int IDC_NAME_ITEM_LEN = 1067;
constexpr int IDC_CHK_IGNORE_SECTIONS = 1068;
constexpr int IDC_LBL_IGNORE_SECTIONS = 1069;
constexpr int IDC_IGNORE_SECTIONS = 1070;
constexpr int IDC_LIC_COUNTER = 1071;
constexpr int IDC_LBL_ADJUST_COUNTER = 1072;
constexpr int IDC_ADJUST_COUNTER = 1073;
constexpr int IDC_LBL_FW_VERSION = 1074;
constexpr int IDC_FW_VERSION = 1075;
constexpr int IDC_FW_VERSION_ADDR = 1076;
constexpr int IDC_FW_VERSION_LEN = 1077;
constexpr int IDC_LBL_EFUSE_KEY_FILE = 1078;
constexpr int IDC_EFUSE_KEY_PATH = 1079;
constexpr int IDC_BTN_BROWSE_EFUSE_KEY = 1080;
constexpr int IDC_CHK_FW_VERSION = 1081;
constexpr int IDC_CHK_BIG_ENDIAN_ID = 1082;
constexpr int IDC_CHK_ERASE_ALL = 1083;
constexpr int IDC_LBL_BAUDRATE = 1084;
constexpr int IDC_BAUD_COMBO = 1085;
constexpr int IDC_CHK_UPDATE_BOOT = 1087;
constexpr int IDC_CHK_USB_BOOT = 1088;
constexpr int IDC_BTN_GEN_EFUSE_ENCRYPT = 1089;
constexpr int IDC_LBL_BOOT_USB = 1090;
constexpr int IDC_BOOT_USB = 1091;
constexpr int IDC_LBL_APP_USB = 1092;
constexpr int IDC_APP_USB = 1093;
constexpr int IDC_BTN_SAVE_USB = 1094;
constexpr int IDC_CHK_UPDATE_OFFLINE_BOX = 1095;
constexpr int IDC_BTN_ERASE_FLASH = 1096;
constexpr int IDC_BTN_READ_EFUSE = 1097;
constexpr int IDC_BTN_OPEN_PORT = 1098;
constexpr int IDC_BTN_CLOSE_PORT = 1099;
constexpr int IDC_BTN_INVERT_DTR = 1100;
constexpr int IDC_CHK_OTP = 1101;
constexpr int IDC_STATUS_TEXT = 1102;
constexpr int IDC_BTN_START_ALL = 1103;
constexpr int IDC_BTN_STOP_ALL = 1104;
constexpr int IDC_BTN_ERASE_ALL = 1105;

// Factory panels k = 1..8: each panel's ids are the first panel's plus 11 x (k - 1).
constexpr int kFactoryPanelCount = 8;
constexpr int kPanelIdStride = 11;
constexpr int PanelOffset(int k) { return kPanelIdStride * (k - 1); }
constexpr int PanelStatusId(int k) { return 1106 + PanelOffset(k); }
constexpr int PanelGroupId(int k) { return 1107 + PanelOffset(k); }
constexpr int PanelStartId(int k) { return 1108 + PanelOffset(k); }
constexpr int PanelStopId(int k) { return 1109 + PanelOffset(k); }
constexpr int PanelEraseId(int k) { return 1110 + PanelOffset(k); }
constexpr int PanelComLabelId(int k) { return 1111 + PanelOffset(k); }
constexpr int PanelBaudLabelId(int k) { return 1112 + PanelOffset(k); }
constexpr int PanelPortComboId(int k) { return 1113 + PanelOffset(k); }
constexpr int PanelBaudComboId(int k) { return 1114 + PanelOffset(k); }
constexpr int PanelProgressId(int k) { return 1115 + PanelOffset(k); }
constexpr int PanelTextId(int k) { return k == 1 ? IDC_PANEL1_TEXT : 1105 + PanelOffset(k); }
// The panel controls run from 1106 to 1192, plus panel 1's text field.
constexpr int IDC_PANEL_FIRST = 1106;
constexpr int IDC_PANEL_LAST = 1192;
static_assert(PanelProgressId(kFactoryPanelCount) == IDC_PANEL_LAST);

// Controls the form creates at run time.
constexpr int IDC_START_ADDR_LIST = 4353;  // drop-down list of start addresses below edit 1008
constexpr int IDC_TOOLTIP = 4354;          // the form's tooltip

// ---- The drive and folder choice of the SD-card export (dialog 131) ----
constexpr int IDD_DRIVE_LIST = 131;
constexpr int IDC_DLG_OK = 1;             // the dialog's OK and Cancel buttons
constexpr int IDC_DLG_CANCEL = 2;
constexpr int IDC_DRIVE_COMBO = 1040;     // sorted drop-down list of removable drives
constexpr int IDC_DRIVE_BROWSE = 1095;    // "Browse...": the folder chooser
constexpr int IDC_DRIVE_PATH = 1096;      // read-only: the chosen folder
constexpr int IDC_DRIVE_PATH_LABEL = 1097;  // "FilePath："
