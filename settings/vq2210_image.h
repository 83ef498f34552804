// The VQ2210 image: where its layout flags, information area and configuration block lie, and
// the device identity (device ID and name) read from and written into it.
//
// The image is the chip's flash content from address 0 in the crc bin layout: the 32 data bytes
// of logical address A (a multiple of 32) lie at image offset (A / 32) x 34. The information area
// lies raw at its flash address. Layout flags at image offset 0x117: bits 0-1 the flash size code
// (0 = 1 MiB, 1 = 512 KiB, 2 = 2 MiB, 3 = no valid size), bit 6 the compact layout (information
// area at 0x4000, configuration block at logical address 0x4B60).
//
// The functions take the buffer's size and never look outside it: a layout that does not fit
// gives IMAGE_OUTSIDE_BUFFER and changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct SettingsRecord;

constexpr uint32_t kChipTagOffset2210 = 0x110;
constexpr uint32_t kLayoutFlagsOffset2210 = 0x117;
constexpr uint8_t kSizeCodeMask2210 = 0x03;
constexpr uint8_t kSizeCodeNone2210 = 3;
constexpr uint8_t kFlagCompact2210 = 0x40;
constexpr uint32_t kConfigBlockSize2210 = 1690;
constexpr uint32_t kCompactInfoBase2210 = 0x4000;
constexpr uint32_t kCompactConfigAddr2210 = 0x4B60;
constexpr uint32_t kInfoBelowFlashEnd2210 = 0x3000;  // info base = flash size - 0x3000
constexpr uint32_t kInfoSector2210 = 0x1000;
constexpr uint32_t kInfoIdSize2210 = 6;              // device ID at the info base ...
constexpr uint32_t kInfoNameOffset2210 = 6;          // ... the name right behind it
constexpr uint32_t kInfoNameSize2210 = 32;

// The layout that the flags byte names.
struct Layout2210 {
    uint8_t sizeCode = kSizeCodeNone2210;
    bool compact = false;
    uint32_t flashSize = 0;   // 0 for size code 3
    uint32_t infoBase = 0;    // 0x4000 compact, else flash size - 0x3000 (0 for size code 3)
    uint32_t configAddr = 0;  // logical address of the configuration block (0 for size code 3)
};

// The layout of the image's flags byte; IMAGE_OUTSIDE_BUFFER when the buffer does not reach it.
int GetLayout2210(const uint8_t* image, size_t size, Layout2210& layout);

// Gathers the 1690-byte configuration block at a logical address from the crc bin layout: 53
// 32-byte pieces from image offset (address / 32) x 34 with a stride of 34. Returns IMAGE_OK, or
// IMAGE_OUTSIDE_BUFFER (out untouched) when the pieces do not lie inside the buffer.
int ReadBlocks34(const uint8_t* image, size_t size, uint32_t address, uint8_t* out);

// Takes the device ID, the name and infoAddr from the image into the record (the record's fileLen
// tells whether the image file reaches into the information area). Returns 1 when they were set,
// 0 for size code 3 (record unchanged), IMAGE_OUTSIDE_BUFFER when the layout does not fit in the
// buffer (record unchanged). Every name copy stays inside the record's 32-byte field.
int ReadInfoFromImage(const uint8_t* image, size_t size, SettingsRecord& record);

// Writes the record's device ID and name into the image's information area and gives the length
// of the image file that carries them: fileLen (compact layout), 0x7E000 (size code 1), or the
// flash size - 0x2000 (size codes 0 and 2). Returns IMAGE_OK; IMAGE_NO_FLASH_SIZE for size code 3
// and IMAGE_OUTSIDE_BUFFER when the area or the file length lies past the buffer (image unchanged
// in both cases).
int WriteInfoToImage(uint8_t* image, size_t size, const SettingsRecord& record, uint32_t& fileLength);

// The length the image CRC covers outside the compact layout: the flash size less 0x3000 (the
// image up to its information sector); for size code 3 0xFD000 on the SD card, else the aligned
// length less 0x3000.
int64_t CrcLength2210(const Layout2210& layout, bool sdCard, uint32_t alignedLength);

// The VQ2210 image CRC of the settings loaders (CRC-32 started at 0xFFFFFFFF): over image bytes
// [0, 0x4000) and [0x5000, alignedLength) in the compact layout, else over [0, crcLength); then
// over the device name up to its NUL (all 32 bytes when it has none). A range whose end does not
// lie beyond its start adds nothing. IMAGE_OUTSIDE_BUFFER when a range runs past the buffer.
int CalcImageCrc2210(const uint8_t* image, size_t size, uint32_t alignedLength, int64_t crcLength,
                     const SettingsRecord& record, uint32_t& crc);
