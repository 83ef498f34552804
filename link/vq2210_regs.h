// Registers and memory of the VQ2210 family that the program and the simulated target share.
#pragma once

#include <cstdint>

// Chip ids, as register CBootIntf::kChipIdRegister2 holds them.
constexpr uint32_t kChipIdVq2220 = 0x22200;        // takes configuration records only
constexpr uint32_t kChipIdVq2240Mask = 0xFFFF00;   // id & mask == kChipIdVq2240: a VQ2240 part,
constexpr uint32_t kChipIdVq2240 = 0x224000;       //   which needs the register fix-up
constexpr uint32_t kChipIdVq2210 = 0x221000;       // the plain part (any other id is taken as one)

// The register fix-up of the VQ2240 parts: bit 18 cleared, bit 19 set.
constexpr uint32_t kFixupRegister2210 = 0x00F400C4;
constexpr uint32_t kFixupClearBits2210 = 1u << 18;
constexpr uint32_t kFixupSetBits2210 = 1u << 19;

// The register that prepares the word commands of the configuration records, and its values.
constexpr uint32_t kBtSetupRegister2210 = 0x00F400F8;
constexpr uint32_t kBtSetupValue2210 = 8;
constexpr uint32_t kBtSetupFinalValue2210 = 0x10008;

// The configuration memory reached by the word commands: three record areas from 0 to here,
// erased words (0xFFFFFFFF) until written.
constexpr uint32_t kConfigMemoryEnd2210 = 0x3000;
constexpr uint32_t kErasedWord = 0xFFFFFFFF;
