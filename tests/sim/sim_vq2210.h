// The VQ2210 side of the simulated target: what a VQ2210-family chip adds to the plain boot
// loader model. Hand it to SimConfig::chipSide (pyxler-sim: --vq2210 and its options).
//
//   chip id     register CBootIntf::kChipIdRegister2 holds SimVq2210Config::chipId (the VQ2220
//               and VQ2240 variants by their ids, link/vq2210_regs.h).
//   handshake   answered from handshakeLateNs after the first command the boot loader got since
//               it was entered (the first link check of a capture), or never.
//   watchdog    register kWatchdogRegister takes a period when written with the first and then
//               the second key byte; from then on the chip restarts into its firmware when the
//               period (in ticks of watchdogTickNs) passes without another such write. Period 0
//               stops it; a restart stops it too.
//   fix-up      register kFixupRegister2210 keeps its value when fixupSticks is set, so the
//               fix-up's read-back differs.
//   memory      the configuration memory [0, kConfigMemoryEnd2210) starts as erased words.
#pragma once

#include "tests/sim/sim_target.h"

#include <cstdint>

struct SimVq2210Config {
    uint32_t chipId = 0x221000;
    int64_t handshakeLateNs = 0;
    bool handshakeNever = false;
    int64_t watchdogTickNs = 1'000'000;
    bool fixupSticks = false;
};

class CSimVq2210 : public CSimChipSide {
public:
    explicit CSimVq2210(SimVq2210Config config = {}) : m_config(config) {}

    void Preset(std::map<uint32_t, uint32_t>& words) override;
    bool Answers(SimCmd cmd, int64_t nowNs) override;
    uint32_t StoreWord(uint32_t address, uint32_t old, uint32_t value, int64_t nowNs) override;
    void OnRestart(SimState into, int64_t nowNs) override;
    int64_t SelfRestartAt() const override { return m_watchdogDueNs; }

private:
    void WriteWatchdog(uint32_t value, int64_t nowNs);

    SimVq2210Config m_config;
    int64_t m_firstCommandNs = -1;  // the first command since the boot loader was entered
    bool m_keyArmed = false;       // the first key byte came with m_pendingPeriod
    uint32_t m_pendingPeriod = 0;
    int64_t m_watchdogDueNs = 0;   // 0: the watchdog is stopped
};
