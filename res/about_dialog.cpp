// Dialog 100, the About box, and menu 128 of the main frame.
#include "res/dialog_template.h"
#include "res/resource_ids.h"

namespace {

using K = DialogItemKind;

// The layout keeps a 16-pixel margin: the history field ends at 16 + 404 = 420 of 436 across and
// 72 + 260 = 332 of 348 down, and the OK button also ends at 340 + 80 = 420.
const DialogItem kAboutItems[] = {
    {IDC_ABOUT_ICON, K::Picture, 16, 16, 32, 32, "", 0, true},
    {IDC_ABOUT_VERSION, K::Label, 64, 16, 260, 20, "pyxler Version 1.7.2", 0, true},
    {IDC_ABOUT_COPYRIGHT, K::Label, 64, 40, 260, 20, "Copyright (C) 2023", 0, true},
    {1, K::PushButton, 340, 14, 80, 28, "OK", DLG_TABSTOP | DLG_DEFAULT | DLG_GROUP, true},
    {IDC_ABOUT_HISTORY, K::MultiLineEdit, 16, 72, 404, 260, "", DLG_READONLY | DLG_VSCROLL | DLG_TABSTOP, true},
};

}  // namespace

const DialogTemplate& AboutTemplate()
{
    // Built once, on the first call, and kept until the program ends, so callers may hold the
    // reference or pointers into its items.
    static const DialogTemplate about = [] {
        DialogTemplate t;
        t.id = IDD_ABOUTBOX;
        t.caption = "About pyxler";
        t.cx = 436;
        t.cy = 348;
        t.items.assign(std::begin(kAboutItems), std::end(kAboutItems));
        return t;
    }();
    return about;
}

const std::vector<MenuTemplate>& MainMenuTemplate()
{
    static const std::vector<MenuTemplate> menu = {
        {"&System", {{"&Enter Factory", ID_FACTORY_MODE}, {"E&xit", ID_APP_EXIT}}},
        {"&Help", {{"&About pyxler...", ID_APP_ABOUT}}},
    };
    return menu;
}
