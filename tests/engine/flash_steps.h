// The flash-changing and CRC commands a simulated target saw, as short texts for tests:
// "E <addr>" erases (by opcode), "W <addr>" sector writes, "C <addr>+<len>" CRCs, in order.
#pragma once

#include "tests/sim/sim_target.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using FlashSteps = std::vector<std::string>;

inline std::string FlashStepHex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

// The steps of the log; with only set, those of that command alone.
inline FlashSteps FlashStepsOf(const CSimTarget& target, SimCmd only = SimCmd::Any)
{
    FlashSteps s;
    for (const auto& e : target.Log()) {
        if (only != SimCmd::Any && e.cmd != only)
            continue;
        switch (e.cmd) {
        case SimCmd::FlashErase: s.push_back("E " + FlashStepHex(e.address)); break;
        case SimCmd::FlashWrite4K: s.push_back("W " + FlashStepHex(e.address)); break;
        case SimCmd::CheckCRC: s.push_back("C " + FlashStepHex(e.address) + "+" + FlashStepHex(e.length)); break;
        default: break;
        }
    }
    return s;
}
