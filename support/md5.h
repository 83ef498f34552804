// MD5 message digest (RFC 1321), with the reference implementation's structure.
#pragma once

#include <cstdint>

struct MD5_CTX {
    uint32_t state[4];   // A, B, C, D
    uint32_t count[2];   // number of bits, modulo 2^64, low word first
    uint8_t buffer[64];  // input not yet transformed
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const uint8_t* input, uint32_t inputLen);
// Pads, appends the length, writes the 16-byte digest and wipes the context.
void MD5Final(uint8_t digest[16], MD5_CTX* context);
void MD5Transform(uint32_t state[4], const uint8_t block[64]);
void MD5Encode(uint8_t* output, const uint32_t* input, uint32_t len);
void MD5Decode(uint32_t* output, const uint8_t* input, uint32_t len);
void MD5_memset(uint8_t* output, int value, uint32_t len);
void MD5_memcpy(uint8_t* output, const uint8_t* input, uint32_t len);

// Digest of the text's bytes without the terminating NUL, as 16 raw bytes.
void MD5String(const char* text, uint8_t digest[16]);

// Number of set bits.
int CountBits64(uint64_t value);
