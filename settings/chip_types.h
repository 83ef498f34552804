// Target chip types: the chip combo's index, their names in both UI languages and the chip codes.
//
// Everything else about a chip type (its chip code, loader, workers, visible controls, eFuse and
// properties) is in its row of engine/chip_profiles.cpp. The two name tables stay here because
// this layer names INI sections by them; the rows name the same texts, and the build checks
// that both agree (engine/chip_profiles.cpp).
#pragma once

#include <cstdint>
#include <string>

// The chip combo's entries, in their order. The displayed name is also the chip type's INI
// section and the command line's chip value.
enum ChipType : int {
    CHIP_VQ2260 = 0,
    CHIP_VQ2210 = 1,
    CHIP_VQ2210_SD = 2,
    CHIP_VQ5120_OFFLINE_WRITER = 3,
    CHIP_VQ5120 = 4,
    CHIP_VQ2250 = 5,
    CHIP_VQ5120_SD = 6,
    CHIP_VQ2260_SD = 7,
    CHIP_VQ5140_SD = 8,
    CHIP_VQ2250_SD = 9,
    CHIP_VQ2230 = 10,
    CHIP_VQ2230_SD = 11,
    CHIP_VQ2280 = 12,
    CHIP_VQ5120NM = 13,
    CHIP_VQ5160 = 14,
    CHIP_VQ5170 = 15,
    CHIP_VQ5160_SAFE_MODE = 16,
    CHIP_VQ5190 = 17,
    CHIP_Q7 = 18,
};
constexpr int kChipTypeCount = 19;

// The names by ChipType (UTF-8). The Chinese names differ for types 2, 3, 6, 7, 8, 9, 11 and 16.
inline constexpr const char* g_chipNamesEn[kChipTypeCount] = {
    "VQ2260",
    "VQ2210",
    "VQ2210 SD card for offline writer",
    "VQ5120 offline writer",
    "VQ5120",
    "VQ2250",
    "VQ5120 SD card for offline writer",
    "VQ2260 SD card for offline writer",
    "VQ5140 SD card for offline writer",
    "VQ2250 SD card for offline writer",
    "VQ2230",
    "VQ2230 SD card for offline writer",
    "VQ2280",
    "VQ5120N/M",
    "VQ5160",
    "VQ5170",
    "VQ5160 Safe Mode",
    "VQ5190",
    "Q7",
};

inline constexpr const char* g_chipNamesCn[kChipTypeCount] = {
    "VQ2260",
    "VQ2210",
    "VQ2210脱机烧录SD卡",
    "VQ5120脱机烧录器",
    "VQ5120",
    "VQ2250",
    "VQ5120脱机烧录SD卡",
    "VQ2260脱机烧录SD卡",
    "VQ5140脱机烧录SD卡",
    "VQ2250脱机烧录SD卡",
    "VQ2230",
    "VQ2230脱机烧录SD卡",
    "VQ2280",
    "VQ5120N/M",
    "VQ5160",
    "VQ5170",
    "VQ5160 安全模式",
    "VQ5190",
    "Q7",
};

// The chip type's name in the UI language (the Chinese table when chinese is true); an empty
// text for a type outside 0 to 18.
std::string GetChipName(int type, bool chinese);

// The chip codes a chip row names (SettingsRecord::chipCode): hex B, the chip's four model digits
// and 000; the VQ5120N/M variant ends in 04E.
constexpr uint32_t kChipCode5120 = 0xB5120000;
constexpr uint32_t kChipCode5120N = 0xB512004E;
constexpr uint32_t kChipCode5140 = 0xB5140000;
constexpr uint32_t kChipCode2210 = 0xB2210000;
constexpr uint32_t kChipCode2230 = 0xB2230000;
constexpr uint32_t kChipCode2250 = 0xB2250000;
constexpr uint32_t kChipCode2260 = 0xB2260000;
constexpr uint32_t kChipCode2280 = 0xB2280000;
