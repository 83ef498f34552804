// Why a serial port did not open, as the operator should read it: the system's reason and what
// to do about the usual ones.
#pragma once

#include <string>

// The text for the error number errno held when opening the device at path failed, for example
// "Permission denied: the user must be in the group that owns the device (\"dialout\")".
std::string SerialOpenReason(int error, const std::string& path);
