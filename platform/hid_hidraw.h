// The system's HID interfaces: hidapi's hidraw back-end for enumeration and transfers, the
// hidraw node itself for the lock and the report descriptor.
#pragma once

#include "platform/hid_device.h"

std::vector<HidInterfaceInfo> HidrawEnumerate();
std::unique_ptr<CHidInterface> HidrawOpen(const std::string& path, std::string* error);

// The USB port of a hidraw node ("/dev/hidraw3"): from the node's sysfs device (under
// classRoot), the name of the USB device whose interface holds it ("1-1.2"). Empty when the
// node has no USB device behind it.
std::string HidrawPortPath(const std::string& node, const std::string& classRoot = "/sys/class/hidraw");
// The USB port in the resolved sysfs path of a HID device: the part before the ':' of the USB
// interface that holds it ("…/1-1.2/1-1.2:1.0/0003:10C4:0033.0007" gives "1-1.2"); empty when
// the HID device does not sit on a USB interface (Bluetooth, virtual).
std::string UsbPortOfSysfsPath(const std::string& devicePath);
