// The form's write-on-change logic and the form read back into the record.
#include "app/pyxler_view.h"

#include "engine/chip_profiles.h"
#include "platform/ui/message_box.h"
#include "settings/chip_types.h"
#include "settings/image_status.h"
#include "settings/ini_store.h"
#include "settings/record_form.h"
#include "settings/settings_record.h"
#include "settings/vq2230_image.h"
#include "support/charset.h"
#include "support/numbers.h"

#include <string>

namespace {

constexpr const char* kIniKeyReboot = "Reboot";
constexpr const char* kIniKeyAutoUpdateId = "autoUpdateID";
constexpr const char* kIniKeyProgFlag = "progFlag";
constexpr int kProgFlagDefault = 1;

// The USB id texts with their labels and Save button, shown while "USB-Boot" is ticked.
constexpr int kUsbIdControls[] = {IDC_BOOT_USB, IDC_LBL_BOOT_USB, IDC_APP_USB, IDC_LBL_APP_USB, IDC_BTN_SAVE_USB};

// The chip types whose image carries the device name and ID in a VQ2230 information block, so
// that a changed name or ID byte goes into the loaded image and its file as well.
bool KeepsIdentityInImage2230(int chipType)
{
    return ChipProfileOf(chipType).idInInfoBlock2230;
}

void ShowImageNotRewritten(bool chinese, const std::string& path)
{
    if (chinese)
        UiMessageBox("烧录文件 " + path + " 写入失败", "");
    else
        UiMessageBox("The image file " + path + " could not be written", "Warning", UI_MB_OK, kUiLanguageUsEnglish);
}

}  // namespace

void CPyxlerView::OnCommand(int id, int code)
{
    if (m_bInitDone)
        OnEditOrCheckChanged(id, code);
}

int CPyxlerView::OnEditOrCheckChanged(int id, int code)
{
    if (m_bFilling)
        return 1;
    const std::string section = m_form.GetText(IDC_CHIP_COMBO);
    // No chip type shown: there is no section to write to.
    const bool canWrite = !section.empty();

    if (code == UI_BN_CLICKED) {
        const int checked = m_form.GetCheck(id) ? 1 : 0;
        if (id == IDC_CHK_RUN_FIRMWARE || id == IDC_CHK_AUTO_INCREASE_ID) {
            if (canWrite)
                WriteIniInt(section, id == IDC_CHK_RUN_FIRMWARE ? kIniKeyReboot : kIniKeyAutoUpdateId, checked);
        } else if (id == IDC_CHK_USB_BOOT) {
            for (int control : kUsbIdControls)
                m_form.Show(control, checked != 0);
            ShowLayoutButtons(static_cast<int>(m_bFactoryMode));  // Erase flash follows USB-Boot
        } else if (const OptionBox* box = FindOptionBox(id); box && canWrite) {
            uint32_t flags = static_cast<uint32_t>(GetIniInt(section, kIniKeyProgFlag, kProgFlagDefault));
            flags = checked ? (flags | box->bit) : (flags & ~box->bit);
            WriteIniInt(section, kIniKeyProgFlag, static_cast<int>(flags));
        }
        return 1;
    }
    if (code != UI_EN_CHANGE && code != UI_EN_KILLFOCUS)
        return 1;

    if (code == UI_EN_CHANGE)
        m_bTakeIdFromImage = 0;
    const EditField* row = FindEditField(id);
    if (!row)
        return 1;
    const std::string text = m_form.GetText(id);
    const bool lostFocus = code == UI_EN_KILLFOCUS;
    const bool patch2230 = KeepsIdentityInImage2230(m_form.GetCurSel(IDC_CHIP_COMBO));

    // The image patch of the VQ2230 types: false when the edit is to write nothing.
    auto patchImage = [&](uint16_t tag, const void* data, uint16_t length) {
        if (!patch2230)
            return true;
        const int status = PatchImageInfo2230(tag, data, length);
        if (status == IMAGE_NO_FLASH_SIZE || status == IMAGE_NO_INFO_BLOCK)
            return false;
        if (status == IMAGE_WRITE_FAILED)
            ShowImageNotRewritten(m_bChinese != 0, m_form.GetText(IDC_IMAGE_PATH));
        return true;
    };

    if (id == IDC_DEVICE_NAME) {
        if (!lostFocus)
            return 1;
        const std::string name = DeviceNameBytes(text);
        if (!patchImage(INFO_TAG_DEV_NAME, name.data(), static_cast<uint16_t>(name.size())))
            return 1;
        if (canWrite)
            WriteIniString(section, row->iniKey, name);
        return 1;
    }
    switch (row->kind) {
    case EDIT_ID_BYTE: {
        if (!lostFocus || !m_pSettings)
            return 1;
        std::string filtered;
        const uint8_t value = ParseIdByteText(text, &filtered);
        if (filtered != text) {
            UiMessageBox("please input hex-char!", "");
            m_form.SetText(id, filtered);
        }
        uint8_t idBytes[kDeviceIdSize];
        GetDeviceId(*m_pSettings, idBytes);
        idBytes[id - IDC_ID0] = value;  // the edits 1012 .. 1017 hold id0 .. id5
        SetDeviceId(*m_pSettings, idBytes);
        if (!patchImage(INFO_TAG_DEV_ADDR, idBytes, kDeviceIdSize))
            return 1;
        if (canWrite)
            WriteIniInt(section, row->iniKey, value);
        return 1;
    }
    case EDIT_NUMBER: {
        const std::string filtered = KeepHexDigits(text);
        if (filtered != text) {
            m_form.SetText(id, filtered);
            UiMessageBox("please input number", "");
            return 0;
        }
        if (lostFocus && canWrite)
            WriteIniString(section, row->iniKey, text);
        return 1;
    }
    case EDIT_TEXT:
        if (lostFocus && canWrite)
            WriteIniString(section, row->iniKey, TruncateMbcsForUtf8(text, row->limit1));
        return 1;
    }
    return 1;
}

int CPyxlerView::CollectUiParams()
{
    if (!m_pSettings)
        return 0;
    if (CollectRecordFromForm(m_form, *m_pSettings))
        UiMessageBox("设定的设备名太长!\r\n已被软件自动截断", "");
    return 0;
}
