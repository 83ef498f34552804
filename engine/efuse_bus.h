// CEfuseBus: the register steps the eFuse writer, the eFuse reader and the security-boot steps
// share, over one command layer bound to the view's device port, for one chip row.
#pragma once

#include "engine/security_constants.h"
#include "link/boot_intf.h"

#include <cstdint>

class CViewCore;

class CEfuseBus {
public:
    // controlRegister: the caller's argument; chips with a fixed register use their own.
    CEfuseBus(CViewCore& view, const security::SecurityChipRow& row, uint32_t controlRegister);

    uint32_t ControlRegister() const { return m_control; }
    const security::SecurityChipRow& Row() const { return m_row; }
    CViewCore& View() const { return m_view; }

    // 1 or the command's failure (below 1).
    int WriteReg(uint32_t address, uint32_t value) { return m_boot.WriteReg(address, value); }
    int ReadReg(uint32_t address, uint32_t* value) { return m_boot.ReadReg(address, value); }

    // Reads count cells from first: 1, or -3 (control word), -5 (start bit stuck), -6 (poll),
    // -7 (data register), -8 (valid bit clear).
    int ReadCells(uint32_t first, uint8_t* out, uint32_t count);
    // Polls the control register every 10 ms until its start bit is clear: 1, -5 after more
    // than 1 s, -6 a failed read.
    int WaitDone();
    // Sets or clears a switch by read-modify-write (nothing for a switch without address):
    // 1, -1 the read failed, -2 the write failed.
    int SetSwitch(const security::RegisterBit& bit, bool on);

private:
    CViewCore& m_view;
    const security::SecurityChipRow& m_row;
    uint32_t m_control;
    CBootIntf m_boot;
};

// One switch, turned off on every way out: Off() turns it off and reports how (once); the
// destructor turns it off when Off() was not called. Armed from construction, since a switch-on
// whose reply was lost may have landed, and a control register whose bit 31 is the switch has it
// set by every read word too.
class CSwitchGuard {
public:
    CSwitchGuard(CEfuseBus& bus, const security::RegisterBit& bit) : m_bus(bus), m_bit(bit) {}
    ~CSwitchGuard() { Off(); }
    CSwitchGuard(const CSwitchGuard&) = delete;
    CSwitchGuard& operator=(const CSwitchGuard&) = delete;

    // 1, -1 the read failed, -2 the write failed (as CEfuseBus::SetSwitch).
    int On() { return m_bus.SetSwitch(m_bit, true); }
    int Off()
    {
        if (!m_armed)
            return 1;
        m_armed = false;
        return m_bus.SetSwitch(m_bit, false);
    }

private:
    CEfuseBus& m_bus;
    security::RegisterBit m_bit;
    bool m_armed = true;
};

// Keeps the first failure of several steps: Keep(code) returns the code to report so far.
class CFirstFailure {
public:
    void Keep(int code)
    {
        if (m_code == 1 && code != 1)
            m_code = code;
    }
    int Code() const { return m_code; }
    bool Failed() const { return m_code != 1; }

private:
    int m_code = 1;
};
