// Serial-port discovery from sysfs: every tty of /sys/class/tty that sits on a device (USB
// adapters, ACM modems, real UARTs), with the strings a friendly name is made of. Virtual
// terminals and pseudo-terminals have no device and are not listed; a built-in UART slot with no
// hardware behind it (serial core type 0) is not listed either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SerialPortInfo {
    std::string device;        // device path, for example "/dev/ttyUSB0": the port's name
    std::string name;          // the tty's name, for example "ttyUSB0"
    std::string driver;        // the adapter's driver ("ch341", "cp210x", "ftdi_sio", "cdc_acm", "serial8250")
    std::string manufacturer;  // USB strings, empty when the device has none
    std::string product;
    std::string serial;
    uint16_t vendorId = 0;     // USB ids, 0 for devices that are not on USB
    uint16_t productId = 0;
};

// The sysfs folder the ports are listed from.
inline constexpr const char* kSysClassTty = "/sys/class/tty";

// The present ports, sorted by device path with numbers in numeric order (ttyUSB2 before
// ttyUSB10). sysfsRoot is the class folder (a test passes a folder of its own).
std::vector<SerialPortInfo> ListSerialPorts(const std::string& sysfsRoot = kSysClassTty);

// The text shown for a port: product, manufacturer and driver, then the device path, for
// example "USB Serial - QinHeng Electronics [ch341] (/dev/ttyUSB0)".
std::string MakeFriendlyName(const SerialPortInfo& port);

// A CH340-family adapter (driver ch341, or USB vendor 0x1a86 with a CH340 product id), which
// takes the high baud rates.
bool IsCh340Adapter(const SerialPortInfo& port);

// Natural order of device paths: digit runs compare by value.
bool PortPathLess(const std::string& a, const std::string& b);
