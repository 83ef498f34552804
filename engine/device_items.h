// Per-device items: the data that makes each device unique, written into its flash at the
// addresses of the settings record.
//
//   item              progFlag bit       address        data
//   licence record    PF_LIC_CODE        licAddr        what the licence reader gives
//   calibration       PF_ADJUST          adjAddr        the file of the TLV item with tag 3 (1..2048 bytes)
//   device ID         PF_DEVICE_ID       infoAddr       id0..id5, or id5..id0 with PF_BIG_ENDIAN_ID
//   device name       PF_DEVICE_NAME     infoNameAddr   the name, laid out by the chip type's rule
//   firmware version  PF_FW_VERSION      infoFwVerAddr  the 8 bytes of fwVer
//
// Items are written in this fixed order (kItemOrder). Which items a chip type writes and how
// their bytes are formed are properties of its chip-profile row; the plan of a run's items and
// the claim of their per-device values are engine/device_plan.h.
#pragma once

#include "link/boot_constants.h"
#include "settings/settings_record.h"

#include <cstdint>
#include <string>
#include <vector>

// Item codes, in the order of the writes.
enum DeviceItem : int {
    ITEM_DEVICE_ID = 1,
    ITEM_DEVICE_NAME = 2,
    ITEM_LICENCE = 3,
    ITEM_ADJUST = 4,
    ITEM_FW_VERSION = 8,
};
constexpr DeviceItem kItemOrder[] = {ITEM_LICENCE, ITEM_ADJUST, ITEM_DEVICE_ID, ITEM_DEVICE_NAME, ITEM_FW_VERSION};

constexpr uint32_t kItemSectorSize = kFlashSectorSize;
constexpr uint32_t kAdjustFileMax = 2048;
// Name characters the VQ2210's 32-byte name field takes at most (it keeps room for a NUL).
constexpr uint32_t kNameItemCharsMax = 31;

// Reads a calibration file whole into data: true for a file of 1 to 2048 bytes, else false with
// *reason ("cannot be read", "is empty", "is longer than 2048 bytes").
bool ReadCalibrationFile(const std::string& path, std::vector<uint8_t>& data, std::string* reason);
