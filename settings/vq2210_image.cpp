/*
 * Decodes the flags byte of a VQ2210 image, moves the device ID and name between image and
 * settings record, and computes the CRC over image bytes and name. The reading, writing and CRC
 * functions call GetLayout2210 first, since the addresses or ranges they use depend on the size
 * code and the compact bit. Reading takes the raw information area where it is filled and else the
 * defaults in the configuration block, which ReadBlocks34 gathers without the check bytes. Bounds
 * are tested before record or image is changed. The CRC takes the name from the record, not from
 * the image.
 */
#include "settings/vq2210_image.h"

#include <algorithm>
#include <cstring>

#include "settings/image_file.h"
#include "settings/image_status.h"
#include "settings/settings_record.h"
#include "support/crc32.h"

namespace {

constexpr uint32_t kPieceSize = 32;       // data bytes of one crc bin block
constexpr uint32_t kPieceStride = 34;     // data bytes and their two check bytes
// 53 x 32 = 1696 bytes, the fewest whole pieces that hold the 1690-byte block; ReadBlocks34 drops
// the last 6.
constexpr uint32_t kConfigPieces = 53;    // pieces gathered for one configuration block

// Fields of the configuration block.
constexpr size_t kConfigDefaultsFlag = 0;     // 1: the defaults below apply
constexpr size_t kConfigDefaultName = 94;     // NUL-terminated text
constexpr size_t kConfigDefaultId = 142;      // 6 bytes, id0 first
constexpr uint8_t kDefaultsApply = 1;

// A name in the information area with this many bytes other than 0xFF or fewer counts as none.
constexpr int kUnnamedMaxBytes = 2;

// Compact layout: the CRC skips the information sector at 0x4000.
constexpr uint32_t kCompactCrcGapStart = 0x4000;
constexpr uint32_t kCompactCrcGapEnd = 0x5000;

struct SizeCodeRow {
    uint32_t flashSize;
    uint32_t configAddr;
};
// Indexed by size codes 0 to 2. Code 3 has no row, so it must be ruled out before a lookup.
constexpr SizeCodeRow kSizeCodes[] = {
    {0x100000, 0xED800},   // 0: 1 MiB
    {0x80000, 0x75000},    // 1: 512 KiB
    {0x200000, 0x1DE800},  // 2: 2 MiB
};

bool Inside(uint64_t end, size_t size)
{
    return end <= size;
}

bool AllErased(const uint8_t* p, size_t n)
{
    return std::all_of(p, p + n, [](uint8_t b) { return b == kErasedByte; });
}

int CountNotErased(const uint8_t* p, size_t n)
{
    return static_cast<int>(std::count_if(p, p + n, [](uint8_t b) { return b != kErasedByte; }));
}

// Length of the text at p, looking at no more than limit bytes.
size_t TextLength(const void* p, size_t limit)
{
    const void* nul = std::memchr(p, 0, limit);
    return nul ? static_cast<size_t>(static_cast<const char*>(nul) - static_cast<const char*>(p)) : limit;
}

// Copies a text into a 32-byte name field followed by its NUL when there is room for it; the
// field's bytes behind the NUL keep their content.
void CopyTextWithNul(char* field, const void* text, size_t textLimit)
{
    const size_t n = std::min<size_t>(TextLength(text, textLimit), kDevNameSize);
    std::memcpy(field, text, n);
    // A text of 32 bytes or more fills the field and leaves no NUL, so readers have to stop at
    // kDevNameSize.
    if (n < kDevNameSize)
        field[n] = '\0';
}

// Clears the 32-byte name field and copies the text without its NUL.
void ClearAndCopyText(char* field, const void* text, size_t textLimit)
{
    std::memset(field, 0, kDevNameSize);
    std::memcpy(field, text, std::min<size_t>(TextLength(text, textLimit), kDevNameSize));
}

}  // namespace

int GetLayout2210(const uint8_t* image, size_t size, Layout2210& layout)
{
    layout = {};
    if (!image || !Inside(kLayoutFlagsOffset2210 + 1, size))
        return IMAGE_OUTSIDE_BUFFER;
    const uint8_t flags = image[kLayoutFlagsOffset2210];
    layout.sizeCode = flags & kSizeCodeMask2210;
    layout.compact = (flags & kFlagCompact2210) != 0;
    if (layout.sizeCode != kSizeCodeNone2210) {
        layout.flashSize = kSizeCodes[layout.sizeCode].flashSize;
        layout.infoBase = layout.flashSize - kInfoBelowFlashEnd2210;
        layout.configAddr = kSizeCodes[layout.sizeCode].configAddr;
    }
    // The compact bit overrides both addresses after the table lookup, so with size code 3 they
    // are still set while flashSize stays 0.
    if (layout.compact) {
        layout.infoBase = kCompactInfoBase2210;
        layout.configAddr = kCompactConfigAddr2210;
    }
    return IMAGE_OK;
}

int ReadBlocks34(const uint8_t* image, size_t size, uint32_t address, uint8_t* out)
{
    // For size code 1 the block is at 0x75000: 0x75000 / 32 = 14976, and 14976 x 34 = 0x7C500 in
    // the image. Other addresses round down to a multiple of 32.
    const uint64_t start = uint64_t(address / kPieceSize) * kPieceStride;
    if (!image || !Inside(start + (kConfigPieces - 1) * kPieceStride + kPieceSize, size))
        return IMAGE_OUTSIDE_BUFFER;
    uint8_t scratch[kConfigPieces * kPieceSize];
    for (uint32_t i = 0; i < kConfigPieces; ++i)
        std::memcpy(scratch + i * kPieceSize, image + start + i * kPieceStride, kPieceSize);
    std::memcpy(out, scratch, kConfigBlockSize2210);
    return IMAGE_OK;
}

int ReadInfoFromImage(const uint8_t* image, size_t size, SettingsRecord& record)
{
    Layout2210 layout;
    if (GetLayout2210(image, size, layout) != IMAGE_OK)
        return IMAGE_OUTSIDE_BUFFER;
    if (layout.sizeCode == kSizeCodeNone2210)
        return 0;
    uint8_t config[kConfigBlockSize2210];
    if (ReadBlocks34(image, size, layout.configAddr, config) != IMAGE_OK)
        return IMAGE_OUTSIDE_BUFFER;
    const uint8_t* defaultId = config + kConfigDefaultId;
    const uint8_t* defaultName = config + kConfigDefaultName;
    const size_t defaultNameLimit = kConfigBlockSize2210 - kConfigDefaultName;

    const uint32_t base = layout.infoBase;
    const uint8_t* infoId = image + base;
    const uint8_t* infoName = infoId + kInfoNameOffset2210;
    // A non-compact file that ends at or before the information base has no identity there, so the
    // area is not read even if the buffer is larger than the file.
    const bool readsArea = layout.compact || record.fileLen > base;
    if (readsArea && !Inside(uint64_t(base) + kInfoNameOffset2210 + kInfoNameSize2210, size))
        return IMAGE_OUTSIDE_BUFFER;

    // Here one byte other than 0xFF is enough for a field to count as filled. ID and name fall
    // back separately, so a default ID can go with a stored name.
    if (layout.compact) {
        SetDeviceId(record, AllErased(infoId, kInfoIdSize2210) ? defaultId : infoId);
        if (AllErased(infoName, kInfoNameSize2210))
            ClearAndCopyText(record.devName, defaultName, defaultNameLimit);
        else
            ClearAndCopyText(record.devName, infoName, kInfoNameSize2210);
    } else if (readsArea) {
        SetDeviceId(record, AllErased(infoId, kInfoIdSize2210) ? defaultId : infoId);
        // A one-letter name with its NUL has two bytes other than 0xFF and gives way to the
        // default; two letters with a NUL make three and are taken.
        if (CountNotErased(infoName, kInfoNameSize2210) > kUnnamedMaxBytes)
            std::memcpy(record.devName, infoName, kDevNameSize);
        else
            CopyTextWithNul(record.devName, defaultName, defaultNameLimit);
    } else if (config[kConfigDefaultsFlag] == kDefaultsApply) {
        // Without the area the defaults need their flag. If it is not set, the record keeps its ID
        // and name, yet infoAddr is set and the result is 1.
        SetDeviceId(record, defaultId);
        CopyTextWithNul(record.devName, defaultName, defaultNameLimit);
    }
    record.infoAddr = base;
    return 1;
}

int WriteInfoToImage(uint8_t* image, size_t size, const SettingsRecord& record, uint32_t& fileLength)
{
    fileLength = 0;
    Layout2210 layout;
    if (GetLayout2210(image, size, layout) != IMAGE_OK)
        return IMAGE_OUTSIDE_BUFFER;
    if (!layout.compact && layout.sizeCode == kSizeCodeNone2210)
        return IMAGE_NO_FLASH_SIZE;

    const uint32_t base = layout.infoBase;
    // For 512 KiB this is 0x80000 - 0x2000 = 0x7E000: the file ends right behind the information
    // sector at 0x7D000.
    const uint32_t length = layout.compact ? uint32_t(record.fileLen) : layout.flashSize - 2 * kInfoSector2210;
    if (!Inside(uint64_t(base) + kInfoNameOffset2210 + kInfoNameSize2210, size) || !Inside(length, size))
        return IMAGE_OUTSIDE_BUFFER;

    GetDeviceId(record, image + base);
    char* name = reinterpret_cast<char*>(image + base + kInfoNameOffset2210);
    if (layout.compact)
        ClearAndCopyText(name, record.devName, kDevNameSize);
    else
        CopyTextWithNul(name, record.devName, kDevNameSize);
    fileLength = length;
    return IMAGE_OK;
}

int CalcImageCrc2210(const uint8_t* image, size_t size, uint32_t alignedLength, int64_t crcLength,
                     const SettingsRecord& record, uint32_t& crc)
{
    Layout2210 layout;
    if (GetLayout2210(image, size, layout) != IMAGE_OK)
        return IMAGE_OUTSIDE_BUFFER;
    struct Range {
        int64_t begin, end;
    };
    Range ranges[2] = {{0, crcLength}, {0, 0}};
    // crcLength is not used here. The gap holds the ID and name at 0x4000, so writing them leaves
    // the image part of the CRC as it was.
    if (layout.compact)
        ranges[0] = {0, kCompactCrcGapStart}, ranges[1] = {kCompactCrcGapEnd, alignedLength};
    // A crcLength of 0 or less makes an empty range, which is not held against the buffer; the CRC
    // then covers the name alone.
    for (const Range& r : ranges)
        if (r.end > r.begin && !Inside(uint64_t(r.end), size))
            return IMAGE_OUTSIDE_BUFFER;

    crc = kCrc32Start;
    for (const Range& r : ranges)
        if (r.end > r.begin)
            crc = Crc32Update(crc, image + r.begin, static_cast<uint32_t>(r.end - r.begin));
    crc = Crc32Update(crc, record.devName, static_cast<uint32_t>(TextLength(record.devName, kDevNameSize)));
    return IMAGE_OK;
}

int64_t CrcLength2210(const Layout2210& layout, bool sdCard, uint32_t alignedLength)
{
    constexpr int64_t kSdCardSizeCode3Length = 0xFD000;
    if (layout.sizeCode != kSizeCodeNone2210)
        return int64_t(layout.flashSize) - kInfoBelowFlashEnd2210;
    // Signed, because a short file goes below zero: an alignedLength of 0x2000 gives -0x1000,
    // which CalcImageCrc2210 takes as an empty range.
    return sdCard ? kSdCardSizeCode3Length : int64_t(alignedLength) - kInfoBelowFlashEnd2210;
}
