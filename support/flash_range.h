// Range checks of flash addresses and buffer offsets, in 64-bit arithmetic.
//
// A flash ignores the address bits above its size, so a range whose end passes the end of the
// flash (or whose 32-bit end wraps past 4 GiB) silently lands on sector 0, where the boot region
// lives. Every worker checks each range it will erase, write, compare or read back with these
// helpers before the device is touched:
//
//   const RangeCheck check = CheckFlashRange(address, length, flashSize, imageOffset, bufferSize);
//   if (check != RANGE_OK) { ...refuse with RangeCheckText(check)... }
//
// The flash size comes from the flash table row of the JEDEC id the device reported
// (FlashSizeOr, link/flash_table.h), else from the chip type's default.
#pragma once

#include <cstdint>
#include <string>

// True when [start, start + length) lies inside [0, size). An empty range at size is inside.
constexpr bool RangeInside(uint64_t start, uint64_t length, uint64_t size)
{
    return start <= size && length <= size - start;
}

enum RangeCheck : int {
    RANGE_OK = 0,
    RANGE_PAST_FLASH = 1,   // the flash range leaves the flash
    RANGE_PAST_BUFFER = 2,  // the bytes to write (or to read into) leave their buffer
};

// A flash range [flashAddress, flashAddress + length) whose bytes come from (or go to)
// [bufferOffset, bufferOffset + length) of a buffer of bufferSize bytes. The flash is checked
// first.
constexpr RangeCheck CheckFlashRange(uint64_t flashAddress, uint64_t length, uint64_t flashSize,
                                     uint64_t bufferOffset, uint64_t bufferSize)
{
    if (!RangeInside(flashAddress, length, flashSize))
        return RANGE_PAST_FLASH;
    if (!RangeInside(bufferOffset, length, bufferSize))
        return RANGE_PAST_BUFFER;
    return RANGE_OK;
}

// A flash range without a buffer (an erase, a device CRC).
constexpr RangeCheck CheckFlashRange(uint64_t flashAddress, uint64_t length, uint64_t flashSize)
{
    return RangeInside(flashAddress, length, flashSize) ? RANGE_OK : RANGE_PAST_FLASH;
}

// "leaves the flash" / "leaves the image buffer" / "fits", for messages.
const char* RangeCheckText(RangeCheck check);

// The boot loader's 32-bit address space: no range may pass its end.
constexpr uint64_t kAddressSpace = uint64_t(1) << 32;

// The size of a flash that is not known (its JEDEC id not answered, or a part the flash table
// does not hold, where a chip type's run goes on without it): its ranges can only be checked
// against the 32-bit address space, and a refusal says that the size is unknown.
constexpr uint64_t kFlashSizeUnknown = kAddressSpace;

// For messages: "flash 0x80000 bytes", or for kFlashSizeUnknown "flash size unknown, checked
// against the 32-bit address space".
std::string FlashSizeText(uint64_t flashSize);
