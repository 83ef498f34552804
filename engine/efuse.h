// eFuse access: the chips' one-time-programmable store of 64 byte cells, reached through the
// boot loader's register commands on the view's device port. A bit once set is never cleared.
//
// The controller of the chip row's security row (engine/security_constants.h): a control
// register R, the data register R + 4, an access switch. The chip type is the operation's
// (CViewCore::GetOperationChipType). Both functions run on the caller's thread (the worker, or
// the eFuse read operation) while it owns the device port.
//
// ReadEfuse: for each cell, the read control word (start, bit 31, index), a poll until the start
// bit clears (10 ms pauses, at most 1 s), the data word, whose valid bit must be set.
//
// WriteEfuse programs bytes so that each cell ends up holding its wanted byte:
//   1. the range is checked (first + count within the 64 cells) before anything is sent;
//   2. the access switch goes on;
//   3. every cell with a wanted byte other than 0 is read; a cell holding a bit outside its
//      wanted byte (and the bits another step of the same key file sets there, `also`) refuses
//      the whole write, before the first program command;
//   4. each cell that does not hold its wanted bits yet is programmed (program word, then with
//      the start bit), polled, read back and checked, at most 11 times; a read-back holding a
//      bit outside what is allowed stops the write (-9); bytes of 0 send nothing;
//   5. the access switch goes off on every way out (CSwitchGuard), also after a refusal or a
//      failed read; the first failure keeps its code.
// ReadEfuse of a chip whose access switch is bit 31 of its control register (which every read
// word sets) turns that bit off again afterwards.
#pragma once

#include <cstdint>

class CViewCore;

// Results besides 1 (the numbers callers and logs know; callers map any of them to their code).
enum EfuseResult : int {
    EFUSE_OK = 1,
    EFUSE_SWITCH_READ_FAILED = -1,    // reading an access-switch register
    EFUSE_WRITE_FAILED = -2,          // writing an access switch or a first program word
    EFUSE_START_FAILED = -3,          // writing the control word with the start bit
    EFUSE_TIMED_OUT = -5,             // the start bit stayed set for more than 1 s
    EFUSE_POLL_FAILED = -6,           // reading the control register while polling
    EFUSE_READ_FAILED = -7,           // reading a cell (ReadEfuse: the data register)
    EFUSE_NOT_TAKEN = -8,             // ReadEfuse: valid bit clear; WriteEfuse: 11 attempts failed
    EFUSE_CONFLICT = -9,              // a cell holds bits outside its wanted byte: nothing written
    EFUSE_BAD_RANGE = -10,            // cells outside 0..63, or the chip type has no eFuse
};

// Reads count cells from firstCell into out. 1, or -3, -5, -6, -7, -8, -10.
int ReadEfuse(CViewCore* view, uint32_t controlRegister, uint32_t firstCell, uint8_t* out, uint32_t count);
// Programs count cells from firstCell. 1, or one of EfuseResult.
int WriteEfuse(CViewCore* view, uint32_t controlRegister, uint32_t firstCell, const uint8_t* bytes,
               uint32_t count);
// As above; also[i] (null: none) are the bits cell firstCell + i may hold besides bytes[i]
// without a conflict: bits that another step of the same key file sets there.
int WriteEfuse(CViewCore* view, uint32_t controlRegister, uint32_t firstCell, const uint8_t* bytes,
               const uint8_t* also, uint32_t count);
