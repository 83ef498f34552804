/*
 * Extends a reflected CRC-32 byte by byte through the constant table; a zero length returns crc
 * unchanged.
 */
#include "support/crc32.h"

void Crc32InitTable()
{
    static_assert(g_bCrc32TableReady);
}

uint32_t Crc32Update(uint32_t crc, const void* data, uint32_t length)
{
    Crc32InitTable();
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ g_Crc32Table[(crc ^ p[i]) & 0xFF];
    return crc;
}
