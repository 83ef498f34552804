// The eFuse read operation: the worker behind the read-eFuse button (1097), started through the
// dispatch like the other operations, so that it owns the device port while it runs and never
// meets a running worker on it.
#pragma once

#include <cstdint>
#include <string>

class CViewCore;

// Captures the bus (15 s), reads the first 32 cells with the controller register of the chip
// type's row, shows them in edit 1102 and ends through the finish step (1, or -12 when the read
// failed; a failed capture has ended the operation itself). Messages as the form's other steps.
void _Thread_read_efuse(CViewCore* view);

// "0x%.2x " per byte, "\r\n" after every eighth.
std::string FormatEfuseBytes(const uint8_t* bytes, uint32_t count);

// The bus-acquisition time-out of the read, in seconds.
constexpr float kEfuseReadGrabTimeout = 15.0f;
