// The form's operation buttons: Stop, the VQ5120 erase and read-back ranges, and the three port
// buttons.
#include "app/pyxler_view.h"

#include "app/vq5120_ranges.h"
#include "platform/ui/message_box.h"
#include "settings/settings_record.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr uint32_t kProgressUnit = 4096;  // read-back progress counts 4 KB sectors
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
    m_progress.SetRange32(0, static_cast<int>(record.fileLen / kProgressUnit));
    m_progress.SetPos(0);
    StartReadFlash();
    return true;
}

void CPyxlerView::OnBtnOpenPort()
{
    if (OpenMainPort(kBootBaudRate, kPortOfForm) != 1)
        UiMessageBox("串口被占用或不存在", "");
}

void CPyxlerView::OnBtnClosePort()
{
    CloseMainPort();
}

void CPyxlerView::OnBtnInvertDtr()
{
    for (int i = 0; i < kRtsToggles; ++i) {
        if (i % 2 == 0)
            m_port.ClrRTS();
        else
            m_port.SetRTS();
    }
}
