// The file chooser, the folder chooser and the removable-drive list of the form.
#pragma once

#include "platform/removable_drives.h"
#include "platform/ui/control_handles.h"
#include "platform/ui/file_dialog.h"

#include <string>
#include <vector>

// The window title of the folder chooser.
inline constexpr const char* kFolderDialogTitle = "请先设置个工作目录";

// The filter entries for an extension list such as "bin|hex": one "*.ext" entry per extension
// (description and pattern alike), in reverse order of the list, so the list's last extension
// is the first, selected entry.
std::vector<UiFileFilter> MakeFileFilters(const std::string& extList);

// Lets the user choose a file: an open dialog (openDialog 1) or a save dialog (0) that asks
// before replacing a file, with the title when one is given. With noInitialName 0 the dialog
// starts in the user's home folder. On a choice path becomes the chosen file's absolute path,
// with "." and the list's last extension appended when the chosen name has none, and extList
// receives the chosen name's own extension (empty when it had none); returns 1. Cancelled:
// path is emptied and 0 returned.
int SelectFileDialog(std::string& path, std::string& extList, int openDialog, const char* title, int noInitialName);

// Lets the user choose a folder, starting at (and showing in the status line) initialFolder,
// with title as the instruction text. Returns the folder followed by "/", or an empty text when
// the user cancelled or chose something that is not a folder.
std::string BrowseForFolder(const std::string& initialFolder, const std::string& title);

// Adds the root of every removable drive ("/media/op/SDCARD/") to the combo box; when the combo
// box then holds exactly one entry, that entry is selected.
void FillRemovableDrives(CUiComboBox& combo, const std::string& mountsPath = kProcSelfMounts,
                         const std::string& sysBlockRoot = kSysBlock);
