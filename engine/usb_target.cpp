/*
 * Decides which attached USB interfaces a station may use, working only on the lists it is given
 * and opening no device. ChooseUsbTarget settles on a port, and InterfacesOfTarget then picks the
 * interfaces on such a port from a list that may be newer. Both answer with a reason text instead
 * of a pick when interfaces without a port path leave the choice open.
 */
#include "engine/usb_target.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr const char* kCannotTell = "Cannot tell which USB target is this station's: ";

std::string PortList(const std::vector<std::string>& ports)
{
    std::string text;
    for (size_t i = 0; i < ports.size(); ++i) {
        // Three ports read "a, b and c": the last one is joined with "and", the others with a
        // comma.
        if (i > 0)
            text += i + 1 == ports.size() ? " and " : ", ";
        text += ports[i];
    }
    return text;
}

std::string UnknownPortsReason(size_t count)
{
    return kCannotTell + std::to_string(count) +
           " matching USB interfaces are attached and not every one reports its USB port. Attach one target "
           "at a time.";
}

} // namespace

std::string StationUsbPort()
{
    const char* port = std::getenv(kUsbPortVariable);
    // getenv gives null for an unset variable, which must not reach std::string. A variable set to
    // nothing counts as unset too.
    return port ? std::string(port) : std::string();
}

UsbTargetChoice ChooseUsbTarget(const std::vector<HidInterfaceInfo>& app, const std::vector<HidInterfaceInfo>& boot,
                                const std::string& stationPort)
{
    UsbTargetChoice choice;
    // A set port is Found even with nothing attached, so Found does not promise that an interface
    // is present.
    if (!stationPort.empty()) {
        choice.kind = UsbTargetChoice::Found;
        choice.port = stationPort;
        return choice;
    }
    std::vector<std::string> ports;
    bool unknown = false;
    for (const auto* list : {&app, &boot}) {
        for (const HidInterfaceInfo& info : *list) {
            unknown = unknown || info.portPath.empty();
            // One target may show several interfaces on the same port, so ports are counted once
            // each.
            if (!info.portPath.empty() && std::find(ports.begin(), ports.end(), info.portPath) == ports.end())
                ports.push_back(info.portPath);
        }
    }
    const size_t count = app.size() + boot.size();
    if (count == 0)
        return choice;
    // One interface without a path is enough to refuse when others are present, even if those
    // share one port, as it could belong to another target.
    if (unknown && count > 1) {
        choice.kind = UsbTargetChoice::Ambiguous;
        choice.reason = UnknownPortsReason(count);
    } else if (ports.size() > 1) {
        // Sorting keeps the message and its example port the same whatever order the interfaces
        // were listed in.
        std::sort(ports.begin(), ports.end());
        choice.kind = UsbTargetChoice::Ambiguous;
        choice.reason = kCannotTell + std::string("targets are attached on USB ports ") + PortList(ports) +
                        ". Start each station with " + kUsbPortVariable +
                        " set to its own target's port (for example " + kUsbPortVariable + "=" + ports.front() +
                        "), or attach one target at a time.";
    } else {
        choice.kind = UsbTargetChoice::Found;
        choice.port = ports.empty() ? std::string() : ports.front();
    }
    return choice;
}

UsbTargetInterfaces InterfacesOfTarget(const std::vector<HidInterfaceInfo>& app,
                                       const std::vector<HidInterfaceInfo>& boot, const std::string& port)
{
    UsbTargetInterfaces found;
    if (port.empty() && app.size() + boot.size() > 1) {
        found.ambiguous = true;
        found.reason = UnknownPortsReason(app.size() + boot.size());
        return found;
    }
    auto first = [&port](const std::vector<HidInterfaceInfo>& list) -> std::optional<HidInterfaceInfo> {
        for (const HidInterfaceInfo& info : list)
            if (info.portPath == port)
                return info;
        return std::nullopt;
    };
    // Each list is searched separately, so either result can be empty, as when the target has only
    // its boot loader running.
    found.app = first(app);
    found.boot = first(boot);
    return found;
}
