/*
 * Builds the two flash sectors of a previously programmed device and loads them into the target.
 * The size code is written into sector 0 and also decides where the information sector goes, so
 * both come from the same device description.
 */
#include "tests/sim/sim_vq2230.h"

#include <algorithm>

namespace {

constexpr uint32_t kSector = 4096;
constexpr uint32_t kInfoBack = 0x5000;

void PutRecord(std::vector<uint8_t>& out, uint16_t tag, const std::vector<uint8_t>& data)
{
    // Tag and length go low byte first: 0xCF11 with six data bytes starts 11 CF 06 00.
    out.push_back(static_cast<uint8_t>(tag));
    out.push_back(static_cast<uint8_t>(tag >> 8));
    out.push_back(static_cast<uint8_t>(data.size()));
    out.push_back(static_cast<uint8_t>(data.size() >> 8));
    out.insert(out.end(), data.begin(), data.end());
}

} // namespace

uint32_t SimVq2230FlashSize(uint8_t sizeCode)
{
    switch (sizeCode) {
    case 1: return 0x80000;
    case 2: return 0x100000;
    case 3: return 0x400000;
    default: return 0x200000;
    }
}

std::vector<uint8_t> SimVq2230Sector0(const SimVq2230Device& device)
{
    std::vector<uint8_t> sector(kSector, device.codeFill);
    const char tag[] = "VQ2230";
    // Copies six characters, leaving out the literal's terminator.
    std::copy(tag, tag + 6, sector.begin() + 0x100);
    sector[0x109] = device.sizeCode;
    return sector;
}

std::vector<uint8_t> SimVq2230InfoSector(const SimVq2230Device& device)
{
    const char magic[] = "VQ223001";
    std::vector<uint8_t> sector(magic, magic + 8);
    PutRecord(sector, 0xCF01, {'e', 'n', 'd'});
    if (device.withName)
        PutRecord(sector, 0xCF10, std::vector<uint8_t>(device.name.begin(), device.name.end()));
    if (!device.address.empty())
        PutRecord(sector, 0xCF11, device.address);
    // Must follow the last record, since it fills the rest up to exactly one sector.
    sector.resize(kSector, 0xFF);
    return sector;
}

uint32_t SimVq2230InfoAddress(const SimVq2230Device& device)
{
    // Size code 2 gives 0x100000 - 0x5000 = 0xFB000; the target's own flash size is not consulted.
    return SimVq2230FlashSize(device.sizeCode) - kInfoBack;
}

void LoadVq2230Device(CSimTarget& target, const SimVq2230Device& device)
{
    const std::vector<uint8_t> sector0 = SimVq2230Sector0(device);
    const std::vector<uint8_t> info = SimVq2230InfoSector(device);
    target.LoadFlash(0, sector0.data(), sector0.size());
    target.LoadFlash(SimVq2230InfoAddress(device), info.data(), info.size());
}
