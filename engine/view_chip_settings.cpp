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

int CViewCore::LoadChipSettings(int type, SettingsRecord* record)
{
    if (!record)
        return LOAD_NO_RECORD;
    const ChipProfile& row = ChipProfileOf(type);
    ChipLoadContext context;
    context.image = {m_pImageBuf, m_nImageBufSize, &m_strImageFile};
    context.chinese = m_bChinese != 0;
    context.takeIdFromImage = m_bTakeIdFromImage != 0;
    const int result = LoadChipRecord({row.loader, row.chipCode, row.Name(context.chinese)}, *record, context);
    if (context.autoUpdateId >= 0)
        m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, context.autoUpdateId);
    if (context.reboot >= 0)
        m_form.SetCheck(IDC_CHK_RUN_FIRMWARE, context.reboot);
    return result;
}

bool CViewCore::SaveChipSettings(int type, SettingsRecord* record, bool withId)
{
    if (!record)
        return false;
    bool saved = SaveChipRecord(type, *record, m_form.GetCheck(IDC_CHK_AUTO_INCREASE_ID) != 0,
                                m_form.GetCheck(IDC_CHK_RUN_FIRMWARE) != 0, m_bChinese != 0, withId);
    // An image file that was not rewritten, also because the buffer does not hold it, is a
    // failure: the next load would take the old ID from it (without such a file there is
    // nothing to rewrite).
    if (withId && ChipProfileOf(type).idInImage) {
        const int status = WriteInfoToImage();
        const bool notHeld = status == IMAGE_NOT_HELD && IsFileExist(m_form.GetText(IDC_IMAGE_PATH));
        saved = status != IMAGE_WRITE_FAILED && !notHeld && saved;
    }
    return saved;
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
    if (!m_pSettings)
        return IMAGE_OUTSIDE_BUFFER;
    uint32_t fileLength = 0;
    const int status = ::WriteInfoToImage(m_pImageBuf, m_nImageBufSize, *m_pSettings, fileLength);
    if (status != IMAGE_OK)
        return status;
    const std::string path = m_form.GetText(IDC_IMAGE_PATH);
    if (path.empty() || path != m_strImageFile)
        return IMAGE_NOT_HELD;
    return WriteBufferToFile(m_pImageBuf, fileLength, path, kWriteReplace) ? IMAGE_OK : IMAGE_WRITE_FAILED;
}
