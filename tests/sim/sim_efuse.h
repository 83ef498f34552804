// CSimEfuse: the eFuse controller and the secure-boot key registers of one chip type, the chip
// side of a simulated target (SimConfig::chipSide).
//
// The chips' registers come from the simulator's own table (kSimEfuseChips, sim_efuse.cpp),
// written from the chips' register maps and not from the program's tables, so that a wrong
// address or switch in the program shows as a failing test.
//
//   Cells      64 bytes whose bits can only be set. A program operation ORs its byte into the
//              cell when the access switch is on (VQ5120N/M family: bit 23 of 0x800008; VQ5160
//              and VQ5190: bit 31 of the program word; VQ2280: always), else changes nothing.
//   Control    R: a write with the start bit starts a read or program of the word's cell; the
//              start bit reads back set for busyNs, then clear (the controller is done). Reads
//              of R give the last word written with the start bit cleared once done.
//   Data       R + 4: the cell read by the last read operation, bit 8 (valid) set.
//   Keys       The chip's key blocks (public, application, AES, chip model, OTA key and IV):
//              a write lands only while the chip's key switches are on (VQ5160: bit 31 of
//              0x802740 and bit 27 of 0x802010; VQ5190: bit 31 of 0x44880000 and bit 0 of
//              0x4B00800C); otherwise the register keeps its value, so a read-back shows the
//              refusal. Switches are seen as the host writes them.
//   Faults     the start bit stuck (never clears), the valid bit clear, a cell that refuses some
//              bits, a cell that gains bits when it is programmed, a key register that refuses
//              writes.
//
// Thread-safe: its own lock; the target calls it under the target's lock, tests from anywhere.
#pragma once

#include "tests/sim/sim_target.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

constexpr uint32_t kSimEfuseCells = 64;

// A switch: one bit of a register. register 0: the chip has no such switch; kSimInControl: a bit
// of the eFuse control register itself.
struct SimSwitch {
    uint32_t reg = 0;
    uint32_t mask = 0;
};
constexpr uint32_t kSimInControl = 0xFFFFFFFFu;

struct SimKeyBlock {
    uint32_t base = 0;   // 0: none
    uint32_t words = 0;
};

// One chip type as the hardware has it.
struct SimEfuseChip {
    int chipType;
    uint32_t fixedControl;        // the chip's control register; 0: the one given to the model
    SimSwitch access;             // lets program operations burn
    SimSwitch keySwitches[3];     // all on: key registers take writes
    SimKeyBlock keyBlocks[6];     // public, application, AES, chip model, OTA key, OTA IV
};

// The chip's row of the simulator's table, or null.
const SimEfuseChip* FindSimEfuseChip(int chipType);

struct SimEfuseFaults {
    bool startBitStuck = false;
    bool validBitClear = false;
    int refusingCell = -1;        // this cell never takes the bits of refusedBits
    uint8_t refusedBits = 0;
    uint32_t refusingKeyRegister = 0;  // this key register never takes a write (0: none)
    int gainingCell = -1;         // a program operation on this cell also sets gainedBits
    uint8_t gainedBits = 0;
};

class CSimEfuse : public CSimChipSide {
public:
    // chipType: a row of the simulator's table; controlRegister: the register the program uses
    // for chips that take the caller's (VQ2280 0x806C00, VQ5120N family 0x800074).
    explicit CSimEfuse(int chipType, uint32_t controlRegister = 0);

    uint32_t StoreWord(uint32_t address, uint32_t old, uint32_t value, int64_t nowNs) override;
    uint32_t LoadWord(uint32_t address, uint32_t stored, int64_t nowNs) override;

    uint8_t Cell(uint32_t index) const;
    void SetCell(uint32_t index, uint8_t value);
    std::array<uint8_t, kSimEfuseCells> Cells() const;
    // The control register as last written (bit 31 is the switch of the VQ5160 and VQ5190).
    uint32_t ControlWord() const;
    // The switches that are on now (access and key switches), as "0x00800008 bit 23" texts
    // joined by ", "; "" when every switch is off.
    std::string SwitchesOn() const;
    // Program operations started (whatever they did).
    int ProgramCount() const;
    void SetFaults(const SimEfuseFaults& faults);
    // Nanoseconds an operation keeps the start bit set (default 15 ms: two polls of 10 ms).
    void SetBusyNs(int64_t ns);

    uint32_t ControlRegister() const { return m_control; }

private:
    uint32_t SwitchRegister(const SimSwitch& s) const;
    bool SwitchOn(const SimSwitch& s) const;
    bool KeyWritesOpen() const;
    bool IsKeyRegister(uint32_t address) const;
    bool IsSwitchRegister(uint32_t address) const;
    void Start(uint32_t word, int64_t nowNs);

    mutable std::mutex m_lock;
    SimEfuseChip m_chip;
    uint32_t m_control;
    std::array<uint8_t, kSimEfuseCells> m_cells{};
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
