/*
 * Plays a flash part's vendor commands as a small state machine that a test can inspect
 * afterwards. Install hooks Transfer into the configuration; Transfer claims a command by
 * returning true and declines it with false. One-byte transfers step through the entry and exit
 * sequences, and the register commands work only between the two. The getters read the same state
 * under the same mutex.
 */
#include "tests/sim/sim_th25.h"

#include "link/flash_table.h"

#include <cstdio>

namespace {

constexpr uint32_t kTh25Id = 0x1560EB;
constexpr uint8_t kUniqueId = 0x4B;
constexpr uint8_t kOpen[] = {0x33, 0xCC, 0xAA};
constexpr uint8_t kClose[] = {0x55, 0x88};
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kMakerWrite = 0x42;
constexpr uint8_t kMakerRead = 0x48;
constexpr uint8_t kMakerFrame = 0xFA;
constexpr uint16_t kReg050D = 0x050D;
constexpr uint16_t kReg0507 = 0x0507;
constexpr uint8_t k050DReadOnlyZero = 0x03;
constexpr uint8_t k0507Stubborn = 0x70;
constexpr uint32_t kBitsPerByte = 8;
// The block-protect bits of a TH25Q16HB's first status register, and their protected value.
constexpr uint16_t kProtectBits = 0x7C;
constexpr uint8_t kProtectedSr1 = 0x1C;

// Pads with zeros, so 0x50D at 4 digits gives "050D"; the buffer has room for all eight digits of
// a uint32_t.
std::string Hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace

CSimTh25::CSimTh25(SimTh25Options options) : m_options(options)
{
    m_regs[0x050C] = options.reg050C;
    m_regs[kReg050D] = options.reg050D;
    m_regs[kReg0507] = options.reg0507;
}

void CSimTh25::Install(SimConfig& config)
{
    // Comes first because SimFlashPart returns a changed copy of the whole config; the settings
    // below go on top of it.
    config = SimFlashPart(kTh25Id, config);
    config.statusRegs[0] = kProtectedSr1;
    config.protectMask = kProtectBits;
    config.spiHook = [this](const uint8_t* in, uint8_t* out, size_t count) { return Transfer(in, out, count); };
}

bool CSimTh25::Transfer(const uint8_t* in, uint8_t* out, size_t count)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (count == 0)
        return false;
    const uint8_t op = in[0];
    if (count == 1) {
        // The opening and closing sequences count only byte by byte, in order.
        m_openStep = op == kOpen[m_openStep] ? m_openStep + 1 : (op == kOpen[0] ? 1 : 0);
        // As with the opening bytes, a mismatch that equals the first byte restarts at step 1, so
        // 55 55 88 still leaves the mode.
        m_closeStep = op == kClose[m_closeStep] ? m_closeStep + 1 : (op == kClose[0] ? 1 : 0);
        // Going back to 0 at full length keeps the step a valid index into the sequence for the
        // next byte.
        if (m_openStep == 3) {
            m_makerMode = true;
            ++m_entries;
            m_openStep = 0;
        }
        if (m_closeStep == 2) {
            m_makerMode = false;
            ++m_exits;
            m_closeStep = 0;
        }
        // Sequence bytes are claimed in either mode, but 0x06 only in the maker's mode; outside it
        // the write enable is declined.
        const bool maker = op == kOpen[0] || op == kOpen[1] || op == kOpen[2] || op == kClose[0] ||
                           op == kClose[1] || (op == kWriteEnable && m_makerMode);
        if (!maker)
            return false;
        if (op == kWriteEnable)
            m_writeEnabled = true;
        m_log.push_back(Hex(op, 2));
        std::fill(out, out + count, 0xFF);
        return true;
    }
    std::fill(out, out + count, 0xFF);
    if (op == kUniqueId) {
        // Byte 5 becomes 0xA5 and byte 20 becomes 0xB4; the bytes before them stay 0xFF.
        for (size_t i = 5; i < count; ++i)
            out[i] = static_cast<uint8_t>(0xA0 + i);
        m_log.push_back("4B");
        return true;
    }
    if (!m_makerMode || (op != kMakerWrite && op != kMakerRead && op != kMakerFrame))
        return false;
    const uint16_t address = count >= 4 ? static_cast<uint16_t>(in[2] << 8 | in[3]) : 0;
    if (op == kMakerFrame) {
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<uint8_t>(0x5A ^ i);
        m_log.push_back("FA");
    } else if (op == kMakerRead) {
        if (count > 5)
            out[5] = m_regs[address];
        m_log.push_back("48 " + Hex(address, 4));
    } else if (count >= 5) {
        uint8_t value = in[4];
        // The register takes the masked byte while the log keeps the one sent: 0x3F is stored as
        // 0x3C and logged as 3F.
        if (address == kReg050D)
            value &= static_cast<uint8_t>(~k050DReadOnlyZero);
        // Tested before the count goes up: with stubborn0507 at 2, two enabled writes of 0x80
        // store 0xF0 and the third stores 0x80.
        if (address == kReg0507 && (m_options.stubborn0507 == kSimForever || m_0507Writes < m_options.stubborn0507))
            value |= k0507Stubborn;
        if (address == kReg0507)
            ++m_0507Writes;
        if (m_writeEnabled)
            m_regs[address] = value;
        // Each write uses up the enable; another 0x42 without a new 0x06 is still logged but
        // changes no register.
        m_writeEnabled = false;
        m_log.push_back("42 " + Hex(address, 4) + " " + Hex(in[4], 2));
    }
    return true;
}

bool CSimTh25::InMakerMode() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_makerMode;
}

int CSimTh25::Entries() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries;
}

int CSimTh25::Exits() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_exits;
}

uint8_t CSimTh25::Register(uint16_t address) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Uses find because operator[] would add an entry and does not work on a const map.
    const auto it = m_regs.find(address);
    return it == m_regs.end() ? 0xFF : it->second;
}

std::vector<std::string> CSimTh25::Log() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_log;
}

SimConfig SimFlashPart(uint32_t jedecId, SimConfig base)
{
    base.jedecId = jedecId;
    // An id without a table row keeps the size already in base.
    if (const FlashInfo* row = FindFlashInfo(jedecId))
        base.flashSize = row->sizeBits / kBitsPerByte;
    return base;
}
