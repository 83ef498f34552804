// CAboutDlg: the About box (dialog 100) with the program's version history.
#pragma once

#include "platform/ui/modal_dialog.h"

#include <cstddef>
#include <string>

// The version history, newest first.
constexpr size_t kVersionHistoryCount = 8;
extern const char* const g_versionHistory[kVersionHistoryCount];
// The history texts joined in table order (edit 1047 of the About box).
std::string VersionHistoryText();

class CAboutDlg : public CUiDialog {
public:
    // Builds the dialog's controls from dialog 100.
    CAboutDlg();
    // Edit 1047 := the version history; the icon shows the program icon. True.
    bool OnInitDialog() override;
};
