// CViewCore's chip-settings members: thin calls of the loaders, the saver, the image loading and
// the VQ2210 image identity on the view's record, buffer and form.
#include "engine/view_core.h"

#include "engine/chip_profiles.h"

#include "res/resource_ids.h"
#include "settings/chip_loaders.h"
#include "settings/image_status.h"
#include "settings/settings_record.h"
#include "settings/vq2210_image.h"
#include "support/files.h"

int CViewCore::LoadChipSettings(int type, SettingsRecord* record, const SideFilePaths* own)
{
    if (!record)
        return LOAD_NO_RECORD;
    const ChipProfile& row = ChipProfileOf(type);
    ChipLoadContext context;
    context.image = {m_pImageBuf, m_nImageBufSize, &m_strImageFile};
    context.chinese = m_bChinese != 0;
    context.takeIdFromImage = m_bTakeIdFromImage != 0;
    context.own = own;
    const int result = LoadChipRecord({row.loader, row.chipCode, row.Name(context.chinese)}, *record, context);
    if (context.autoUpdateId >= 0)
        m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, context.autoUpdateId);
    if (context.reboot >= 0)
        m_form.SetCheck(IDC_CHK_RUN_FIRMWARE, context.reboot);
    return result;
}

namespace {

// Saves the record with the boxes' states; a VQ2210 type with its ID also writes the ID and name
// into the image file. An image file that was not rewritten, also because the buffer does not
// hold it, is a failure: the next load would take the old ID from it (without such a file there
// is nothing to rewrite).
bool SaveWithImage(CViewCore& view, int type, SettingsRecord& record, bool withId, bool autoIncrease, bool reboot,
                   const std::string& image, std::string* why = nullptr)
{
    bool saved = SaveChipRecord(type, record, autoIncrease, reboot, view.m_bChinese != 0, withId, why);
    if (withId && ChipProfileOf(type).idInImage) {
        const int status = view.WriteInfoToImage(image);
        const bool notHeld = status == IMAGE_NOT_HELD && IsFileExist(image);
        saved = status != IMAGE_WRITE_FAILED && !notHeld && saved;
    }
    return saved;
}

}  // namespace

bool CViewCore::SaveChipSettings(int type, SettingsRecord* record, bool withId)
{
    if (!record)
        return false;
    return SaveWithImage(*this, type, *record, withId, m_form.GetCheck(IDC_CHK_AUTO_INCREASE_ID) != 0,
                         m_form.GetCheck(IDC_CHK_RUN_FIRMWARE) != 0, m_form.GetText(IDC_IMAGE_PATH));
}

bool CViewCore::SaveRunSettings(int type, SettingsRecord* record, bool withId, std::string* why)
{
    if (!record)
        return false;
    return SaveWithImage(*this, type, *record, withId, m_run.autoIncreaseBox, m_run.runFirmwareBox,
                         m_run.files.image, why);
}

uint32_t CViewCore::LoadBinFile(const std::string& path)
{
    return LoadImageFile({m_pImageBuf, m_nImageBufSize, &m_strImageFile}, path, m_bChinese != 0).length;
}

int CViewCore::ReadInfoFromImage()
{
    if (!m_pSettings)
        return IMAGE_OUTSIDE_BUFFER;
    return ::ReadInfoFromImage(m_pImageBuf, m_nImageBufSize, *m_pSettings);
}

int CViewCore::WriteInfoToImage()
{
    return WriteInfoToImage(m_form.GetText(IDC_IMAGE_PATH));
}

int CViewCore::WriteInfoToImage(const std::string& path)
{
    if (!m_pSettings)
        return IMAGE_OUTSIDE_BUFFER;
    uint32_t fileLength = 0;
    const int status = ::WriteInfoToImage(m_pImageBuf, m_nImageBufSize, *m_pSettings, fileLength);
    if (status != IMAGE_OK)
        return status;
    if (path.empty() || path != m_strImageFile)
        return IMAGE_NOT_HELD;
    return WriteBufferToFile(m_pImageBuf, fileLength, path, kWriteReplace) ? IMAGE_OK : IMAGE_WRITE_FAILED;
}
