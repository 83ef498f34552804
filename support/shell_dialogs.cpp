/*
 * Runs the file and folder choosers and fills the removable-drive list. Requests are built from
 * the caller's values, and the dialog's answer is made absolute before it is examined. Extension
 * lists are split at "|" by one helper, which serves both the filters and the default extension,
 * so the first filter and the appended extension agree.
 */
#include "support/shell_dialogs.h"

#include "support/files.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::string> SplitExtensions(const std::string& extList)
{
    std::vector<std::string> exts;
    size_t start = 0;
    // start may equal the size after a trailing bar; substr then yields an empty piece, which is
    // skipped. "bin||hex|" gives bin and hex.
    while (start <= extList.size()) {
        const size_t bar = extList.find('|', start);
        const std::string ext = extList.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!ext.empty())
            exts.push_back(ext);
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return exts;
}

std::string HomeFolder()
{
    // An empty HOME counts as unset, so the user database is asked next, then "/" is the last
    // resort.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

// A relative path taken from the current folder (left as it is when there is none).
std::string Absolute(const std::string& path)
{
    std::string dir;
    if (path.empty() || path[0] == '/' || !GetCurrentDir(dir))
        return path;
    // Joined without a separator, so this relies on dir ending in "/".
    return dir + path;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a folder passes; a path that cannot be examined
    // does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<UiFileFilter> MakeFileFilters(const std::string& extList)
{
    std::vector<UiFileFilter> filters;
    const auto exts = SplitExtensions(extList);
    for (auto it = exts.rbegin(); it != exts.rend(); ++it)
        filters.push_back({"*." + *it, "*." + *it});
    return filters;
}

int SelectFileDialog(std::string& path, std::string& extList, int openDialog, const char* title, int noInitialName)
{
    UiFileDialogRequest request;
    request.open = openDialog != 0;
    request.title = title ? title : "";
    request.filters = MakeFileFilters(extList);
    request.hideReadOnly = true;
    request.overwritePrompt = true;
    if (noInitialName == 0)
        request.initialPath = HomeFolder();

    const auto chosen = UiFileDialog(request);
    if (!chosen || chosen->empty()) {
        // Cancelling empties path but leaves extList as it was.
        path.clear();
        return 0;
    }
    path = Absolute(*chosen);
    const size_t nameStart = path.rfind('/') + 1;
    const size_t dot = path.rfind('.');
    // A dot counts only after the first character of the name, so neither "/a.b/fw" nor
    // "/tmp/.cfg" has an extension.
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    const std::string chosenExt = hasExtension ? path.substr(dot + 1) : std::string();
    if (!hasExtension) {
        // extList must still hold the caller's list here, as it is overwritten below. With
        // "bin|hex", "/tmp/fw" becomes "/tmp/fw.hex" and extList ends up empty; "/tmp/fw.bin"
        // stays and extList becomes "bin".
        const auto exts = SplitExtensions(extList);
        if (!exts.empty())
            path += "." + exts.back();
    }
    extList = chosenExt;
    return 1;
}

std::string BrowseForFolder(const std::string& initialFolder, const std::string& title)
{
    UiFolderDialogRequest request;
    request.windowTitle = kFolderDialogTitle;
    request.instruction = title;
    request.initialFolder = initialFolder;
    request.showStatus = true;
    const auto chosen = UiFolderDialog(request);
    if (!chosen || chosen->empty())
        return std::string();
    std::string folder = Absolute(*chosen);
    if (!IsDirectory(folder))
        return std::string();
    // The folder is not empty here, since an empty path fails the directory test. The root "/"
    // already ends in a slash and is left alone.
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

void FillRemovableDrives(CUiComboBox& combo, const std::string& mountsPath, const std::string& sysBlockRoot)
{
    for (const auto& root : ListRemovableDrives(mountsPath, sysBlockRoot))
        combo.AddString(root);
    // The count includes entries the box held before the call, as nothing is cleared here.
    if (combo.GetCount() == 1)
        combo.SetCurSel(0);
}
