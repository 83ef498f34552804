// The SD-card writers of the form view: the card's files, then the device-ID advance.
#include "app/pyxler_view.h"

#include "app/dlg_driver_list.h"
#include "engine/chip_profiles.h"
#include "engine/device_plan.h"
#include "platform/ui/message_box.h"
#include "settings/image_status.h"
#include "settings/sd_card_export.h"
#include "settings/settings_record.h"
#include "settings/vq2230_image.h"

#include <string>

namespace {

// Whether the export advances the device ID: "Auto Increase ID" ticked, and for the VQ2260 and
// VQ2250 cards no licence file (the box then counts the devices itself).
bool AdvancesId(SdCardWriter writer, const SettingsRecord& record, bool autoIncrease)
{
    if (!autoIncrease)
        return false;
    return writer != SD_WRITER_2250 || !(record.progFlag & PF_LIC_CODE);
}

std::string FailureText(int result, const std::string& path, const std::string& reason, bool chinese)
{
    switch (result) {
    case SD_CARD_NO_FOLDER: return chinese ? "没有选择目录" : "No folder was chosen";
    case SD_CARD_BAD_RECORD: return chinese ? "设置记录的版本不支持SD卡" : "The settings record has no card form";
    case SD_CARD_NO_IMAGE:
        return chinese ? "烧录文件为空或超出缓冲区" : "The image is empty or larger than the image buffer";
    case SD_CARD_SIDE_FILE:
        return (chinese ? "无法读取文件 " : "The file cannot be read or is too long: ") + path;
    case SD_CARD_LIST_FULL: return chinese ? "文件列表太长" : "The file list does not fit in the settings record";
    case SD_CARD_WRITE_FAILED: return (chinese ? "无法写入 " : "Cannot write ") + path + ": " + reason;
    case SD_CARD_NO_INFO_BLOCK:
        return chinese ? "烧录文件没有VQ2230信息块，无法滚码"
                       : "The image has no VQ2230 information block for the next device ID";
    case SD_CARD_ID_NOT_SAVED:
        return chinese ? "设备地址未能保存，SD卡可能未完成" : "The device ID could not be claimed or saved in pyxler.ini";
    case SD_CARD_ID_REFUSED: return reason;
    default: return {};
    }
}

}  // namespace

int CPyxlerView::WriteSdCardConfig2250(SettingsRecord* record, int chipType, const std::string& folder)
{
    return WriteSdCard(SD_WRITER_2250, record, chipType, folder);
}

int CPyxlerView::WriteSdCardConfig5120(SettingsRecord* record, int chipType, const std::string& folder)
{
    return WriteSdCard(SD_WRITER_5120, record, chipType, folder);
}

int CPyxlerView::WriteSdCardConfig2230(SettingsRecord* record, int chipType, const std::string& folder)
{
    return WriteSdCard(SD_WRITER_2230, record, chipType, folder);
}

int CPyxlerView::WriteSdCardConfig2210(SettingsRecord* record, int chipType, const std::string& folder)
{
    return WriteSdCard(SD_WRITER_2210, record, chipType, folder);
}

int CPyxlerView::WriteSdCard(int writer, SettingsRecord* record, int chipType, const std::string& folder)
{
    m_strCardFailure.clear();
    m_strCardFailureReason.clear();
    if (!record)
        return SD_CARD_BAD_RECORD;
    // The export is a run of its own: its files and "Auto Increase ID" are taken once, now.
    BeginRun(FormRunRequest(*this));
    const SdCardWriter card = static_cast<SdCardWriter>(writer);
    const bool advance = AdvancesId(card, *record, m_run.autoIncreaseId);
    // The VQ2230 image carries the next device ID: without its block the advance would be lost.
    if (card == SD_WRITER_2230 && advance &&
        (GetImageFlashSize(m_pImageBuf, m_nImageBufSize) == 0 || GetInfoBlockOffset(m_pImageBuf, m_nImageBufSize) < 0))
        return SD_CARD_NO_INFO_BLOCK;

    // A card that is refused (its record, its image, a side file, no folder) leaves "pyxler.ini"
    // as it was: the card is planned before anything is claimed.
    SdCardPlan plan = PlanSdCard(card, *record, m_pImageBuf, m_nImageBufSize);
    m_strCardFailure = plan.failedPath;
    if (plan.result != SD_CARD_DONE)
        return plan.result;
    if (folder.empty())
        return SD_CARD_NO_FOLDER;
    // A roll by 0 would give every card's batch the same first ID: refused before anything changes.
    std::string rollRefusal;
    if (advance && !DeviceIdRollFits(*this, chipType, *record, &rollRefusal)) {
        m_strCardFailureReason = rollRefusal;
        return SD_CARD_ID_REFUSED;
    }
    // The card's first device ID is claimed under the INI lock (engine/device_plan.h), so two
    // exports that overlap never get the same IDs, and the card is planned again with it. The
    // claim is booked once the card's first file is written (a card that fails half-way may carry
    // it) and given back when no file was written.
    CDeviceClaims claims;
    if (advance) {
        if (!claims.ClaimId(*this, chipType, *record, IdSource::Rolled))
            return SD_CARD_ID_NOT_SAVED;
        plan = PlanSdCard(card, *record, m_pImageBuf, m_nImageBufSize);
        m_strCardFailure = plan.failedPath;
    }
    const int written = WriteSdCardFiles(plan, folder, &m_strCardFailure, &m_strCardFailureReason,
                                         [&claims] { claims.Sending(ITEM_DEVICE_ID); });
    if (written != SD_CARD_DONE || !advance)
        return written;
    return AdvanceIdAfterCard(card, record, chipType, claims);
}

int CPyxlerView::AdvanceIdAfterCard(int writer, SettingsRecord* record, int chipType, CDeviceClaims& claims)
{
    // The card keeps its first ID; the record takes the next one, which the claim has stored in
    // the settings, and the VQ2210 and VQ2230 images take it too (the booking).
    const int image = claims.Book(*this);
    bool saved = writer == SD_WRITER_2230 ? image != IMAGE_WRITE_FAILED : image == IMAGE_OK;
    if (writer == SD_WRITER_2230 || writer == SD_WRITER_2210)
        m_bTakeIdFromImage = 1;
    saved = SaveChipSettings(chipType, record, false) && saved;
    RefreshUiFromRecord();
    return saved ? SD_CARD_DONE : SD_CARD_ID_NOT_SAVED;
}

int CPyxlerView::WriteSdCardForChip(int chipType)
{
    int result = 0;
    switch (ChipProfileOf(chipType).sdCardWriter) {
    case SD_WRITER_2250: result = WriteSdCardConfig2250(m_pSettings, chipType, m_strDrivePath); break;
    case SD_WRITER_5120: result = WriteSdCardConfig5120(m_pSettings, chipType, m_strDrivePath); break;
    case SD_WRITER_2230: result = WriteSdCardConfig2230(m_pSettings, chipType, m_strDrivePath); break;
    case SD_WRITER_2210: result = WriteSdCardConfig2210(m_pSettings, chipType, m_strDrivePath); break;
    case SD_WRITER_NONE: return 0;
    }
    const bool chinese = m_bChinese != 0;
    const std::string failure = FailureText(result, m_strCardFailure, m_strCardFailureReason, chinese);
    if (result == SD_CARD_DONE) {
        if (chinese)
            UiMessageBox("操作成功", "");
        else
            UiMessageBox("OK", "Warning", UI_MB_OKCANCEL, kUiLanguageUsEnglish);
    } else if (result == SD_CARD_ID_NOT_SAVED) {
        if (chinese)
            UiMessageBox(failure, "", UI_MB_ICONERROR);
        else
            UiMessageBox(failure, "Warning", UI_MB_OK | UI_MB_ICONERROR, kUiLanguageUsEnglish);
    } else if (chinese) {
        UiMessageBox("SD卡写入失败: " + failure, "", UI_MB_ICONERROR);
    } else {
        UiMessageBox("The SD card was not written: " + failure, "Warning", UI_MB_OK | UI_MB_ICONERROR,
                     kUiLanguageUsEnglish);
    }
    return result;
}

int CPyxlerView::ExportSdCard(int chipType)
{
    if (ChipProfileOf(chipType).sdCardWriter == SD_WRITER_NONE)
        return 0;
    CDlgDriverList dialog(this);
    if (dialog.DoModal() != UI_IDC_OK)
        return 0;
    return WriteSdCardForChip(chipType);
}
