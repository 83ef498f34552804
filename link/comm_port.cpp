#include "link/comm_port.h"

#include "link/boot_constants.h"
#include "link/boot_frames.h"

#include <algorithm>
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
    m_device = SerialOpen(name, &m_openError);
    if (!m_device)
        return 0;
    m_device->Purge();
    return 1;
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
    return 0;
}

int CCommPort::Write(const uint8_t* data, uint32_t count)
{
    if (!m_device)
        return -1;
    return m_device->Write(data, count) < 0 ? -1 : 0;
}

uint32_t CCommPort::Read(uint8_t* buffer, uint32_t count)
{
    std::memset(buffer, 0, count);
    if (!m_device || count == 0)
        return 0;
    const long n = m_device->Read(buffer, count);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int CCommPort::SetRTS()
{
    return m_device && m_device->SetLine(SerialLine::Rts, true) ? 0 : 1;
}

int CCommPort::ClrRTS()
{
    return m_device && m_device->SetLine(SerialLine::Rts, false) ? 0 : 1;
}

int CCommPort::ClrDTR()
{
    return m_device && m_device->SetLine(SerialLine::Dtr, false) ? 0 : 1;
}

int CCommPort::Purge()
{
    return m_device && m_device->Purge() ? 1 : 0;
}

int CCommPort::WaitReadable(double seconds)
{
    return m_device ? m_device->WaitReadable(seconds) : -1;
}

std::atomic<bool> CMyUartPort::s_headerSeen{false};

CMyUartPort::~CMyUartPort() = default;

int CMyUartPort::StartTransaction(const uint8_t* frame, uint32_t frameLen, uint32_t expectedLen,
                                  float timeoutSeconds, uint8_t* reply)
{
    m_timer.Start();
    m_expected = expectedLen;
    m_received = 0;
    m_timeout = timeoutSeconds;
    m_reply = reply;
    uint8_t linkCheck[16];
    const uint32_t linkCheckLen = BuildLinkCheck(linkCheck);
    m_skipLinkCheckReplies = !(frameLen == linkCheckLen && std::memcmp(frame, linkCheck, linkCheckLen) == 0);
    Write(frame, frameLen);
    return 0;
}

void CMyUartPort::DropStaleLinkCheckReplies()
{
    constexpr uint32_t kLen = sizeof kLinkCheckReply;
    if (!m_skipLinkCheckReplies || m_expected < kLen)
        return;
    while (m_received >= kLen && std::memcmp(m_reply, kLinkCheckReply, kLen) == 0) {
        m_received -= kLen;
        std::memmove(m_reply, m_reply + kLen, m_received);
    }
    if (m_received == 0)
        s_headerSeen = false;
}

int CMyUartPort::Poll()
{
    uint8_t area[kReceiveAreaSize];
    const double timeout = static_cast<double>(m_timeout);
    const uint32_t missing = m_expected > m_received ? m_expected - m_received : 0;
    const uint32_t want = std::min(missing, kReceiveAreaSize);

    // Block in the kernel until bytes arrive or the time is up, instead of spinning. A device
    // that cannot be waited on (or a transaction that wants nothing) waits out the time left.
    const double left = timeout - m_timer.GetElapsed();
    if (left > 0 && (want == 0 || WaitReadable(left) < 0))
        SleepNs(static_cast<int64_t>(left * 1e9) + 1);

    const uint32_t got = Read(area, want);
    const uint8_t* bytes = area;
    uint32_t count = got;
    if (!s_headerSeen) {
        const uint8_t* header = static_cast<const uint8_t*>(std::memchr(area, kReplyHeaderByte, got));
        count = header ? got - static_cast<uint32_t>(header - area) : 0;
        bytes = header;
        s_headerSeen = header != nullptr;
    }
    if (count > 0) {
        std::memcpy(m_reply + m_received, bytes, count);
        m_received += count;
        DropStaleLinkCheckReplies();
    }
    if (m_expected > 0 && m_received >= m_expected) {
        s_headerSeen = false;
        return 1;
    }
    if (m_timer.GetElapsed() >= timeout) {
        s_headerSeen = false;
        return -1;
    }
    return 0;
}
