/*
 * Turns scanned characters into a device-ID write. The reader thread feeds bytes from the scan
 * port to a line reader, and a line that passes the check goes to StartScanIdWrite, which claims
 * the view, shows the code and starts the writer thread. A rejected line only brings a message,
 * and reading goes on.
 */
#include "engine/scanner.h"

#include "engine/scan_id_write.h"
#include "engine/view_core.h"
#include "platform/ui/message_box.h"
#include "res/resource_ids.h"
#include "support/mtimer.h"
#include "support/numbers.h"

#include <array>

namespace {

constexpr size_t kCodeLength = 12;

const std::array<int, 6> kIdEdits = {IDC_ID5, IDC_ID4, IDC_ID3, IDC_ID2, IDC_ID1, IDC_ID0};

void Notice(const CViewCore& view, const char* cn, const char* en)
{
    UiMessageBox(view.m_bChinese ? cn : en, "");
}

} // namespace

ScanEvent ScanLineReader::Feed(char c)
{
    // With a scanner that sends CR LF, a kept LF would open the next line and make its 12
    // characters 13.
    if (c == '\n')
        return ScanEvent::None;
    if (m_dropping) {
        // The CR that ends the dropping is swallowed too, so an overlong line is not reported a
        // second time as BadLength.
        m_dropping = c != '\r';
        return ScanEvent::None;
    }
    if (c != '\r') {
        m_line.push_back(c);
        if (m_line.size() < kLineLimit)
            return ScanEvent::None;
        m_line.clear();
        m_dropping = true;
        return ScanEvent::Overflow;
    }
    const ScanEvent event = CheckScanCode(m_line);
    if (event == ScanEvent::Code)
        m_code = m_line;
    m_line.clear();
    return event;
}

ScanEvent CheckScanCode(const std::string& line)
{
    if (line.size() != kCodeLength)
        return ScanEvent::BadLength;
    return KeepHexDigits(line) == line ? ScanEvent::Code : ScanEvent::BadDigits;
}

void PlaceScanCode(CViewCore& view, const std::string& code)
{
    // "A1B2C3D4E5F6" puts "A1" in IDC_ID5 and m_scanId[5], and "F6" in IDC_ID0 and m_scanId[0].
    // The code must have passed CheckScanCode, as substr throws on one that is too short.
    for (size_t k = 0; k < kIdEdits.size(); ++k) {
        const std::string pair = code.substr(2 * k, 2);
        view.m_form.SetText(kIdEdits[k], pair);
        // "0x" as the first pair reads as 0.
        view.m_scanId[5 - k] = static_cast<uint8_t>(ParseInt64("0x" + pair));
    }
}

ScanStart StartScanIdWrite(CViewCore& view, const std::string& code)
{
    uint8_t idle = 0;
    // The exchange tests and sets in one step. From here each failing return must clear the flag,
    // or later codes would be dropped as WriteRunning.
    if (!view.m_bScanBusy.compare_exchange_strong(idle, 1))
        return ScanStart::WriteRunning;
    if (!view.TryTakeOperationChipType()) {
        view.m_bScanBusy = 0;
        Notice(view, "正在烧录，扫描的码字未写入", "An operation is running: the scanned code was not written");
        return ScanStart::RunOn;
    }
    // Placed only after both claims, so a dropped code cannot overwrite the m_scanId of a running
    // operation.
    PlaceScanCode(view, code);
    view.m_dwScanWriterTid = view.m_hScanWriter.Start([&view] { ScanIdWriteThread(&view); });
    if (view.m_dwScanWriterTid != 0)
        return ScanStart::Started;
    view.ReleaseOperationChipType();
    view.m_bScanBusy = 0;
    return ScanStart::NoThread;
}

ScanReaderEnd ScannerReadThread(CViewCore* view)
{
    ScanLineReader reader;
    for (;;) {
        if (view->m_nScanStop == 1) {
            view->m_nScanAck = 1;
            return ScanReaderEnd::Stopped;
        }
        // Milliseconds to seconds: 50 / 1000.0 is 0.05, where an integer division would give 0.
        const int ready = view->m_scanPort.WaitReadable(kScanStopPollMs / 1000.0);
        if (ready == 0)
            continue;
        char c = 0;
        if (ready < 0 || view->m_scanPort.Read(reinterpret_cast<uint8_t*>(&c), 1) != 1) {
            view->m_nScanAck = 1;
            return ScanReaderEnd::Lost;
        }
        switch (reader.Feed(c)) {
        case ScanEvent::None: break;
        case ScanEvent::Code: StartScanIdWrite(*view, reader.Code()); break;
        case ScanEvent::BadLength: Notice(*view, "非法的码字！", "illegal 2-D code gotten"); break;
        case ScanEvent::BadDigits: Notice(*view, "非法的码字", "illegal 2-D code gotten"); break;
        case ScanEvent::Overflow:
            Notice(*view, "码字过长，已丢弃", "2-D code too long: dropped up to the next line end");
            break;
        }
    }
}
