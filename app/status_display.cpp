// The status display (timer 1), the port lists (timer 2) and the keys of the form: function keys,
// the keyboard wedge of a 2-D code reader and the start-address hint of the VQ5160 safe mode.
#include "app/status_display.h"

#include "app/pyxler_view.h"
#include "engine/chip_profiles.h"
#include "engine/op_result.h"
#include "engine/scanner.h"

#include <cstdio>

namespace {

struct StageText {
    const char* chinese;
    const char* english;
};

// Indexed by OpStage 0..18; "%.8x" stands for the progress value (stages 4, 5 and 10).
constexpr StageText kStageTexts[kStageTextCount] = {
    {"初始化", "Init..."},
    {"获取总线中...", "Capturing Bus..."},
    {"设定波特率", "Setting Baudrate..."},
    {"flash解保护", "deprotecting flash"},
    {"擦除flash:0x%.8x", "erasing flash:0x%.8x..."},
    {"写入flash:0x%.8x", "programming flash:0x%.8x..."},
    {"写入sector0", "programming sector0..."},
    {"写入cfg", "programming BT cfg"},
    {"校验中", "verifing code ..."},
    {"flash加保护", "protecting flash..."},
    {"读取flash:0x%.8x", "reading flash:0x%.8x..."},
    {"EFUSE", "EFUSE"},
    {"检测坏Flash", "Detecting bad flash"},
    {"操作", "operate "},
    {"PUBLIC_KEY", "PUBLIC_KEY"},
    {"使能Secure Boot", "Enable Secure Boot"},
    {"关闭VAULT IP", "DISABLE_VAULT_IP"},
    {"量产DEVICE_ID", "Manufacture DEVICE_ID"},
    {"bin 文件超过flash", "IMAGE_SIZE"},
};

constexpr const char* kValuePlaceholder = "%.8x";

// The table text of a stage with the progress value in place of its placeholder; empty for a
// stage beyond the table (a worker's stray value shows no text rather than memory past it).
std::string StageLine(uint32_t stage, uint32_t value, bool chinese)
{
    if (stage >= kStageTextCount)
        return "";
    std::string text = chinese ? kStageTexts[stage].chinese : kStageTexts[stage].english;
    const size_t at = text.find(kValuePlaceholder);
    if (at != std::string::npos) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%.8x", value);
        text.replace(at, std::char_traits<char>::length(kValuePlaceholder), hex);
    }
    return text;
}

std::string TimeLine(double seconds, uint32_t baud, bool reading, bool chinese)
{
    const char* format = reading ? (chinese ? "耗时：%.3fs\r\n读取速度:%dbps\r\n" : "Time:%.3fs\r\nSpeed of Reading:%dbps\r\n")
                                 : (chinese ? "耗时：%.3fs\r\n烧录速度:%dbps\r\n" : "Time:%.3fs\r\nSpeed of Programm:%dbps\r\n");
    char line[128];
    std::snprintf(line, sizeof line, format, seconds, static_cast<int>(baud));
    return line;
}

// The button whose command a function key posts, or 0.
int FunctionKeyButton(uint32_t key)
{
    switch (key) {
    case UI_KEY_F5: return IDC_BTN_BROWSE;
    case UI_KEY_F7: return IDC_BTN_PROGRAM;
    case UI_KEY_F8: return IDC_BTN_COMPARE;
    case UI_KEY_F9: return IDC_BTN_SCANNER;
    default: return 0;
    }
}

bool IsScanKey(uint32_t key)
{
    return (key >= '0' && key <= '9') || (key >= 'A' && key <= 'F');
}

constexpr size_t kScanCodeLength = 12;

}  // namespace

StatusDisplay DescribeStatus(const StatusInputs& in)
{
    const bool failed = in.result != OP_SUCCESS;
    StatusDisplay out;
    std::string head;
    char flashId[48];
    std::snprintf(flashId, sizeof flashId, "Flash ID:0x%.8x\r\n", in.flashId);
    std::string line;
    if (in.stage == STAGE_FINISHED) {
        head = flashId + TimeLine(in.seconds, in.baud, false, in.chinese);
        line = failed ? (in.chinese ? "下载失败" : "Download FAILED") : (in.chinese ? "下载成功" : "Download Success");
        out.picture = failed ? -1 : 1;
    } else {
        const bool reading = in.stage == STAGE_READ_BACK;
        head = reading ? TimeLine(in.seconds, in.baud, true, in.chinese)
                       : flashId + TimeLine(in.seconds, in.baud, false, in.chinese);
        line = StageLine(in.stage, in.curAddr, in.chinese);
        if (failed) {
            line += in.chinese ? "失败" : "FAILED";
            out.picture = -1;
        }
        out.movesProgress = in.stage == STAGE_ERASE || in.stage == STAGE_WRITE || reading;
    }
    out.text = head + line;
    return out;
}

bool CPyxlerView::RunIsOn() const
{
    return m_nRunChip != kNoChipType;
}

bool CPyxlerView::RefuseWhileRunning() const
{
    return RunIsOn();
}

void CPyxlerView::UpdateStatus()
{
    if (m_bStatusByRun)
        return;
    StatusInputs in;
    in.stage = m_nStage;
    in.curAddr = m_nCurAddr;
    in.result = m_nResult;
    in.seconds = m_timer.GetElapsed();
    in.baud = GetBaudRate();
    in.flashId = m_nFlashIdShown;
    in.chinese = m_bChinese != 0;
    const StatusDisplay shown = DescribeStatus(in);
    if (shown.picture != 0)
        SetResultBitmap(shown.picture);
    // Within a step the bar only moves on: the step's end, which its report fills from the
    // worker's thread, stays full although the progress value names where the last piece began
    // (one locked step, so that a full bar set between reading and moving is never taken back).
    if (shown.movesProgress)
        m_progress.AdvancePos(static_cast<int>(in.curAddr));
    m_form.SetText(IDC_STATUS_TEXT, shown.text);
}

void CPyxlerView::OnTimer(int id)
{
    if (id == TIMER_STATUS) {
        UpdateStatus();
    } else if (id == TIMER_PORTS) {
        CUiComboBox portCombo;
        portCombo.Attach(&m_form, IDC_PORT_COMBO);
        RefreshComPortList(portCombo, m_comPortNames, m_strPortRoot);
        // The baud list is the running worker's working rate: it changes only between runs.
        if (portCombo.GetCount() == 1 && !RunIsOn())
            OnCbnSelchangePort();
        if (m_bFactoryMode)
            FillPanelPortCombos();
    }
}

void CPyxlerView::FillPanelPortCombos()
{
    for (uint8_t running : m_bPanelRunning)
        if (running)
            return;
    if (m_comPortNames.size() == m_lastPanelPortCount)
        return;
    for (int k = 1; k <= kFactoryPanelCount; ++k)
        m_form.ResetContent(PanelPortComboId(k));
    int k = 1;
    for (const auto& port : m_comPortNames) {
        if (k > kFactoryPanelCount)
            break;
        const int combo = PanelPortComboId(k++);
        m_form.SetCurSel(combo, m_form.AddString(combo, port.first));
    }
    m_lastPanelPortCount = m_comPortNames.size();
}

bool CPyxlerView::PreTranslateMessage(const UiInputEvent& ev)
{
    const bool addressHint = ChipProfileOf(m_form.GetCurSel(IDC_CHIP_COMBO)).startAddressHint;
    switch (ev.type) {
    case UiInputType::MouseMove:
    case UiInputType::LButtonDown:
    case UiInputType::LButtonUp:
        // The start-address hint shows where the chip type offers it; the factory layout's hint
        // of its disabled START and ERASE buttons shows for every chip type.
        if (addressHint)
            m_tooltip.RelayEvent(ev.controlId);
        else if (m_bFactoryMode)
            m_tooltip.RelayEvent(ev.controlId == IDC_START_ADDR ? 0 : ev.controlId);
        return false;
    case UiInputType::LButtonDblClk:
        if (addressHint)
            m_form.Show(IDC_START_ADDR_LIST, true);
        return false;
    case UiInputType::KeyDown:
        return OnKeyDown(ev.key);
    }
    return false;
}

bool CPyxlerView::OnKeyDown(uint32_t key)
{
    if (const int button = FunctionKeyButton(key)) {
        // Only what the user could click: a hidden or disabled button (Program in the factory
        // layout, FW compare during a run) starts nothing.
        if (m_form.IsVisible(button) && m_form.IsEnabled(button))
            m_form.PostCommand(button, UI_BN_CLICKED);
        return true;
    }
    if (!m_bScanMode)
        return false;
    if (IsScanKey(key)) {
        m_scanKeys.push_back(static_cast<char>(key));
        return true;
    }
    if (key != UI_KEY_RETURN)
        return false;
    const std::string code = std::move(m_scanKeys);
    m_scanKeys.clear();
    // A code of another length is dropped silently; a write already running drops it too.
    if (code.size() == kScanCodeLength)
        StartScanIdWrite(*this, code);
    return true;
}
