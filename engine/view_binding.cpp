// CViewCore's record-to-form binding and control visibility: thin calls of settings/record_form
// and engine/chip_visibility on the view's form and record.
#include "engine/view_core.h"

#include "engine/chip_visibility.h"
#include "res/resource_ids.h"
#include "settings/image_status.h"
#include "settings/ini_keys.h"
#include "settings/ini_store.h"
#include "settings/record_form.h"
#include "settings/vq2230_image.h"
#include "support/files.h"

namespace {

// Sets m_bFilling for one scope.
class FillingScope {
public:
    explicit FillingScope(std::atomic<uint8_t>& flag) : m_flag(flag) { m_flag = 1; }
    // Stores 0 instead of the earlier value, so these scopes must not nest: an inner one ending
    // would clear the flag while the outer one is still filling.
    ~FillingScope() { m_flag = 0; }
    FillingScope(const FillingScope&) = delete;
    FillingScope& operator=(const FillingScope&) = delete;

private:
    std::atomic<uint8_t>& m_flag;
};

}  // namespace

void CViewCore::RefreshUiFromRecord()
{
    if (!m_pSettings)
        return;
    // A named local, so the flag stays set until ShowRecordOnForm has returned.
    FillingScope filling(m_bFilling);
    ShowRecordOnForm(m_form, *m_pSettings, GetOperationChipSection());
}

void CViewCore::ShowSettingsRecord()
{
    if (m_pSettings)
        ShowSettingsRecordOnForm(m_form, *m_pSettings, GetOperationChipSection());
}

int CViewCore::ShowControlsForChip(int chipType)
{
    // Read from the INI on each call, so a changed setting shows at the next call.
    const bool readEnabled = GetIniInt(kIniCommonSection, kIniKeyEnableRead, kEnableReadDefault) != 0;
    ApplyControlVisibility(m_form, chipType, readEnabled, m_form.GetCheck(IDC_CHK_USB_BOOT) != 0);
    return 0;
}

int CViewCore::IsCtrlVisible(int id) const
{
    return m_form.IsVisible(id) ? 1 : 0;
}

int CViewCore::PatchImageInfo2230(uint16_t tag, const void* data, uint16_t length)
{
    return PatchImageInfo2230(tag, data, length, m_form.GetText(IDC_IMAGE_PATH));
}

int CViewCore::PatchImageInfo2230(uint16_t tag, const void* data, uint16_t length, const std::string& path)
{
    const uint32_t flashSize = GetImageFlashSize(m_pImageBuf, m_nImageBufSize);
    if (flashSize == 0)
        return IMAGE_NO_FLASH_SIZE;
    // The offset counts back from the flash's end: flash size 0x80000 and offset 0x1000 put the
    // block at 0x7F000 in the buffer. A negative result has to be caught before the cast below
    // makes it a huge unsigned distance.
    const int blockOffset = GetInfoBlockOffset(m_pImageBuf, m_nImageBufSize);
    if (blockOffset < 0)
        return IMAGE_NO_INFO_BLOCK;
    // GetInfoBlockOffset found the whole block inside the buffer, so both ranges lie in it.
    InfoSetRecord(m_pImageBuf + flashSize - static_cast<uint32_t>(blockOffset), kInfoBlockSize2230, tag, data, length);
    // The names are compared as plain text, so another spelling of the same file's path counts as
    // not held.
    if (path.empty() || path != m_strImageFile)
        return IMAGE_NOT_HELD;
    // When this write fails the buffer keeps the patched record, so it then differs from the file.
    return WriteBufferToFile(m_pImageBuf, flashSize - kImageTail2230, path, kWriteReplace) ? IMAGE_OK
                                                                                         : IMAGE_WRITE_FAILED;
}
