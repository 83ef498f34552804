// Vocabulary of the toolkit-free form model: control kinds, styles, notification codes, key codes,
// colours and rectangles. Nothing here draws; a renderer reads these values and paints them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Kinds of control the form can hold.
enum class UiControlKind : uint8_t {
    Label,          // static text
    Edit,           // one-line edit
    MultiLineEdit,  // multi-line edit (status texts)
    PushButton,
    CheckBox,       // ticks itself when clicked
    RadioButton,    // ticks itself and clears the other radio buttons of its group when clicked
    ComboBox,       // drop-down list: the text is the selected item's
    ComboBoxEdit,   // drop-down with an edit field: the text may be any text
    ProgressBar,
    Picture,        // shows one bitmap resource
    GroupBox,
    ColorStatic,    // static text with its own colours and font
    Tooltip,        // hint texts shown over other controls; never drawn in the layout
};

// Kinds that take the keyboard focus and the user's input (the edits, buttons, boxes and lists).
inline bool UiKindTakesFocus(UiControlKind k)
{
    switch (k) {
    case UiControlKind::Edit:
    case UiControlKind::MultiLineEdit:
    case UiControlKind::PushButton:
    case UiControlKind::CheckBox:
    case UiControlKind::RadioButton:
    case UiControlKind::ComboBox:
    case UiControlKind::ComboBoxEdit:
        return true;
    default:
        return false;
    }
}

// Style bits of a control (our own values; a renderer maps them to its toolkit).
enum UiStyle : uint32_t {
    UI_STYLE_GROUP = 1u << 0,         // first control of a group; a radio group ends at the next one
    UI_STYLE_TABSTOP = 1u << 1,
    UI_STYLE_READONLY = 1u << 2,      // an edit the user cannot type into
    UI_STYLE_CENTER = 1u << 3,        // text centred horizontally
    UI_STYLE_RIGHT = 1u << 4,         // text right-aligned
    UI_STYLE_VCENTER = 1u << 5,       // text centred vertically on one line
    UI_STYLE_BORDER = 1u << 6,
    UI_STYLE_MULTILINE = 1u << 7,     // a button whose caption wraps over several lines
    UI_STYLE_VSCROLL = 1u << 8,
    UI_STYLE_AUTOHSCROLL = 1u << 9,
    UI_STYLE_NOTIFY = 1u << 10,       // a static text that reports clicks and double clicks
    UI_STYLE_DEFAULT = 1u << 11,      // the default push button
    UI_STYLE_SORT = 1u << 12,         // a combo box that keeps its items sorted
};

// Notification codes, as the form's command handlers receive them with the control id.
enum UiNotify : uint16_t {
    UI_BN_CLICKED = 0,       // button, check box or radio button clicked
    UI_STN_CLICKED = 0,      // static text with UI_STYLE_NOTIFY clicked
    UI_STN_DBLCLK = 1,
    UI_CBN_SELCHANGE = 1,    // combo box: the user chose an item
    UI_CBN_SETFOCUS = 3,
    UI_CBN_KILLFOCUS = 4,
    UI_CBN_EDITCHANGE = 5,   // combo box with edit: the user changed the text
    UI_EN_SETFOCUS = 0x100,
    UI_EN_KILLFOCUS = 0x200, // edit lost the keyboard focus
    UI_EN_CHANGE = 0x300,    // edit text changed (by the user or by the program)
};

// Key codes of key-down events (letters and digits are their upper-case ASCII codes).
enum UiKey : uint32_t {
    UI_KEY_RETURN = 0x0D,
    UI_KEY_ESCAPE = 0x1B,
    UI_KEY_F5 = 0x74,
    UI_KEY_F7 = 0x76,
    UI_KEY_F8 = 0x77,
    UI_KEY_F9 = 0x78,
};

// A colour as 0x00BBGGRR (red in the low byte).
using UiColor = uint32_t;
constexpr UiColor UiRgb(uint8_t r, uint8_t g, uint8_t b)
{
    return UiColor(r) | (UiColor(g) << 8) | (UiColor(b) << 16);
}

// Rectangle in form pixels: left, top, width, height.
struct UiRect {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    int Right() const { return x + cx; }
    int Bottom() const { return y + cy; }
    bool operator==(const UiRect&) const = default;
};

// Form pixels are laid out for this many dots per inch: a point size becomes pixels with it.
constexpr int kUiFormDpi = 96;

// Font of a control; an empty face means the form's own font, points 0 its own size.
struct UiFont {
    std::string face;
    int points = 0;
    bool bold = false;
    bool operator==(const UiFont&) const = default;
};

// What a control is made from: one item of a dialog template.
struct UiControlTemplate {
    int id = 0;
    UiControlKind kind = UiControlKind::Label;
    UiRect rect;
    std::string caption;
    uint32_t style = 0;
    bool visible = true;
    bool enabled = true;
};

// One entry of a menu of the window's menu bar; command 0 is a separator.
struct UiMenuItem {
    std::string text;  // '&' marks the access key
    int command = 0;
    bool operator==(const UiMenuItem&) const = default;
};
struct UiMenu {
    std::string title;
    std::vector<UiMenuItem> items;
    bool operator==(const UiMenu&) const = default;
};
