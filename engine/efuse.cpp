/*
 * Reads and programs a chip's eFuse cells, one byte per cell, through a control register and a
 * data register reached over the view's port. ReadEfuse and WriteEfuse look up the row of the
 * view's chip type, check the cell range and build a bus object for that one call. A write
 * switches access on, reads the cells that are to get bits, programs those still short of them,
 * and switches access off again. Success is 1 throughout, and a step that returns another code
 * ends the work on the cells.
 */
#include "engine/efuse.h"

#include "engine/efuse_bus.h"
#include "engine/view_core.h"
#include "support/mtimer.h"

#include <vector>

using namespace security;

CEfuseBus::CEfuseBus(CViewCore& view, const SecurityChipRow& row, uint32_t controlRegister)
    : m_view(view), m_row(row), m_control(EfuseControlRegister(row, controlRegister))
{
    // The bus borrows the view's port by address, so the view must outlive it.
    m_boot.Attach(&view.m_port);
}

int CEfuseBus::WaitDone()
{
    MTimer timer;
    timer.Start();
    uint32_t word = 0;
    do {
        SleepMs(kEfusePollMs);
        // The limit is tested after the sleep and before the read, so a command that finishes
        // during the last sleep is still reported as timed out.
        if (timer.GetElapsed() > kEfuseTimeLimitSeconds)
            return EFUSE_TIMED_OUT;
        if (m_boot.ReadReg(m_control, &word) < 1)
            return EFUSE_POLL_FAILED;
    } while (word & kCtrlStart);
    return 1;
}

// Each cell takes its own start, wait and data read. On a failure, out already holds the cells
// before the failing one.
int CEfuseBus::ReadCells(uint32_t first, uint8_t* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t index = (first + i) & kCtrlIndexMask;
        if (m_boot.WriteReg(m_control, index << kCtrlIndexShift | kCtrlStart | kCtrlBit31) < 1)
            return EFUSE_START_FAILED;
        const int done = WaitDone();
        if (done != 1)
            return done;
        uint32_t data = 0;
        if (m_boot.ReadReg(m_control + kDataRegisterOffset, &data) < 1)
            return EFUSE_READ_FAILED;
        if (!(data & kDataValid))
            return EFUSE_NOT_TAKEN;
        out[i] = static_cast<uint8_t>(data);
    }
    return 1;
}

int CEfuseBus::SetSwitch(const RegisterBit& bit, bool on)
{
    // A row without this switch has address 0; there is nothing to set, and that counts as
    // success.
    if (bit.address == 0)
        return 1;
    const uint32_t address = SwitchAddress(bit, m_control);
    uint32_t value = 0;
    if (m_boot.ReadReg(address, &value) < 1)
        return EFUSE_SWITCH_READ_FAILED;
    // Read, change, write back: the register's other bits keep their values.
    value = on ? value | bit.mask : value & ~bit.mask;
    if (m_boot.WriteReg(address, value) < 1)
        return EFUSE_WRITE_FAILED;
    return 1;
}

namespace {

bool CellsInRange(uint32_t first, uint32_t count)
{
    // Added in 64 bits so a large first cannot wrap: 0xFFFFFFFF + 2 would be 1 in 32 bits and
    // pass.
    return static_cast<uint64_t>(first) + count <= kEfuseCellCount;
}

// The cell's byte now; failures of the read are reported as -7.
int ReadCell(CEfuseBus& bus, uint32_t index, uint8_t& value)
{
    return bus.ReadCells(index, &value, 1) == 1 ? 1 : EFUSE_READ_FAILED;
}

// What one cell is to hold: the wanted bits, and every bit it may hold without a conflict.
struct CellTarget {
    uint8_t wanted;
    uint8_t allowed;
};

CellTarget TargetOf(const uint8_t* wanted, const uint8_t* also, uint32_t i)
{
    // With wanted 0x05 and also 0x02, allowed is 0x07: a cell holding 0x02 passes, one holding
    // 0x08 is a conflict. Without also, only the wanted bits are allowed.
    return {wanted[i], static_cast<uint8_t>(wanted[i] | (also ? also[i] : 0))};
}

// Reads every cell that is to hold bits. -9 when one holds a bit outside what it may hold.
int ReadCurrentCells(CEfuseBus& bus, uint32_t first, const uint8_t* wanted, const uint8_t* also, uint32_t count,
                     std::vector<uint8_t>& current)
{
    current.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const CellTarget target = TargetOf(wanted, also, i);
        // A cell with nothing wanted is neither read nor checked for a conflict; its entry in
        // current stays 0.
        if (target.wanted == 0)
            continue;
        const int read = ReadCell(bus, first + i, current[i]);
        if (read != 1)
            return read;
        if (current[i] & ~target.allowed)
            return EFUSE_CONFLICT;
    }
    return 1;
}

// Programs one cell until it reads back with its wanted bits (at most kEfuseProgramAttempts);
// now: what the cell held when it was read last. A read-back with a bit the cell may not hold
// stops at once (-9): programming it again could only add more.
int ProgramCell(CEfuseBus& bus, uint32_t index, CellTarget target, uint8_t now)
{
    for (int attempt = 0; attempt < kEfuseProgramAttempts; ++attempt) {
        // The bits already there are sent along with the wanted ones: now 0x01 and wanted 0x06
        // give 0x07. A later attempt starts from the latest read-back.
        const uint8_t value = now | target.wanted;
        uint32_t word = (index & kCtrlIndexMask) << kCtrlIndexShift | uint32_t{value} << kCtrlValueShift |
                        kCtrlProgram;
        if (bus.Row().bit31InWrite)
            word |= kCtrlBit31;
        if (bus.WriteReg(bus.ControlRegister(), word) < 1)
            return EFUSE_WRITE_FAILED;
        // The same word goes out again with the start bit added, so index and value are in the
        // register before programming starts.
        if (bus.WriteReg(bus.ControlRegister(), word | kCtrlStart) < 1)
            return EFUSE_START_FAILED;
        const int done = bus.WaitDone();
        if (done != 1)
            return done;
        if (ReadCell(bus, index, now) != 1)
            return EFUSE_READ_FAILED;
        if (now & ~target.allowed)
            return EFUSE_CONFLICT;
        // Only a read-back that still lacks wanted bits leads to another attempt; every other
        // failure has returned by here.
        if ((now & target.wanted) == target.wanted)
            return 1;
    }
    return EFUSE_NOT_TAKEN;
}

// Runs after ReadCurrentCells has passed the whole range, so a conflict found there stops the
// write before a cell is programmed. Cells that already hold their bits are skipped, so repeating
// a write that stopped midway programs only what is missing.
int ProgramCells(CEfuseBus& bus, uint32_t first, const uint8_t* wanted, const uint8_t* also,
                 const std::vector<uint8_t>& current)
{
    for (uint32_t i = 0; i < current.size(); ++i) {
        const CellTarget target = TargetOf(wanted, also, i);
        if (target.wanted == 0 || (current[i] & target.wanted) == target.wanted)
            continue;
        const int result = ProgramCell(bus, first + i, target, current[i]);
        if (result != 1)
            return result;
    }
    return 1;
}

// The access switch of a chip whose control register holds it (bit 31 of R), which read words set.
bool SwitchInControlRegister(const SecurityChipRow& row, uint32_t controlRegister)
{
    return row.efuseAccess.address != 0 && SwitchAddress(row.efuseAccess, controlRegister) == controlRegister;
}

}  // namespace

int ReadEfuse(CViewCore* view, uint32_t controlRegister, uint32_t firstCell, uint8_t* out, uint32_t count)
{
    const SecurityChipRow* row = FindSecurityChip(view->GetOperationChipType());
    if (!row || !CellsInRange(firstCell, count))
        return EFUSE_BAD_RANGE;
    CEfuseBus bus(*view, *row, controlRegister);
    // Compares with the bus's register, not the argument, because the constructor derives the one
    // in use through EfuseControlRegister.
    if (!SwitchInControlRegister(*row, bus.ControlRegister()))
        return bus.ReadCells(firstCell, out, count);
    CSwitchGuard access(bus, row->efuseAccess);
    CFirstFailure result;
    result.Keep(bus.ReadCells(firstCell, out, count));
    // No On is needed before the read, since each read command sets the switch bit itself; Off
    // clears what they leave set, even after a failed read.
    result.Keep(access.Off());
    return result.Code();
}

int WriteEfuse(CViewCore* view, uint32_t controlRegister, uint32_t firstCell, const uint8_t* bytes, uint32_t count)
{
    return WriteEfuse(view, controlRegister, firstCell, bytes, nullptr, count);
}

int WriteEfuse(CViewCore* view, uint32_t controlRegister, uint32_t firstCell, const uint8_t* bytes,
               const uint8_t* also, uint32_t count)
{
    const SecurityChipRow* row = FindSecurityChip(view->GetOperationChipType());
    if (!row || !CellsInRange(firstCell, count))
        return EFUSE_BAD_RANGE;
    CEfuseBus bus(*view, *row, controlRegister);
    CFirstFailure result;
    CSwitchGuard access(bus, row->efuseAccess);
    result.Keep(access.On());
    std::vector<uint8_t> current;
    if (!result.Failed())
        result.Keep(ReadCurrentCells(bus, firstCell, bytes, also, count, current));
    if (!result.Failed())
        result.Keep(ProgramCells(bus, firstCell, bytes, also, current));
    // Reached after a failure too, even one of On, so access is not left open; calling it here
    // lets a failed Off count in the result.
    result.Keep(access.Off());
    return result.Code();
}
