// The SPI-flash table: the flash parts the program knows, keyed by the JEDEC id that
// CBootIntf::FlashGetMID returns. Each row gives the part's size and where its block-protect
// field lies in the status registers, with the field values that mean protected and unprotected.
// CBootIntf::SetFlashProtect (link/boot_intf.h) switches the protection with it; the workers read
// the flash size from it.
#pragma once

#include <cstdint>

// Status-register opcode slots of a row; kNoOpcode marks an empty slot.
constexpr int kFlashOpcodeSlots = 4;
constexpr uint8_t kNoOpcode = 0xFF;

struct FlashInfo {
    uint32_t jedecId;           // maker | memory type << 8 | capacity << 16
    char partName[16];          // NUL-terminated
    char makerName[16];         // NUL-terminated
    uint32_t sizeBits;          // flash size in bits; size in bytes is sizeBits / 8
    int8_t srCount;             // status-register bytes that form the protect value: 1 or 2
    uint32_t unprotectValue;    // protect-field value of the unprotected state
    uint32_t protectValue;      // protect-field value of the protected state
    uint32_t protectMask;       // status bits that must match: bits 0-7 register 1, 8-15 register 2
    uint8_t shift;              // position of the protect field in the combined status value
    uint8_t width;              // bits of the protect field
    uint8_t readOpcodes[kFlashOpcodeSlots];   // SPI opcode that reads status register i
    uint8_t writeOpcodes[kFlashOpcodeSlots];  // only the first is used
};

constexpr int kFlashTableRows = 32;
extern const FlashInfo g_flashTable[kFlashTableRows];

// The first row and the number of rows.
const FlashInfo* GetFlashTable();
int GetFlashTableCount();

// The row whose id equals jedecId, or null when the table lacks the part.
const FlashInfo* FindFlashInfo(uint32_t jedecId);

// The flash size in bytes of the part with this JEDEC id, or fallback (the chip type's default)
// when the table lacks the part. What the range checks of support/flash_range.h compare with.
uint64_t FlashSizeOr(uint32_t jedecId, uint64_t fallback);
