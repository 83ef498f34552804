// Dialog templates as data: per control its id, kind, rectangle (form pixels), caption, style
// and initial visibility. A renderer or the form model turns them into controls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class DialogItemKind : uint8_t {
    Label,
    Edit,
    MultiLineEdit,
    PushButton,
    CheckBox,
    RadioButton,
    ComboBox,      // drop-down list
    ComboBoxEdit,  // drop-down with an edit field
    ProgressBar,
    Picture,
    GroupBox,
    ColorStatic,
};

enum DialogItemStyle : uint32_t {
    DLG_GROUP = 1u << 0,       // first control of a group
    DLG_TABSTOP = 1u << 1,
    DLG_READONLY = 1u << 2,
    DLG_CENTER = 1u << 3,      // text centred horizontally
    DLG_RIGHT = 1u << 4,
    DLG_VCENTER = 1u << 5,     // text centred vertically on one line
    DLG_BORDER = 1u << 6,
    DLG_MULTILINE = 1u << 7,   // a button whose caption wraps
    DLG_VSCROLL = 1u << 8,
    DLG_AUTOHSCROLL = 1u << 9,
    DLG_NOTIFY = 1u << 10,     // a static text that reports clicks
    DLG_DEFAULT = 1u << 11,    // the default push button
};

struct DialogItem {
    int id;
    DialogItemKind kind;
    int x, y, cx, cy;
    const char* caption;
    uint32_t style;
    bool visible;
};

struct DialogTemplate {
    int id;
    const char* caption;
    int cx, cy;
    std::vector<DialogItem> items;
};

// Dialog 100 (the About box) and dialog 101 (the form, normal layout and factory panels); null
// for an unknown id.
const DialogTemplate* FindDialogTemplate(int id);

// A menu of the main frame's menu bar: its title and entries (command 0: a separator).
struct MenuItemTemplate {
    const char* text;
    int command;
};
struct MenuTemplate {
    const char* title;
    std::vector<MenuItemTemplate> items;
};
// Dialog 100 itself (FindDialogTemplate(IDD_ABOUTBOX)).
const DialogTemplate& AboutTemplate();
// Menu 128 of the main frame.
const std::vector<MenuTemplate>& MainMenuTemplate();
