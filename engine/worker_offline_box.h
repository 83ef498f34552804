// The offline programmer box update over its serial port: the image and side files that the
// box's "config.wst" names, and "config.wst" itself, each written at its place in the box's flash
// and checked by the box's CRC.
#pragma once

#include "engine/chip_profiles.h"

#include <cstdint>
#include <string>
#include <vector>

class CViewCore;

// One part of the box's flash layout.
struct BoxPart {
    std::string name;     // file name ("config.wst" for the configuration itself)
    uint16_t tag = 0;     // 1 image, 2 licence, 3 calibration, 4 eFuse key; 0 "config.wst"
    uint64_t address = 0;
    uint64_t eraseLength = 0;
    std::vector<uint8_t> bytes;
};

// The places of the parts in a box flash of flashSize bytes; false (with *why) when they overlap,
// leave the flash or a one-sector part is larger than its sector.
bool PlaceBoxParts(std::vector<BoxPart>& parts, uint64_t flashSize, std::string* why);

// Program and erase of chip type 3 ("VQ5120 offline writer").
void _Thread_offline_writer_5120(CViewCore* view);

// Program and erase of the offline writer both load the box.
extern const ChipWorkers kWorkersOfflineBox;
