// USB HID interfaces as the HID layer drives them: an enumeration of the present interfaces and
// one open interface that sends and receives whole reports with time-outs in milliseconds.
//
// Two kinds exist, as for serial ports: the hidraw interfaces of the system (through hidapi), and
// in-process devices that tests register under a name (HidRegisterDevice), so that a simulated
// target can answer behind the same interface. HidEnumerate lists both; HidOpenPath opens either.
//
// Reports carry their report-id byte first (0 for a device without numbered reports); the
// lengths an interface gives count that byte, as the HID layer's callers expect.
//
// An opened system interface is locked (flock on its hidraw node, exclusive, without waiting):
// two instances on one host never drive the same target, and an interface that another
// instance holds is reported as in use and skipped by the search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One present HID interface.
struct HidInterfaceInfo {
    std::string path;             // what HidOpenPath takes
    bool attributesRead = false;  // false: the ids below could not be read (skip the interface)
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t release = 0;         // the device's version (bcdDevice)
    int interfaceNumber = -1;     // USB interface number; -1 when not a USB interface
    // The USB port the interface's device is plugged into, as the kernel names the device: bus,
    // then the hub ports down to it ("1-1.2"). A target keeps it when it restarts from its
    // firmware into its boot loader (it comes back on the same port with other ids). Empty when
    // it is not known (no USB device, or a sysfs that does not tell).
    std::string portPath;
};

// Report lengths of an interface, each with the report-id byte.
struct HidReportLengths {
    uint32_t input = 0;
    uint32_t output = 0;
    uint32_t feature = 0;
    bool numbered = false;  // the descriptor declares report ids
};

// The largest input, output and feature report of a HID report descriptor, each plus the
// report-id byte. A descriptor that cannot be walked to its end, or that declares a report longer
// than the system's HID layer carries (16384 bytes with the id byte), gives all zeros.
HidReportLengths ParseHidReportDescriptor(const uint8_t* descriptor, size_t size);

class CHidInterface {
public:
    virtual ~CHidInterface() = default;
    virtual HidReportLengths Lengths() const = 0;
    // Sends one report (report-id byte first). 1 sent, 0 not sent within the time, -1 when the
    // device refused it or is gone.
    virtual int Write(const uint8_t* report, size_t length, int timeoutMs) = 0;
    // Receives one report into buffer (report-id byte first, at most capacity bytes). The number
    // of bytes received, 0 when none came within the time, -1 when the device is gone.
    virtual long Read(uint8_t* buffer, size_t capacity, int timeoutMs) = 0;
    // Drops the reports that have arrived and were not read.
    virtual void FlushInput() = 0;
};

// The present interfaces: the system's (unless HidUseSystemDevices(false)) and the registered
// in-process ones. Never fails; an empty list when there are none.
std::vector<HidInterfaceInfo> HidEnumerate();

// Opens and locks the interface at path. Null when it is gone, held by another instance or
// cannot be opened; *error (when given) then holds the reason.
std::unique_ptr<CHidInterface> HidOpenPath(const std::string& path, std::string* error = nullptr);

// ---- in-process devices (tests and the simulated target) ----

class CHidFakeDevice {
public:
    virtual ~CHidFakeDevice() = default;
    // The interface as the enumeration lists it (path excepted); not Present() hides it.
    virtual HidInterfaceInfo Info() const = 0;
    virtual bool Present() const { return true; }
    // Opens it: null when it cannot be opened (*error says why), as a held node.
    virtual std::unique_ptr<CHidInterface> Open(std::string* error) = 0;
};

// Registered devices are listed under the path "sim-hid:NAME".
void HidRegisterDevice(const std::string& name, std::shared_ptr<CHidFakeDevice> device);
void HidUnregisterDevice(const std::string& name);
// Tests turn the system's interfaces off so that a developer's own devices never answer.
void HidUseSystemDevices(bool use);
