/*
 * Enciphers a firmware image by XORing each 32-bit word with a value derived from its byte
 * address, three key words and a mode word, then writes the result in two layouts: plain, and with
 * a CRC-16 after every data block. The input may have either layout; it is recognised by its chip
 * tag and brought to the plain one first. CipherFromKeyFile fills the cipher's words, which must
 * happen before WriteEfuseEncryptFiles uses them. That function makes all its checks and both
 * copies in memory before the first file is written.
 */
#include "engine/image_cipher.h"

#include "engine/app_caption.h"
#include "engine/key_file.h"
#include "engine/security_constants.h"
#include "platform/ui/message_box.h"
#include "support/files.h"
#include "support/little_endian.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace security;

namespace {

constexpr uint32_t Rotl32(uint32_t v, uint32_t n)
{
    // A rotation by 0 needs its own case, since shifting a 32-bit value right by 32 is undefined.
    n &= 31;
    return n == 0 ? v : v << n | v >> (32 - n);
}

constexpr uint32_t kMask16 = 0xFFFF;
constexpr uint32_t kMask17 = 0x1FFFF;
// Byte addresses of the cipher are 32 bits: an enciphered image holds at most this many bytes.
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

// A 4-bit value in every nibble of a 32-bit word.
constexpr uint32_t Replicate(uint32_t nibble)
{
    // A nibble of 5 gives 0x55555555; higher bits of the argument are ignored, so callers may pass
    // an unmasked shifted value.
    return (nibble & 0xF) * 0x11111111u;
}

// 0x1234 becomes 0x3412; bits above the low 16 are dropped.
constexpr uint16_t SwapBytes(uint32_t v)
{
    return static_cast<uint16_t>((v & 0xFF) << 8 | (v >> 8 & 0xFF));
}

uint32_t Bit(uint32_t v, uint32_t n)
{
    return v >> n & 1;
}

}  // namespace

// The three sub-key functions each mix a rotated value with a masked repetition of a few of its
// own bits. A disabled one gives 0, which leaves the XOR in EncryptWord unaffected by it.
uint32_t encrypt::SubKeyA(uint32_t value, bool disabled)
{
    if (disabled)
        return 0;
    return Rotl32(value, kSubARotate) ^ (Replicate(value >> kSubASliceShift) & kSubAMask);
}

uint32_t encrypt::SubKeyB(uint32_t value, bool disabled)
{
    if (disabled)
        return 0;
    value &= kMask17;
    // A rotation within 17 bits: the left shift runs past bit 16 in the 32-bit variable, so the
    // result is masked again.
    const uint32_t rotated = (value << kSubBRotate | value >> (17 - kSubBRotate)) & kMask17;
    // Collects four scattered bits of the value into one nibble, the first listed position
    // becoming bit 0.
    uint32_t nibble = 0;
    for (uint32_t i = 0; i < 4; ++i)
        nibble |= Bit(value, kSubBNibbleBits[i]) << i;
    // The nibble fills bits 0 to 15 four times over; bit 16 is left over by that pattern and comes
    // from a bit of its own.
    const uint32_t spread = (Replicate(nibble) & kMask16) | Bit(value, kSubBTopBit) << 16;
    return rotated ^ (spread & kSubBMask);
}

uint16_t encrypt::SubKeyC(uint16_t value, bool disabled)
{
    if (disabled)
        return 0;
    const uint32_t v = value;
    const uint32_t rotated = (v << kSubCRotate | v >> (16 - kSubCRotate)) & kMask16;
    return static_cast<uint16_t>(rotated ^ (Replicate(v >> kSubCSliceShift) & kSubCMask));
}

namespace {

bool IsOffValue(uint32_t mode)
{
    const uint8_t top = static_cast<uint8_t>(mode >> kModeOffShift);
    return top == kModeOffValues[0] || top == kModeOffValues[1];
}

}  // namespace

// True when all four switches are set without one of the off values in the mode's top bits:
// EncryptWord would then return the data unchanged although the mode does not say off. An off
// value has the same effect but is accepted as a deliberate choice.
bool encrypt::SilentlyOff() const
{
    const uint32_t all = kModeDisableA | kModeDisableB | kModeDisableC | kModeNoKey2;
    return !IsOffValue(mode) && (mode & all) == all;
}

// The value XORed in depends only on the address and the cipher's words, never on the data, so a
// second call with the same address gives back the original word.
uint32_t encrypt::EncryptWord(uint32_t address, uint32_t data) const
{
    const bool off = IsOffValue(mode);
    const bool disableA = off || (mode & kModeDisableA);
    const bool disableB = off || (mode & kModeDisableB);
    const bool disableC = off || (mode & kModeDisableC);
    const bool noKey2 = off || (mode & kModeNoKey2);

    const uint32_t high = address >> 16;
    const uint32_t low = address & kMask16;
    uint32_t h = 0;
    // Two mode bits choose how the address halves are folded into 16 bits. For address 0x00123456
    // the halves are 0x0012 and 0x3456, and cases 0 to 3 give 0x3444, 0x5626, 0x2656 and 0x4434.
    switch (mode >> kModeFoldShift & 3) {
    case 0: h = high ^ low; break;
    case 1: h = high ^ SwapBytes(low); break;
    case 2: h = SwapBytes(high) ^ low; break;
    default: h = SwapBytes(high) ^ SwapBytes(low); break;
    }
    // The shift and the masking by 3 bind before the outer shift: the address moves right by 0 to
    // 3 bits and its low 17 bits are kept, the width SubKeyB works on.
    const uint32_t m = address >> (mode >> kModeSliceShift & 3) & kMask17;
    const uint32_t r = Rotl32(address, kAddressRotations[mode >> kModeRotateShift & 3]) ^ key0;

    // The shift binds tighter than the XOR, so the upper half of key1 is mixed with the fold.
    const uint32_t c = SubKeyC(static_cast<uint16_t>(h ^ key1 >> 16), disableC);
    // Builds 17 bits from the lower half of key1 with one mode bit inserted between its bytes, at
    // bit 8. With key1 0x1234ABCD the result is 0x156CD, or 0x157CD when the mode bit is set.
    const uint32_t bInput = (key1 >> 8 & 0xFF) << 9 | (mode >> kModeBBitShift & 1) << 8 | (key1 & 0xFF);
    const uint32_t b = SubKeyB(bInput ^ m, disableB);
    const uint32_t a = SubKeyA(r, disableA);
    const uint32_t k = noKey2 ? 0 : key2;
    // The C part forms the upper half and the B part the lower. Bit 16 of b is masked off, as it
    // would otherwise change the lowest bit of the C part.
    return data ^ ((c << 16 | (b & kMask16)) ^ a ^ k);
}

bool encrypt::EncryptBuffer(const uint8_t* source, uint8_t* destination, uint32_t blocks) const
{
    const uint64_t length = uint64_t{blocks} * kCrcBlockData;
    if (length > kAddressSpace)
        return false;
    // The counter is 64 bits wide because the length may be exactly 4 GiB, which a 32-bit counter
    // would never reach. Each word is loaded before its place is stored, so source and destination
    // may be the same buffer.
    for (uint64_t offset = 0; offset < length; offset += 4) {
        const auto address = static_cast<uint32_t>(offset);
        StoreLe<uint32_t>(destination + offset, EncryptWord(address, LoadLe<uint32_t>(source + offset)));
    }
    return true;
}

uint32_t encrypt::XorPermutedKey(uint32_t key, uint32_t address, uint32_t data)
{
    // Four address bits select the byte order, and byte j of the result is key byte order[j]. An
    // order of 3, 2, 1, 0 would turn key 0x11223344 into 0x44332211.
    const auto& order = kKeyByteOrders[address >> kPermuteShift & 0xF];
    uint32_t reordered = 0;
    for (uint32_t j = 0; j < 4; ++j)
        reordered |= (key >> (8 * order[j]) & 0xFF) << (8 * j);
    return data ^ reordered;
}

void encrypt::CopyToCrcLayout(const uint8_t* source, uint8_t* destination, uint32_t blocks, uint32_t key)
{
    for (uint64_t b = 0; b < blocks; ++b)
        for (uint32_t w = 0; w < kCrcBlockData; w += 4) {
            // The key order follows the offset in the plain data, not the place in the
            // destination, which also counts the CRC bytes. Those bytes are left untouched here
            // for AddCrc16.
            const uint64_t offset = b * kCrcBlockData + w;
            StoreLe<uint32_t>(destination + b * kCrcBlockSize + w,
                              XorPermutedKey(key, static_cast<uint32_t>(offset), LoadLe<uint32_t>(source + offset)));
        }
}

// Takes the bits of each byte from the highest down and applies no final inversion, so the result
// for one piece can be passed as crc to continue with the next.
uint16_t Crc16Cms(const uint8_t* data, uint32_t count, uint16_t crc)
{
    for (uint32_t i = 0; i < count; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            const bool feed = (data[i] >> bit & 1) != (crc >> 15 & 1);
            crc = static_cast<uint16_t>(crc << 1);
            if (feed)
                crc ^= kCrc16Polynomial;
        }
    return crc;
}

// Must run after CopyToCrcLayout, because it sums the data already in the destination. The CRC is
// stored high byte first, 0x1234 as 0x12, 0x34, the order StripCrcBlocks reads.
void encrypt::AddCrc16(uint8_t* destination, uint32_t blocks)
{
    for (uint64_t b = 0; b < blocks; ++b) {
        uint8_t* block = destination + b * kCrcBlockSize;
        const uint16_t crc = Crc16Cms(block, kCrcBlockData, kCrc16Start);
        block[kCrcBlockData] = static_cast<uint8_t>(crc >> 8);
        block[kCrcBlockData + 1] = static_cast<uint8_t>(crc);
    }
}

int encrypt::MakeCrcBin(uint8_t* destination, const uint8_t* source, uint32_t key, uint32_t sourceLength,
                        uint32_t destinationSize)
{
    // Rounds up to whole blocks in 64 bits, so neither the rounding nor the size comparison below
    // can wrap for a length near 4 GiB.
    const uint64_t blocks = (static_cast<uint64_t>(sourceLength) + kCrcBlockData - 1) / kCrcBlockData;
    if (blocks * kCrcBlockSize > destinationSize) {
        UiMessageBox("crc bin file is too large!! ", kAppCaption);
        return 0;
    }
    // The copy lets a last partial block be read in full, its missing bytes counting as 0xFF.
    std::vector<uint8_t> padded(blocks * kCrcBlockData, 0xFF);
    std::copy(source, source + sourceLength, padded.begin());
    CopyToCrcLayout(padded.data(), destination, static_cast<uint32_t>(blocks), key);
    AddCrc16(destination, static_cast<uint32_t>(blocks));
    return 1;
}

// Gives 0 for the plain layout, 1 for the crc bin layout and -1 for neither. The plain place is
// tried first, so an image with the tag at both counts as plain.
int CheckImageChipTag(const uint8_t* image, uint32_t length, const char* tag)
{
    // The minimum length is that of the crc bin place, also for an image whose tag is at the plain
    // one.
    if (length < kChipTagOffsetCrcBin + kChipTagLength)
        return -1;
    if (std::memcmp(image + kChipTagOffset, tag, kChipTagLength) == 0)
        return 0;
    if (std::memcmp(image + kChipTagOffsetCrcBin, tag, kChipTagLength) == 0)
        return 1;
    return -1;
}

// Returns the number of data bytes, or a negative value naming the first bad block: -1 for block
// 0, -5 for block 4. Blocks before the bad one have already been copied, and a tail shorter than a
// block is ignored.
int64_t StripCrcBlocks(uint8_t* destination, const uint8_t* source, uint32_t length)
{
    const uint32_t blocks = length / kCrcBlockSize;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint8_t* block = source + static_cast<size_t>(b) * kCrcBlockSize;
        const uint16_t stored = static_cast<uint16_t>(block[kCrcBlockData] << 8 | block[kCrcBlockData + 1]);
        if (Crc16Cms(block, kCrcBlockData) != stored)
            return -1 - static_cast<int64_t>(b);
        std::memcpy(destination + static_cast<size_t>(b) * kCrcBlockData, block, kCrcBlockData);
    }
    return static_cast<int64_t>(blocks) * kCrcBlockData;
}

std::string EncryptedFileName(const std::string& imagePath, const std::string& suffix)
{
    const size_t slash = imagePath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // Without this test a path shorter than four characters would make the subtraction below wrap
    // and substr throw.
    if (imagePath.size() >= nameStart + 4) {
        std::string ext = imagePath.substr(imagePath.size() - 4);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        // The extension is compared in lower case: with suffix "_efuse.bin", "a/app.BIN" becomes
        // "a/app_efuse.bin", while "a/app.img" becomes "a/app.img_efuse.bin".
        if (ext == ".bin")
            return imagePath.substr(0, imagePath.size() - 4) + suffix;
    }
    return imagePath + suffix;
}

namespace {

constexpr const char* kIllegalFileText = "非法文件";
constexpr const char* kShortImageText = "The image is shorter than 320 bytes; nothing was written.";

// The image in the plain layout, padded with 0xFF to whole blocks; empty (after a message) when
// the image is refused.
std::vector<uint8_t> PlainImage(const uint8_t* image, uint32_t length, const char* chipTag)
{
    const int layout = CheckImageChipTag(image, length, chipTag);
    if (layout < 0) {
        UiMessageBox(kIllegalFileText, kAppCaption);
        return {};
    }
    if (layout == 0) {
        if (length < kChipTagOffset + kPlainAreaLength) {
            UiMessageBox(kShortImageText, kAppCaption);
            return {};
        }
        std::vector<uint8_t> plain((static_cast<size_t>(length) + kCrcBlockData - 1) / kCrcBlockData * kCrcBlockData,
                                   0xFF);
        std::copy(image, image + length, plain.begin());
        return plain;
    }
    // Dividing first drops an incomplete last block, matching what StripCrcBlocks writes.
    std::vector<uint8_t> plain(length / kCrcBlockSize * kCrcBlockData);
    const int64_t stripped = StripCrcBlocks(plain.data(), image, length);
    if (stripped < 0) {
        UiMessageBox("The crc bin image has a wrong CRC in block " + std::to_string(-1 - stripped) +
                         "; nothing was written.",
                     kAppCaption);
        return {};
    }
    return plain;
}

// The enciphered copies of an image of length bytes in the layout CheckImageChipTag found fit in
// the 32-bit lengths and addresses they are made and written with: the plain copy's byte
// addresses below 4 GiB, the crc bin copy's length below 4 GiB. Reckoned in 64 bits before
// anything is allocated.
bool CopiesFit(uint32_t length, int layout)
{
    // A plain image is rounded up as it will be padded, a crc bin image down as it will be
    // stripped. An unknown layout is reckoned like crc bin; PlainImage refuses it afterwards with
    // its own message.
    const uint64_t blocks = layout == 0 ? (uint64_t{length} + kCrcBlockData - 1) / kCrcBlockData
                                        : uint64_t{length} / kCrcBlockSize;
    return blocks * kCrcBlockData <= kAddressSpace && blocks * kCrcBlockSize <= UINT32_MAX;
}

bool WriteOutput(const std::string& path, const std::vector<uint8_t>& data)
{
    // The size fits the 32-bit cast because CopiesFit has limited both copies.
    if (WriteBufferToFile(data.data(), static_cast<uint32_t>(data.size()), path, kWriteReplace))
        return true;
    UiMessageBox("Cannot write " + path + ".", kAppCaption);
    return false;
}

}  // namespace

// Returns 1 when both files are written and 0 otherwise, with the reason shown in a message box.
int WriteEfuseEncryptFiles(const std::string& imagePath, const uint8_t* image, uint32_t length, const encrypt& cipher,
                           const char* chipTag)
{
    if (cipher.SilentlyOff()) {
        UiMessageBox("The key file's mode word (coef4) turns every part of the cipher off without the off value; "
                     "nothing was written.",
                     kAppCaption);
        return 0;
    }
    if (!CopiesFit(length, CheckImageChipTag(image, length, chipTag))) {
        UiMessageBox("The image is too large to encipher (its copies would pass 4 GiB); nothing was written.",
                     kAppCaption);
        return 0;
    }
    const std::vector<uint8_t> plain = PlainImage(image, length, chipTag);
    if (plain.empty())
        return 0;
    // PlainImage checks this length only for the plain layout; a stripped crc bin image is checked
    // here, before the fixed-length copy of the plain area.
    if (plain.size() < kChipTagOffset + kPlainAreaLength) {
        UiMessageBox(kShortImageText, kAppCaption);
        return 0;
    }
    const std::string crcName = EncryptedFileName(imagePath, "_efuse_crc.bin");
    const std::string plainName = EncryptedFileName(imagePath, "_efuse.bin");
    if (crcName == imagePath || plainName == imagePath) {
        UiMessageBox("The output would replace the image " + imagePath + "; nothing was written.", kAppCaption);
        return 0;
    }

    const uint32_t blocks = static_cast<uint32_t>(plain.size() / kCrcBlockData);
    std::vector<uint8_t> enciphered(plain.size());
    if (!cipher.EncryptBuffer(plain.data(), enciphered.data(), blocks))
        return 0;  // CopiesFit refused such an image already
    // Puts the area that starts at the chip tag back in clear. This must come before MakeCrcBin,
    // so that the CRCs cover the bytes as stored and both files agree.
    std::copy_n(plain.begin() + kChipTagOffset, kPlainAreaLength, enciphered.begin() + kChipTagOffset);

    std::vector<uint8_t> crcBin(static_cast<size_t>(blocks) * kCrcBlockSize, 0xFF);
    if (encrypt::MakeCrcBin(crcBin.data(), enciphered.data(), 0, static_cast<uint32_t>(enciphered.size()),
                            static_cast<uint32_t>(crcBin.size())) != 1)
        return 0;
    // The crc copy goes first and the plain one follows only if that succeeded; when the second
    // write fails, the first file remains although the result is 0.
    if (!WriteOutput(crcName, crcBin) || !WriteOutput(plainName, enciphered))
        return 0;
    return 1;
}

// The cipher is assigned only after every check has passed, so on failure the caller's object
// keeps its old words. The reason pointer may be null.
bool CipherFromKeyFile(const std::string& keyFilePath, encrypt& cipher, std::string* reason)
{
    CKeyFile file;
    if (!file.Load(keyFilePath)) {
        if (reason)
            *reason = "The key file " + keyFilePath + " cannot be read.";
        return false;
    }
    uint8_t image[kEfuseImageSize];
    if (ParseEfuseCfg(file, image, reason) != 1)
        return false;
    if (!HoldsCipherKey(file)) {
        if (reason)
            *reason = "The key file " + keyFilePath + " holds no cipher key ([efuse_cfg] \"coef1\" to \"coef4\").";
        return false;
    }
    // The first 16 bytes of the parsed image are the four words, lowest byte first: bytes 01 02 03
    // 04 give 0x04030201.
    cipher.key0 = LoadLe<uint32_t>(image);
    cipher.key1 = LoadLe<uint32_t>(image + 4);
    cipher.key2 = LoadLe<uint32_t>(image + 8);
    cipher.mode = LoadLe<uint32_t>(image + 12);
    return true;
}
