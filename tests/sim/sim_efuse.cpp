#include "tests/sim/sim_efuse.h"

using namespace security;

namespace {

// The chip types the simulated controller models, with the program's rows.
struct SimChip {
    int chipType;
    const SecurityChipRow* row;
};
constexpr SimChip kSimChips[] = {{12, &kSecurityVq2280}, {13, &kSecurityVq5120N}, {14, &kSecurityVq5160},
                                 {15, &kSecurityVq5120N}, {17, &kSecurityVq5190}, {18, &kSecurityQ7}};

SecurityChipRow RowOf(int chipType)
{
    const SecurityChipRow* row = FindSimEfuseChip(chipType);
    return row ? *row : SecurityChipRow{};
}

}  // namespace

const SecurityChipRow* FindSimEfuseChip(int chipType)
{
    for (const SimChip& chip : kSimChips)
        if (chip.chipType == chipType)
            return chip.row;
    return nullptr;
}

CSimEfuse::CSimEfuse(int chipType, uint32_t controlRegister)
    : m_row(RowOf(chipType)), m_control(EfuseControlRegister(m_row, controlRegister))
{
}

bool CSimEfuse::SwitchOn(const RegisterBit& bit, uint32_t controlWord) const
{
    if (bit.address == 0)
        return true;
    const uint32_t address = SwitchAddress(bit, m_control);
    if (address == m_control)
        return controlWord & bit.mask;
    const auto it = m_switchWords.find(address);
    return it != m_switchWords.end() && (it->second & bit.mask);
}

bool CSimEfuse::KeyWritesOpen() const
{
    return SwitchOn(m_row.keyAccess[0], m_controlWord) && SwitchOn(m_row.keyAccess[1], m_controlWord) &&
           SwitchOn(m_row.keyRegisterSwitch, m_controlWord);
}

bool CSimEfuse::IsKeyRegister(uint32_t address) const
{
    for (const KeyBlock& block : {m_row.publicKey, m_row.appPublicKey, m_row.aesKey, m_row.otaKey, m_row.otaIv}) {
        if (block.base && address >= block.base && address < block.base + 4 * block.maxWords)
            return true;
    }
    return m_row.chipModelRegister && address == m_row.chipModelRegister;
}

void CSimEfuse::Start(uint32_t word, int64_t nowNs)
{
    const uint32_t index = word >> kCtrlIndexShift & kCtrlIndexMask;
    m_doneNs = nowNs + m_busyNs;
    if (!(word & kCtrlProgram)) {
        m_data = m_cells[index] | (m_faults.validBitClear ? 0 : kDataValid);
        return;
    }
    ++m_programs;
    if (!SwitchOn(m_row.efuseAccess, word))
        return;  // access off: the cell keeps its bits
    uint8_t bits = static_cast<uint8_t>(word >> kCtrlValueShift);
    if (static_cast<int>(index) == m_faults.refusingCell)
        bits &= static_cast<uint8_t>(~m_faults.refusedBits);
    m_cells[index] |= bits;
}

uint32_t CSimEfuse::StoreWord(uint32_t address, uint32_t old, uint32_t value, int64_t nowNs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (address == m_control) {
        m_controlWord = value;
        if (value & kCtrlStart)
            Start(value, nowNs);
        return value;
    }
    if (address == m_control + kDataRegisterOffset)
        return old;
    if (IsKeyRegister(address)) {
        const bool refused = address == m_faults.refusingKeyRegister || !KeyWritesOpen();
        return refused ? old : value;
    }
    for (const RegisterBit& bit : {m_row.efuseAccess, m_row.keyAccess[0], m_row.keyAccess[1], m_row.keyRegisterSwitch})
        if (bit.address && SwitchAddress(bit, m_control) == address)
            m_switchWords[address] = value;
    return value;
}

uint32_t CSimEfuse::LoadWord(uint32_t address, uint32_t stored, int64_t nowNs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (address == m_control) {
        const bool busy = m_faults.startBitStuck || nowNs < m_doneNs;
        return busy ? m_controlWord : m_controlWord & ~kCtrlStart;
    }
    if (address == m_control + kDataRegisterOffset)
        return m_data;
    return stored;
}

uint8_t CSimEfuse::Cell(uint32_t index) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cells[index % kEfuseCellCount];
}

void CSimEfuse::SetCell(uint32_t index, uint8_t value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_cells[index % kEfuseCellCount] = value;
}

std::array<uint8_t, kEfuseCellCount> CSimEfuse::Cells() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cells;
}

uint32_t CSimEfuse::ControlWord() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_controlWord;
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
