// The image buffer and loading an image file into it.
//
// The buffer (the view's m_pImageBuf, INI "fileBufSz" bytes) holds the image that the current
// operation writes. After a load it holds the file's bytes followed by 0xFF up to its end, so a
// length aligned up to 256 or 4096 bytes covers erased-flash bytes, never bytes of an earlier
// image. A file that does not fit, padding to the next 4096 bytes included, is refused with a
// message and not loaded at all: cutting it would let the length and CRC describe the cut image.
#pragma once

#include <cstdint>
#include <string>

constexpr uint8_t kErasedByte = 0xFF;
constexpr uint32_t kImageAlignPage = 256;     // alignment of the VQ5120 family's images
constexpr uint32_t kImageAlignSector = 4096;  // alignment of the sector-written images
constexpr uint32_t kImageAlignMax = kImageAlignSector;

// The image buffer a load writes into, and where to note which file it holds.
struct ImageBufferRef {
    uint8_t* data = nullptr;
    uint32_t size = 0;              // bytes at data; nothing beyond is touched
    std::string* file = nullptr;    // optional: receives the loaded file's path, emptied on failure
};

enum ImageLoadStatus : int {
    IMAGE_LOADED = 0,       // the whole file is in the buffer (an empty file loads as 0 bytes)
    IMAGE_UNREADABLE = -1,  // missing or unreadable: loads as 0 bytes
    IMAGE_TOO_LARGE = -2,   // refused (the message was shown): loads as 0 bytes
};

struct ImageLoad {
    int status = IMAGE_UNREADABLE;
    uint32_t length = 0;    // bytes loaded; 0 unless status is IMAGE_LOADED
};

// n raised to the next multiple of alignment (a power of two), unchanged when it is one; in 64
// bits, so a length near 4 GiB does not wrap to 0.
constexpr uint64_t AlignUp(uint64_t n, uint32_t alignment)
{
    return (n + alignment - 1) & ~uint64_t(alignment - 1);
}

// Fills the whole buffer with 0xFF, then copies the file to its start. A file whose length,
// aligned up to kImageAlignMax, exceeds the buffer is refused: a "Warning" box (Chinese when
// chinese is set) names the file, its length and the buffer's size, and the buffer stays all
// 0xFF. buffer.file receives the path on success and is emptied otherwise.
ImageLoad LoadImageFile(const ImageBufferRef& buffer, const std::string& path, bool chinese);

// Shows the box of a refused image: the file needs `needed` bytes of a buffer of `size`.
void ShowImageDoesNotFit(const std::string& path, uint64_t needed, uint32_t size, bool chinese);
