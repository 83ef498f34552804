// CRC-32 as the boot loader computes it: reflected polynomial 0xEDB88320, no inversion.
// Callers start at 0xFFFFFFFF, chain blocks by passing the previous result, and use the
// final value as it is (the parameter set known as CRC-32/JAMCRC).
#pragma once

#include <array>
#include <cstdint>

namespace detail {
constexpr std::array<uint32_t, 256> MakeCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = i;
        for (int bit = 0; bit < 8; ++bit)
            v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        table[i] = v;
    }
    return table;
}
} // namespace detail

// Built at compile time, so threads computing their first CRC together never race on it.
inline constexpr std::array<uint32_t, 256> g_Crc32Table = detail::MakeCrc32Table();
inline constexpr bool g_bCrc32TableReady = true;

constexpr uint32_t kCrc32Start = 0xFFFFFFFFu;

// Kept for callers that prepare the table explicitly; the table is always ready.
void Crc32InitTable();

uint32_t Crc32Update(uint32_t crc, const void* data, uint32_t length);
