/*
 * Holds the constant texts that form initialisation copies into the controls: captions in two
 * languages, baud rates and start addresses. The tables have no logic of their own, but the row
 * positions of the rate and address lists matter, because selections are made by index.
 */
#include "app/form_texts.h"

#include "res/resource_ids.h"

// Each row carries its control id, so the order does not affect the result; if an id appeared
// twice, the later row would win. The language switch picks one of the two texts, so both must be
// present.
const FormTextRow kFormTexts[] = {
    {IDC_LBL_TARGET_IC, "烧录对象：", "Target IC:"},
    {IDC_LBL_TARGET_FILE, "烧录文件：", "Target bin File"},
    {IDC_LBL_QUANTITY, "烧录数量：", "Quantity:"},
    {IDC_LBL_START_ADDR, "起始地址：", "Start Address:"},
    {IDC_LBL_LENGTH, "操作长度：", "Operate Length:"},
    {IDC_LBL_DEVICE_ID, "设备地址：", "Device ID:"},
    {IDC_LBL_DEVICE_NAME, "设备名称：", "Device Name:"},
    {IDC_LBL_INFO_ADDR, "保存地址：", "Info Address:"},
    {IDC_LBL_INFO_LEN, "长度：", "Info Length:"},
    {IDC_LBL_PROGRESS, "进度：", "Progress:"},
    {IDC_LBL_PORT, "通讯端口：", "Port COM:"},
    {IDC_LBL_ID_STEP, "滚码步长：", "Step Of ID:"},
    {IDC_LBL_SCANNER_PORT, "扫描枪端口：", "Scanner Port COM:"},
    {IDC_CHK_AUTO_INCREASE_ID, "自动滚码", "Auto Increase ID"},
    {IDC_CHK_RUN_FIRMWARE, "烧录后运行", "Run Firmware"},
    {IDC_GRP_PROGRAM_OPTION, "烧录选项", "Program Option"},
    {IDC_CHK_MAIN_BIN, "烧录主文件", "Main bin file"},
    {IDC_CHK_DEVICE_ID, "更新设备ID", "Update Device ID"},
    {IDC_CHK_DEVICE_NAME, "更新设备名称", "Update Device Name"},
    {IDC_CHK_MAIN_WRITER, "主烧录器(一拖多)", "Main Writer(1 Vs. x)"},
    {IDC_BTN_BROWSE, "浏览(F5)...：", "Browse..."},
    {IDC_BTN_PROGRAM, "烧录", "Programm"},
    {IDC_BTN_COMPARE, "软件比较", "FW compare"},
    {IDC_BTN_SCANNER, "打开扫描枪", "Open 2-D code Scanner"},
    {IDC_BTN_SAVE_DISPLAY_NAME, "显示名另存", "Device Name Save As"},
    {IDC_LBL_PROGRAM_COUNTER, "烧录计数", "Program Counter"},
    {IDC_LBL_LICENCE_FILE, "授权文件", "Licence File"},
    {IDC_LBL_ADJUST_FILE, "校正值文件", "Adjust File"},
    {IDC_BTN_BROWSE_LICENCE, "浏览...", "Browse..."},
    {IDC_BTN_BROWSE_ADJUST, "浏览...", "Browse..."},
    {IDC_LBL_LIC_COUNTER, "授权文件烧录计数", "Lic Counter"},
    {IDC_LBL_ADJUST_COUNTER, "校正值烧录计数", "Adjust Counter"},
    {IDC_LBL_IGNORE_SECTIONS, "忽略段", "ignored section"},
    {IDC_CHK_LIC_CODE, "更新授权码", "Update Lic Code"},
    {IDC_CHK_ADJUST, "更新校正值", "Update Adjust value"},
    {IDC_CHK_EFUSE, "烧录eFUSE", "Update eFUSE"},
    {IDC_CHK_IGNORE_SECTIONS, "使能忽略段", "Enable ignored section"},
    {IDC_BTN_READ_FLASH, "读取flash", "Read flash"},
    {IDC_BTN_ERASE_FLASH, "擦除Flash", "Erase flash"},
    {IDC_LBL_FW_VERSION, "软件版本", "fw version"},
    {IDC_LBL_EFUSE_KEY_FILE, "Efuse Key文件", "EFUSE Key File"},
    {IDC_BTN_BROWSE_EFUSE_KEY, "浏览...", "Browse..."},
    {IDC_CHK_FW_VERSION, "烧录软件版本", "Update FW Version"},
    {IDC_CHK_BIG_ENDIAN_ID, "ID为大端模式", "Enable BigEndian ID"},
    {IDC_CHK_ERASE_ALL, "整片擦除", "Erase All Chip Flash"},
    {IDC_LBL_BAUDRATE, "通讯波特率", "Baudrate"},
};
// The header declares the table without a bound, so other sources cannot take its size and must
// loop up to this count.
const size_t kFormTextCount = sizeof kFormTexts / sizeof kFormTexts[0];
// Adding or removing a row stops the build until the number here is changed as well.
static_assert(sizeof kFormTexts / sizeof kFormTexts[0] == 46);

// InitPanels looks up the remembered rate by its exact text, so rewording or removing an entry
// makes a panel that remembered it fall back to row 0.
const char* const kPanelBaudRates[6] = {"115200", "921600", "1000000", "1500000", "2000000", "3000000"};
// kInitialFormBaud selects row 1, "921600". The order equals that of kOtherRates in the port
// handler, so an index saved from this list under "OtherBR" names the same rate there.
const char* const kFormBaudRates[3] = {"115200", "921600", "1500000"};
// Row 0 is the one selected when the list is created.
const char* const kStartAddresses[4] = {"0x11000", "0x20f0", "0x709000", "0x70A000"};
