/*
 * Finds the flash size, the information block and the two regions of a VQ2230 image, and computes
 * the check value over them. Each step feeds the next: the chip tag leads to the flash size, that
 * to the possible block places, the magic to the first record, and the records to region lengths
 * and device name. Records lie back to back, each a little-endian tag and length followed by its
 * data, and the walks test offsets against the block's length before reading. InfoSetRecord alters
 * the block that the check covers, so the check has to be computed after it.
 */
#include "settings/vq2230_image.h"

#include <cstring>
#include <vector>

#include "settings/image_file.h"
#include "settings/image_status.h"
#include "support/crc32.h"
#include "support/little_endian.h"

const char kInfoMagic2230[kInfoMagicSize2230 + 1] = "VQ223001";

namespace {

constexpr char kChipTag[] = "VQ2230";
constexpr size_t kChipTagSize = 6;

// Header places: {tag offset, size code offset}, the plain layout's first.
struct TagPlace {
    size_t tag;
    size_t sizeCode;
};
// In both places the 6-byte tag ends before the size code (0x106 is below 0x109), so a buffer that
// reaches the size code also holds the tag. GetImageFlashSize relies on this and tests only the
// size code's offset.
constexpr TagPlace kTagPlaces[] = {{0x100, 0x109}, {0x110, 0x119}};

// A record's step to the next one stops this far before the block's end.
constexpr size_t kNextRecordMargin = 5;

constexpr uint32_t kFlash512K = 0x80000;
constexpr uint32_t kFlash1M = 0x100000;
constexpr uint32_t kFlash2M = 0x200000;
constexpr uint32_t kFlash4M = 0x400000;

// The codes do not all rise with the size: 0 and every code above 3 mean 2 MiB. The result is
// never 0, which GetImageFlashSize keeps for an image without a chip tag.
uint32_t FlashSizeOfCode(uint8_t code)
{
    switch (code) {
    case 1: return kFlash512K;
    case 2: return kFlash1M;
    case 3: return kFlash4M;
    default: return kFlash2M;
    }
}

// The offset of p from block when p lies inside [block, block + length], else length + 1.
size_t OffsetIn(const uint8_t* p, const uint8_t* block, size_t length)
{
    // The end of the block is a valid position with offset length, so only length + 1 can stand
    // for outside.
    if (!p || !block || p < block || p > block + length)
        return length + 1;
    return static_cast<size_t>(p - block);
}

bool HeaderInside(const uint8_t* record, const uint8_t* block, size_t length)
{
    const size_t at = OffsetIn(record, block, length);
    // The first test guards the subtraction, which would wrap to a huge unsigned number for an
    // offset of length + 1.
    return at <= length && length - at >= kInfoRecordHeaderSize;
}

bool RecordInside(const uint8_t* record, const uint8_t* block, size_t length)
{
    // The header test has to come first, because InfoRecordLength reads the header's bytes.
    return HeaderInside(record, block, length) &&
           length - OffsetIn(record, block, length) - kInfoRecordHeaderSize >= InfoRecordLength(record);
}

size_t RecordSize(const uint8_t* record)
{
    return kInfoRecordHeaderSize + InfoRecordLength(record);
}

}  // namespace

uint32_t GetImageFlashSize(const uint8_t* image, size_t size)
{
    if (!image)
        return 0;
    for (const TagPlace& place : kTagPlaces) {
        if (place.sizeCode < size && std::memcmp(image + place.tag, kChipTag, kChipTagSize) == 0)
            return FlashSizeOfCode(image[place.sizeCode]);
    }
    return 0;
}

int GetInfoBlockOffset(const uint8_t* image, size_t size)
{
    const uint32_t flashSize = GetImageFlashSize(image, size);
    if (flashSize == 0)
        return -1;
    for (const uint32_t offset : {kInfoBlockOffsetNear, kInfoBlockOffsetFar}) {
        if (flashSize < offset)
            continue;
        const size_t start = flashSize - offset;
        // The whole block must lie in the buffer, not just its magic, since GetImageRegions2230
        // goes on to search all kInfoBlockSize2230 bytes. The near place wins if both hold a
        // magic.
        if (start + kInfoBlockSize2230 <= size && std::memcmp(image + start, kInfoMagic2230, kInfoMagicSize2230) == 0)
            return static_cast<int>(offset);
    }
    return -1;
}

const uint8_t* MemSearch(const uint8_t* buffer, size_t length, const void* pattern, size_t patternLength)
{
    if (!buffer || !pattern || patternLength == 0)
        return nullptr;
    const auto* first = static_cast<const uint8_t*>(std::memchr(buffer, *static_cast<const uint8_t*>(pattern), length));
    if (!first || static_cast<size_t>(buffer + length - first) < patternLength)
        return nullptr;
    return std::memcmp(first, pattern, patternLength) == 0 ? first : nullptr;
}

const uint8_t* InfoFindMagic(const uint8_t* buffer, size_t length, size_t start)
{
    if (!buffer || start > length)
        return nullptr;
    const uint8_t* magic = MemSearch(buffer + start, length - start, kInfoMagic2230, kInfoMagicSize2230);
    // This is the place of the first record, but it may also be the very end of the buffer, so
    // callers test the header before they read it.
    return magic ? magic + kInfoMagicSize2230 : nullptr;
}

uint16_t InfoRecordTag(const uint8_t* record)
{
    return LoadLe<uint16_t>(record);
}

uint16_t InfoRecordLength(const uint8_t* record)
{
    return LoadLe<uint16_t>(record + 2);
}

int InfoTagEquals(const uint8_t* record, uint16_t key)
{
    return InfoRecordTag(record) == key ? 1 : 0;
}

int InfoIsEnd(const uint8_t* record)
{
    const uint16_t tag = InfoRecordTag(record);
    return tag == INFO_TAG_ERASED || tag == INFO_TAG_END ? 1 : 0;
}

const uint8_t* InfoNextRecord(const uint8_t* record, const uint8_t* block, size_t blockLength)
{
    if (!HeaderInside(record, block, blockLength) || blockLength < kNextRecordMargin)
        return nullptr;
    const size_t next = OffsetIn(record, block, blockLength) + RecordSize(record);
    // In a 100-byte block a next record may start at 94 but not at 95. Each step moves on by at
    // least a header, so a walk also ends when records have length 0.
    if (next >= blockLength - kNextRecordMargin)
        return nullptr;
    return block + next;
}

const uint8_t* InfoFindRecordFrom(const uint8_t* first, uint16_t key, const uint8_t* block, size_t blockLength,
                                  InfoPredicate predicate)
{
    for (const uint8_t* record = first; record; record = InfoNextRecord(record, block, blockLength)) {
        if (!HeaderInside(record, block, blockLength))
            return nullptr;
        // A match whose data runs past the block ends the search with null; later records are not
        // tried. The predicate may count on a complete header only.
        if (predicate(record, key))
            return RecordInside(record, block, blockLength) ? record : nullptr;
    }
    return nullptr;
}

const uint8_t* InfoFindRecord(uint16_t tag, const uint8_t* block, size_t blockLength)
{
    const uint8_t* first = InfoFindMagic(block, blockLength, 0);
    return first ? InfoFindRecordFrom(first, tag, block, blockLength, InfoTagEquals) : nullptr;
}

int InfoWriteRecord(uint8_t* place, size_t room, uint16_t tag, const void* data, uint16_t length)
{
    // Length 0 needs no data, so a null pointer is accepted then.
    if (!place || room < kInfoRecordHeaderSize + size_t(length) || (length && !data))
        return -1;
    StoreLe(place, tag);
    StoreLe(place + 2, length);
    if (length)
        std::memcpy(place + kInfoRecordHeaderSize, data, length);
    return 1;
}

int InfoSetRecord(uint8_t* block, size_t blockLength, uint16_t tag, const void* data, uint16_t length)
{
    if (!block)
        return -1;
    // The old list is read from block, the new one built in a copy that replaces the block only
    // when it is complete.
    const uint8_t* first = InfoFindMagic(block, blockLength, 0);
    if (!first)
        return -1;
    // All reading is done from block, which keeps its content until the final copy. So data may
    // itself point into block, and a return of -1 leaves the block unchanged.
    std::vector<uint8_t> rebuilt(block, block + blockLength);
    size_t place = static_cast<size_t>(first - block);
    // Erasing everything behind the magic first keeps remains of the old list from showing up
    // behind a new list that is shorter.
    std::memset(rebuilt.data() + place, kErasedByte, blockLength - place);

    for (const uint8_t* record = first; record && HeaderInside(record, block, blockLength) && !InfoIsEnd(record);
         record = InfoNextRecord(record, block, blockLength)) {
        if (!RecordInside(record, block, blockLength))
            return -1;
        // Every record with the tag is replaced, not just the first. A tag that is not in the list
        // is not added, and the result is still 1.
        const bool replace = InfoTagEquals(record, tag);
        const void* recordData = replace ? data : InfoRecordData(record);
        const uint16_t recordLength = replace ? length : InfoRecordLength(record);
        if (InfoWriteRecord(rebuilt.data() + place, blockLength - place, InfoRecordTag(record), recordData,
                            recordLength) != 1)
            return -1;
        // The new length counts here: if a record grows from 6 to 10 data bytes, those behind it
        // move up by 4, and InfoWriteRecord refuses the first one that no longer fits.
        place += kInfoRecordHeaderSize + recordLength;
    }
    std::memcpy(block, rebuilt.data(), blockLength);
    return 1;
}

int GetImageRegions2230(const uint8_t* image, size_t size, ImageRegions2230& regions)
{
    // A failure keeps the fields found so far, for example flashSize with IMAGE_NO_INFO_BLOCK, so
    // callers must go by the result and not by the fields.
    regions = {};
    regions.flashSize = GetImageFlashSize(image, size);
    if (regions.flashSize == 0)
        return IMAGE_NO_FLASH_SIZE;
    const int offset = GetInfoBlockOffset(image, size);
    if (offset < 1)
        return IMAGE_NO_INFO_BLOCK;
    regions.blockOffset = static_cast<uint32_t>(offset);
    regions.blockStart = regions.flashSize - regions.blockOffset;

    const uint8_t* block = image + regions.blockStart;
    const uint8_t* record = InfoFindRecord(INFO_TAG_REGIONS, block, kInfoBlockSize2230);
    if (!record)
        return IMAGE_NO_RECORD;
    if (InfoRecordLength(record) < 2 * sizeof(uint32_t))
        return IMAGE_MALFORMED;
    const uint64_t length1 = AlignUp(LoadLe<uint32_t>(InfoRecordData(record)), kRegionAlign2230);
    const uint64_t length2 = AlignUp(LoadLe<uint32_t>(InfoRecordData(record) + 4), kRegionAlign2230);
    // Region 1 starts at 0 and needs its own test against the buffer. Region 2 ends at blockStart,
    // which is known to lie inside it, so its length only has to keep region2Start from wrapping
    // below 0.
    if (length1 > regions.flashSize || length1 > size || length2 > regions.blockStart)
        return IMAGE_MALFORMED;
    regions.region1Length = static_cast<uint32_t>(length1);
    regions.region2Length = static_cast<uint32_t>(length2);
    regions.region2Start = regions.blockStart - regions.region2Length;
    return IMAGE_OK;
}

uint32_t CalcImageCheck2230(const uint8_t* image, size_t size)
{
    constexpr uint32_t kNoCheck = 0xFFFFFFFF;
    ImageRegions2230 regions;
    if (GetImageRegions2230(image, size, regions) != IMAGE_OK)
        return kNoCheck;
    const uint8_t* block = image + regions.blockStart;
    const uint8_t* checkEnd = InfoFindRecord(INFO_TAG_CHECK_END, block, kInfoBlockSize2230);
    const uint8_t* name = InfoFindRecord(INFO_TAG_DEV_NAME, block, kInfoBlockSize2230);
    if (!checkEnd || !name)
        return kNoCheck;

    // Each of the three CRCs starts anew and the results are combined by XOR, so region 1, region
    // 2 and the block do not depend on each other's order.
    const uint32_t a = Crc32Update(kCrc32Start, image, regions.region1Length);
    const uint32_t b = Crc32Update(kCrc32Start, image + regions.region2Start, regions.region2Length);
    // The third CRC runs from the magic through the whole check-end record and then goes on over
    // the name record with its header. A name record that lies before the check end is therefore
    // counted twice.
    uint32_t c = Crc32Update(kCrc32Start, block, static_cast<uint32_t>(checkEnd + RecordSize(checkEnd) - block));
    c = Crc32Update(c, name, static_cast<uint32_t>(RecordSize(name)));
    return a ^ b ^ c;
}
