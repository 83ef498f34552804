// Dialog 131: a drop-down list of removable drives, a Browse button for any folder, the chosen
// folder in a read-only edit, OK and Cancel.
#include "res/drive_dialog.h"

#include "res/resource_ids.h"

#include <iterator>

namespace {

using K = DialogItemKind;

const DialogItem kDriveItems[] = {
    {IDC_DRIVE_COMBO, K::ComboBox, 12, 14, 220, 24, "", DLG_TABSTOP | DLG_VSCROLL | DLG_GROUP, true},
    {IDC_DRIVE_BROWSE, K::PushButton, 244, 12, 90, 26, "Browse...", DLG_TABSTOP, true},
    {IDC_DRIVE_PATH_LABEL, K::Label, 12, 50, 80, 20, "FilePath：", 0, true},
    {IDC_DRIVE_PATH, K::MultiLineEdit, 12, 72, 322, 48, "", DLG_READONLY | DLG_VSCROLL, true},
    {IDC_DLG_OK, K::PushButton, 150, 134, 88, 26, "OK", DLG_TABSTOP | DLG_DEFAULT, true},
    {IDC_DLG_CANCEL, K::PushButton, 246, 134, 88, 26, "Cancel", DLG_TABSTOP, true},
};

}  // namespace

const DialogTemplate& DriveListTemplate()
{
    static const DialogTemplate dialog = [] {
        DialogTemplate t;
        t.id = IDD_DRIVE_LIST;
        t.caption = "Dialog";
        t.cx = 346;
        t.cy = 172;
        t.items.assign(std::begin(kDriveItems), std::end(kDriveItems));
        return t;
    }();
    return dialog;
}
