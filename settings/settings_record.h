// SettingsRecord: the settings of one chip type, and the layout of an offline box's "config.wst".
//
// 4096 bytes, little-endian, each field directly after the one before (no padding); every offset
// is part of the "config.wst" file format and is checked below at compile time. Multi-byte fields
// are LittleEndian<T> (support/little_endian.h): they read and assign as plain integers, have
// alignment 1 and keep the byte order whatever the host's. The head (0..73)
// is common; the tail is either the image path (version 0x100) or the item addresses, ignore
// ranges, side-file lengths, firmware version and the side-file (TLV) list (version 0x200).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/little_endian.h"

constexpr size_t kSettingsRecordSize = 4096;
constexpr size_t kSettingsHeadSize = 74;       // the common head
constexpr size_t kSettingsHeadSizeV200 = 126;  // head and version-0x200 tail, up to the TLV list
constexpr uint32_t kDeviceIdSize = 6;  // bytes of the device ID, id0 to id5
constexpr size_t kDevNameSize = 32;
constexpr size_t kFileNameSize = 260;
constexpr size_t kFwVerSize = 8;
constexpr size_t kIgnDescCount = 4;
constexpr uint16_t kSettingsVer100 = 0x100;
constexpr uint16_t kSettingsVer200 = 0x200;

// Bits of SettingsRecord::progFlag, one per option box of the form.
enum ProgFlag : uint32_t {
    PF_MAIN_BIN = 0x1,            // write the main image
    PF_DEVICE_ID = 0x2,           // write the device-ID item
    PF_DEVICE_NAME = 0x4,         // write the device-name item
    PF_LIC_CODE = 0x8,            // write the licence record
    PF_ADJUST = 0x10,             // write the calibration data
    PF_EFUSE = 0x20,              // program eFuse values
    PF_OTP = 0x40,                // security boot
    PF_IGNORE_SECTIONS = 0x80,    // ignore ranges in use (ignDesc)
    PF_FW_VERSION = 0x100,        // write the firmware-version item
    PF_BIG_ENDIAN_ID = 0x200,     // write the device ID most significant byte first
    PF_ERASE_ALL = 0x400,         // erase the whole chip
    PF_UPDATE_BOOT = 0x800,       // update the boot loader region
    PF_MAIN_WRITER = 0x10000,     // main writer (one box feeding several)
};

struct SettingsRecord {
    uint8_t id0, id1, id2, id3, id4, id5;  // 48-bit device ID, id0 least significant
    char devName[kDevNameSize];            // UTF-8, NUL-padded; 32 bytes leave no NUL
    le_u32 qty;                            // devices per run or per exported configuration
    le_u16 mCnt;
    le_u16 ver;                            // tail layout: kSettingsVer100 or kSettingsVer200
    le_u32 fileLen;                        // image length as written and covered by the CRC
    le_u32 fileCRC;
    le_u32 startAddr;                      // flash address of the image
    le_u32 infoAddr;                       // flash address of the device-ID item
    le_u16 infoSz;
    le_u16 idStep;                         // device-ID advance per device
    le_u32 progFlag;                       // ProgFlag bits
    le_u32 chipCode;                       // ChipCodeOf(chip type)
    union {
        char fileName[kFileNameSize];          // version 0x100: image path (on a card: CRC name)
        struct {                               // version 0x200
            le_u32 infoNameAddr;
            le_u32 licAddr;
            le_u32 infoFwVerAddr;
            le_u32 adjAddr;
            le_u32 ignDesc[kIgnDescCount];     // ignore ranges: start | length / 256, 0 ends
            le_u32 sideFileLen;
            le_u16 infoNameSz;
            le_u16 infoFwVerSz;
            le_u16 adjFileLen;
            le_u16 reserved;
            char fwVer[kFwVerSize];            // NUL-padded; 8 characters leave no NUL
            uint8_t tlv[kSettingsRecordSize - kSettingsHeadSizeV200]; // side-file list
        };
    };
};

static_assert(sizeof(SettingsRecord) == kSettingsRecordSize);
static_assert(alignof(SettingsRecord) == 1);
static_assert(offsetof(SettingsRecord, id0) == 0 && offsetof(SettingsRecord, id5) == 5);
static_assert(offsetof(SettingsRecord, devName) == 6);
static_assert(offsetof(SettingsRecord, qty) == 38);
static_assert(offsetof(SettingsRecord, mCnt) == 42);
static_assert(offsetof(SettingsRecord, ver) == 44);
static_assert(offsetof(SettingsRecord, fileLen) == 46);
static_assert(offsetof(SettingsRecord, fileCRC) == 50);
static_assert(offsetof(SettingsRecord, startAddr) == 54);
static_assert(offsetof(SettingsRecord, infoAddr) == 58);
static_assert(offsetof(SettingsRecord, infoSz) == 62);
static_assert(offsetof(SettingsRecord, idStep) == 64);
static_assert(offsetof(SettingsRecord, progFlag) == 66);
static_assert(offsetof(SettingsRecord, chipCode) == 70);
static_assert(offsetof(SettingsRecord, fileName) == kSettingsHeadSize);
static_assert(offsetof(SettingsRecord, infoNameAddr) == 74);
static_assert(offsetof(SettingsRecord, licAddr) == 78);
static_assert(offsetof(SettingsRecord, infoFwVerAddr) == 82);
static_assert(offsetof(SettingsRecord, adjAddr) == 86);
static_assert(offsetof(SettingsRecord, ignDesc) == 90);
static_assert(offsetof(SettingsRecord, sideFileLen) == 106);
static_assert(offsetof(SettingsRecord, infoNameSz) == 110);
static_assert(offsetof(SettingsRecord, infoFwVerSz) == 112);
static_assert(offsetof(SettingsRecord, adjFileLen) == 114);
static_assert(offsetof(SettingsRecord, reserved) == 116);
static_assert(offsetof(SettingsRecord, fwVer) == 118);
static_assert(offsetof(SettingsRecord, tlv) == kSettingsHeadSizeV200);

// The items whose flash address lives in the version-0x200 tail (licAddr, adjAddr, infoNameAddr,
// infoFwVerAddr). A record of another version holds other bytes there (version 0x100: the
// image path), so such an item has no address in it.
constexpr uint32_t kTailAddressItems = PF_LIC_CODE | PF_ADJUST | PF_DEVICE_NAME | PF_FW_VERSION;

// The items of progFlag that the record holds no address for: none for version 0x200, the
// chosen kTailAddressItems for any other version.
uint32_t ItemsWithoutAddress(const SettingsRecord& record);

// Copies the record's head to destination: 74 bytes for version 0x100, 126 for version 0x200,
// nothing for any other version. Returns the number of bytes copied.
size_t CopySettingsHead(const SettingsRecord& record, void* destination);

// The device ID's bytes, id0 (the least significant) first.
void GetDeviceId(const SettingsRecord& record, uint8_t id[kDeviceIdSize]);
// Sets id0, id1, ... from the first count bytes of id (at most kDeviceIdSize); the other ID bytes
// keep their values.
void SetDeviceId(SettingsRecord& record, const uint8_t* id, size_t count = kDeviceIdSize);

// Adds n to the 48-bit device ID, modulo 2^48 (FF:FF:FF:FF:FF:FF + 1 gives 0).
void AddToDeviceId(SettingsRecord& record, uint32_t n);

// One ignore word: the range's start with its low 8 bits cleared, and its length in units of 256
// in the low 8 bits.
uint32_t IgnDescWord(uint32_t start, uint32_t length);

// The ignore ranges in text form: "0x%.8x-0x%.4x" (start, length in bytes) per range up to the
// first empty word, joined by ",".
void FormatIgnDesc(const SettingsRecord& record, std::string& text);

// Fills the four ignore words from the text form (start's low 8 bits cleared, length in units of
// 256). Returns 1 when the text ended within four ranges, 0 when a range followed by "," has no
// "-" or when more than four ranges follow (the words filled so far stay). An empty text gives
// four empty words and 1.
int ParseIgnDesc(SettingsRecord& record, std::string_view text);

// Length of the record's "config.wst" form: version 0x100 from the start through the image
// name's NUL; version 0x200 through the end marker of the TLV list. 0 when the record has no
// such form (another version, a name without NUL, a list without end marker in the block).
size_t ConfigWstLength(const SettingsRecord& record);
