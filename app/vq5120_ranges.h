// The VQ5120 flash ranges of the form's "Erase flash" and "Read flash" buttons: the start is
// kept off the boot region, and a range that reaches past the flash is cut to end there.
// Computed in 64 bits, so no start or length can wrap the range round to a small or huge one.
#pragma once

#include <cstdint>

constexpr uint32_t kVq5120FirstFreeAddress = 0x11000;  // below: boot region and calibration
constexpr uint32_t kVq5120FlashEnd = 0x200000;
constexpr uint32_t kVq5120ReadEnd = 0x211000;          // a cut read-back ends here
constexpr uint32_t kVq5120EraseWarnEnd = 0x1E0001;     // an erase ending here or later warns
constexpr uint32_t kVq5120LastSector = 0x1EE000;       // an erase of this sector never warns

struct Vq5120Range {
    uint32_t start = 0;
    uint32_t length = 0;
    bool startRaised = false;  // the start was 0x11000 or below: it is 0x11000 (and shown again)
    bool warn = false;         // erase: the range reaches the calibration and licence data
    bool refused = false;      // the start lies at or past the end the range would be cut to
};

// Erase: a start below 0x11001 becomes 0x11000; a range ending at 0x1E0001 or later warns unless
// it starts at 0x1EE000; a range past 0x200000 is cut to end there, and refused when it starts
// there or later.
Vq5120Range PlanVq5120Erase(uint32_t start, uint32_t length);
// Read back: a start below 0x11001 becomes 0x11000; a range past 0x200000 gets the length
// 0x211000 - start, and is refused when it starts at 0x211000 or later.
Vq5120Range PlanVq5120Read(uint32_t start, uint32_t length);
