#include "tests/sim/sim_efuse.h"

#include <cstdio>

using namespace security;

namespace {

SecurityChipRow RowOf(int chipType)
{
    const SecurityChipRow* row = FindSecurityChip(chipType);
    if (row)
        return *row;
    SecurityChipRow none{};
    none.chipType = chipType;
    return none;
}

std::string HexWord(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace

CSimEfuse::CSimEfuse(int chipType, uint32_t controlRegister)
    : m_row(RowOf(chipType)), m_control(EfuseControlRegister(m_row, controlRegister))
{
}

void CSimEfuse::AttachTo(SimConfig& config)
{
    std::weak_ptr<CSimEfuse> self = weak_from_this();
    config.registerHook = [self](SimRegisterAccess& access) {
        const auto model = self.lock();
        return model && model->Access(access);
    };
}

bool CSimEfuse::SwitchOn(const RegisterBit& bit, const std::map<uint32_t, uint32_t>& words, uint32_t programWord) const
{
    if (bit.address == 0)
        return true;
    const uint32_t address = SwitchAddress(bit, m_control);
    if (address == m_control)
        return programWord & bit.mask;
    const auto it = words.find(address);
    return it != words.end() && (it->second & bit.mask);
}

bool CSimEfuse::KeyWritesOpen(const std::map<uint32_t, uint32_t>& words) const
{
    return SwitchOn(m_row.keyAccess[0], words, m_controlWord) && SwitchOn(m_row.keyAccess[1], words, m_controlWord) &&
           SwitchOn(m_row.keyRegisterSwitch, words, m_controlWord);
}

bool CSimEfuse::IsKeyRegister(uint32_t address) const
{
    for (const KeyBlock& block : {m_row.publicKey, m_row.appPublicKey, m_row.aesKey, m_row.otaKey, m_row.otaIv}) {
        if (block.base && address >= block.base && address < block.base + 4 * block.maxWords)
            return true;
    }
    return m_row.chipModelRegister && address == m_row.chipModelRegister;
}

void CSimEfuse::Start(uint32_t word, const std::map<uint32_t, uint32_t>& words, int64_t nowNs, std::string& note)
{
    const uint32_t index = word >> kCtrlIndexShift & kCtrlIndexMask;
    m_doneNs = nowNs + m_busyNs;
    if (!(word & kCtrlProgram)) {
        m_data = m_cells[index] | (m_faults.validBitClear ? 0 : kDataValid);
        note = "read cell " + std::to_string(index);
        return;
    }
    ++m_programs;
    if (!SwitchOn(m_row.efuseAccess, words, word)) {
        note = "program cell " + std::to_string(index) + " refused (access off)";
        return;
    }
    uint8_t bits = static_cast<uint8_t>(word >> kCtrlValueShift);
    if (static_cast<int>(index) == m_faults.refusingCell)
        bits &= static_cast<uint8_t>(~m_faults.refusedBits);
    m_cells[index] |= bits;
    note = "program cell " + std::to_string(index);
}

bool CSimEfuse::Access(SimRegisterAccess& access)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (access.address == m_control) {
        if (access.write) {
            m_controlWord = access.value;
            if (access.value & kCtrlStart)
                Start(access.value, access.words, access.nowNs, access.note);
        } else {
            const bool busy = m_faults.startBitStuck || access.nowNs < m_doneNs;
            access.value = busy ? m_controlWord : m_controlWord & ~kCtrlStart;
            access.note = "-> " + HexWord(access.value);
        }
        return true;
    }
    if (access.address == m_control + kDataRegisterOffset) {
        if (!access.write) {
            access.value = m_data;
            access.note = "-> " + HexWord(access.value);
        }
        return true;
    }
    if (access.write && IsKeyRegister(access.address)) {
        if (access.address == m_faults.refusingKeyRegister)
            access.note = "refused (fault)";
        else if (KeyWritesOpen(access.words))
            access.words[access.address] = access.value;
        else
            access.note = "refused (key switch off)";
        return true;
    }
    return false;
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
    model->AttachTo(config);
    return model;
}
