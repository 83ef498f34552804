// CCommPort: one serial port with fixed line settings, raw writes, non-blocking reads,
// modem-line control and purging. CMyUartPort adds the request/response step the boot-loader
// command layer rests on: send one frame, then poll until the reply has arrived or the time-out
// has passed. Ports are named by their device path ("/dev/ttyUSB0") or by the name of an
// in-process device that a test registered (platform/serial_device.h).
#pragma once

#include "link/boot_frames.h"
#include "platform/serial_device.h"
#include "support/mtimer.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCommPort {
public:
    // The rate a port reports before any rate was applied, so that time-outs computed from the
    // rate never divide by zero.
    static constexpr uint32_t kDefaultBaudRate = 115200;

    CCommPort() = default;
    virtual ~CCommPort();
    CCommPort(const CCommPort&) = delete;
    CCommPort& operator=(const CCommPort&) = delete;

    // Opens the port and applies 8 data bits, one stop bit, no parity at baudRate.
    // 1 opened (also when the driver refuses the line settings), 0 failed.
    int Open(const std::string& name, uint32_t baudRate);
    // Opens the port exclusively and purges it; 1 opened, 0 failed (missing or in use).
    int CreatePort(const std::string& name);
    // Why the last open failed, as the system gives it with the usual remedy ("" after a
    // successful open).
    const std::string& OpenError() const { return m_openError; }
    // The last open failed because another program holds the port.
    bool OpenFailedInUse() const;
    // Drops what has arrived, applies the line settings, lowers RTS and remembers the rate. A refusal by the
    // driver changes nothing and is not reported. stopBits: 1 or 2, other values keep the
    // current setting; parity: kParity... from platform/serial_device.h.
    void Configure(uint32_t baudRate, uint8_t byteSize, int stopBits, uint8_t parity);
    // Lowers DTR, purges and closes. 0, or -1 when the port was not open.
    int Close();
    // Writes the bytes. 0, or -1 when the write failed at once.
    int Write(const uint8_t* data, uint32_t count);
    // Zero-fills the buffer over count, then takes at most count bytes of what has already
    // arrived. Returns the number of bytes taken; a device error gives 0.
    uint32_t Read(uint8_t* buffer, uint32_t count);
    // Modem lines: 0 when the driver changed the line, 1 when it refused (or the port is closed).
    int SetRTS();
    int ClrRTS();
    int ClrDTR();
    // Empties both queues: 1 done, 0 refused.
    int Purge();
    // The rate last applied successfully.
    uint32_t GetBaudRate() const { return m_baudRate; }
    bool IsOpen() const { return m_device != nullptr; }
    // Blocks until bytes can be read or seconds have passed. 1 bytes waiting, 0 time passed,
    // -1 the device failed (or the port is closed).
    int WaitReadable(double seconds);
    // Why the port stopped working while it was open (it hung up: the target or its adapter went
    // away; a device error, in the system's words), naming the port: "the device port
    // /dev/ttyUSB0 hung up (...)". Kept after the port is closed, until it is opened again;
    // empty while it works. Short of that, why the exchange refused a command (see
    // CMyUartPort::StartTransaction), until the exchange starts anew.
    const std::string& LinkFailure() const { return m_linkFailure.empty() ? m_exchangeFailure : m_linkFailure; }

protected:
    // Called whenever bytes that had arrived were dropped (purge, reconfigure).
    virtual void OnInputDropped() {}
    // Called when the port was opened or closed, and after the driver changed a modem line (a
    // reset of the target over the lines): nothing of an earlier exchange is awaited any more.
    virtual void OnExchangeRestarted() {}
    // The device failed or hung up (LinkFailure says why).
    bool DeviceFailed() const { return !m_linkFailure.empty(); }
    // Notes why the exchange refused a command; an empty text takes the note back.
    void NoteExchangeFailure(std::string why) { m_exchangeFailure = std::move(why); }
    const std::string& Name() const { return m_name; }

private:
    int ChangeLine(SerialLine line, bool raised);
    // After a read, write or wait failed: the device's reason, once.
    void NoteLinkFailure();

    std::shared_ptr<CSerialDevice> m_device;
    std::string m_name;
    std::string m_openError;
    int m_openErrno = 0;
    std::string m_linkFailure;
    std::string m_exchangeFailure;
    uint32_t m_baudRate = kDefaultBaudRate;
};

class CMyUartPort : public CCommPort {
public:
    // Bytes taken from the port in one poll step.
    static constexpr uint32_t kReceiveAreaSize = 8096;
    // The first byte of every boot-loader reply; the reply is counted from it.
    static constexpr uint8_t kReplyHeaderByte = 0x04;
    // A reply that a command still owes (it timed out, or another reply took its place) is
    // looked for until it comes, however late: the line keeps the replies in order, so it is
    // passed over when it comes, and one whose place a reply of a later command takes was lost.
    // The window bounds only the waiting: DrainStaleReplies waits for owed replies until
    // kLateReplyWindow after the last time-out, and the link check that settles an owed reply
    // (see StartTransaction) waits this long for its own. A missed link check's reply, which
    // carries nothing, is looked for only that long.
    static constexpr double kLateReplyWindow = 1.0;
    // At most this many owed replies are looked for, of them at most kMaxLateLinkChecks of link
    // checks (a capture misses checks by the hundred); beyond, the oldest gives way. Should the
    // reply of one that gave way come after all, nothing tells it by its head: the next command
    // whose reply could look like it (any head but a link check's, unless every command since is
    // the same bytes) waits for a link check's own reply first, and is not sent without it.
    static constexpr size_t kMaxLateReplies = 64;
    static constexpr size_t kMaxLateLinkChecks = 8;
    // DrainStaleReplies: the line counts as quiet after this long without a byte (the longest
    // adapter latency is 16 ms); the drain ends after the limit even on a line that never falls
    // quiet, but not before the waiting for owed replies ends.
    static constexpr double kStaleQuietSeconds = 0.02;
    static constexpr double kStaleLimitSeconds = 0.5;
    // A transaction on a port that stopped working ends after at most this long: a caller that
    // tries again in a loop does not spin, and a long time-out is not waited out.
    static constexpr double kFailedLinkPause = 0.05;

    CMyUartPort() = default;
    ~CMyUartPort() override;

    // Starts the stopwatch, records the transaction and writes the frame (its result is not
    // looked at: a failed write shows as a time-out). reply must hold expectedLen bytes.
    // Returns 0.
    //
    // A reply is paired with the command it answers. The replies that earlier commands still owe
    // come first on the line; each is told by its head (form, code, length and the request
    // fields it echoes) and passed over whole when it comes. A reply with this command's own head
    // cannot be told from its own reply, so while one is owed with this head a link check goes
    // out first: once its reply has come, the owed one has come (and was passed over) or was
    // lost. When the link check gets no answer within kLateReplyWindow, the command is not sent:
    // Poll gives -1 at once and LinkFailure says why. After a command whose reply would pass for
    // this one's (a CRC of another range, raw SPI bytes) the line is let fall quiet: a reply sent
    // twice is not taken for the own. Only commands that are all the same bytes since the one
    // that owes its reply
    // (a capture's checks and handshakes, a read tried again) say the same either way: there the
    // first reply of the head is taken as the own and the other is still owed. Link-check
    // replies are all alike: the first after a missed check is passed over as the missed one's.
    // A transaction that passed over a reply of its own head and then timed out owes none of its
    // own: the reply it passed over may have been its own. One whose reply came with another
    // head (an earlier reply sent twice, a garbled one) still owes its own.
    // A frame or text that expects no reply (a reset, a reboot, a text to the firmware), opening
    // or closing the port, or a reset over the modem lines, starts the exchange anew: the owed
    // replies are forgotten. Whole link-check replies ahead of another command's reply are
    // passed over too.
    int StartTransaction(const uint8_t* frame, uint32_t frameLen, uint32_t expectedLen,
                         float timeoutSeconds, uint8_t* reply);
    // One step of waiting for the reply: 0 not complete yet, 1 complete, -1 time-out (or a port
    // that stopped working: LinkFailure says why, and at most kFailedLinkPause of the time-out is
    // waited; or a command that was not sent). The step blocks until bytes arrive or the time-out
    // passes, so a caller that repeats it does not spin.
    // A reply that has arrived completes the transaction even when the caller looks after the
    // time-out (a host descheduled on a loaded machine has not lost the reply).
    int Poll();

    // Re-synchronises with the target after the exchange lost step (a way out after a failure):
    // reads and drops whatever arrives, owed replies passed over as they come, until the line has
    // been quiet for quietSeconds and no owed reply is waited for any more (kLateReplyWindow
    // after the last time-out); a line that never falls quiet ends it after limitSeconds, or when
    // the waiting ends if that is later. A reply still owed then stays owed. Returns the number
    // of bytes dropped.
    uint32_t DrainStaleReplies(double quietSeconds = kStaleQuietSeconds, double limitSeconds = kStaleLimitSeconds);
    // Replies that earlier commands still owe (see StartTransaction).
    size_t LateRepliesAwaited() const { return m_late.size(); }
    // Forgets the owed replies (the exchange starts anew).
    void ForgetLateReplies();

private:
    struct LateReply {
        ReplyHead head;
        uint32_t length = 0;
        int64_t untilNs = 0;   // the end of the waiting for it
        uint64_t command = 0;  // the number of the command that owes it
    };
    // Whether a reply of the late command's head, which is also the own head, is taken as the
    // own: only when this command and every one since the late one are the same bytes.
    bool TakesAsOwn(const LateReply& late) const;
    // Before a command that expects a reply: settles what is still owed with its head, lets the
    // line fall quiet after a look-alike, and notes the command (see StartTransaction). False:
    // such a reply is still owed; the command must not go out.
    bool AwaitLookAlikes(const uint8_t* frame, uint32_t frameLen, const ReplyHead& head);
    // Before a command whose reply could be taken for an owed one (or for one that gave way, see
    // kMaxLateReplies): a link check settles what is owed (SettleOwedReplies). False, with the
    // reason noted, when such a reply is still owed: the command must not go out.
    bool SettleLookAlikes(const uint8_t* frame, uint32_t frameLen, const ReplyHead& head);
    // A reply with this head is owed by a command before repeatsFrom.
    bool OwesLookAlike(const ReplyHead& head, uint64_t repeatsFrom) const;
    // The number of the first of the commands, up to this frame, that are all its bytes.
    uint64_t RepeatsFrom(const uint8_t* frame, uint32_t frameLen) const;
    // Sends a link check and waits up to kLateReplyWindow for its reply: the line keeps the
    // replies in order, so once it has come, every reply owed before it has come or was lost.
    // True when the link check got its own reply.
    bool SettleOwedReplies();
    // An owed reply gave way to later ones (kMaxLateReplies) that a command of the run of repeats
    // from repeatsFrom could take for its own.
    bool ForgotLookAlike(uint64_t repeatsFrom) const;
    // Reads and drops what arrives (owed replies are passed over as such) until the line has been
    // quiet for quietSeconds and, while the waiting for owed replies lasts, awaiting() no longer
    // holds; at most limitSeconds. Returns the number of bytes dropped.
    uint32_t DropUntilQuiet(double quietSeconds, double limitSeconds, const std::function<bool()>& awaiting);
    // Seconds until the waiting for owed replies ends (0 when it has).
    double UntilWaitingEnds() const;
    // The bytes to ask the port for in this step: of the late reply looked for, else of the own.
    uint32_t BytesWanted();
    // Bytes to take for the head of the reply in the front late reply's place: up to where its
    // head, or when that does not match, the head of a later command's reply, tells.
    uint32_t LateHeadWanted() const;
    // The bytes a reply needs for head to tell whether the reply is its: the form, the bytes
    // before the echo, then the echo.
    static uint32_t NextStage(const ReplyHead& head, uint32_t got);
    // The heads of the replies owed after the front one, then the own.
    void ForEachLaterHead(const std::function<void(const ReplyHead&)>& visit) const;
    // Whether the reply begun in the front late reply's place is a later command's: 1 it is, 0
    // it is not (an earlier reply sent twice, a garbled one), -1 too few bytes to tell yet.
    int LaterReplyMatch() const;
    // Takes read bytes for the late reply at the front. A reply of a later command in its place
    // shows it lost: the bytes go on to the next one, or to the own reply; any other reply goes
    // to the own reply, and the late one is still owed.
    void TakeLateBytes(const uint8_t* bytes, uint32_t count);
    void TakeOwnBytes(const uint8_t* bytes, uint32_t count);
    // Bytes that begin the next reply: the late one looked for at the front, else the own.
    void FeedAfterLate(const uint8_t* bytes, uint32_t count);
    void PopLateReply();
    // Link checks' replies no longer looked for, and a reply whose head came but whose rest did
    // not within the window.
    void DropExpiredLateReplies();
    void RememberLateReply();
    // Whole link-check replies ahead of another command's reply: a capture fires link checks
    // faster than a slow adapter answers them, and no such reply answers another command.
    void DropLinkCheckReplies();
    void OnInputDropped() override;
    void OnExchangeRestarted() override;

    uint32_t m_expected = 0;
    uint32_t m_received = 0;
    uint8_t* m_reply = nullptr;
    float m_timeout = 0.0f;
    MTimer m_timer;
    ReplyHead m_head;                 // of the own reply
    bool m_refused = false;           // the own command was not sent
    bool m_passedOverAlike = false;   // this transaction passed over a reply of its own head
    bool m_ownFirst = false;          // it took a reply in a late one's place: the rest is the own's
    uint64_t m_command = 0;           // the number of the own command (counted from 1)
    uint64_t m_repeatsFrom = 1;       // the first of the commands, up to the own, that are the same bytes
    std::vector<uint8_t> m_lastFrame; // the last command sent that expects a reply
    ReplyHead m_lastHead;             // and the head of its reply

    std::deque<LateReply> m_late;  // oldest first
    uint64_t m_forgottenFrom = 0;  // the first command whose owed reply gave way, until settled; 0 none
    uint8_t m_lateBytes[ReplyHead::kMaxLength] = {};  // the front late reply's head so far
    uint32_t m_lateGot = 0;        // bytes of the front late reply taken
    bool m_lateMatched = false;    // its head matched: the rest is dropped unseen

    // Set once a reply's first 0x04 byte was seen; one flag for the whole process, so at most
    // one transaction may be in progress at a time.
    static std::atomic<bool> s_headerSeen;
};
