// Memory that reads 0xFF, as erased flash does, without touching a page: a block is mapped
// copy-on-write over a small shared block of 0xFF bytes, so a page takes memory only when it is
// written. The image buffer is such a block: an 8 MiB buffer costs nothing for a 256 KiB image.
#pragma once

#include <cstddef>
#include <cstdint>

// A block of size bytes that reads 0xFF; null when no memory can be had. Where the system cannot
// map it, the block is allocated and filled instead.
uint8_t* ErasedAlloc(size_t size);
// Frees a block of ErasedAlloc (null does nothing).
void ErasedFree(uint8_t* block);
// Makes [data, data + count) read 0xFF again. Whole pages of an ErasedAlloc block are mapped back
// to the 0xFF block instead of written; any other memory is filled.
void ErasedFill(uint8_t* data, size_t count);
