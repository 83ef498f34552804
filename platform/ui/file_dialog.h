// File and folder choosers as replaceable functions. The installed handler answers them: the
// window's dialog, a test's script, or (the default, without a window) a question on the
// terminal when standard input is one, and otherwise no choice (as Cancel).
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct UiFileFilter {
    std::string description;
    std::string pattern;  // for example "*.bin"
};

struct UiFileDialogRequest {
    bool open = true;               // an open dialog (the file must exist) or a save dialog
    std::string title;              // empty: the toolkit's own
    std::string initialPath;        // file name or folder to start from; empty: the toolkit decides
    std::vector<UiFileFilter> filters;  // the first is the one selected at start
    bool hideReadOnly = true;
    bool overwritePrompt = true;    // a save dialog asks before it replaces a file
};

struct UiFolderDialogRequest {
    std::string windowTitle;
    std::string instruction;        // text shown above the folder tree
    std::string initialFolder;      // selected, and shown in the status line, at start
    bool showStatus = true;         // a status line shows the selected folder's path
};

// A chosen path (absolute, as the user chose it), or nothing when the user cancelled.
using UiFileDialogHandler = std::function<std::optional<std::string>(const UiFileDialogRequest&)>;
using UiFolderDialogHandler = std::function<std::optional<std::string>(const UiFolderDialogRequest&)>;

std::optional<std::string> UiFileDialog(const UiFileDialogRequest& request);
std::optional<std::string> UiFolderDialog(const UiFolderDialogRequest& request);

// Install a handler (null: the no-window default) and return the one replaced.
UiFileDialogHandler SetFileDialogHandler(UiFileDialogHandler handler);
UiFolderDialogHandler SetFolderDialogHandler(UiFolderDialogHandler handler);

// The no-window default on explicit streams: asks for a path on in when inIsTerminal; an empty
// line or the end of input cancels.
std::optional<std::string> NoWindowAskPath(const std::string& prompt, FILE* in, FILE* err, bool inIsTerminal);
