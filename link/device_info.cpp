/*
 * Reads a device's address and name records out of flash through a caller-supplied sector reader.
 * The port overload wraps a boot-loader interface in such a reader and hands over to the other
 * overload, which learns the flash size from sector 0 and then looks for the records near the end
 * of flash. One buffer serves all the reads, so anything needed from a sector must be taken before
 * the next read.
 */
#include "link/device_info.h"

#include "link/boot_constants.h"
#include "link/boot_intf.h"
#include "settings/vq2230_image.h"
#include "support/numbers.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Copies a record's data, at most capacity bytes and never past the end of its block.
void CopyRecordData(const uint8_t* record, const uint8_t* block, size_t blockLength, uint8_t* out, size_t capacity)
{
    const uint8_t* data = InfoRecordData(record);
    const uint8_t* blockEnd = block + blockLength;
    // A record header that ends right at the block's end has no data. Without this return the
    // subtraction below would wrap to a huge size.
    if (data >= blockEnd)
        return;
    const size_t inBlock = static_cast<size_t>(blockEnd - data);
    const size_t count = std::min({static_cast<size_t>(InfoRecordLength(record)), capacity, inBlock});
    std::memcpy(out, data, count);
}

} // namespace

int ReadDeviceInfoTags(CMyUartPort& port, uint8_t* address, uint8_t* name)
{
    CBootIntf boot;
    boot.Attach(&port);
    return ReadDeviceInfoTags([&boot](uint32_t at, uint8_t* sector) { return boot.FlashRead4K(at, sector) == 1; },
                              address, name);
}

int ReadDeviceInfoTags(const SectorReader& read, uint8_t* address, uint8_t* name)
{
    std::vector<uint8_t> sector(kFlashSectorSize);
    if (!read(0, sector.data()))
        return -2;
    if (IsBlankWords(sector.data(), kFlashSectorSize))
        return -1;
    const uint32_t flashSize = GetImageFlashSize(sector.data(), sector.size());
    if (flashSize < 1)
        return -3;

    // The block stands where the image put it: flash size - 0x2000, or failing that - 0x5000.
    if (!read(flashSize - kInfoBlockOffsetNear, sector.data()))
        return -2;
    // For a flash size of 0x80000 the first read is at 0x7E000 and this one at 0x7B000, over the
    // same buffer.
    if (std::memcmp(sector.data(), kInfoMagic2230, kInfoMagicSize2230) != 0 &&
        !read(flashSize - kInfoBlockOffsetFar, sector.data()))
        return -2;
    const uint8_t* block = sector.data();
    const uint8_t* addressRecord = InfoFindRecord(INFO_TAG_DEV_ADDR, block, kFlashSectorSize);
    const uint8_t* nameRecord = InfoFindRecord(INFO_TAG_DEV_NAME, block, kFlashSectorSize);
    if (addressRecord)
        CopyRecordData(addressRecord, block, kFlashSectorSize, address, kDeviceIdSize);
    if (nameRecord)
        CopyRecordData(nameRecord, block, kFlashSectorSize, name, kDevNameSize);
    // The copies come first, so on -4 the one record that was found is already in the caller's
    // buffer.
    if (!addressRecord || !nameRecord)
        return -4;
    // This is the stored length, which can exceed the bytes copied to name.
    return InfoRecordLength(nameRecord);
}
