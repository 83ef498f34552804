#include "tests/sim/sim_efuse.h"

#include <cstdio>

namespace {

// The controller's words (the same layout on every chip).
constexpr uint32_t kStart = 0x1;            // bit 0: start; cleared by the controller when done
constexpr uint32_t kProgram = 0x2;          // bit 1: program (else read)
constexpr uint32_t kIndexShift = 8;         // bits 8..13: the cell
constexpr uint32_t kIndexMask = 0x3F;
constexpr uint32_t kValueShift = 16;        // bits 16..23: the byte to program
constexpr uint32_t kDataValid = 0x100;      // data word bit 8
constexpr uint32_t kDataOffset = 4;         // the data register follows the control register

constexpr uint32_t kBit31 = 0x80000000u;
constexpr SimSwitch kRegisterAccess{0x800008, 1u << 23};
constexpr SimSwitch kBit31OfControl{kSimInControl, kBit31};

// The chips, from their register maps.
const SimEfuseChip kSimEfuseChips[] = {
    // VQ2280: the caller's control register, no switch.
    {12, 0, {}, {}, {}},
    // VQ5120N/M, VQ5170: the register access switch guards the eFuse; no key registers.
    {13, 0, kRegisterAccess, {kRegisterAccess}, {}},
    {15, 0, kRegisterAccess, {kRegisterAccess}, {}},
    // VQ5160: its own control register, bit 31 of it the switch; the key-register switch at
    // 0x802010 bit 27; the boot public key.
    {14, 0x802740, kBit31OfControl, {kBit31OfControl, {0x802010, 1u << 27}}, {{0xD02000, 24}}},
    // VQ5190: its own control register; a second key switch at 0x4B00800C bit 0; public key,
    // application key, AES key, chip model, OTA key (up to the IV) and IV.
    {17, 0x44880000, kBit31OfControl, {kBit31OfControl, {0x4B00800C, 0x1}},
     {{0x4B005000, 24}, {0x4B0048B0, 24}, {0x4B0057E0, 8}, {0x4B004800, 1}, {0x4B004810, 10}, {0x4B004838, 8}}},
    // Q7: the VQ5120N/M controller; no key registers.
    {18, 0, kRegisterAccess, {}, {}},
};

SimEfuseChip ChipOf(int chipType)
{
    const SimEfuseChip* chip = FindSimEfuseChip(chipType);
    if (chip)
        return *chip;
    SimEfuseChip none{};
    none.chipType = chipType;
    return none;
}

}  // namespace

const SimEfuseChip* FindSimEfuseChip(int chipType)
{
    for (const SimEfuseChip& chip : kSimEfuseChips)
        if (chip.chipType == chipType)
            return &chip;
    return nullptr;
}

CSimEfuse::CSimEfuse(int chipType, uint32_t controlRegister)
    : m_chip(ChipOf(chipType)), m_control(m_chip.fixedControl ? m_chip.fixedControl : controlRegister)
{
}

uint32_t CSimEfuse::SwitchRegister(const SimSwitch& s) const
{
    return s.reg == kSimInControl ? m_control : s.reg;
}

bool CSimEfuse::SwitchOn(const SimSwitch& s) const
{
    if (s.reg == kSimInControl)
        return m_controlWord & s.mask;
    const auto it = m_switchWords.find(s.reg);
    return it != m_switchWords.end() && (it->second & s.mask);
}

bool CSimEfuse::KeyWritesOpen() const
{
    for (const SimSwitch& s : m_chip.keySwitches)
        if (s.reg && !SwitchOn(s))
            return false;
    return true;
}

bool CSimEfuse::IsKeyRegister(uint32_t address) const
{
    for (const SimKeyBlock& block : m_chip.keyBlocks)
        if (block.base && address >= block.base && address - block.base < 4 * block.words)
            return true;
    return false;
}

bool CSimEfuse::IsSwitchRegister(uint32_t address) const
{
    if (m_chip.access.reg && SwitchRegister(m_chip.access) == address)
        return true;
    for (const SimSwitch& s : m_chip.keySwitches)
        if (s.reg && SwitchRegister(s) == address)
            return true;
    return false;
}

void CSimEfuse::Start(uint32_t word, int64_t nowNs)
{
    const uint32_t index = word >> kIndexShift & kIndexMask;
    m_doneNs = nowNs + m_busyNs;
    if (!(word & kProgram)) {
        m_data = m_cells[index] | (m_faults.validBitClear ? 0 : kDataValid);
        return;
    }
    ++m_programs;
    if (m_chip.access.reg && !SwitchOn(m_chip.access))
        return;  // access off: the cell keeps its bits
    uint8_t bits = static_cast<uint8_t>(word >> kValueShift);
    if (static_cast<int>(index) == m_faults.refusingCell)
        bits &= static_cast<uint8_t>(~m_faults.refusedBits);
    if (static_cast<int>(index) == m_faults.gainingCell)
        bits |= m_faults.gainedBits;
    m_cells[index] |= bits;
}

uint32_t CSimEfuse::StoreWord(uint32_t address, uint32_t old, uint32_t value, int64_t nowNs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (address == m_control) {
        m_controlWord = value;
        if (value & kStart)
            Start(value, nowNs);
        return value;
    }
    if (address == m_control + kDataOffset)
        return old;
    if (IsKeyRegister(address)) {
        const bool refused = address == m_faults.refusingKeyRegister || !KeyWritesOpen();
        return refused ? old : value;
    }
    if (IsSwitchRegister(address))
        m_switchWords[address] = value;
    return value;
}

uint32_t CSimEfuse::LoadWord(uint32_t address, uint32_t stored, int64_t nowNs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (address == m_control) {
        const bool busy = m_faults.startBitStuck || nowNs < m_doneNs;
        return busy ? m_controlWord : m_controlWord & ~kStart;
    }
    if (address == m_control + kDataOffset)
        return m_data;
    return stored;
}

uint8_t CSimEfuse::Cell(uint32_t index) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cells[index % kSimEfuseCells];
}

void CSimEfuse::SetCell(uint32_t index, uint8_t value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_cells[index % kSimEfuseCells] = value;
}

std::array<uint8_t, kSimEfuseCells> CSimEfuse::Cells() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cells;
}

uint32_t CSimEfuse::ControlWord() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_controlWord;
}

std::string CSimEfuse::SwitchesOn() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::string on;
    auto add = [&](const SimSwitch& s) {
        if (!s.reg || !SwitchOn(s))
            return;
        int bit = 0;
        while (bit < 31 && !(s.mask >> bit & 1))
            ++bit;
        char text[40];
        std::snprintf(text, sizeof text, "0x%08X bit %d", SwitchRegister(s), bit);
        if (on.find(text) == std::string::npos)
            on += (on.empty() ? "" : ", ") + std::string(text);
    };
    add(m_chip.access);
    for (const SimSwitch& s : m_chip.keySwitches)
        add(s);
    return on;
}

int CSimEfuse::ProgramCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_programs;
}

void CSimEfuse::SetFaults(const SimEfuseFaults& faults)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_faults = faults;
}

void CSimEfuse::SetBusyNs(int64_t ns)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_busyNs = ns;
}

std::shared_ptr<CSimEfuse> AttachSimEfuse(SimConfig& config, int chipType, uint32_t controlRegister)
{
    auto model = std::make_shared<CSimEfuse>(chipType, controlRegister);
    config.chipSide = model;
    return model;
}
