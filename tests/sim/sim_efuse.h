// CSimEfuse: the eFuse controller and the secure-boot key registers of one chip type, the chip
// side of a simulated target (SimConfig::chipSide).
//
// The chip's addresses and switches are the program's own rows (engine/security_constants.h).
//
//   Cells      64 bytes whose bits can only be set. A program operation ORs its byte into the
//              cell when the access switch is on (VQ5120N/M family: bit 23 of 0x800008; VQ5160
//              and VQ5190: bit 31 of the program word; VQ2280: always), else changes nothing.
//   Control    R: a write with the start bit starts a read or program of the word's cell; the
//              start bit reads back set for busyNs, then clear (the controller is done). Reads
//              of R give the last word written with the start bit cleared once done.
//   Data       R + 4: the cell read by the last read operation, bit 8 (valid) set.
//   Keys       The chip's key blocks (public, application, AES, chip model, OTA key and IV):
//              a write lands only while the chip's key switches are on (VQ5160: bit 27 of
//              0x802010; VQ5190: bit 31 of 0x44880000 and bit 0 of 0x4B00800C); otherwise the
//              register keeps its value, so a read-back shows the refusal. Switches are seen as
//              the host writes them.
//   Faults     the start bit stuck (never clears), the valid bit clear, a cell that refuses some
//              bits.
//
// Thread-safe: its own lock; the target calls it under the target's lock, tests from anywhere.
#pragma once

#include "engine/security_constants.h"
#include "tests/sim/sim_target.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

struct SimEfuseFaults {
    bool startBitStuck = false;
    bool validBitClear = false;
    int refusingCell = -1;        // this cell never takes the bits of refusedBits
    uint8_t refusedBits = 0;
    uint32_t refusingKeyRegister = 0;  // this key register never takes a write (0: none)
};

// The security row of a chip type the simulated controller models (12 to 15, 17, 18); null
// for the others.
const security::SecurityChipRow* FindSimEfuseChip(int chipType);

class CSimEfuse : public CSimChipSide {
public:
    // chipType: one of FindSimEfuseChip's; controlRegister: the register the program
    // uses for chips that take the caller's (VQ2280 0x806C00, VQ5120N family 0x800074).
    explicit CSimEfuse(int chipType, uint32_t controlRegister = 0);

    uint32_t StoreWord(uint32_t address, uint32_t old, uint32_t value, int64_t nowNs) override;
    uint32_t LoadWord(uint32_t address, uint32_t stored, int64_t nowNs) override;

    uint8_t Cell(uint32_t index) const;
    void SetCell(uint32_t index, uint8_t value);
    std::array<uint8_t, security::kEfuseCellCount> Cells() const;
    // The control register as last written (bit 31 is the switch of the VQ5160 and VQ5190).
    uint32_t ControlWord() const;
    // Program operations started (whatever they did).
    int ProgramCount() const;
    void SetFaults(const SimEfuseFaults& faults);
    // Nanoseconds an operation keeps the start bit set (default 15 ms: two polls of 10 ms).
    void SetBusyNs(int64_t ns);

    uint32_t ControlRegister() const { return m_control; }
    const security::SecurityChipRow& Row() const { return m_row; }

private:
    bool SwitchOn(const security::RegisterBit& bit, uint32_t controlWord) const;
    bool KeyWritesOpen() const;
    bool IsKeyRegister(uint32_t address) const;
    void Start(uint32_t word, int64_t nowNs);

    mutable std::mutex m_lock;
    security::SecurityChipRow m_row;
    uint32_t m_control;
    std::array<uint8_t, security::kEfuseCellCount> m_cells{};
    std::map<uint32_t, uint32_t> m_switchWords;  // switch registers as the host wrote them
    uint32_t m_controlWord = 0;
    uint32_t m_data = 0;
    int64_t m_doneNs = 0;
    int64_t m_busyNs = 15'000'000;
    int m_programs = 0;
    SimEfuseFaults m_faults;
};

// Builds the model for a chip type as config's chip side: the usual set-up of a test.
std::shared_ptr<CSimEfuse> AttachSimEfuse(SimConfig& config, int chipType, uint32_t controlRegister = 0);
