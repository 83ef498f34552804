// Literal copies of the tables the system keeps by chip type (0 to 18): both name tables, the
// chip codes and the settings loaders. Tests compare what the chip rows give with these entry
// by entry; the settings tests, which cannot see the rows, load records by them.
#pragma once

#include <cstdint>

namespace chip_tables {

constexpr int kCount = 19;

inline constexpr const char* kNamesEn[kCount] = {
    "VQ2260", "VQ2210", "VQ2210 SD card for offline writer", "VQ5120 offline writer", "VQ5120", "VQ2250",
    "VQ5120 SD card for offline writer", "VQ2260 SD card for offline writer", "VQ5140 SD card for offline writer",
    "VQ2250 SD card for offline writer", "VQ2230", "VQ2230 SD card for offline writer", "VQ2280", "VQ5120N/M",
    "VQ5160", "VQ5170", "VQ5160 Safe Mode", "VQ5190", "Q7",
};

inline constexpr const char* kNamesCn[kCount] = {
    "VQ2260", "VQ2210", "VQ2210脱机烧录SD卡", "VQ5120脱机烧录器", "VQ5120", "VQ2250",
    "VQ5120脱机烧录SD卡", "VQ2260脱机烧录SD卡", "VQ5140脱机烧录SD卡", "VQ2250脱机烧录SD卡", "VQ2230",
    "VQ2230脱机烧录SD卡", "VQ2280", "VQ5120N/M", "VQ5160", "VQ5170", "VQ5160 安全模式", "VQ5190", "Q7",
};

inline constexpr uint32_t kChipCodes[kCount] = {
    0xB2260000, 0xB2210000, 0xB2210000, 0xB5120000, 0xB5120000, 0xB2250000, 0xB5120000,
    0xB2260000, 0xB5140000, 0xB2250000, 0xB2230000, 0xB2230000, 0xB2280000, 0xB512004E,
    0xB5120000, 0xB512004E, 0xB5120000, 0xB5120000, 0xB5120000,
};

inline constexpr const char* kLoaders[kCount] = {
    "LoadSettings2260",   "LoadSettings2210",   "LoadSettings2210Sd", "LoadSettingsOfflineWriter",
    "LoadSettings5120",   "LoadSettings2250",   "LoadSettings5120Sd", "LoadSettings2260Sd",
    "LoadSettings5140Sd", "LoadSettings2250Sd", "LoadSettings2230",   "LoadSettings2230Sd",
    "LoadSettings2280",   "LoadSettings5120N",  "LoadSettings5160",   "LoadSettings5120N",
    "LoadSettings5120",   "LoadSettings5160",   "LoadSettings5160",
};

}  // namespace chip_tables
