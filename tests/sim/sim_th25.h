// CSimTh25: the TH25Q16HB maker commands on the simulated target, through SimConfig::spiHook.
//
//   0x4B + 20 bytes     unique id (bytes 5..20 of the answer)
//   0x33 0xCC 0xAA      enter the maker's mode (one transfer per byte, in this order)
//   0x55 0x88           leave it
//   in the maker's mode:
//     0x06              write enable for the next 0x42
//     0x42 00 AH AL V   write internal byte AH:AL (after 0x06): 0x050D keeps its two low bits
//                       clear; 0x0507 keeps bits 4-6 set for SimTh25Options::stubborn0507 writes
//     0x48 00 AH AL . . read internal byte AH:AL into byte 5 of the answer
//     0xFA ...          the check's frames; answered with a fixed pattern
// Other transfers go to the target's usual SPI model. Flash parts with stuck bits are made with
// CSimTarget::SetStuckBits.
#pragma once

#include "tests/sim/sim_target.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SimTh25Options {
    uint8_t reg050C = 0x12;
    uint8_t reg050D = 0x00;
    uint8_t reg0507 = 0xF0;
    // Writes of 0x0507 after which bits 4-6 still read set; kSimForever: always.
    int stubborn0507 = 0;
};

class CSimTh25 {
public:
    explicit CSimTh25(SimTh25Options options = {});

    // Makes config a TH25Q16HB (JEDEC id, 2 MiB, protect mask of its flash-table row) served by
    // this model. The model must outlive the target.
    void Install(SimConfig& config);

    bool InMakerMode() const;
    int Entries() const;  // completed 0x33 0xCC 0xAA sequences
    int Exits() const;    // completed 0x55 0x88 sequences
    uint8_t Register(uint16_t address) const;
    // Every maker transfer, as "33", "42 050D 3F", "48 0507", "FA", "4B", "06".
    std::vector<std::string> Log() const;

private:
    bool Transfer(const uint8_t* in, uint8_t* out, size_t count);

    mutable std::mutex m_lock;
    SimTh25Options m_options;
    std::map<uint16_t, uint8_t> m_regs;
    int m_openStep = 0;   // bytes of the opening sequence seen in order
    int m_closeStep = 0;
    bool m_makerMode = false;
    bool m_writeEnabled = false;
    int m_entries = 0;
    int m_exits = 0;
    int m_0507Writes = 0;
    std::vector<std::string> m_log;
};

// A target configuration for the flash part with this JEDEC id, its size from the flash table.
SimConfig SimFlashPart(uint32_t jedecId, SimConfig base = {});
