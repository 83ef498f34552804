// Which of the present USB HID interfaces belong to this station's target, for the USB-Boot
// download. A target is known by its USB port path: it keeps the port when it restarts from its
// firmware (application-mode interface) into its boot loader (boot-mode interface, other ids).
//
// A station whose own port is set (PYXLER_USB_PORT) uses only the interfaces on that port.
// A station without one takes the one target attached, and refuses when more than one is (or
// when interfaces without a port path leave it open which one is which): it never guesses, so
// a neighbouring station's target is never rebooted, erased or written.
#pragma once

#include "platform/hid_device.h"

#include <optional>
#include <string>
#include <vector>

// The environment variable that names a station's own USB port ("1-1.2").
constexpr const char* kUsbPortVariable = "PYXLER_USB_PORT";

// The station's own USB port from the environment; empty when not set.
std::string StationUsbPort();

struct UsbTargetChoice {
    enum Kind {
        None,       // no interface of a target is present (yet)
        Found,      // port is the target's
        Ambiguous,  // the interfaces belong to several targets, or cannot be told apart
    };
    Kind kind = None;
    std::string port;    // Found: the target's USB port path ("" when its only interface has none)
    std::string reason;  // Ambiguous: why, for the operator
};

// The target a run takes from the interfaces present now (app: application-mode interfaces,
// boot: boot-mode interfaces, both matching their ids). stationPort: the station's own port,
// empty when it has none.
UsbTargetChoice ChooseUsbTarget(const std::vector<HidInterfaceInfo>& app, const std::vector<HidInterfaceInfo>& boot,
                                const std::string& stationPort);

// The interfaces of the target on port among those present now: its first application-mode
// and its first boot-mode interface, each when present. A target whose port is unknown ("")
// owns an interface only while it is the one interface present; with more the result is
// ambiguous (with its reason).
struct UsbTargetInterfaces {
    bool ambiguous = false;
    std::string reason;
    std::optional<HidInterfaceInfo> app;
    std::optional<HidInterfaceInfo> boot;
};
UsbTargetInterfaces InterfacesOfTarget(const std::vector<HidInterfaceInfo>& app,
                                       const std::vector<HidInterfaceInfo>& boot, const std::string& port);
