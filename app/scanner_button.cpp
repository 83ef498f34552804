// The 2-D code scanner button and its serial port.
#include "app/pyxler_view.h"

#include "engine/scanner.h"
#include "platform/ui/message_box.h"

#include <atomic>
#include <chrono>
#include <string>

namespace {

std::atomic<bool> g_bScannerOff{true};
// Counts the switch-ons, so that the notice of a lost port acts on the reader that lost it only.
std::atomic<unsigned> g_scannerSession{0};
constexpr auto kAckPumpSlice = std::chrono::milliseconds(200);

std::string LostText(bool chinese, const std::string& port)
{
    if (chinese)
        return "扫描枪 " + port + " 已断开（端口挂断或出错），扫描枪已关闭；请重新连接后再打开。";
    return "The 2-D code scanner on " + port +
           " was lost (the port hung up or failed): the scanner is switched off. Connect it and press the "
           "button again.";
}

} // namespace

bool CPyxlerView::ScannerOff()
{
    return g_bScannerOff;
}

int CPyxlerView::OpenScannerPort(uint32_t baudRate)
{
    const int chosen = m_form.GetCurSel(IDC_SCANNER_PORT_COMBO);
    if (chosen < 0)
        return -2;
    const std::string name = m_form.GetItemText(IDC_SCANNER_PORT_COMBO, chosen);
    if (name.empty())
        return -1;
    // Opening the device port's node for the scanner would take it from the running worker.
    const int device = m_form.GetCurSel(IDC_PORT_COMBO);
    if (device >= 0 && m_form.GetItemText(IDC_PORT_COMBO, device) == name)
        return -1;
    if (m_scanPort.CreatePort(name) != 1)
        return -1;
    m_scanPort.Configure(baudRate, 8, 1, kParityNone);
    return 1;
}

void CPyxlerView::OnScannerLost(unsigned session, const std::string& port)
{
    // Switched off, or off and on again, since the reader lost its port: nothing to do.
    if (g_bScannerOff || session != g_scannerSession)
        return;
    OnBtnScanner();  // off: the reader has ended; the port closes, the button shows "Open"
    UiMessageBox(LostText(m_bChinese != 0, port), "");
}

int CPyxlerView::CloseScannerPort()
{
    m_scanPort.Close();
    return 0;
}

void CPyxlerView::OnBtnScanner()
{
    const bool chinese = m_bChinese != 0;
    if (g_bScannerOff) {
        m_bScanMode = 1;
        m_form.SetText(IDC_BTN_SCANNER, chinese ? "停止扫描枪" : "Stop 2-D code Scanner");
        g_bScannerOff = false;
        if (OpenScannerPort(9600) == 1) {
            m_nScanStop = 0;
            m_nScanAck = 0;
            const unsigned session = ++g_scannerSession;
            const std::string port = m_form.GetItemText(IDC_SCANNER_PORT_COMBO, m_form.GetCurSel(IDC_SCANNER_PORT_COMBO));
            m_dwScanReaderTid = m_hScanReader.Start([this, session, port] {
                if (ScannerReadThread(this) == ScanReaderEnd::Lost)
                    m_form.Loop().Post([this, session, port] { OnScannerLost(session, port); });
            });
        } else {
            UiMessageBox(chinese ? "请将扫描枪正确连接" : "Please connect the scanner correctly", "");
        }
        return;
    }
    m_bScanMode = 0;
    m_nScanStop = 1;
    if (m_hScanReader.IsHeld()) {
        // The reader may be showing a box that this thread must handle: keep the loop running.
        CMessageLoop& loop = m_form.Loop();
        while (!loop.PumpUntil([this] { return m_nScanAck == 1; }, kAckPumpSlice)) {
            if (loop.IsShutDown())
                break;
        }
        m_hScanReader.Join();
    }
    CloseScannerPort();
    m_form.SetText(IDC_BTN_SCANNER, chinese ? "打开扫描枪" : "Open 2-D code Scanner");
    g_bScannerOff = true;
}
