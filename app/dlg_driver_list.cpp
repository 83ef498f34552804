/*
 * Gathers one path through an edit that both inputs write to: the drive list and the folder
 * chooser each replace its text, and OK reads only that edit. The constructor has to come first,
 * since it attaches the combo handle that the init handler fills.
 */
#include "app/dlg_driver_list.h"

#include "app/form_template.h"
#include "app/pyxler_view.h"
#include "res/drive_dialog.h"
#include "res/resource_ids.h"
#include "support/shell_dialogs.h"

// OnOK is bound to IDC_DLG_OK but ends the dialog with UI_IDC_OK, so the ids must match; Cancel
// gets no handler here.
static_assert(IDC_DLG_OK == UI_IDC_OK && IDC_DLG_CANCEL == UI_IDC_CANCEL);

CDlgDriverList::CDlgDriverList(CPyxlerView* parent) : m_pParent(parent)
{
    CForm& form = Form();
    CreateFormControls(form, DriveListTemplate());
    form.SetStyle(IDC_DRIVE_COMBO, form.GetStyle(IDC_DRIVE_COMBO) | UI_STYLE_SORT);
    m_driveCombo.Attach(&form, IDC_DRIVE_COMBO);
    form.OnNotify(IDC_DRIVE_COMBO, UI_CBN_SELCHANGE, [this] { OnSelchangeDriveCombo(); });
    form.OnNotify(IDC_DRIVE_BROWSE, UI_BN_CLICKED, [this] { OnBnClickedBrowse(); });
    form.OnNotify(IDC_DLG_OK, UI_BN_CLICKED, [this] { OnOK(); });
}

bool CDlgDriverList::OnInitDialog()
{
    m_driveCombo.ResetContent();
    FillRemovableDrives(m_driveCombo, m_mountsPath, m_sysBlockRoot);
    const int selected = m_driveCombo.GetCurSel();
    // A negative index means no drive is selected; the edit is then emptied, so no earlier path
    // stays in it.
    Form().SetText(IDC_DRIVE_PATH, selected >= 0 ? m_driveCombo.GetLBText(selected) : std::string());
    return true;
}

void CDlgDriverList::OnSelchangeDriveCombo()
{
    const int selected = m_driveCombo.GetCurSel();
    if (selected >= 0)
        Form().SetText(IDC_DRIVE_PATH, m_driveCombo.GetLBText(selected));
}

void CDlgDriverList::OnBnClickedBrowse()
{
    Form().SetText(IDC_DRIVE_PATH, BrowseForFolder(m_browseStart, kFolderDialogTitle));
}

void CDlgDriverList::OnOK()
{
    if (m_pParent)
        m_pParent->m_strDrivePath = Form().GetText(IDC_DRIVE_PATH);
    EndDialog(UI_IDC_OK);
}
