// CSimHidTarget: the USB side of a simulated target for the USB-Boot download. It registers two
// in-process HID interfaces (platform/hid_device.h) in front of a CSimTarget:
// - the application-mode interface of the running firmware: present while the target runs its
//   firmware; a report that starts with the reboot frame restarts the target into its boot
//   loader, and the interface vanishes;
// - the boot-mode interface: present while the boot loader runs, from bootDelayNs after the
//   reboot on. Each report's bytes after the id byte go to the boot loader as received bytes
//   (the 0xFF padding behind a short frame is noise to it); each reply leaves in reports of
//   64 bytes after the id byte, zeros behind it.
// Both interfaces report the target's USB port path (SimHidConfig::port), as a real target that
// restarts into its boot loader comes back on the port it left; two targets on one host are two
// CSimHidTargets with their own names and ports.
// Time is MTimerCounter (a CVirtualClock in tests), as for the serial device.
#pragma once

#include "platform/hid_device.h"
#include "tests/sim/sim_target.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SimHidIds {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    int interfaceNumber = 0;
};

struct SimHidConfig {
    SimHidIds app{0x0416, 0x0602, 3};
    SimHidIds boot{0x10c4, 0x0033, 0};
    int64_t bootDelayNs = 300'000'000;  // the boot-mode interface appears this long after the reboot
    uint32_t reportSize = 64;           // bytes after the id byte, both ways
    std::string name = "sim";           // registered as NAME-app and NAME-boot
    std::string port = "1-1";           // the USB port path both interfaces report; "" unknown
};

class CSimHidTarget {
public:
    CSimHidTarget(CSimTarget* target, SimHidConfig config = {});
    ~CSimHidTarget();
    CSimHidTarget(const CSimHidTarget&) = delete;
    CSimHidTarget& operator=(const CSimHidTarget&) = delete;

    // ---- test view ----
    int RebootFramesOnApp() const;        // reboot frames the firmware took on its interface
    int ReportsToBoot() const;            // reports written to the boot-mode interface
    std::vector<std::vector<uint8_t>> BootReports() const;  // their bytes, id byte first

    class Port;
    class Device;

private:
    friend class Port;
    friend class Device;
    bool AppPresent() const;
    bool BootPresent() const;
    int WriteApp(const uint8_t* report, size_t length);
    int WriteBoot(const uint8_t* report, size_t length);
    long ReadBoot(uint8_t* buffer, size_t capacity, int timeoutMs);
    void CollectReplies();

    CSimTarget* m_target;
    SimHidConfig m_config;
    mutable std::mutex m_lock;
    int64_t m_bootVisibleNs = 0;
    int m_rebootFrames = 0;
    std::vector<std::vector<uint8_t>> m_bootReports;
    std::deque<std::pair<std::vector<uint8_t>, int64_t>> m_replies;  // reports and when they arrive
    std::shared_ptr<Device> m_app;
    std::shared_ptr<Device> m_boot;
};
