// The image cipher and the crc bin layout.
//
// encrypt: an address-keyed word cipher for chips whose eFuse holds the key (the eFuse image's
// bytes 0..15: key0, key1, key2 and the mode word). Each little-endian word of the image is XORed
// with a value drawn from its byte address and the key, so enciphering twice gives the input
// back. Its fixed values are engine/security_constants.h's; two top-byte values of the mode word
// (neither 0x00 nor 0xFF) switch it off.
//
// crc bin layout: 34-byte blocks, 32 data bytes and their CRC-16/CMS (polynomial 0x8005, start
// 0xFFFF, no reflection, no final XOR), most significant byte first; image address A lies at
// file offset (A / 32) * 34 + A % 32.
#pragma once

#include <cstdint>
#include <string>

class encrypt {
public:
    encrypt() = default;
    virtual ~encrypt() = default;

    uint32_t EncryptWord(uint32_t address, uint32_t data) const;
    // The mode word turns every part of the cipher off without being one of the off values (an
    // erased word, 0xFFFFFFFF, does): the cipher would copy the image unchanged.
    bool SilentlyOff() const;
    static uint32_t SubKeyA(uint32_t value, bool disabled);
    static uint32_t SubKeyB(uint32_t value, bool disabled);  // 17-bit value; low 16 bits used
    static uint16_t SubKeyC(uint16_t value, bool disabled);
    // Enciphers blocks * 8 little-endian words; the address counts from 0 at source[0]. False
    // (nothing written) when the words' byte addresses would not fit in 32 bits (more than 4 GiB).
    bool EncryptBuffer(const uint8_t* source, uint8_t* destination, uint32_t blocks) const;
    // The data word XOR the key's bytes in the order that address bits 4..7 choose.
    static uint32_t XorPermutedKey(uint32_t key, uint32_t address, uint32_t data);
    // Copies 32-byte blocks into 34-byte slots through XorPermutedKey; check bytes untouched.
    static void CopyToCrcLayout(const uint8_t* source, uint8_t* destination, uint32_t blocks, uint32_t key);
    // Writes each 34-byte block's check bytes: the CRC-16/CMS of its 32 data bytes.
    static void AddCrc16(uint8_t* destination, uint32_t blocks);
    // The crc bin layout of sourceLength bytes (a last partial block padded with 0xFF) into
    // destination: 1, or 0 with the message "crc bin file is too large!! " when it needs more
    // than destinationSize bytes (nothing written).
    static int MakeCrcBin(uint8_t* destination, const uint8_t* source, uint32_t key, uint32_t sourceLength,
                          uint32_t destinationSize);

    uint32_t key0 = 0;
    uint32_t key1 = 0;
    uint32_t key2 = 0;
    uint32_t mode = 0;
};

// CRC-16/CMS of count bytes, continuing from crc.
uint16_t Crc16Cms(const uint8_t* data, uint32_t count, uint16_t crc = 0xFFFF);

// Where the 6-byte tag stands: 0 at offset 256 (plain layout), 1 at 272 (crc bin layout, not at
// 256), -1 otherwise or when the image is too short to hold it.
int CheckImageChipTag(const uint8_t* image, uint32_t length, const char* tag);

// crc bin layout to plain: the 32 data bytes of each whole block (a trailing part shorter than a
// block is dropped). Returns the bytes written, (length / 34) * 32, or -1 - k when block k's
// check bytes do not match its data (nothing of it is trusted then).
int64_t StripCrcBlocks(uint8_t* destination, const uint8_t* source, uint32_t length);

// The output name of an image: a final ".bin" (any case) replaced by suffix (for example
// "_efuse.bin"), or suffix appended when the name has none.
std::string EncryptedFileName(const std::string& imagePath, const std::string& suffix);

// Writes the enciphered copies of an image beside it: "<name>_efuse_crc.bin" (crc bin layout)
// first, then "<name>_efuse.bin" (plain layout); the chip tag and the 64 bytes from offset 256
// stay plain. A crc bin input must pass every block's CRC; an image shorter than 320 bytes, one
// whose copies would not fit in 32-bit lengths and addresses (4 GiB), and a cipher that is
// SilentlyOff are refused before anything is made. Returns 1 when both files were
// written, 0 when the image was refused or a file could not be written (with a message).
int WriteEfuseEncryptFiles(const std::string& imagePath, const uint8_t* image, uint32_t length, const encrypt& cipher,
                           const char* chipTag);

// The cipher of the key file's [efuse_cfg]: key0..key2 and the mode word from "coef1".."coef4".
// false (with the reason) when the file is refused: unreadable, a malformed value, or none of
// the four keys (a file cut short or with its first section lost).
bool CipherFromKeyFile(const std::string& keyFilePath, encrypt& cipher, std::string* reason);
