/*
 * Keeps a combo box and a map of port paths in step with the serial ports present, and answers
 * questions about one port. The ports are listed anew for each request rather than remembered, so
 * two calls in a row may see different devices.
 */
#include "support/com_ports.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

std::optional<SerialPortInfo> FindPort(const std::string& port, const std::string& sysfsRoot)
{
    if (port.empty())
        return std::nullopt;
    for (auto& info : ListSerialPorts(sysfsRoot))
        if (info.device == port || info.name == port)
            return info;
    return std::nullopt;
}

}  // namespace

void RefreshComPortList(CUiComboBox& combo, ComPortMap& portNames, const std::string& sysfsRoot)
{
    const int oldCount = combo.GetCount();
    const int oldSel = combo.GetCurSel();
    // The name is kept rather than the index, which additions and removals may shift.
    const std::string selectedName = oldSel >= 0 ? combo.GetLBText(oldSel) : std::string();

    std::vector<std::string> present;
    for (const auto& port : ListSerialPorts(sysfsRoot)) {
        present.push_back(port.device);
        if (combo.FindStringExact(-1, port.device) < 0) {
            combo.AddString(port.device);
            portNames[port.device] = std::string();
        }
    }

    // Running backwards keeps the indexes still to be visited valid after a deletion.
    for (int i = oldCount - 1; i >= 0; --i) {
        const std::string text = combo.GetLBText(i);
        if (std::find(present.begin(), present.end(), text) == present.end()) {
            combo.DeleteString(i);
            portNames.erase(text);
        }
    }

    // A vanished port is not found, and the negative index clears the selection. With nothing
    // selected before, one port replaced by another leaves the count at 1 and selects nothing.
    if (!selectedName.empty())
        combo.SetCurSel(combo.FindStringExact(-1, selectedName));
    else if (combo.GetCount() != oldCount && combo.GetCount() == 1)
        combo.SetCurSel(0);
    else
        combo.SetCurSel(-1);
}

std::string GetComPortFriendlyName(const std::string& port, const std::string& sysfsRoot)
{
    const auto info = FindPort(port, sysfsRoot);
    return info ? MakeFriendlyName(*info) : std::string();
}

bool IsCh340Port(const std::string& port, const std::string& sysfsRoot)
{
    const auto info = FindPort(port, sysfsRoot);
    return info && IsCh340Adapter(*info);
}
