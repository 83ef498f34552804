/*
 * Puts two in-process HID devices in front of one CSimTarget and turns HID reports into target
 * input and target output into reports. Opening a device yields a Port that only forwards: its
 * writes and reads go back to the owner's WriteApp, WriteBoot and ReadBoot, and presence follows
 * the target's state. A reboot frame on the application side restarts the target; after the boot
 * delay, boot-side writes feed it and its replies wait in m_replies with the time each is due.
 * m_lock guards that queue, the counters and the visible time, and it is not recursive, so helpers
 * that take it must run before the caller does.
 */
#include "tests/sim/sim_hid.h"

#include "link/boot_frames.h"
#include "support/mtimer.h"

#include <algorithm>
#include <cstring>

// One registered interface of the target.
class CSimHidTarget::Device : public CHidFakeDevice {
public:
    Device(CSimHidTarget* owner, bool boot) : m_owner(owner), m_boot(boot) {}
    HidInterfaceInfo Info() const override
    {
        const SimHidIds& ids = m_boot ? m_owner->m_config.boot : m_owner->m_config.app;
        HidInterfaceInfo info;
        info.attributesRead = true;
        info.vendorId = ids.vendorId;
        info.productId = ids.productId;
        info.release = 0x0100;
        info.interfaceNumber = ids.interfaceNumber;
        info.portPath = m_owner->m_config.port;
        return info;
    }
    bool Present() const override { return m_boot ? m_owner->BootPresent() : m_owner->AppPresent(); }
    std::unique_ptr<CHidInterface> Open(std::string* error) override;

    CSimHidTarget* m_owner;
    bool m_boot;
};

class CSimHidTarget::Port : public CHidInterface {
public:
    Port(CSimHidTarget* owner, bool boot) : m_owner(owner), m_boot(boot) {}
    HidReportLengths Lengths() const override
    {
        // One byte more than the payload for the report id: a reportSize of 64 gives 65 both ways.
        const uint32_t n = m_owner->m_config.reportSize + 1;
        return {n, n, 0, false};
    }
    int Write(const uint8_t* report, size_t length, int) override
    {
        return m_boot ? m_owner->WriteBoot(report, length) : m_owner->WriteApp(report, length);
    }
    long Read(uint8_t* buffer, size_t capacity, int timeoutMs) override
    {
        if (m_boot)
            return m_owner->ReadBoot(buffer, capacity, timeoutMs);
        // The firmware's interface sends nothing the download reads.
        if (!m_owner->AppPresent())
            return -1;
        // Uses up the caller's timeout as a silent device would, so a polling loop does not spin;
        // a negative timeout counts as 0.
        SleepMs(static_cast<uint32_t>(std::max(timeoutMs, 0)));
        return 0;
    }
    void FlushInput() override {}

private:
    CSimHidTarget* m_owner;
    bool m_boot;
};

std::unique_ptr<CHidInterface> CSimHidTarget::Device::Open(std::string*)
{
    return std::make_unique<Port>(m_owner, m_boot);
}

CSimHidTarget::CSimHidTarget(CSimTarget* target, SimHidConfig config)
    : m_target(target), m_config(std::move(config))
{
    // Devices and ports keep a plain pointer to this object, so it must outlive every port opened
    // from it.
    m_app = std::make_shared<Device>(this, false);
    m_boot = std::make_shared<Device>(this, true);
    HidRegisterDevice(m_config.name + "-app", m_app);
    HidRegisterDevice(m_config.name + "-boot", m_boot);
}

CSimHidTarget::~CSimHidTarget()
{
    HidUnregisterDevice(m_config.name + "-app");
    HidUnregisterDevice(m_config.name + "-boot");
}

bool CSimHidTarget::AppPresent() const
{
    return m_target->State() == SimState::Firmware;
}

bool CSimHidTarget::BootPresent() const
{
    // Takes m_lock, so it must not be called with the lock held.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_target->State() == SimState::BootLoader && MTimerCounter() >= m_bootVisibleNs;
}

int CSimHidTarget::WriteApp(const uint8_t* report, size_t length)
{
    if (!AppPresent())
        return -1;
    uint8_t reboot[16];
    const uint32_t n = BuildReboot(reboot);
    // The strict comparison leaves room for the id byte in front of the n frame bytes, so memcmp
    // stays inside the report.
    if (length > n && std::memcmp(report + 1, reboot, n) == 0) {
        const int64_t now = MTimerCounter();
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_rebootFrames;
        // Set before the restart and under the same lock, so BootPresent cannot pair the new state
        // with an old visible time.
        m_bootVisibleNs = now + m_config.bootDelayNs;
        m_target->Restart(SimState::BootLoader, now);
    }
    return 1;
}

int CSimHidTarget::WriteBoot(const uint8_t* report, size_t length)
{
    if (!BootPresent() || length < 1)
        return -1;
    std::lock_guard<std::mutex> lock(m_lock);
    m_bootReports.emplace_back(report, report + length);
    // Replies the target has ready are queued at once, under the lock that CollectReplies relies
    // on its caller to hold.
    m_target->Receive(report + 1, length - 1, m_target->BaudRate(), MTimerCounter());
    CollectReplies();
    return 1;
}

// Cuts each reply of the boot loader into reports.
void CSimHidTarget::CollectReplies()
{
    const size_t size = m_config.reportSize;
    for (CSimTarget::Output& out : m_target->TakeOutput()) {
        // With 64-byte reports, a 70-byte reply becomes two reports of 65 bytes: the second
        // carries 6 bytes and 58 zeros. Both become due at the reply's readyNs.
        for (size_t at = 0; at < out.bytes.size(); at += size) {
            std::vector<uint8_t> report(size + 1, 0);
            const size_t n = std::min(size, out.bytes.size() - at);
            std::memcpy(report.data() + 1, out.bytes.data() + at, n);
            m_replies.emplace_back(std::move(report), out.readyNs);
        }
    }
}

long CSimHidTarget::ReadBoot(uint8_t* buffer, size_t capacity, int timeoutMs)
{
    const int64_t deadline = MTimerCounter() + static_cast<int64_t>(std::max(timeoutMs, 0)) * 1'000'000;
    for (;;) {
        int64_t now, next;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Asks the target directly, because BootPresent would lock m_lock a second time.
            if (m_target->State() != SimState::BootLoader)
                return -1;  // the interface went away with the boot loader
            CollectReplies();
            now = MTimerCounter();
            if (!m_replies.empty() && m_replies.front().second <= now) {
                const std::vector<uint8_t>& r = m_replies.front().first;
                const size_t n = std::min(capacity, r.size());
                std::memcpy(buffer, r.data(), n);
                m_replies.pop_front();
                return static_cast<long>(n);
            }
            // Wakes at the deadline or when the oldest queued report is due, whichever comes
            // first.
            next = m_replies.empty() ? deadline : std::min(deadline, m_replies.front().second);
        }
        // Tested after the queue, so a timeout of 0 still delivers a report that is already due.
        if (now >= deadline)
            return 0;
        // Sleeps outside the lock, so that writes and the test view can go on meanwhile.
        SleepNs(next - now);
    }
}

int CSimHidTarget::RebootFramesOnApp() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_rebootFrames;
}

int CSimHidTarget::ReportsToBoot() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_bootReports.size());
}

std::vector<std::vector<uint8_t>> CSimHidTarget::BootReports() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bootReports;
}
