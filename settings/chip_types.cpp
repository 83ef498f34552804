#include "settings/chip_types.h"

const char* const g_chipNamesEn[kChipTypeCount] = {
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

const char* const g_chipNamesCn[kChipTypeCount] = {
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

namespace {

constexpr uint32_t kChipCodes[kChipTypeCount] = {
    kChipCode2260,   // VQ2260
    kChipCode2210,   // VQ2210
    kChipCode2210,   // VQ2210 SD card
    kChipCode5120,   // VQ5120 offline writer
    kChipCode5120,   // VQ5120
    kChipCode2250,   // VQ2250
    kChipCode5120,   // VQ5120 SD card
    kChipCode2260,   // VQ2260 SD card
    kChipCode5140,   // VQ5140 SD card
    kChipCode2250,   // VQ2250 SD card
    kChipCode2230,   // VQ2230
    kChipCode2230,   // VQ2230 SD card
    kChipCode2280,   // VQ2280
    kChipCode5120N,  // VQ5120N/M
    kChipCode5120,   // VQ5160
    kChipCode5120N,  // VQ5170
    kChipCode5120,   // VQ5160 Safe Mode
    kChipCode5120,   // VQ5190
    kChipCode5120,   // Q7
};

bool IsChipType(int type)
{
    return type >= 0 && type < kChipTypeCount;
}

}  // namespace

std::string GetChipName(int type, bool chinese)
{
    if (!IsChipType(type))
        return {};
    return chinese ? g_chipNamesCn[type] : g_chipNamesEn[type];
}

uint32_t ChipCodeOf(int type)
{
    return IsChipType(type) ? kChipCodes[type] : 0;
}
