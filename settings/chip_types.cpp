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

constexpr uint32_t kCode5120 = 0xB5120000;
constexpr uint32_t kCode5120N = 0xB512004E;
constexpr uint32_t kCode5140 = 0xB5140000;
constexpr uint32_t kCode2210 = 0xB2210000;
constexpr uint32_t kCode2230 = 0xB2230000;
constexpr uint32_t kCode2250 = 0xB2250000;
constexpr uint32_t kCode2260 = 0xB2260000;
constexpr uint32_t kCode2280 = 0xB2280000;

constexpr uint32_t kChipCodes[kChipTypeCount] = {
    kCode2260,   // VQ2260
    kCode2210,   // VQ2210
    kCode2210,   // VQ2210 SD card
    kCode5120,   // VQ5120 offline writer
    kCode5120,   // VQ5120
    kCode2250,   // VQ2250
    kCode5120,   // VQ5120 SD card
    kCode2260,   // VQ2260 SD card
    kCode5140,   // VQ5140 SD card
    kCode2250,   // VQ2250 SD card
    kCode2230,   // VQ2230
    kCode2230,   // VQ2230 SD card
    kCode2280,   // VQ2280
    kCode5120N,  // VQ5120N/M
    kCode5120,   // VQ5160
    kCode5120N,  // VQ5170
    kCode5120,   // VQ5160 Safe Mode
    kCode5120,   // VQ5190
    kCode5120,   // Q7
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
