/*
 * Plays the host's end of a serial line in memory. What the host writes goes to the target at
 * once, and the target's replies are collected into one queue, sorted by arrival time, which
 * serves reads, waits and purges. Chunks carry the rate they were sent at, which is compared with
 * the host's once they have arrived. One mutex guards this state; the private helpers expect it to
 * be held already, since the same thread cannot lock it twice.
 */
#include "tests/sim/sim_device.h"

#include "support/mtimer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The target is kept as a plain pointer and not deleted here, so it has to outlive the device.
CSimDevice::CSimDevice(CSimTarget* target, SimDeviceOptions options)
    : m_target(target), m_options(std::move(options))
{
}

bool CSimDevice::Claim()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_claimed)
        return false;
    m_claimed = true;
    if (m_options.raiseLinesOnOpen && !m_options.refuseLines) {
        const int64_t now = MTimerCounter();
        ChangeLine(SerialLine::Dtr, true, now);
        ChangeLine(SerialLine::Rts, true, now);
    }
    return true;
}

void CSimDevice::Release()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_claimed)
        return;
    m_claimed = false;
    // The driver hangs up on the last close: both lines drop.
    if (m_options.raiseLinesOnOpen && !m_options.refuseLines) {
        const int64_t now = MTimerCounter();
        ChangeLine(SerialLine::Dtr, false, now);
        ChangeLine(SerialLine::Rts, false, now);
    }
}

bool CSimDevice::Configure(uint32_t baudRate, uint8_t byteSize, int stopBits, uint8_t parity)
{
    (void)stopBits;
    std::lock_guard<std::mutex> lock(m_lock);
    const auto& refused = m_options.refusedBaudRates;
    if (baudRate == 0 || byteSize != 8 || parity != kParityNone ||
        std::find(refused.begin(), refused.end(), baudRate) != refused.end())
        return false;
    // Bytes that arrived before the switch were received at the old rate.
    CollectOutput();
    const int64_t now = MTimerCounter();
    // Arrived chunks stand first in the queue. On a switch from 9600 to 115200, an arrived 9600
    // chunk gets rate 0 and stays readable, an arrived 115200 chunk is dropped, and one still on
    // the way is judged later against the new rate.
    for (auto it = m_queue.begin(); it != m_queue.end() && it->readyNs <= now;) {
        if (it->baud != 0 && it->baud != m_baud) {
            it = m_queue.erase(it);
            continue;
        }
        it->baud = 0;
        ++it;
    }
    m_baud = baudRate;
    return true;
}

std::string CSimDevice::Failure() const
{
    return m_target && m_target->HungUp() ? "hung up (the target went away)" : "";
}

long CSimDevice::Write(const uint8_t* data, size_t count)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_target && m_target->HungUp())
        return -1;
    m_written.insert(m_written.end(), data, data + count);
    if (m_target) {
        m_target->Receive(data, count, m_baud, MTimerCounter());
        CollectOutput();
    }
    return static_cast<long>(count);
}

long CSimDevice::Read(uint8_t* buffer, size_t count)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_target && m_target->HungUp())
        return -1;
    CollectOutput();
    const int64_t now = MTimerCounter();
    size_t done = 0;
    while (done < count && FrontReady(now)) {
        Chunk& c = m_queue.front();
        // A chunk longer than the room left stays in front with its offset moved on: reading 4 of
        // 10 bytes leaves offset 4 and 6 bytes for the next read.
        const size_t n = std::min(count - done, c.bytes.size() - c.offset);
        std::memcpy(buffer + done, c.bytes.data() + c.offset, n);
        c.offset += n;
        done += n;
        if (c.offset == c.bytes.size())
            m_queue.pop_front();
    }
    return static_cast<long>(done);
}

int CSimDevice::WaitReadable(double seconds)
{
    // Rounded up, so that a wait for a fraction of a nanosecond still moves a virtual clock.
    const int64_t deadline = MTimerCounter() + static_cast<int64_t>(std::ceil(seconds * 1e9));
    for (;;) {
        int64_t now, next;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_target && m_target->HungUp())
                return -1;
            CollectOutput();
            now = MTimerCounter();
            if (FrontReady(now))
                return 1;
            next = m_queue.empty() ? deadline : std::min(deadline, m_queue.front().readyNs);
        }
        // Tested after the queue, so bytes due exactly at the deadline still count, and a wait of
        // 0 seconds is a single look.
        if (now >= deadline)
            return 0;
        // The lock is free during the sleep, so other threads can use the device. No arrived chunk
        // is left in front at this point, so next lies after now.
        SleepNs(next - now);
    }
}

bool CSimDevice::Purge()
{
    std::lock_guard<std::mutex> lock(m_lock);
    CollectOutput();
    const int64_t now = MTimerCounter();
    // Replies still on their way survive a purge and can be read later.
    while (!m_queue.empty() && m_queue.front().readyNs <= now)
        m_queue.pop_front();
    ++m_purges;
    return true;
}

bool CSimDevice::SetLine(SerialLine line, bool raised)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_options.refuseLines)
        return false;
    ChangeLine(line, raised, MTimerCounter());
    return true;
}

void CSimDevice::ChangeLine(SerialLine line, bool raised, int64_t nowNs)
{
    (line == SerialLine::Dtr ? m_dtr : m_rts) = raised;
    m_lineLog.push_back(SimLineEvent{nowNs, line, raised});
    if (m_target)
        m_target->SetLines(m_dtr, m_rts, nowNs);
}

void CSimDevice::CollectOutput()
{
    if (!m_target)
        return;
    for (CSimTarget::Output& out : m_target->TakeOutput())
        Queue(Chunk{std::move(out.bytes), 0, out.readyNs, out.baud});
}

void CSimDevice::Queue(Chunk chunk)
{
    // An empty chunk would make a wait report readable bytes where a read then finds none.
    if (chunk.bytes.empty())
        return;
    // Bytes reach the host in the order they arrive; equal times keep the order of sending.
    auto at = std::upper_bound(m_queue.begin(), m_queue.end(), chunk.readyNs,
                               [](int64_t t, const Chunk& c) { return t < c.readyNs; });
    // A partly read chunk stays in front.
    if (at == m_queue.begin() && !m_queue.empty() && m_queue.front().offset > 0)
        ++at;
    // With chunks due at 10, 20 and 30, a new one due at 20 goes in just before the 30.
    m_queue.insert(at, std::move(chunk));
}

bool CSimDevice::FrontReady(int64_t nowNs)
{
    // Dropping is final: a chunk thrown away here does not come back if the host switches to its
    // rate afterwards.
    while (!m_queue.empty() && m_queue.front().readyNs <= nowNs) {
        const Chunk& c = m_queue.front();
        if (c.baud == 0 || c.baud == m_baud)
            return true;
        m_queue.pop_front();  // sent at another rate: garbage to this host
    }
    return false;
}

void CSimDevice::Inject(const std::vector<uint8_t>& bytes, int64_t readyNs, uint32_t baud)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Collected first, so that target output due at the same time stays ahead of the injected
    // bytes.
    CollectOutput();
    Queue(Chunk{bytes, 0, readyNs, baud});
}

std::vector<SimLineEvent> CSimDevice::LineLog() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lineLog;
}

void CSimDevice::ClearLineLog()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_lineLog.clear();
}

bool CSimDevice::Dtr() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_dtr;
}

bool CSimDevice::Rts() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_rts;
}

bool CSimDevice::Claimed() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_claimed;
}

uint32_t CSimDevice::HostBaudRate() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_baud;
}

size_t CSimDevice::Pending()
{
    std::lock_guard<std::mutex> lock(m_lock);
    CollectOutput();
    // Chunks sent at another rate are counted too, as long as no read or wait has dropped them.
    size_t n = 0;
    for (const Chunk& c : m_queue)
        n += c.bytes.size() - c.offset;
    return n;
}

std::vector<uint8_t> CSimDevice::Written() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_written;
}

int CSimDevice::PurgeCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_purges;
}

CSimPortName::CSimPortName(std::string name, std::shared_ptr<CSimDevice> device) : m_name(std::move(name))
{
    // Uses m_name because the parameter has already been moved from.
    SerialRegisterPort(m_name, std::move(device));
}

CSimPortName::~CSimPortName()
{
    SerialUnregisterPort(m_name);
}
