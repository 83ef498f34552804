// The fixed values of the eFuse controllers, the secure-boot registers, the key-file scrambling
// and the image cipher, chosen once here. The simulated target (tests/sim/sim_efuse.*) keeps its
// own register table, so that it checks these rows instead of repeating them. The known-answer
// tests (tests/engine/image_cipher_test.cpp, tests/engine/key_file_test.cpp) pin them: changing
// one makes existing key files and enciphered images unreadable.
//
// Free of other project headers. The security rows below are row data: a chip type's row
// (engine/chip_profiles.cpp) names its own, and FindSecurityChip (defined there) answers from it.
#pragma once

#include <array>
#include <cstdint>

namespace security {

// ---- eFuse controller (a control register R and a data register R + 4) ----
constexpr uint32_t kEfuseCellCount = 64;        // byte cells; the index is taken modulo 64
constexpr uint32_t kEfuseImageSize = 32;        // the image ParseEfuseCfg builds, cells 0..31
constexpr uint32_t kCtrlStart = 0x1;            // bit 0: start; the controller clears it when done
constexpr uint32_t kCtrlProgram = 0x2;          // bit 1: program (1) or read (0)
constexpr uint32_t kCtrlIndexShift = 8;         // bits 8..13: cell index
constexpr uint32_t kCtrlIndexMask = 0x3F;
constexpr uint32_t kCtrlValueShift = 16;        // bits 16..23: byte to program
constexpr uint32_t kCtrlBit31 = 0x80000000u;    // every read word; write words of some chips
constexpr uint32_t kDataValid = 0x100;          // data word bit 8: the low byte is valid
constexpr uint32_t kDataRegisterOffset = 4;
// A started operation must end (start bit clear) within this; each poll waits kPollMs.
constexpr double kEfuseTimeLimitSeconds = 1.0;
constexpr uint32_t kEfusePollMs = 10;
// A cell is programmed at most this many times before WriteEfuse gives up.
constexpr int kEfuseProgramAttempts = 11;

// The controller register argument the workers pass.
constexpr uint32_t kEfuseCtrlVq2280 = 0x806C00;
constexpr uint32_t kEfuseCtrl5120N = 0x800074;
constexpr uint32_t kEfuseCtrl5160 = 0x802740;
constexpr uint32_t kEfuseCtrl5190 = 0x44880000;

// One switch bit in a register; address 0: no switch.
struct RegisterBit {
    uint32_t address = 0;
    uint32_t mask = 0;
};

// ---- Per chip: the eFuse controller and the secure-boot registers ----
struct KeyBlock {
    uint32_t base = 0;      // 0: the chip has no such block
    uint32_t maxWords = 0;  // words the block holds
};

struct SecurityChipRow {
    // The control register the chip uses whatever the caller passes; 0: the caller's.
    uint32_t fixedControlRegister = 0;
    // Turned on before an eFuse write and off after it. A switch at the control register's own
    // address (kSwitchInControlRegister) is bit 31 of R.
    RegisterBit efuseAccess = {};
    // Bit 31 also in program control words.
    bool bit31InWrite = false;
    // Security-boot key writer: switches turned on in this order before the keys (the second
    // kSecondSwitchPauseUs after the first), off in the reverse order after them.
    RegisterBit keyAccess[2] = {};
    // Read once before the keys (value unused); 0: none.
    uint32_t preKeyRead = 0;
    // The key-register switch turned on before the public key and off by the enable steps.
    RegisterBit keyRegisterSwitch = {};
    KeyBlock publicKey = {};
    KeyBlock appPublicKey = {};
    KeyBlock aesKey = {};
    uint32_t chipModelRegister = 0;  // 0: none
    KeyBlock otaKey = {};
    KeyBlock otaIv = {};
    // The secure-boot enable: writes of kSecureBootWord to the eFuse control register; 0: the
    // chip has no secure boot.
    int enableWrites = 0;
    uint32_t enablePauseMs = 0;  // after each write
    // The control register of the chip family (the one its workers pass); the read-eFuse
    // operation uses it. 0 for the chips with a fixed register.
    uint32_t familyControlRegister = 0;
};

// The switch "bit 31 of the control register" names the control register by this address.
constexpr uint32_t kSwitchInControlRegister = 0xFFFFFFFFu;
constexpr RegisterBit kBit31OfControl{kSwitchInControlRegister, 0x80000000u};
constexpr RegisterBit kRegisterAccess5120N{0x800008, 1u << 23};
constexpr uint32_t kSecondSwitchPauseUs = 50;
constexpr uint32_t kAfterSwitchesPauseUs = 100;
constexpr uint32_t kBetweenKeyWordsPauseUs = 50;

// The secure-boot enable word: bit 31, cell 30, value 0x03, program and start.
constexpr uint32_t kSecureBootCell = 30;
constexpr uint8_t kSecureBootBits = 0x03;
constexpr uint32_t kSecureBootWord = kCtrlBit31 | kSecureBootCell << kCtrlIndexShift |
                                     uint32_t{kSecureBootBits} << kCtrlValueShift | kCtrlProgram |
                                     kCtrlStart;
static_assert(kSecureBootWord == 0x80031E03u);

constexpr uint32_t kPublicKeyWords = 24;
constexpr uint32_t kAesKeyWords = 8;

// VQ2280: eFuse only, no switch.
inline constexpr SecurityChipRow kSecurityVq2280 = {.familyControlRegister = kEfuseCtrlVq2280};
// VQ5120N/M and VQ5170: the register access switch around eFuse and key writer; no keys.
inline constexpr SecurityChipRow kSecurityVq5120N = {
    .efuseAccess = kRegisterAccess5120N, .keyAccess = {kRegisterAccess5120N, {}},
    .familyControlRegister = kEfuseCtrl5120N};
// VQ5160: bit 31 of its controller register; the key-register switch bit 27 of 0x802010.
inline constexpr SecurityChipRow kSecurityVq5160 = {
    .fixedControlRegister = kEfuseCtrl5160, .efuseAccess = kBit31OfControl, .bit31InWrite = true,
    .keyAccess = {{kEfuseCtrl5160, 0x80000000u}, {}}, .preKeyRead = 0x800004,
    .keyRegisterSwitch = {0x802010, 1u << 27}, .publicKey = {0xD02000, kPublicKeyWords},
    .enableWrites = 1, .enablePauseMs = 0};
// VQ5190: two switches; the public, application and AES keys, chip model and OTA key and IV.
inline constexpr SecurityChipRow kSecurityVq5190 = {
    .fixedControlRegister = kEfuseCtrl5190, .efuseAccess = kBit31OfControl, .bit31InWrite = true,
    .keyAccess = {{kEfuseCtrl5190, 0x80000000u}, {0x4B00800C, 0x1}},
    .publicKey = {0x4B005000, kPublicKeyWords}, .appPublicKey = {0x4B0048B0, kPublicKeyWords},
    .aesKey = {0x4B0057E0, kAesKeyWords}, .chipModelRegister = 0x4B004800,
    .otaKey = {0x4B004810, 10}, .otaIv = {0x4B004838, 8}, .enableWrites = 5, .enablePauseMs = 2};
// Q7: the VQ5120N/M controller and access switch; the key writer touches nothing.
inline constexpr SecurityChipRow kSecurityQ7 = {
    .efuseAccess = kRegisterAccess5120N, .familyControlRegister = kEfuseCtrl5120N};

// Every security row, for checks that span all of them.
inline constexpr SecurityChipRow kSecurityChips[] = {kSecurityVq2280, kSecurityVq5120N, kSecurityVq5160,
                                                     kSecurityVq5190, kSecurityQ7};

// The security row a chip type's row names (engine/chip_profiles.cpp, which defines this); null
// when the chip type has no eFuse.
const SecurityChipRow* FindSecurityChip(int chipType);

// The control register a chip uses when the caller passes `passed`.
constexpr uint32_t EfuseControlRegister(const SecurityChipRow& row, uint32_t passed)
{
    return row.fixedControlRegister ? row.fixedControlRegister : passed;
}

// The control register of a chip type's eFuse controller.
constexpr uint32_t ChipControlRegister(const SecurityChipRow& row)
{
    return row.fixedControlRegister ? row.fixedControlRegister : row.familyControlRegister;
}

// The register a switch lives in, for a chip whose control register is R.
constexpr uint32_t SwitchAddress(const RegisterBit& bit, uint32_t controlRegister)
{
    return bit.address == kSwitchInControlRegister ? controlRegister : bit.address;
}

// ---- Key file: scrambled values ----
// "aes_key", "OTA_key" and "OTA_IV" are stored as two hex digits per byte, each byte XORed with
// a keystream drawn from the key number (a 32-bit linear congruential generator, the high byte
// of each state). This hides the values from a casual look only: anyone with this program can
// read them back. It is obfuscation, not protection.
constexpr uint32_t kKeyFileScrambleKey = 0x5EC0B007u;
constexpr uint32_t kScrambleMultiplier = 1103515245u;
constexpr uint32_t kScrambleIncrement = 12345u;
// Characters before the scrambled text of "aes_key".
constexpr uint32_t kAesKeyPrefixLength = 4;

// ---- Image cipher (class encrypt) ----
// Mode word ("coef4") fields.
constexpr uint32_t kModeDisableA = 1u << 0;
constexpr uint32_t kModeDisableB = 1u << 1;
constexpr uint32_t kModeDisableC = 1u << 2;
constexpr uint32_t kModeNoKey2 = 1u << 3;
constexpr uint32_t kModeBBitShift = 4;     // 1-bit field entering sub-key B's input
constexpr uint32_t kModeFoldShift = 5;     // 2 bits: how the address folds into sub-key C's input
constexpr uint32_t kModeSliceShift = 8;    // 2 bits: address shift before sub-key B's slice
constexpr uint32_t kModeRotateShift = 10;  // 2 bits: rotation of the address before key0
constexpr uint32_t kModeOffShift = 24;     // top byte: the two values that turn the cipher off
// Neither 0x00 nor 0xFF, so an erased or absent mode word never turns the cipher off.
constexpr uint8_t kModeOffValues[2] = {0x5A, 0xA5};
// Rotations (left) of the address before it meets key0, by the rotation field.
constexpr uint32_t kAddressRotations[4] = {0, 8, 16, 24};

// Sub-key A: 32-bit rotation, nibble at kSubASliceShift, mask.
constexpr uint32_t kSubARotate = 11;
constexpr uint32_t kSubASliceShift = 12;
constexpr uint32_t kSubAMask = 0x5A3C96E1u;
// Sub-key B: rotation within 17 bits; nibble gathered from four input bits, a fifth at bit 16.
constexpr uint32_t kSubBRotate = 5;
constexpr uint32_t kSubBNibbleBits[4] = {2, 7, 11, 14};
constexpr uint32_t kSubBTopBit = 9;
constexpr uint32_t kSubBMask = 0x1B5E3u;
// Sub-key C: rotation within 16 bits, nibble at kSubCSliceShift, mask.
constexpr uint32_t kSubCRotate = 3;
constexpr uint32_t kSubCSliceShift = 6;
constexpr uint32_t kSubCMask = 0xC3A5u;

// XorPermutedKey: address bits 4..7 choose one of 16 orders of the key's four bytes (entry j:
// the key byte that goes to byte j of the reordered word).
constexpr uint32_t kPermuteShift = 4;
constexpr std::array<std::array<uint8_t, 4>, 16> kKeyByteOrders = {{
    {0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0},
    {0, 2, 1, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 1, 2, 0},
    {0, 3, 1, 2}, {1, 2, 3, 0}, {2, 1, 0, 3}, {3, 0, 2, 1},
    {0, 1, 3, 2}, {1, 0, 2, 3}, {2, 3, 1, 0}, {3, 2, 0, 1},
}};

// crc bin layout: 32 data bytes and their CRC-16/CMS, most significant byte first.
constexpr uint32_t kCrcBlockData = 32;
constexpr uint32_t kCrcBlockSize = 34;
constexpr uint16_t kCrc16Polynomial = 0x8005;
constexpr uint16_t kCrc16Start = 0xFFFF;
// The chip tag: 6 bytes at offset 256 of a plain image (272 in the crc bin layout); the 64
// bytes from 256 stay plain in an enciphered image.
constexpr uint32_t kChipTagOffset = 256;
constexpr uint32_t kChipTagOffsetCrcBin = 272;
constexpr uint32_t kChipTagLength = 6;
constexpr uint32_t kPlainAreaLength = 64;

}  // namespace security
