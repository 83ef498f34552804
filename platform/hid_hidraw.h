// The system's HID interfaces: hidapi's hidraw back-end for enumeration and transfers, the
// hidraw node itself for the lock and the report descriptor.
#pragma once

#include "platform/hid_device.h"

std::vector<HidInterfaceInfo> HidrawEnumerate();
std::unique_ptr<CHidInterface> HidrawOpen(const std::string& path, std::string* error);
