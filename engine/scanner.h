// The 2-D code scanner: the line format of its codes, the reader of a serial scanner and the one
// path by which a scanned code (serial or keyboard wedge) starts the scanned-ID write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CViewCore;

// What one byte of the scanner's stream completes.
enum class ScanEvent {
    None,        // the line goes on
    Code,        // a valid code ended with CR (ScanLineReader::Code)
    BadLength,   // a line of other than 12 characters ended
    BadDigits,   // 12 characters that are not hex digits (after an optional "0x")
    Overflow,    // the line reached 512 characters without CR: it is dropped up to the next CR
};

// Collects a serial scanner's characters into lines: CR ends a line, LF is dropped wherever it
// comes. A line that reaches the buffer's limit reports Overflow once; its rest, up to and with
// the next CR, is dropped.
class ScanLineReader {
public:
    static constexpr size_t kLineLimit = 512;

    ScanEvent Feed(char c);
    const std::string& Code() const { return m_code; }

private:
    std::string m_line;
    std::string m_code;
    bool m_dropping = false;
};

// The check of a complete line: ScanEvent::Code, BadLength or BadDigits.
ScanEvent CheckScanCode(const std::string& line);

// Shows a valid code in the six ID edits (pairs 1..6 to 1017 .. 1012, as received) and stores it
// in m_scanId (the last pair is byte 0).
void PlaceScanCode(CViewCore& view, const std::string& code);

// What became of a code handed to StartScanIdWrite.
enum class ScanStart {
    Started,       // the scanned-ID write runs
    WriteRunning,  // a scanned-ID write runs already: the code is dropped silently
    RunOn,         // another operation holds the device port: dropped with a message
    NoThread,      // the writer could not be started
};

// The one way a scanned code starts a write (serial reader and keyboard wedge alike): claims the
// scan-busy flag and the operation atomically, so two codes or a code and a Program never start
// two operations on the device port; then shows the code and starts ScanIdWriteThread.
ScanStart StartScanIdWrite(CViewCore& view, const std::string& code);

// How the reader of a serial scanner ended.
enum class ScanReaderEnd {
    Stopped,  // the stop request came
    Lost,     // the port hung up, reached its end or failed (a scanner pulled out)
};

// The reader thread of a serial scanner on view->m_scanPort: waits in the kernel for bytes (at
// most kScanStopPollMs between looks at m_nScanStop). It ends on the stop request, and when the
// port is lost: a hang-up, an end of file (readable, yet nothing to read) or a failed device,
// after which nothing can come any more. Either way it sets m_nScanAck before it ends; what to
// tell the operator about a lost port is the caller's.
ScanReaderEnd ScannerReadThread(CViewCore* view);
constexpr int kScanStopPollMs = 50;
