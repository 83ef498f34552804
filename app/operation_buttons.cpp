// The form's operation buttons: Program/Stop, FW compare, Erase flash and Read flash with the
// VQ5120 ranges, the three port buttons and the VQ2210 reboot.
#include "app/pyxler_view.h"

#include "app/vq5120_ranges.h"
#include "engine/vq2210.h"
#include "platform/ui/message_box.h"
#include "settings/side_files.h"
#include "settings/record_form.h"
#include "settings/settings_record.h"
#include "support/files.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr int kRtsToggles = 120;
constexpr auto kStopPumpSlice = std::chrono::milliseconds(1000);

std::string Hex8(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%.8x", value);
    return text;
}

// A box in the UI language: Chinese texts in the plain box, English ones in a "Warning" box in
// US English.
int AskInLanguage(bool chinese, const std::string& chineseText, const std::string& englishText, unsigned buttons)
{
    if (chinese)
        return UiMessageBox(chineseText, "", buttons);
    return UiMessageBox(englishText, "Warning", buttons, kUiLanguageUsEnglish);
}

void ShowRangeRefused(bool chinese, uint32_t start, uint32_t end)
{
    AskInLanguage(chinese, "起始地址 " + Hex8(start) + " 超出闪存范围 (" + Hex8(end) + ")",
                  "The start address " + Hex8(start) + " lies beyond the end of the flash (" + Hex8(end) + ")",
                  UI_MB_OK);
}

}  // namespace

void CPyxlerView::OnBtnProgram()
{
    if (StopRunningOperation())
        return;
    // A scanned-ID write may hold the device without the Stop caption: reload nothing under it.
    if (RunIsOn())
        return;
    m_nFlashIdShown = 0;
    if (m_pSettings && m_form.GetCheck(IDC_CHK_MAIN_BIN) && !IsFileExist(RecordImagePath(*m_pSettings))) {
        UiMessageBox("please select writing file first", "");
        return;
    }
    // The form's edits are stored already: the record comes from the INI file, with this
    // window's own files (another window on the same settings file may have chosen others since).
    const SideFilePaths own = m_pSettings ? SideFilesOfRecord(*m_pSettings) : SideFilePaths();
    LoadChipSettings(m_chipCombo.GetCurSel(), m_pSettings, &own);
    RefreshUiFromRecord();
    SetResultBitmap(0);
    m_nStop = 0;
    m_bFinished = 0;
    m_nStage = STAGE_INIT;
    StartProgram();
}

void CPyxlerView::OnBtnCompare()
{
    if (RunIsOn() || !m_pSettings)
        return;
    CollectUiParams();
    StartVerify();
}

void CPyxlerView::OnBtnEraseFlash()
{
    if (RunIsOn() || !m_pSettings)
        return;
    CollectUiParams();
    EraseFlashOfRecord();
}

void CPyxlerView::OnBtnReadFlash()
{
    if (RunIsOn() || !m_pSettings)
        return;
    CollectUiParams();
    ReadFlashOfRecord();
}

void CPyxlerView::OnBtnReboot2210()
{
    // The reboot uses the device port on this thread: it holds the operation meanwhile, so no
    // worker or scanned-ID write can start on the port.
    if (!TryTakeOperationChipType())
        return;
    OnBtnRebootDevice2210(*this);
    ReleaseOperationChipType();
}

bool CPyxlerView::StopRunningOperation()
{
    const std::string caption = m_form.GetText(IDC_BTN_PROGRAM);
    if (caption != "停止" && caption != "Stop")
        return false;
    m_nStop = 1;
    // The worker may be waiting for this thread (a control update, a message box): keep its
    // messages flowing until the finish step has run.
    CMessageLoop& loop = m_form.Loop();
    while (!loop.PumpUntil([this] { return m_bFinished != 0; }, kStopPumpSlice)) {
        if (loop.IsShutDown())
            break;
    }
    m_form.SetText(IDC_BTN_PROGRAM, m_bChinese ? "烧录" : "Program");
    return true;
}

bool CPyxlerView::EraseFlashOfRecord()
{
    SettingsRecord& record = *m_pSettings;
    if (ChipProfileOf(GetChosenChipType()).rangeRule == ChipRangeRule::Vq5120) {
        const Vq5120Range range = PlanVq5120Erase(record.startAddr, record.fileLen);
        if (range.refused) {
            ShowRangeRefused(m_bChinese != 0, record.startAddr, kVq5120FlashEnd);
            return false;
        }
        if (range.startRaised) {
            record.startAddr = range.start;
            m_form.SetText(IDC_START_ADDR, Hex8(range.start));
        }
        if (range.warn &&
            AskInLanguage(m_bChinese != 0, "擦除长度过长，会擦除校准值,授权等信息",
                          "If the erase length is too long, the calibration value,authorization and other "
                          "information will be erased",
                          UI_MB_OKCANCEL) != UI_IDOK)
            return false;
        record.fileLen = range.length;
    }
    StartErase();
    return true;
}

bool CPyxlerView::ReadFlashOfRecord()
{
    SettingsRecord& record = *m_pSettings;
    if (ChipProfileOf(GetChosenChipType()).rangeRule == ChipRangeRule::Vq5120) {
        const Vq5120Range range = PlanVq5120Read(record.startAddr, record.fileLen);
        if (range.refused) {
            ShowRangeRefused(m_bChinese != 0, record.startAddr, kVq5120ReadEnd);
            return false;
        }
        if (range.startRaised) {
            record.startAddr = range.start;
            m_form.SetText(IDC_START_ADDR, Hex8(range.start));
        }
        if (range.length != record.fileLen) {
            record.fileLen = range.length;
            m_form.SetText(IDC_LENGTH, Hex8(range.length));
        }
    }
    StartReadFlash();
    return true;
}

void CPyxlerView::OnBtnOpenPort()
{
    if (RunIsOn())
        return;
    if (OpenMainPort(kBootBaudRate, kPortOfForm) != 1)
        UiMessageBox("串口被占用或不存在", "");
}

void CPyxlerView::OnBtnClosePort()
{
    if (RunIsOn())
        return;
    CloseMainPort();
}

void CPyxlerView::OnBtnInvertDtr()
{
    if (RunIsOn())
        return;
    for (int i = 0; i < kRtsToggles; ++i) {
        if (i % 2 == 0)
            m_port.ClrRTS();
        else
            m_port.SetRTS();
    }
}
