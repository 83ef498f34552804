// CDlgDriverList: the drive or folder choice of the SD-card export (dialog 131). The list holds
// the removable drives; Browse picks any folder; OK puts the folder shown into the view's
// m_strDrivePath, Cancel leaves it alone.
#pragma once

#include "platform/removable_drives.h"
#include "platform/ui/control_handles.h"
#include "platform/ui/modal_dialog.h"

#include <string>

class CPyxlerView;

class CDlgDriverList : public CUiDialog {
public:
    // Builds the dialog's controls from dialog 131 and binds its handlers.
    explicit CDlgDriverList(CPyxlerView* parent);

    // The drive list (the only drive selected and shown in the path edit when there is exactly
    // one). True.
    bool OnInitDialog() override;
    // The chosen drive into the path edit.
    void OnSelchangeDriveCombo();
    // The folder chooser; its folder (with a final "/") into the path edit, empty when cancelled.
    void OnBnClickedBrowse();
    // The path edit's text into the view's m_strDrivePath, then the dialog ends with OK.
    void OnOK();

    // Where the drives are read from (tests give their own mount table and block folder).
    std::string m_mountsPath = kProcSelfMounts;
    std::string m_sysBlockRoot = kSysBlock;
    // Where the folder chooser starts.
    std::string m_browseStart = "/media";

private:
    CPyxlerView* m_pParent;
    CUiComboBox m_driveCombo;
};
