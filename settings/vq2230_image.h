// The VQ2230 image: its header (chip tag and flash size) and its information block.
//
// Header: the chip tag "VQ2230" at 0x100 with the flash size code at 0x109 (plain layout), or at
// 0x110 with the code at 0x119 (crc bin layout); the tag at 0x100 is looked at first. Size code:
// 1 = 512 KiB, 2 = 1 MiB, 3 = 4 MiB, any other value 2 MiB.
//
// Information block: 4096 bytes at image offset flash size - 0x2000 or, failing that,
// flash size - 0x5000. It begins with the magic "VQ223001" and holds records
// {u16 tag, u16 data length, data} one after the other (little-endian); a tag of 0xFFFF (erased)
// or 0 ends the list.
//
// Every function takes the length of what it reads and stays inside it: a record whose length
// runs past its block is not returned, and an image whose header or block lies past the buffer
// has no flash size or no block.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kInfoBlockSize2230 = 0x1000;
constexpr size_t kInfoMagicSize2230 = 8;
extern const char kInfoMagic2230[kInfoMagicSize2230 + 1];  // "VQ223001"
constexpr size_t kInfoRecordHeaderSize = 4;
constexpr uint32_t kInfoBlockOffsetNear = 0x2000;  // block at flash size - 0x2000 ...
constexpr uint32_t kInfoBlockOffsetFar = 0x5000;   // ... or at flash size - 0x5000
constexpr uint32_t kRegionAlign2230 = 0x1000;
// The part of the image written below the flash's last sector (fileLen of the VQ2230 types).
constexpr uint32_t kImageTail2230 = 0x1000;

enum InfoTag2230 : uint16_t {
    INFO_TAG_END = 0,
    INFO_TAG_REGIONS = 0xBA10,    // two u32: lengths of code region 1 and region 2
    INFO_TAG_CHECK_END = 0xCF01,  // its end bounds the block part the image check covers
    INFO_TAG_DEV_NAME = 0xCF10,   // device name, no NUL
    INFO_TAG_DEV_ADDR = 0xCF11,   // device address, 6 bytes, id0 first
    INFO_TAG_ERASED = 0xFFFF,
};

// The flash size that the header names, 0 when neither tag is present (or the buffer is too
// short to hold it).
uint32_t GetImageFlashSize(const uint8_t* image, size_t size);

// 0x2000 or 0x5000: the distance of the information block's start back from the flash size;
// -1 when the image has no tag or the magic stands at neither place. A block counts only when
// all its 4096 bytes lie inside the buffer. The nearer block wins.
int GetInfoBlockOffset(const uint8_t* image, size_t size);

// The first byte equal to the pattern's first byte, provided the whole pattern stands there
// inside the buffer; null otherwise (the search does not go on past that first candidate).
const uint8_t* MemSearch(const uint8_t* buffer, size_t length, const void* pattern, size_t patternLength);

// The position just behind the magic found by MemSearch from buffer + start; null when absent.
const uint8_t* InfoFindMagic(const uint8_t* buffer, size_t length, size_t start);

// A record's fields (the record's 4 header bytes must be readable).
uint16_t InfoRecordTag(const uint8_t* record);
uint16_t InfoRecordLength(const uint8_t* record);
inline const uint8_t* InfoRecordData(const uint8_t* record) { return record + kInfoRecordHeaderSize; }

// 1 when the record's tag is key. 1 when the record ends the list (tag 0xFFFF or 0).
int InfoTagEquals(const uint8_t* record, uint16_t key);
int InfoIsEnd(const uint8_t* record);

// The record after this one (record + 4 + its length), or null when that lies at or beyond
// block length - 5 from the block's start, or when this record's header is not inside the block.
const uint8_t* InfoNextRecord(const uint8_t* record, const uint8_t* block, size_t blockLength);

using InfoPredicate = int (*)(const uint8_t* record, uint16_t key);

// The first record from first on (first included) for which the predicate gives 1, stepping with
// InfoNextRecord (by lengths only: an end record does not stop the walk); null at the block's
// end. The record found must lie inside the block with all its data; one that runs past it
// gives null.
const uint8_t* InfoFindRecordFrom(const uint8_t* first, uint16_t key, const uint8_t* block, size_t blockLength,
                                  InfoPredicate predicate);

// The first record with the tag, from the first record behind the magic; null when the magic or
// the record is absent.
const uint8_t* InfoFindRecord(uint16_t tag, const uint8_t* block, size_t blockLength);

// Writes one record {tag, length, data} at place. Returns 1, or -1 without writing when the
// record does not fit in the room left there.
int InfoWriteRecord(uint8_t* place, size_t room, uint16_t tag, const void* data, uint16_t length);

// Rebuilds the record list with every record of the tag replaced by {tag, length, data}: the
// records are copied in order from behind the magic up to an end record or the block's end, the
// rest of the block is filled with 0xFF. A tag the list does not hold is not added; records behind
// a replaced one move when its length changes. Returns 1; -1 when the magic is absent, a record
// of the list runs past the block or the rebuilt list would not fit. The block changes only when
// the result is 1.
int InfoSetRecord(uint8_t* block, size_t blockLength, uint16_t tag, const void* data, uint16_t length);

// Where the information block and the two code regions lie in an image.
struct ImageRegions2230 {
    uint32_t flashSize = 0;     // S, from the header
    uint32_t blockOffset = 0;   // O: the block begins at image offset S - O
    uint32_t blockStart = 0;    // S - O
    uint32_t region1Length = 0; // L1: image bytes [0, L1), raised to a multiple of 0x1000
    uint32_t region2Start = 0;  // S - O - L2
    uint32_t region2Length = 0; // L2: the bytes just before the block, raised likewise
};

// Fills regions from the header, the block and its record 0xBA10. Returns IMAGE_OK, or
// IMAGE_NO_FLASH_SIZE, IMAGE_NO_INFO_BLOCK, IMAGE_NO_RECORD (no record 0xBA10),
// IMAGE_MALFORMED (the record is shorter than 8 bytes, region 1 is longer than the flash or the
// buffer, region 2 is longer than the part of the image before the block).
int GetImageRegions2230(const uint8_t* image, size_t size, ImageRegions2230& regions);

// The image check value (CRC-32 started at 0xFFFFFFFF, not inverted, each part on its own):
// CRC(region 1) XOR CRC(region 2) XOR CRC(the block from its first byte through the end of
// record 0xCF01, continued over record 0xCF10 whole). 0xFFFFFFFF when the regions cannot be had
// (see GetImageRegions2230) or record 0xCF01 or 0xCF10 is missing.
uint32_t CalcImageCheck2230(const uint8_t* image, size_t size);
