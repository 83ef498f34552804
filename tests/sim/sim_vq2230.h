// A VQ2230 device as the simulated target holds it before a download: the chip tag and flash size
// code of an earlier image in sector 0 and, at flash size - 0x5000, the information sector with
// the device's address (record 0xCF11) and name (record 0xCF10). Tests preload it with
// LoadVq2230Device; pyxler-sim takes the two sectors as --image files (Vq2230DeviceSectors).
#pragma once

#include "tests/sim/sim_target.h"

#include <cstdint>
#include <string>
#include <vector>

struct SimVq2230Device {
    uint8_t sizeCode = 2;             // 1 512 KiB, 2 1 MiB, 3 4 MiB, other 2 MiB
    std::vector<uint8_t> address;     // record 0xCF11's data; empty: no such record
    std::string name;                 // record 0xCF10's data; empty: a record of length 0
    bool withName = true;             // false: no name record at all
    uint8_t codeFill = 0x5A;          // the earlier image's code bytes (besides its header)
};

// The flash size a size code names (as the image header reads it).
uint32_t SimVq2230FlashSize(uint8_t sizeCode);
// Sector 0 of the earlier image: codeFill bytes with "VQ2230" at 0x100 and the size code at 0x109.
std::vector<uint8_t> SimVq2230Sector0(const SimVq2230Device& device);
// The information sector: the magic, the records, 0xFF after them (4096 bytes).
std::vector<uint8_t> SimVq2230InfoSector(const SimVq2230Device& device);
// The address of the information sector the device is read from: flash size - 0x5000.
uint32_t SimVq2230InfoAddress(const SimVq2230Device& device);
// Loads both sectors into the target's flash.
void LoadVq2230Device(CSimTarget& target, const SimVq2230Device& device);
