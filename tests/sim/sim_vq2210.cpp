/*
 * Models the chip's handshake delay, watchdog and fix-up register on top of the plain target.
 * Commands pass through Answers and register writes through StoreWord, which feeds the watchdog;
 * SelfRestartAt reports the resulting deadline, and OnRestart clears the timing state.
 */
#include "tests/sim/sim_vq2210.h"

#include "link/boot_constants.h"
#include "link/boot_intf.h"
#include "link/vq2210_regs.h"

namespace {

constexpr uint32_t kPeriodMask = 0xFFFF;
constexpr uint32_t kKeyShift = 16;
constexpr uint32_t kKeyMask = 0xFF;
constexpr uint32_t kWordSize = 4;
// The fix-up register's value after a restart: bit 18 set, bit 19 clear.
constexpr uint32_t kFixupResetValue = 0x00040001;

} // namespace

void CSimVq2210::Preset(std::map<uint32_t, uint32_t>& words)
{
    words[CBootIntf::kChipIdRegister1] = 0;
    words[CBootIntf::kChipIdRegister2] = m_config.chipId;
    words[kFixupRegister2210] = kFixupResetValue;
    for (uint32_t a = 0; a < kConfigMemoryEnd2210; a += kWordSize)
        words[a] = kErasedWord;
}

bool CSimVq2210::Answers(SimCmd cmd, int64_t nowNs)
{
    // Any command starts the delay, even the handshake itself: first command at 5 ms and 20 ms
    // late means answers from 25 ms.
    if (m_firstCommandNs < 0)
        m_firstCommandNs = nowNs;
    if (cmd != SimCmd::Handshake)
        return true;
    return !m_config.handshakeNever && nowNs >= m_firstCommandNs + m_config.handshakeLateNs;
}

uint32_t CSimVq2210::StoreWord(uint32_t address, uint32_t old, uint32_t value, int64_t nowNs)
{
    if (address == kWatchdogRegister)
        WriteWatchdog(value, nowNs);
    if (address == kFixupRegister2210 && m_config.fixupSticks)
        return old;
    return value;
}

void CSimVq2210::WriteWatchdog(uint32_t value, int64_t nowNs)
{
    const uint32_t key = (value >> kKeyShift) & kKeyMask;
    const uint32_t period = value & kPeriodMask;
    if (key == kWatchdogKey1) {
        m_keyArmed = true;
        m_pendingPeriod = period;
        return;
    }
    // The second key counts only right after the first and with the same period; any other write
    // disarms the pair but leaves a running deadline alone.
    const bool takes = key == kWatchdogKey2 && m_keyArmed && period == m_pendingPeriod;
    m_keyArmed = false;
    if (!takes)
        return;
    // Period 500 at the default tick is due 500 ms from now.
    m_watchdogDueNs = period == 0 ? 0 : nowNs + static_cast<int64_t>(period) * m_config.watchdogTickNs;
}

void CSimVq2210::OnRestart(SimState into, int64_t nowNs)
{
    m_watchdogDueNs = 0;
    m_keyArmed = false;
    m_firstCommandNs = -1;
    (void)into, (void)nowNs;
}
