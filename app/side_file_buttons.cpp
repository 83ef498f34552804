// The Browse buttons of the side files: licence file, calibration file and eFuse key file.
#include "app/pyxler_view.h"

#include "settings/side_files.h"
#include "settings/ini_keys.h"
#include "settings/ini_store.h"
#include "support/shell_dialogs.h"

#include <string>
#include <string_view>

namespace {

constexpr int kOpenDialog = 1;
constexpr int kStartInHomeFolder = 0;

} // namespace

void CPyxlerView::BrowseSideFile(const char* extList, const char* key)
{
    std::string path;
    std::string extensions = extList;
    if (SelectFileDialog(path, extensions, kOpenDialog, nullptr, kStartInHomeFolder) != 1)
        return;
    WriteIniString(m_form.GetText(IDC_CHIP_COMBO), key, path);
    // The new file, and this window's other files (another window may have chosen others since).
    SideFilePaths own = m_pSettings ? SideFilesOfRecord(*m_pSettings) : SideFilePaths();
    const std::string_view chosen = key;
    (chosen == kIniKeyLicenceFile ? own.licence : chosen == kIniKeyAdjustFile ? own.adjust : own.efuseKey) = path;
    LoadChipSettings(m_form.GetCurSel(IDC_CHIP_COMBO), m_pSettings, &own);
    RefreshUiFromRecord();
}

void CPyxlerView::OnBtnBrowseLicence()
{
    BrowseSideFile("csv", kIniKeyLicenceFile);
}

void CPyxlerView::OnBtnBrowseAdjust()
{
    BrowseSideFile("bin|ini|txt", kIniKeyAdjustFile);
}

void CPyxlerView::OnBtnBrowseEfuseKey()
{
    BrowseSideFile("txt", kIniKeyEfuseKeyFile);
}

void CPyxlerView::BindSideFileButtons()
{
    m_form.OnNotify(IDC_BTN_BROWSE_LICENCE, UI_BN_CLICKED, [this] { OnBtnBrowseLicence(); });
    m_form.OnNotify(IDC_BTN_BROWSE_ADJUST, UI_BN_CLICKED, [this] { OnBtnBrowseAdjust(); });
    m_form.OnNotify(IDC_BTN_BROWSE_EFUSE_KEY, UI_BN_CLICKED, [this] { OnBtnBrowseEfuseKey(); });
}
