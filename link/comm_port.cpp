#include "link/comm_port.h"

#include "link/boot_constants.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

CCommPort::~CCommPort()
{
    if (IsOpen())
        Close();
}

int CCommPort::Open(const std::string& name, uint32_t baudRate)
{
    constexpr uint8_t kByteSize = 8;
    constexpr int kOneStopBit = 1;
    if (!CreatePort(name))
        return 0;
    Configure(baudRate, kByteSize, kOneStopBit, kParityNone);
    return 1;
}

int CCommPort::CreatePort(const std::string& name)
{
    if (IsOpen()) {
        m_openError = "the port is open already";
        return 0;
    }
    m_openError.clear();
    m_openErrno = 0;
    m_linkFailure.clear();
    m_name = name;
    m_device = SerialOpen(name, &m_openError, &m_openErrno);
    if (!m_device)
        return 0;
    m_device->Purge();
    OnExchangeRestarted();
    return 1;
}

bool CCommPort::OpenFailedInUse() const
{
    return m_openErrno == EBUSY || m_openErrno == EWOULDBLOCK;
}

void CCommPort::Configure(uint32_t baudRate, uint8_t byteSize, int stopBits, uint8_t parity)
{
    if (!m_device)
        return;
    // Drop what has arrived first, then switch: nothing that arrives at the new rate after the
    // switch (the echo of a baud-rate command) can be thrown away by a purge that comes late.
    // What was written still goes out: a baud-rate request the line has not yet carried (a host
    // or a target scheduled late) must reach the target.
    m_device->PurgeInput();
    OnInputDropped();
    if (!m_device->Configure(baudRate, byteSize, stopBits, parity))
        return;
    // RTS control "disabled": the line is held low from here on.
    m_device->SetLine(SerialLine::Rts, false);
    m_baudRate = baudRate;
}

int CCommPort::Close()
{
    if (!m_device)
        return -1;
    m_device->SetLine(SerialLine::Dtr, false);
    m_device->Purge();
    m_device->Release();
    m_device.reset();
    OnExchangeRestarted();
    return 0;
}

int CCommPort::Write(const uint8_t* data, uint32_t count)
{
    if (!m_device)
        return -1;
    if (m_device->Write(data, count) >= 0)
        return 0;
    NoteLinkFailure();
    return -1;
}

uint32_t CCommPort::Read(uint8_t* buffer, uint32_t count)
{
    std::memset(buffer, 0, count);
    if (!m_device || count == 0)
        return 0;
    const long n = m_device->Read(buffer, count);
    if (n < 0)
        NoteLinkFailure();
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

void CCommPort::NoteLinkFailure()
{
    if (!m_device || !m_linkFailure.empty())
        return;
    if (const std::string failure = m_device->Failure(); !failure.empty())
        m_linkFailure = "the device port " + m_name + " " + failure;
}

int CCommPort::SetRTS()
{
    return ChangeLine(SerialLine::Rts, true);
}

int CCommPort::ClrRTS()
{
    return ChangeLine(SerialLine::Rts, false);
}

int CCommPort::ClrDTR()
{
    return ChangeLine(SerialLine::Dtr, false);
}

int CCommPort::ChangeLine(SerialLine line, bool raised)
{
    if (!m_device || !m_device->SetLine(line, raised))
        return 1;
    OnExchangeRestarted();
    return 0;
}

int CCommPort::Purge()
{
    OnInputDropped();
    return m_device && m_device->Purge() ? 1 : 0;
}

int CCommPort::WaitReadable(double seconds)
{
    if (!m_device)
        return -1;
    const int ready = m_device->WaitReadable(seconds);
    if (ready < 0)
        NoteLinkFailure();
    return ready;
}

std::atomic<bool> CMyUartPort::s_headerSeen{false};

CMyUartPort::~CMyUartPort() = default;

int CMyUartPort::StartTransaction(const uint8_t* frame, uint32_t frameLen, uint32_t expectedLen,
                                  float timeoutSeconds, uint8_t* reply)
{
    const ReplyHead head = ExpectedReplyHead(frame, frameLen, expectedLen);
    bool send = true;
    if (expectedLen == 0)
        ForgetLateReplies();  // a reset, a reboot or a text: the exchange starts anew
    else
        send = AwaitLookAlikes(frame, frameLen, head);
    m_timer.Start();
    m_expected = expectedLen;
    m_received = 0;
    m_timeout = timeoutSeconds;
    m_reply = reply;
    m_head = head;
    m_refused = !send;
    m_passedOverAlike = false;
    m_ownFirst = false;
    if (!send)
        return 0;  // AwaitLookAlikes noted why
    ++m_command;
    Write(frame, frameLen);
    return 0;
}

bool CMyUartPort::AwaitLookAlikes(const uint8_t* frame, uint32_t frameLen, const ReplyHead& head)
{
    const bool alike = head.length > 0 && !head.constant;
    if (alike && !SettleLookAlikes(frame, frameLen, head))
        return false;
    const uint64_t repeatsFrom = RepeatsFrom(frame, frameLen);
    // After a command whose reply would pass for this one's, that reply sent twice comes before
    // this command goes out.
    if (alike && head == m_lastHead && repeatsFrom > m_command) {
        DropUntilQuiet(kStaleQuietSeconds, kLateReplyWindow + kStaleQuietSeconds, [] { return false; });
        s_headerSeen = false;
    }
    if (repeatsFrom > m_command)
        m_lastFrame.assign(frame, frame + frameLen);
    m_repeatsFrom = repeatsFrom;
    m_lastHead = head;
    return true;
}

bool CMyUartPort::SettleLookAlikes(const uint8_t* frame, uint32_t frameLen, const ReplyHead& head)
{
    const uint64_t repeatsFrom = RepeatsFrom(frame, frameLen);
    const bool forgotten = ForgotLookAlike(repeatsFrom);
    if (!forgotten && !OwesLookAlike(head, repeatsFrom))
        return true;
    const bool settled = SettleOwedReplies();
    if (settled)
        m_forgottenFrom = 0;
    // The link check was a command of its own: this frame begins a new run of repeats now.
    if (!OwesLookAlike(head, RepeatsFrom(frame, frameLen)) && (settled || !forgotten))
        return true;
    const std::string owed =
        forgotten ? " was owed more replies than it tells apart (over " + std::to_string(kMaxLateReplies) +
                        "), one of which could look like the next command's, and a link check to settle them got "
                        "no answer of its own"
                  : " still owed the reply of an earlier command that would look like the next command's, and a "
                    "link check to settle it got no answer";
    NoteExchangeFailure("the device port " + Name() + owed + ": that command was not sent");
    return false;
}

uint64_t CMyUartPort::RepeatsFrom(const uint8_t* frame, uint32_t frameLen) const
{
    const bool same = frameLen == m_lastFrame.size() && std::equal(frame, frame + frameLen, m_lastFrame.begin());
    return same ? m_repeatsFrom : m_command + 1;  // a new run of repeats starts with the number this command gets
}

bool CMyUartPort::SettleOwedReplies()
{
    // The line keeps the replies in order: once the link check's reply has come, every reply
    // owed before it has come (and was passed over) or was lost.
    uint8_t frame[16], reply[sizeof kLinkCheckReply];
    StartTransaction(frame, BuildLinkCheck(frame), sizeof reply, static_cast<float>(kLateReplyWindow), reply);
    int r = 0;
    while ((r = Poll()) == 0) {
    }
    return r == 1 && CheckRspLinkCheck(reply) == 1;
}

bool CMyUartPort::ForgotLookAlike(uint64_t repeatsFrom) const
{
    return m_forgottenFrom != 0 && m_forgottenFrom < repeatsFrom;
}

bool CMyUartPort::OwesLookAlike(const ReplyHead& head, uint64_t repeatsFrom) const
{
    for (const LateReply& late : m_late)
        if (!late.head.constant && late.head == head && late.command < repeatsFrom)
            return true;
    return false;
}

bool CMyUartPort::TakesAsOwn(const LateReply& late) const
{
    return !late.head.constant && late.head == m_head && late.command >= m_repeatsFrom;
}

int CMyUartPort::Poll()
{
    if (m_refused) {
        s_headerSeen = false;
        return -1;
    }
    uint8_t area[kReceiveAreaSize];
    const double timeout = static_cast<double>(m_timeout);

    // Block in the kernel until bytes arrive or the time is up, instead of spinning. A device
    // that cannot be waited on (or a transaction that wants nothing) waits out the time left; one
    // that failed or hung up has nothing more to give: a short pause only.
    const double left = timeout - m_timer.GetElapsed();
    if (left > 0 && (BytesWanted() == 0 || WaitReadable(left) < 0))
        SleepNs(static_cast<int64_t>((DeviceFailed() ? std::min(left, kFailedLinkPause) : left) * 1e9) + 1);

    // Everything that has arrived: late replies first, then the own reply's bytes. No byte beyond
    // the own reply is taken; what follows stays queued for the next transaction.
    for (uint32_t want; (want = BytesWanted()) > 0;) {
        const uint32_t got = Read(area, want);
        if (got == 0)
            break;
        FeedAfterLate(area, got);
    }
    if (m_expected > 0 && m_received >= m_expected) {
        s_headerSeen = false;
        // Another reply in the own one's place (an earlier one sent twice, a garbled one): the
        // own may still come. A link check's carries nothing to take for another's.
        if (!m_head.constant && MatchReplyHead(m_head, m_reply, m_received) == 0)
            RememberLateReply();
        return 1;
    }
    if (DeviceFailed()) {
        s_headerSeen = false;
        return -1;
    }
    if (m_timer.GetElapsed() >= timeout) {
        const bool partial = s_headerSeen;
        s_headerSeen = false;
        if (partial)
            DrainStaleReplies();  // the rest of a broken reply would look like a new one
        else
            RememberLateReply();
        return -1;
    }
    return 0;
}

uint32_t CMyUartPort::BytesWanted()
{
    DropExpiredLateReplies();
    if (!m_late.empty() && !m_ownFirst)
        return m_lateMatched ? std::min(m_late.front().length - m_lateGot, kReceiveAreaSize) : LateHeadWanted();
    const uint32_t missing = m_expected > m_received ? m_expected - m_received : 0;
    return std::min(missing, kReceiveAreaSize);
}

uint32_t CMyUartPort::LateHeadWanted() const
{
    // Never more than a reply of another head, which turns out to be the own one or a later
    // one's, can take.
    const ReplyHead& front = m_late.front().head;
    if (m_lateGot == 0 || MatchReplyHead(front, m_lateBytes, m_lateGot) < 0)
        return NextStage(front, m_lateGot) - m_lateGot;
    uint32_t upTo = ReplyHead::kMaxLength;
    ForEachLaterHead([&](const ReplyHead& head) {
        if (MatchReplyHead(head, m_lateBytes, m_lateGot) < 0)
            upTo = std::min(upTo, NextStage(head, m_lateGot));
    });
    return upTo - m_lateGot;
}

uint32_t CMyUartPort::NextStage(const ReplyHead& head, uint32_t got)
{
    // The form, the bytes before the echo, then the echo.
    return got < kReplyFormBytes ? kReplyFormBytes : got < head.baseLength ? head.baseLength : head.length;
}

void CMyUartPort::ForEachLaterHead(const std::function<void(const ReplyHead&)>& visit) const
{
    for (size_t i = 1; i < m_late.size(); ++i)
        visit(m_late[i].head);
    if (m_expected > 0 && m_head.length > 0)
        visit(m_head);
}

int CMyUartPort::LaterReplyMatch() const
{
    bool undecided = false, matched = false;
    ForEachLaterHead([&](const ReplyHead& head) {
        const int match = MatchReplyHead(head, m_lateBytes, m_lateGot);
        matched = matched || match == 1;
        undecided = undecided || match < 0;
    });
    return matched ? 1 : undecided ? -1 : 0;
}

void CMyUartPort::TakeOwnBytes(const uint8_t* bytes, uint32_t count)
{
    if (!s_headerSeen) {
        const uint8_t* header = static_cast<const uint8_t*>(std::memchr(bytes, kReplyHeaderByte, count));
        if (!header)
            return;
        count -= static_cast<uint32_t>(header - bytes);
        bytes = header;
        s_headerSeen = true;
    }
    const uint32_t n = std::min(count, m_expected > m_received ? m_expected - m_received : 0);
    if (n > 0) {
        std::memcpy(m_reply + m_received, bytes, n);
        m_received += n;
        DropLinkCheckReplies();
    }
}

void CMyUartPort::DropLinkCheckReplies()
{
    constexpr uint32_t kLen = sizeof kLinkCheckReply;
    if (m_head.constant || m_expected < kLen)
        return;
    while (m_received >= kLen && std::memcmp(m_reply, kLinkCheckReply, kLen) == 0) {
        m_received -= kLen;
        std::memmove(m_reply, m_reply + kLen, m_received);
    }
    if (m_received == 0)
        s_headerSeen = false;
}

void CMyUartPort::TakeLateBytes(const uint8_t* bytes, uint32_t count)
{
    while (count > 0 && !m_late.empty() && !m_ownFirst) {
        LateReply& late = m_late.front();
        if (m_lateMatched) {
            const uint32_t n = std::min(count, late.length - m_lateGot);
            m_lateGot += n;
            bytes += n;
            count -= n;
            if (m_lateGot >= late.length)
                PopLateReply();
            continue;
        }
        if (m_lateGot == 0) {
            const uint8_t* header = static_cast<const uint8_t*>(std::memchr(bytes, kReplyHeaderByte, count));
            if (!header)
                return;
            count -= static_cast<uint32_t>(header - bytes);
            bytes = header;
        }
        const uint32_t n = std::min(count, LateHeadWanted());
        std::memcpy(m_lateBytes + m_lateGot, bytes, n);
        m_lateGot += n;
        bytes += n;
        count -= n;
        const int match = MatchReplyHead(late.head, m_lateBytes, m_lateGot);
        if (match == 1 && !TakesAsOwn(late)) {
            // The late reply: its rest is dropped unseen, within a window of its own.
            m_lateMatched = true;
            m_passedOverAlike = m_passedOverAlike || late.head == m_head;
            late.untilNs = MTimerCounter() + static_cast<int64_t>(kLateReplyWindow * 1e9);
            if (m_lateGot >= late.length)
                PopLateReply();
            continue;
        }
        if (match < 0)
            continue;
        // In a missed link check's place any other reply shows it lost: such a reply carries
        // nothing that another command could take.
        const int later = match == 1 ? 0 : late.head.constant ? 1 : LaterReplyMatch();
        if (later < 0)
            continue;  // another reply: whose, its next bytes tell
        uint8_t head[ReplyHead::kMaxLength];
        const uint32_t taken = m_lateGot;
        std::memcpy(head, m_lateBytes, taken);
        if (later == 1) {
            // The reply of a later command stands where the late one would: that one was lost, and
            // these bytes begin the next late reply or the own.
            PopLateReply();
            FeedAfterLate(head, taken);
            continue;
        }
        // The own reply from here on. Either a reply that is not a later command's (an earlier
        // one sent twice, a garbled one) stands where the late one would: the late one is still
        // owed, and this reply fails the own check. Or commands that are all the same bytes since
        // the late one get replies that say the same: in order, the first is the late one's or,
        // when that was lost, the own. It is taken as the own, and the other is still owed (as
        // this command's, for a further repeat).
        m_lateGot = 0;
        m_ownFirst = true;
        if (match == 1)
            late.command = m_command;
        TakeOwnBytes(head, taken);
        break;
    }
    if (count > 0)
        TakeOwnBytes(bytes, count);
}

void CMyUartPort::FeedAfterLate(const uint8_t* bytes, uint32_t count)
{
    if (m_late.empty() || m_ownFirst)
        TakeOwnBytes(bytes, count);
    else
        TakeLateBytes(bytes, count);
}

void CMyUartPort::PopLateReply()
{
    m_late.pop_front();
    m_lateGot = 0;
    m_lateMatched = false;
}

void CMyUartPort::DropExpiredLateReplies()
{
    if (m_late.empty())
        return;  // the usual case: no clock read per step
    const int64_t now = MTimerCounter();
    while (!m_late.empty() && (m_late.front().head.constant || m_lateMatched) && m_late.front().untilNs < now) {
        // A head begun and never finished: its bytes go on as above.
        uint8_t head[ReplyHead::kMaxLength];
        const uint32_t taken = m_lateMatched ? 0 : m_lateGot;
        std::memcpy(head, m_lateBytes, taken);
        PopLateReply();
        if (taken > 0)
            FeedAfterLate(head, taken);
    }
}

void CMyUartPort::RememberLateReply()
{
    if (m_expected == 0 || m_head.length == 0 || m_passedOverAlike)
        return;
    if (m_head.constant) {
        const auto constant = [](const LateReply& late) { return late.head.constant; };
        if (std::count_if(m_late.begin(), m_late.end(), constant) >= static_cast<long>(kMaxLateLinkChecks)) {
            const auto oldest = std::find_if(m_late.begin(), m_late.end(), constant);
            if (oldest == m_late.begin())
                PopLateReply();
            else
                m_late.erase(oldest);
        }
    }
    if (m_late.size() >= kMaxLateReplies) {
        // The oldest gives way: should its reply come after all, nothing tells it by its head.
        if (!m_late.front().head.constant && m_forgottenFrom == 0)
            m_forgottenFrom = m_late.front().command;
        PopLateReply();
    }
    const int64_t window = static_cast<int64_t>(kLateReplyWindow * 1e9);
    m_late.push_back(LateReply{m_head, m_expected, MTimerCounter() + window, m_command});
}

void CMyUartPort::ForgetLateReplies()
{
    m_late.clear();
    m_forgottenFrom = 0;
    m_lateGot = 0;
    m_lateMatched = false;
    NoteExchangeFailure("");
}

void CMyUartPort::OnInputDropped()
{
    // What had arrived of the front late reply is gone (its head came: it is over); what has not
    // come yet is still owed.
    if (m_lateMatched)
        PopLateReply();
    m_lateGot = 0;
}

void CMyUartPort::OnExchangeRestarted()
{
    ForgetLateReplies();  // nothing of before is awaited any more
}

uint32_t CMyUartPort::DrainStaleReplies(double quietSeconds, double limitSeconds)
{
    const uint32_t dropped = DropUntilQuiet(quietSeconds, std::max(limitSeconds, UntilWaitingEnds() + quietSeconds),
                                            [this] { return !m_late.empty(); });
    s_headerSeen = false;
    return dropped;
}

uint32_t CMyUartPort::DropUntilQuiet(double quietSeconds, double limitSeconds, const std::function<bool()>& awaiting)
{
    // No transaction of its own: what comes is passed over as late replies, or dropped.
    m_expected = 0;
    m_received = 0;
    m_head = ReplyHead{};
    m_ownFirst = false;
    uint8_t scratch[kReceiveAreaSize];
    uint32_t dropped = 0;
    MTimer timer;
    timer.Start();
    for (;;) {
        DropExpiredLateReplies();
        const double left = limitSeconds - timer.GetElapsed();
        if (left <= 0)
            break;
        // Quiet ends the drain once nothing awaited is still waited for; the waiting for owed
        // replies ends kLateReplyWindow after the last time-out.
        const double waitingLeft = awaiting() ? UntilWaitingEnds() : 0.0;
        const bool waiting = waitingLeft > 0;
        const int ready = WaitReadable(std::min(left, waiting ? waitingLeft : quietSeconds));
        if (ready < 0 || (ready == 0 && !waiting))
            break;
        uint32_t n;
        while ((n = Read(scratch, sizeof scratch)) > 0) {
            dropped += n;
            FeedAfterLate(scratch, n);
        }
    }
    return dropped;
}

double CMyUartPort::UntilWaitingEnds() const
{
    if (m_late.empty())
        return 0.0;
    int64_t last = INT64_MIN;
    for (const LateReply& late : m_late)
        last = std::max(last, late.untilNs);
    const int64_t left = last - MTimerCounter() + 1;
    return left > 0 ? static_cast<double>(left) / 1e9 : 0.0;
}
