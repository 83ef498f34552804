// The form's list of serial ports: a combo box of device paths kept in step with the system,
// the friendly name of a port, and the adapter kind behind it.
#pragma once

#include "platform/port_list.h"
#include "platform/ui/control_handles.h"

#include <map>
#include <string>

// Ports the form knows, keyed by device path, in text order (the values stay empty).
using ComPortMap = std::map<std::string, std::string>;

// Brings the combo box and the map in step with the ports present under sysfsRoot: new ports
// are appended (and entered in the map), vanished ones removed (item and map entry). The
// selection follows the port's name: the port selected before stays selected wherever its item
// now stands; when it has gone nothing is selected, so the next run cannot open another device.
// With nothing selected before, a change that leaves exactly one port selects it.
void RefreshComPortList(CUiComboBox& combo, ComPortMap& portNames, const std::string& sysfsRoot = kSysClassTty);

// The friendly name of the port whose device path (or tty name) is exactly port, or an empty
// text when no such port is present.
std::string GetComPortFriendlyName(const std::string& port, const std::string& sysfsRoot = kSysClassTty);

// Whether the port is present and sits on a CH340-family adapter.
bool IsCh340Port(const std::string& port, const std::string& sysfsRoot = kSysClassTty);
