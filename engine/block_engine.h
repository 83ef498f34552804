// The block engine: erase a byte range, write a buffer at an address, and replace some bytes
// inside one sector, on a flash of 4 KB sectors. It knows nothing of the device link: every
// flash access goes through a callback of the caller's table (FlashCallbacks), with the
// caller's context as first argument. The engine keeps no state between calls; each call owns
// one 4096-byte working buffer.
//
// Ranges are [address, address + length) and must end at or below 0x80000000 (addresses and
// lengths are 32-bit and compared as signed numbers); a range that reaches past that fails with
// the operation's range code before any callback runs. The first failing callback ends the
// operation with its code; steps already done stay done.
#pragma once

#include "support/atomic_fields.h"

#include <atomic>
#include <cstdint>

constexpr uint32_t kEngineSectorSize = 4096;
constexpr uint32_t kEngineBlock32K = 0x8000;
constexpr uint32_t kEngineBlock64K = 0x10000;
// The end of every range the engine accepts.
constexpr uint64_t kEngineAddressLimit = 0x80000000u;

// The unit an erase callback erases at its (aligned) address.
enum EraseKind : int {
    ERASE_KIND_4K = 0,
    ERASE_KIND_64K = 1,
    ERASE_KIND_32K = 2,
};

// Each callback gives 1 or more for success.
using FlashEraseFn = int (*)(void* context, uint32_t address, EraseKind kind);
// Reads the 4 KB sector at the sector-aligned address into buffer (4096 bytes).
using FlashRead4KFn = int (*)(void* context, uint8_t* buffer, uint32_t address);
// Writes 4096 bytes at the sector-aligned address.
using FlashWrite4KFn = int (*)(void* context, const uint8_t* buffer, uint32_t address);
// Called after each step with the step's address; a result below 1 aborts.
using FlashProgressFn = int (*)(void* context, uint32_t address);
// The device's CRC (support/crc32.h, from kCrc32Start) of [address, address + length) to *crc.
using FlashCrcFn = int (*)(void* context, uint32_t address, uint32_t length, uint32_t* crc);
// Told of the sector at the address that a failed patch could not bring back to what it held.
using FlashSectorLostFn = void (*)(void* context, uint32_t sector);

struct FlashCallbacks {
    FlashEraseFn erase = nullptr;
    FlashRead4KFn read4K = nullptr;
    FlashWrite4KFn write4K = nullptr;
    FlashProgressFn progress = nullptr;              // optional
    const std::atomic<uint32_t>* cancel = nullptr;   // optional: non-zero aborts before the next step
    RelaxedField<uint32_t>* current = nullptr;       // optional: receives each step's address
    FlashCrcFn crc = nullptr;                        // optional: confirms what a sector read gave
    FlashSectorLostFn lost = nullptr;                // optional: a patched sector not restored
};

// Results of ReadSectorConfirmed.
enum ConfirmedReadResult : int {
    CONFIRMED_READ_OK = 1,
    CONFIRMED_READ_FAILED = -1,       // a read or the device's CRC command failed
    CONFIRMED_READ_UNCONFIRMED = -2,  // no read matched the device's CRC, or no two reads agreed
};

// How many times a sector read that is not confirmed is made again.
constexpr int kConfirmedReadRetries = 3;

// Results of EraseFlashRegion.
enum EraseRegionResult : int {
    ERASE_REGION_OK = 1,
    ERASE_REGION_64K_FAILED = -1,
    ERASE_REGION_32K_FAILED = -2,
    ERASE_REGION_4K_FAILED = -3,
    ERASE_REGION_LAST_SECTOR_FAILED = -4,
    ERASE_REGION_FIRST_ERASE_FAILED = -5,
    ERASE_REGION_FIRST_READ_FAILED = -8,
    ERASE_REGION_FIRST_WRITE_BACK_FAILED = -9,
    ERASE_REGION_CANCELLED = -10,
    ERASE_REGION_PROGRESS_ABORTED = -11,
    ERASE_REGION_BAD_RANGE = -12,
};

// Results of WriteFlashRegion.
enum WriteRegionResult : int {
    WRITE_REGION_OK = 1,
    WRITE_REGION_SECTOR_FAILED = -2,
    WRITE_REGION_LAST_SECTOR_FAILED = -5,
    WRITE_REGION_FIRST_READ_FAILED = -7,
    WRITE_REGION_FIRST_WRITE_FAILED = -8,
    WRITE_REGION_PROGRESS_ABORTED = -9,
    WRITE_REGION_CANCELLED = -10,
    WRITE_REGION_BAD_RANGE = -12,
};

// Results of PatchFlashSector.
enum PatchSectorResult : int {
    PATCH_SECTOR_OK = 1,
    PATCH_SECTOR_READ_FAILED = -1,
    PATCH_SECTOR_ERASE_FAILED = -2,
    PATCH_SECTOR_WRITE_FAILED = -3,
    PATCH_SECTOR_READ_BACK_FAILED = -4,
    PATCH_SECTOR_DIFFERS = -5,
    PATCH_SECTOR_OUTSIDE_SECTOR = -6,
    PATCH_SECTOR_PROGRESS_ABORTED = -9,
};

// Reads the 4 KB sector at the sector-aligned address into buffer (4096 bytes) and confirms what
// came over the line, whose frames carry no checksum: with a crc callback the device's CRC of the
// sector must match the bytes read, else a second read must give the same bytes. A read that is
// not confirmed is made again, up to kConfirmedReadRetries more times. Every sector the engine
// writes back is read this way, so a bit changed on the line never goes into the flash.
int ReadSectorConfirmed(void* context, const FlashCallbacks& cb, uint8_t* buffer, uint32_t address);

// Erases [address, address + length) with the largest aligned unit that fits (64 KB, 32 KB,
// 4 KB). An unaligned first sector is read (and confirmed), erased and written back with the
// range's part set to 0xFF; a last sector that the range only partly covers is erased whole. The
// current cell gets each step's address after the cancel test. A length of 0 calls nothing.
int EraseFlashRegion(void* context, uint32_t address, uint32_t length, const FlashCallbacks& cb);

// Writes length bytes of data at address, the range having been erased before. Whole sectors
// go straight from data; an unaligned first sector is read (and confirmed) and merged; a last
// partial sector is padded with 0xFF. The current cell gets each step's address before the
// cancel test.
int WriteFlashRegion(void* context, uint32_t address, const uint8_t* data, uint32_t length,
                     const FlashCallbacks& cb);

// Replaces the length bytes at address inside their sector: read, erase, merge, write, read back
// and compare the whole sector, so every byte the erase took is checked, not only the new ones.
// The sector is read by ReadSectorConfirmed before it is erased (a byte read wrong would
// otherwise be written back wrong and compare equal): PATCH_SECTOR_READ_FAILED when the read
// fails or cannot be confirmed, nothing erased. When the erase, the write, the read-back or the
// compare fails, the sector read first is restored before the step's code is returned: read
// again and, unless it still holds those bytes, erased, written and compared; a sector that
// cannot be brought back is handed to the lost callback. So no failure takes the sector's other
// bytes with it. The range must lie inside one sector ((address mod 4096) + length at most 4096),
// else nothing is called and the result is PATCH_SECTOR_OUTSIDE_SECTOR; a length of 0 calls
// nothing and succeeds. The cancel cell is not consulted (no stop between the erase and the
// write); progress, if given, is called once with the address. held, if given, receives the
// 4096 bytes the sector held, as read (and confirmed) before its erase.
int PatchFlashSector(void* context, uint32_t address, const uint8_t* data, uint32_t length,
                     const FlashCallbacks& cb, uint8_t* held = nullptr);
