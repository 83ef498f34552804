// Dialog 101: the form. The normal layout fills the left 800 pixels (the form cuts it 35
// pixels right of the Browse button, its right-most control); the eight factory panels
// sit right of it in two columns of four (panels 5 to 8 form the right-most column). Captions
// are the template's own; the form replaces most of them with the texts of the UI language.
#include "res/dialog_template.h"
#include "res/resource_ids.h"

#include <string>

namespace {

using K = DialogItemKind;

// Covers the normal layout only: the panels start at x = 820, outside this width. A normal control
// that reached past 820 would lie over the first panel column, and nothing here checks for
// overlap.
constexpr int kFormWidth = 800;
// The form initialisation keeps the view 50 pixels shorter than its window: 720 remain.
constexpr int kFormHeight = 770;
// Factory panels: origin of the first, size, and the distance between columns and rows.
constexpr int kPanelLeft = 820;
// With rows 170 apart the fourth row starts at 10 + 3 * 170 = 520 and ends at 680, inside the 720
// pixels that remain of the form's height.
constexpr int kPanelTop = 10;
// Sizes only the group box. The controls inside sit at fixed offsets in AddPanel, so a new width
// does not move them; the progress bar, for one, ends at 10 + 300 = 310 and needs a box wider than
// that.
constexpr int kPanelWidth = 320;
// The lowest controls of a panel end at 108 + 44 = 152, which leaves 8 pixels above the bottom
// border.
constexpr int kPanelHeight = 160;
// Measured from left edge to left edge, so it has to exceed kPanelWidth: 330 - 320 leaves a gap of
// 10. The second column runs from 820 + 330 = 1150 to 1470.
constexpr int kPanelColumnStep = 330;
// Measured from top to top, and so larger than kPanelHeight: 170 - 160 leaves 10 pixels between
// rows.
constexpr int kPanelRowStep = 170;
// AddPanel divides by this for the column and takes the remainder for the row. Panel 5 must stay
// in the last column, because the form takes its factory width from it; with 3 per column, panel 7
// would open a third column further right.
constexpr int kPanelsPerColumn = 4;

// The array order is kept in the template and carries meaning: a group runs from an item with
// DLG_GROUP to the next one. The three baud rate radio buttons form one group because the first
// has the flag and the scanner port label after them has it again; a flagged item put between them
// would split the choice. The ALL buttons at the end overlap the operation buttons (START ALL
// covers x 10 to 110 at y = 640, Programm 10 to 130), so they start hidden and the two sets must
// not be visible together.
const DialogItem kFormItems[] = {
    // Chip type and image
    {IDC_LBL_TARGET_IC, K::Label, 10, 12, 80, 20, "Target IC:", 0, true},
    {IDC_CHIP_COMBO, K::ComboBox, 95, 10, 260, 24, "", DLG_TABSTOP | DLG_VSCROLL | DLG_GROUP, true},
    {IDC_CHK_USB_BOOT, K::CheckBox, 370, 12, 90, 20, "USB-Boot", DLG_TABSTOP, true},
    {IDC_CHK_UPDATE_OFFLINE_BOX, K::CheckBox, 470, 12, 180, 20, "更新到脱机烧录器", DLG_TABSTOP, true},
    {IDC_LBL_TARGET_FILE, K::Label, 10, 42, 80, 20, "Target bin File", 0, true},
    {IDC_IMAGE_PATH, K::Edit, 95, 40, 420, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_IMAGE_CRC, K::Edit, 525, 40, 120, 22, "", DLG_TABSTOP | DLG_READONLY, true},
    {IDC_BTN_BROWSE, K::PushButton, 660, 38, 100, 26, "Browse...", DLG_TABSTOP, true},
    // Counts, addresses and lengths
    {IDC_LBL_QUANTITY, K::Label, 10, 72, 80, 20, "Quantity:", 0, true},
    {IDC_QUANTITY, K::Edit, 95, 70, 90, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_LBL_ID_STEP, K::Label, 200, 72, 80, 20, "Step Of ID", 0, true},
    {IDC_ID_STEP, K::Edit, 285, 70, 60, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_LBL_PROGRAM_COUNTER, K::Label, 360, 72, 100, 20, "Program Counter", 0, true},
    {IDC_PROGRAM_COUNTER, K::Edit, 465, 70, 60, 22, "", DLG_READONLY, true},
    {IDC_CHK_AUTO_INCREASE_ID, K::CheckBox, 540, 72, 130, 20, "Auto Increase ID", DLG_TABSTOP, true},
    {IDC_CHK_RUN_FIRMWARE, K::CheckBox, 680, 72, 110, 20, "Run Firmware", DLG_TABSTOP, true},
    {IDC_LBL_START_ADDR, K::Label, 10, 102, 85, 20, "Start Address:", DLG_NOTIFY, true},
    {IDC_START_ADDR, K::Edit, 95, 100, 110, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_LBL_LENGTH, K::Label, 215, 102, 95, 20, "Operate Length:", 0, true},
    {IDC_LENGTH, K::Edit, 315, 100, 110, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_LBL_INFO_ADDR, K::Label, 435, 102, 85, 20, "Info Address:", 0, true},
    {IDC_INFO_ADDR, K::Edit, 520, 100, 110, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_LBL_INFO_LEN, K::Label, 640, 102, 70, 20, "Info Length:", 0, true},
    {IDC_INFO_LEN, K::Edit, 715, 100, 60, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    // Device ID (id5 left-most) and device name with its item address and length
    {IDC_LBL_DEVICE_ID, K::Label, 10, 132, 80, 20, "Device ID:", 0, true},
    {IDC_ID5, K::Edit, 95, 130, 34, 22, "", DLG_TABSTOP | DLG_CENTER, true},
    {IDC_ID4, K::Edit, 135, 130, 34, 22, "", DLG_TABSTOP | DLG_CENTER, true},
    {IDC_ID3, K::Edit, 175, 130, 34, 22, "", DLG_TABSTOP | DLG_CENTER, true},
    {IDC_ID2, K::Edit, 215, 130, 34, 22, "", DLG_TABSTOP | DLG_CENTER, true},
    {IDC_ID1, K::Edit, 255, 130, 34, 22, "", DLG_TABSTOP | DLG_CENTER, true},
    {IDC_ID0, K::Edit, 295, 130, 34, 22, "", DLG_TABSTOP | DLG_CENTER, true},
    {IDC_LBL_DEVICE_NAME, K::Label, 345, 132, 85, 20, "Device Name:", 0, true},
    {IDC_DEVICE_NAME, K::Edit, 435, 130, 200, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_NAME_ITEM_ADDR, K::Edit, 645, 130, 80, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_NAME_ITEM_LEN, K::Edit, 730, 130, 45, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    // Side files
    {IDC_LBL_LICENCE_FILE, K::Label, 10, 162, 80, 20, "Licence File", 0, true},
    {IDC_LICENCE_PATH, K::Edit, 95, 160, 420, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_BTN_BROWSE_LICENCE, K::PushButton, 520, 158, 80, 26, "Browse...", DLG_TABSTOP, true},
    {IDC_LICENCE_ADDR, K::Edit, 610, 160, 100, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_LBL_ADJUST_FILE, K::Label, 10, 192, 80, 20, "Adjust File", 0, true},
    {IDC_ADJUST_PATH, K::Edit, 95, 190, 420, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_BTN_BROWSE_ADJUST, K::PushButton, 520, 188, 80, 26, "Browse...", DLG_TABSTOP, true},
    {IDC_ADJUST_ADDR, K::Edit, 610, 190, 100, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_LBL_EFUSE_KEY_FILE, K::Label, 10, 222, 80, 20, "EFUSE Key File", 0, true},
    {IDC_EFUSE_KEY_PATH, K::Edit, 95, 220, 420, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_BTN_BROWSE_EFUSE_KEY, K::PushButton, 520, 218, 80, 26, "Browse...", DLG_TABSTOP, true},
    {IDC_BTN_GEN_EFUSE_ENCRYPT, K::PushButton, 610, 218, 160, 26, "Gen eFuse Encrypt File", DLG_TABSTOP, false},
    // Counters and the firmware-version item
    {IDC_LBL_LIC_COUNTER, K::Label, 10, 252, 80, 20, "Lic Counter", 0, true},
    {IDC_LIC_COUNTER, K::Edit, 95, 250, 60, 22, "", DLG_READONLY, true},
    {IDC_LBL_ADJUST_COUNTER, K::Label, 170, 252, 90, 20, "Adjust Counter", 0, true},
    {IDC_ADJUST_COUNTER, K::Edit, 265, 250, 60, 22, "", DLG_READONLY, true},
    {IDC_LBL_FW_VERSION, K::Label, 340, 252, 70, 20, "fw version", 0, true},
    {IDC_FW_VERSION, K::Edit, 415, 250, 90, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_FW_VERSION_ADDR, K::Edit, 510, 250, 100, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_FW_VERSION_LEN, K::Edit, 615, 250, 50, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    // Ignore ranges
    {IDC_LBL_IGNORE_SECTIONS, K::Label, 10, 282, 80, 20, "ignored section", 0, true},
    {IDC_IGNORE_SECTIONS, K::Edit, 95, 280, 420, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, true},
    {IDC_CHK_IGNORE_SECTIONS, K::CheckBox, 525, 282, 180, 20, "Enable ignored section", DLG_TABSTOP, true},
    // Program options
    {IDC_GRP_PROGRAM_OPTION, K::GroupBox, 10, 310, 770, 100, "Program Option", 0, true},
    {IDC_CHK_MAIN_BIN, K::CheckBox, 20, 330, 170, 20, "Main bin file", DLG_TABSTOP, true},
    {IDC_CHK_DEVICE_ID, K::CheckBox, 200, 330, 170, 20, "Update Device ID", DLG_TABSTOP, true},
    {IDC_CHK_DEVICE_NAME, K::CheckBox, 380, 330, 170, 20, "Update Device Name", DLG_TABSTOP, true},
    {IDC_CHK_MAIN_WRITER, K::CheckBox, 560, 330, 200, 20, "Main Writer(1 Vs. x)", DLG_TABSTOP, true},
    {IDC_CHK_LIC_CODE, K::CheckBox, 20, 355, 170, 20, "Update Lic Code", DLG_TABSTOP, true},
    {IDC_CHK_ADJUST, K::CheckBox, 200, 355, 170, 20, "Update Adjust value", DLG_TABSTOP, true},
    {IDC_CHK_EFUSE, K::CheckBox, 380, 355, 170, 20, "Update eFUSE", DLG_TABSTOP, true},
    {IDC_CHK_OTP, K::CheckBox, 560, 355, 170, 20, "OTP", DLG_TABSTOP, true},
    {IDC_CHK_FW_VERSION, K::CheckBox, 20, 380, 170, 20, "Update FW Version", DLG_TABSTOP, true},
    {IDC_CHK_BIG_ENDIAN_ID, K::CheckBox, 200, 380, 170, 20, "Enable BigEndian ID", DLG_TABSTOP, true},
    {IDC_CHK_ERASE_ALL, K::CheckBox, 380, 380, 170, 20, "Erase All Chip Flash", DLG_TABSTOP, true},
    {IDC_CHK_UPDATE_BOOT, K::CheckBox, 560, 380, 170, 20, "升级boot", DLG_TABSTOP, true},
    // Ports and baud rates
    {IDC_LBL_PORT, K::Label, 10, 422, 80, 20, "Port COM:", 0, true},
    {IDC_PORT_COMBO, K::ComboBox, 95, 420, 160, 24, "", DLG_TABSTOP | DLG_VSCROLL, true},
    {IDC_LBL_BAUDRATE, K::Label, 265, 422, 70, 20, "Baudrate", 0, true},
    {IDC_BAUD_COMBO, K::ComboBox, 340, 420, 110, 24, "", DLG_TABSTOP | DLG_VSCROLL, true},
    {IDC_RADIO_115200, K::RadioButton, 460, 422, 90, 20, "115200bps", DLG_GROUP | DLG_TABSTOP, false},
    {IDC_RADIO_1M, K::RadioButton, 555, 422, 70, 20, "1Mbps", 0, false},
    {IDC_RADIO_2M, K::RadioButton, 630, 422, 70, 20, "2Mbps", 0, false},
    {IDC_LBL_SCANNER_PORT, K::Label, 10, 452, 120, 20, "Scanner Port COM:", DLG_GROUP, true},
    {IDC_SCANNER_PORT_COMBO, K::ComboBox, 135, 450, 120, 24, "", DLG_TABSTOP | DLG_VSCROLL, true},
    {IDC_BTN_SCANNER, K::PushButton, 265, 448, 170, 26, "Open 2-D code Scanner", DLG_TABSTOP, true},
    {IDC_BTN_OPEN_PORT, K::PushButton, 445, 448, 100, 26, "打开串口", DLG_TABSTOP, true},
    {IDC_BTN_CLOSE_PORT, K::PushButton, 550, 448, 100, 26, "关闭串口", DLG_TABSTOP, true},
    {IDC_BTN_INVERT_DTR, K::PushButton, 655, 448, 100, 26, "取反DTR", DLG_TABSTOP, true},
    // USB ids of the USB download (shown while "USB-Boot" is ticked)
    {IDC_LBL_BOOT_USB, K::Label, 10, 482, 80, 20, "BOOT USB", 0, false},
    {IDC_BOOT_USB, K::Edit, 95, 480, 250, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, false},
    {IDC_LBL_APP_USB, K::Label, 355, 482, 70, 20, "App USB", 0, false},
    {IDC_APP_USB, K::Edit, 430, 480, 250, 22, "", DLG_TABSTOP | DLG_AUTOHSCROLL, false},
    {IDC_BTN_SAVE_USB, K::PushButton, 690, 478, 80, 26, "Save", DLG_TABSTOP, false},
    // Progress, result and status
    {IDC_LBL_PROGRESS, K::Label, 10, 512, 80, 20, "Progress:", 0, true},
    {IDC_PROGRESS, K::ProgressBar, 95, 512, 580, 18, "", DLG_BORDER, true},
    {IDC_RESULT_PICTURE, K::Picture, 690, 505, 80, 80, "", DLG_CENTER, true},
    {IDC_STATUS_TEXT, K::MultiLineEdit, 10, 540, 665, 90, "", DLG_READONLY | DLG_VSCROLL, true},
    // Operation buttons
    {IDC_BTN_PROGRAM, K::PushButton, 10, 640, 120, 34, "Programm", DLG_TABSTOP | DLG_DEFAULT, true},
    {IDC_BTN_READ_FLASH, K::PushButton, 140, 640, 110, 34, "Read flash", DLG_TABSTOP, true},
    {IDC_BTN_ERASE_FLASH, K::PushButton, 260, 640, 110, 34, "Erase flash", DLG_TABSTOP, false},
    {IDC_BTN_COMPARE, K::PushButton, 380, 640, 110, 34, "FW compare", DLG_TABSTOP, true},
    {IDC_BTN_SAVE_DISPLAY_NAME, K::PushButton, 500, 640, 150, 34, "Device Name Save As", DLG_TABSTOP, true},
    {IDC_BTN_REBOOT_2210, K::PushButton, 660, 640, 110, 34, "Reboot2210", DLG_TABSTOP, true},
    {IDC_BTN_READ_EFUSE, K::PushButton, 10, 680, 120, 30, "Read eFuse", DLG_TABSTOP, false},
    {IDC_SPARE_1047, K::Label, 140, 680, 10, 10, "", 0, false},
    // Factory layout: the common buttons take the place of the operation buttons
    {IDC_BTN_START_ALL, K::PushButton, 10, 640, 100, 50, "    START     ALL", DLG_TABSTOP | DLG_MULTILINE, false},
    {IDC_BTN_STOP_ALL, K::PushButton, 120, 640, 100, 50, "     STOP      ALL", DLG_TABSTOP | DLG_MULTILINE, false},
    {IDC_BTN_ERASE_ALL, K::PushButton, 230, 640, 100, 50, "    ERASE     ALL", DLG_TABSTOP | DLG_MULTILINE, false},
};

// Captions of the panel group boxes, "Download_Panel_1" .. "Download_Panel_8" (kept for the
// life of the program, since items point at them).
const char* PanelCaption(int k)
{
    // Static and const, so the character pointers handed out stay valid. The names are written out
    // by hand: a larger kFactoryPanelCount would leave the added panels with empty captions, and a
    // smaller one would not compile.
    static const std::string captions[kFactoryPanelCount] = {
        "Download_Panel_1", "Download_Panel_2", "Download_Panel_3", "Download_Panel_4",
        "Download_Panel_5", "Download_Panel_6", "Download_Panel_7", "Download_Panel_8",
    };
    // Panels count from 1, so panel 1 reads captions[0]. The index is not checked: k must lie
    // between 1 and kFactoryPanelCount.
    return captions[k - 1].c_str();
}

// Appends the eleven controls of panel k, counted from 1, all initially hidden. Every panel has
// the same arrangement; only its origin, its ids and the caption of its group box depend on k.
void AddPanel(std::vector<DialogItem>& items, int k)
{
    // Integer division selects the column: panels 1 to 4 give 0 and panels 5 to 8 give 1. Panel 6,
    // for example, gives 5 / 4 = 1 and x = 820 + 330 = 1150.
    const int x = kPanelLeft + ((k - 1) / kPanelsPerColumn) * kPanelColumnStep;
    // The remainder selects the row and starts again at the top for each column: panel 6 gives 5 %
    // 4 = 1 and y = 10 + 170 = 180, while panel 5 gives 0 and y = 10.
    const int y = kPanelTop + ((k - 1) % kPanelsPerColumn) * kPanelRowStep;
    // Rebuilt on each call because positions and ids depend on k. Coordinates are form pixels, not
    // relative to the group box, hence x and y in every entry. The group box comes first with
    // DLG_GROUP, so each panel begins a group of its own and does not join the controls before it.
    const DialogItem panel[] = {
        {PanelGroupId(k), K::GroupBox, x, y, kPanelWidth, kPanelHeight, PanelCaption(k), DLG_GROUP, false},
        {PanelStartId(k), K::PushButton, x + 10, y + 20, 70, 26, "&START", DLG_TABSTOP, false},
        {PanelStopId(k), K::PushButton, x + 85, y + 20, 70, 26, "&STOP", DLG_TABSTOP, false},
        {PanelEraseId(k), K::PushButton, x + 160, y + 20, 70, 26, "&ERASE", DLG_TABSTOP, false},
        {PanelComLabelId(k), K::Label, x + 10, y + 55, 40, 20, "COM :", 0, false},
        {PanelPortComboId(k), K::ComboBox, x + 55, y + 52, 110, 24, "", DLG_TABSTOP | DLG_VSCROLL, false},
        {PanelBaudLabelId(k), K::Label, x + 175, y + 55, 45, 20, "BAUD :", 0, false},
        {PanelBaudComboId(k), K::ComboBox, x + 222, y + 52, 90, 24, "", DLG_TABSTOP | DLG_VSCROLL, false},
        {PanelProgressId(k), K::ProgressBar, x + 10, y + 85, 300, 16, "", DLG_BORDER, false},
        {PanelStatusId(k), K::ColorStatic, x + 10, y + 108, 90, 44, "", DLG_CENTER | DLG_VCENTER | DLG_BORDER, false},
        // The text field is each panel's right-most control: the form's width in the factory
        // layout is taken from panel 5's (control 1149).
        {PanelTextId(k), K::Edit, x + 110, y + 108, 200, 44, "", DLG_READONLY, false},
    };
    // Copies the items before the local array goes away. Only the caption pointers are copied, not
    // their text, so a caption must outlive the template, as the literals and PanelCaption's
    // strings do. Growing the vector may move earlier items, so no pointer to an item may be kept
    // while panels are still being added.
    items.insert(items.end(), std::begin(panel), std::end(panel));
}

// Joins the fixed controls and the generated panels into one template. It is local to this source
// file; other code reaches it through FindDialogTemplate.
const DialogTemplate& FormTemplate()
{
    // The lambda runs once, on the first call, even when several threads arrive together.
    // Afterwards the template is const and its items no longer move, so pointers to them stay
    // valid until the program ends.
    static const DialogTemplate form = [] {
        DialogTemplate t;
        t.id = IDD_FORM;
        t.caption = "";
        t.cx = kFormWidth;
        t.cy = kFormHeight;
        // This has to come before the panel loop: assign replaces the whole contents of the vector
        // and would discard panels added earlier.
        t.items.assign(std::begin(kFormItems), std::end(kFormItems));
        // Starts at 1 and includes the last number, as AddPanel and PanelCaption subtract 1
        // themselves. The panels therefore follow the fixed controls in ascending order.
        for (int k = 1; k <= kFactoryPanelCount; ++k)
            AddPanel(t.items, k);
        return t;
    }();
    return form;
}

}  // namespace

// The result points at a static template that the caller must not delete. Dialog 131 is not looked
// up here and yields null; DriveListTemplate returns it.
const DialogTemplate* FindDialogTemplate(int id)
{
    if (id == IDD_ABOUTBOX)
        return &AboutTemplate();
    // Only the chosen branch is evaluated, so the form's template is not built until its id is
    // first asked for.
    return id == IDD_FORM ? &FormTemplate() : nullptr;
}
