#include "engine/block_engine.h"

#include "support/crc32.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr uint8_t kErasedByte = 0xFF;
constexpr uint32_t kSectorMask = kEngineSectorSize - 1;

using SectorBuffer = std::array<uint8_t, kEngineSectorSize>;

// A missing callback counts as a failed call.
int CallErase(void* context, const FlashCallbacks& cb, uint32_t address, EraseKind kind)
{
    return cb.erase ? cb.erase(context, address, kind) : -1;
}

int CallRead(void* context, const FlashCallbacks& cb, uint8_t* buffer, uint32_t address)
{
    return cb.read4K ? cb.read4K(context, buffer, address) : -1;
}

int CallWrite(void* context, const FlashCallbacks& cb, const uint8_t* buffer, uint32_t address)
{
    return cb.write4K ? cb.write4K(context, buffer, address) : -1;
}

bool Cancelled(const FlashCallbacks& cb)
{
    return cb.cancel && cb.cancel->load(std::memory_order_relaxed) != 0;
}

void Publish(const FlashCallbacks& cb, uint32_t address)
{
    if (cb.current)
        cb.current->Store(address);
}

// False when the range reaches past the engine's address limit.
bool RangeFits(uint32_t address, uint32_t length)
{
    return static_cast<uint64_t>(address) + length <= kEngineAddressLimit;
}

bool Aligned(uint64_t address, uint32_t unit)
{
    return address % unit == 0;
}

uint32_t SectorOf(uint32_t address)
{
    return address & ~kSectorMask;
}

// Bytes from cur to the next sector boundary, or to end when that comes first.
uint32_t HeadLength(uint64_t cur, uint64_t end)
{
    const uint64_t boundary = (cur | kSectorMask) + 1;
    return static_cast<uint32_t>(std::min(boundary, end) - cur);
}

// One read of the sector, confirmed by the device's CRC of it: 1, 0 when the CRC differs from the
// bytes read, or CONFIRMED_READ_FAILED.
int ReadMatchingCrc(void* context, const FlashCallbacks& cb, uint8_t* buffer, uint32_t sector)
{
    uint32_t crc = 0;
    if (CallRead(context, cb, buffer, sector) < 1 || cb.crc(context, sector, kEngineSectorSize, &crc) < 1)
        return CONFIRMED_READ_FAILED;
    return crc == Crc32Update(kCrc32Start, buffer, kEngineSectorSize) ? 1 : 0;
}

// Reads of the sector until two in a row agree: 1, 0 when none did, or CONFIRMED_READ_FAILED.
int ReadTwiceAlike(void* context, const FlashCallbacks& cb, uint8_t* buffer, uint32_t sector)
{
    if (CallRead(context, cb, buffer, sector) < 1)
        return CONFIRMED_READ_FAILED;
    SectorBuffer again{};
    for (int retry = 0; retry <= kConfirmedReadRetries; ++retry) {
        if (CallRead(context, cb, again.data(), sector) < 1)
            return CONFIRMED_READ_FAILED;
        if (std::memcmp(buffer, again.data(), kEngineSectorSize) == 0)
            return 1;
        std::memcpy(buffer, again.data(), kEngineSectorSize);
    }
    return 0;
}

// One erase step at cur; advances cur. Returns 1 or the step's failure code.
int EraseStep(void* context, const FlashCallbacks& cb, uint64_t& cur, uint64_t end, SectorBuffer& buffer)
{
    const auto at = static_cast<uint32_t>(cur);
    const uint64_t remaining = end - cur;
    if (Aligned(cur, kEngineBlock64K) && remaining >= kEngineBlock64K) {
        if (CallErase(context, cb, at, ERASE_KIND_64K) < 1)
            return ERASE_REGION_64K_FAILED;
        cur += kEngineBlock64K;
    } else if (Aligned(cur, kEngineBlock32K) && remaining >= kEngineBlock32K) {
        if (CallErase(context, cb, at, ERASE_KIND_32K) < 1)
            return ERASE_REGION_32K_FAILED;
        cur += kEngineBlock32K;
    } else if (Aligned(cur, kEngineSectorSize) && remaining >= kEngineSectorSize) {
        if (CallErase(context, cb, at, ERASE_KIND_4K) < 1)
            return ERASE_REGION_4K_FAILED;
        cur += kEngineSectorSize;
    } else if (Aligned(cur, kEngineSectorSize)) {
        // The last, partly covered sector is erased whole.
        if (CallErase(context, cb, at, ERASE_KIND_4K) < 1)
            return ERASE_REGION_LAST_SECTOR_FAILED;
        cur = end;
    } else {
        // An unaligned first sector keeps its bytes outside the range.
        const uint32_t n = HeadLength(cur, end);
        const uint32_t sector = SectorOf(at);
        if (ReadSectorConfirmed(context, cb, buffer.data(), sector) < 1)
            return ERASE_REGION_FIRST_READ_FAILED;
        if (CallErase(context, cb, sector, ERASE_KIND_4K) < 1)
            return ERASE_REGION_FIRST_ERASE_FAILED;
        std::memset(buffer.data() + (at & kSectorMask), kErasedByte, n);
        if (CallWrite(context, cb, buffer.data(), sector) < 1)
            return ERASE_REGION_FIRST_WRITE_BACK_FAILED;
        cur += n;
    }
    return 1;
}

// One write step at cur; advances cur. Returns 1 or the step's failure code.
int WriteStep(void* context, const FlashCallbacks& cb, uint64_t& cur, uint64_t end, uint32_t address,
              const uint8_t* data, SectorBuffer& buffer)
{
    const auto at = static_cast<uint32_t>(cur);
    const uint8_t* source = data + (at - address);
    const uint64_t remaining = end - cur;
    if (Aligned(cur, kEngineSectorSize) && remaining >= kEngineSectorSize) {
        if (CallWrite(context, cb, source, at) < 1)
            return WRITE_REGION_SECTOR_FAILED;
        cur += kEngineSectorSize;
    } else if (Aligned(cur, kEngineSectorSize)) {
        buffer.fill(kErasedByte);
        std::memcpy(buffer.data(), source, static_cast<size_t>(remaining));
        if (CallWrite(context, cb, buffer.data(), at) < 1)
            return WRITE_REGION_LAST_SECTOR_FAILED;
        cur = end;
    } else {
        // An unaligned first sector: the erase before left the range's part at 0xFF and the
        // rest as it was, so the sector is read and merged, not erased.
        const uint32_t n = HeadLength(cur, end);
        const uint32_t sector = SectorOf(at);
        if (ReadSectorConfirmed(context, cb, buffer.data(), sector) < 1)
            return WRITE_REGION_FIRST_READ_FAILED;
        std::memcpy(buffer.data() + (at & kSectorMask), source, n);
        if (CallWrite(context, cb, buffer.data(), sector) < 1)
            return WRITE_REGION_FIRST_WRITE_FAILED;
        cur += n;
    }
    return 1;
}

// Erase, write and compare one sector with wanted: 1 or the failing step's patch code.
int ReplaceSector(void* context, const FlashCallbacks& cb, uint32_t sector, const SectorBuffer& wanted)
{
    if (CallErase(context, cb, sector, ERASE_KIND_4K) < 1)
        return PATCH_SECTOR_ERASE_FAILED;
    if (CallWrite(context, cb, wanted.data(), sector) < 1)
        return PATCH_SECTOR_WRITE_FAILED;
    SectorBuffer readBack{};
    if (CallRead(context, cb, readBack.data(), sector) < 1)
        return PATCH_SECTOR_READ_BACK_FAILED;
    return readBack == wanted ? PATCH_SECTOR_OK : PATCH_SECTOR_DIFFERS;
}

// After a failed step of a patch: the sector gets back what it held (kept), unless it still
// holds it; one that cannot be brought back goes to the lost callback.
void RestoreSector(void* context, const FlashCallbacks& cb, uint32_t sector, const SectorBuffer& kept)
{
    SectorBuffer now{};
    if (CallRead(context, cb, now.data(), sector) >= 1 && now == kept)
        return;
    if (ReplaceSector(context, cb, sector, kept) >= 1)
        return;
    if (cb.lost)
        cb.lost(context, sector);
}

} // namespace

int ReadSectorConfirmed(void* context, const FlashCallbacks& cb, uint8_t* buffer, uint32_t address)
{
    if (!cb.crc) {
        const int r = ReadTwiceAlike(context, cb, buffer, address);
        return r == 0 ? CONFIRMED_READ_UNCONFIRMED : r;
    }
    for (int attempt = 0; attempt <= kConfirmedReadRetries; ++attempt) {
        if (const int r = ReadMatchingCrc(context, cb, buffer, address); r != 0)
            return r;
    }
    return CONFIRMED_READ_UNCONFIRMED;
}

int EraseFlashRegion(void* context, uint32_t address, uint32_t length, const FlashCallbacks& cb)
{
    if (!RangeFits(address, length))
        return ERASE_REGION_BAD_RANGE;
    SectorBuffer buffer{};
    uint64_t cur = address;
    const uint64_t end = static_cast<uint64_t>(address) + length;
    while (cur < end) {
        if (Cancelled(cb))
            return ERASE_REGION_CANCELLED;
        const auto step = static_cast<uint32_t>(cur);
        Publish(cb, step);
        const int r = EraseStep(context, cb, cur, end, buffer);
        if (r < 1)
            return r;
        if (cb.progress && cb.progress(context, step) < 1)
            return ERASE_REGION_PROGRESS_ABORTED;
    }
    return ERASE_REGION_OK;
}

int WriteFlashRegion(void* context, uint32_t address, const uint8_t* data, uint32_t length,
                     const FlashCallbacks& cb)
{
    if (!RangeFits(address, length) || (length && !data))
        return WRITE_REGION_BAD_RANGE;
    SectorBuffer buffer{};
    uint64_t cur = address;
    const uint64_t end = static_cast<uint64_t>(address) + length;
    while (cur < end) {
        const auto step = static_cast<uint32_t>(cur);
        Publish(cb, step);
        if (Cancelled(cb))
            return WRITE_REGION_CANCELLED;
        const int r = WriteStep(context, cb, cur, end, address, data, buffer);
        if (r < 1)
            return r;
        if (cb.progress && cb.progress(context, step) < 1)
            return WRITE_REGION_PROGRESS_ABORTED;
    }
    return WRITE_REGION_OK;
}

int PatchFlashSector(void* context, uint32_t address, const uint8_t* data, uint32_t length,
                     const FlashCallbacks& cb, uint8_t* held)
{
    const uint32_t offset = address & kSectorMask;
    if (static_cast<uint64_t>(offset) + length > kEngineSectorSize || (length && !data))
        return PATCH_SECTOR_OUTSIDE_SECTOR;
    if (length == 0)
        return PATCH_SECTOR_OK;
    const uint32_t sector = SectorOf(address);
    SectorBuffer kept{};
    Publish(cb, address);
    if (ReadSectorConfirmed(context, cb, kept.data(), sector) < 1)
        return PATCH_SECTOR_READ_FAILED;
    if (held)
        std::memcpy(held, kept.data(), kept.size());
    SectorBuffer wanted = kept;
    std::memcpy(wanted.data() + offset, data, length);
    if (const int r = ReplaceSector(context, cb, sector, wanted); r < 1) {
        RestoreSector(context, cb, sector, kept);
        return r;
    }
    if (cb.progress && cb.progress(context, address) < 1)
        return PATCH_SECTOR_PROGRESS_ABORTED;
    return PATCH_SECTOR_OK;
}
