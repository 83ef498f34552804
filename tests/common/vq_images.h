// Small synthetic VQ2210 and VQ2230 images for the tests of the image readers and the loaders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

inline void Put(Bytes& image, size_t offset, const Bytes& data)
{
    std::copy(data.begin(), data.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

// ---- VQ2210 ----

constexpr size_t kTest2210ConfigSize = 1690;

// A configuration block: defaults flag, default name (at 94) and default ID (at 142).
inline Bytes Config2210(uint8_t defaultsFlag, const Bytes& name, const Bytes& id)
{
    Bytes config(kTest2210ConfigSize, 0);
    config[0] = defaultsFlag;
    Put(config, 94, name);
    Put(config, 142, id);
    return config;
}

// An image of `size` bytes of 0xFF with the chip tag, the layout flags and the configuration
// block at its logical address in the crc bin layout (32 data bytes per 34-byte block; the two
// check bytes are left as 0xEE so that a reader that took them would be seen). A block that
// lies past `size` is cut off with the rest of the image.
inline Bytes Image2210(size_t size, uint8_t flags, uint32_t configAddr, const Bytes& config)
{
    const size_t start = configAddr / 32 * 34;
    Bytes image(std::max(size, start + (config.size() / 32 + 1) * 34), 0xFF);
    Put(image, 0x110, Text("VQ2210"));
    image[0x117] = flags;
    for (size_t piece = 0; piece * 32 < config.size(); ++piece) {
        const size_t n = std::min<size_t>(32, config.size() - piece * 32);
        std::copy_n(config.begin() + static_cast<std::ptrdiff_t>(piece * 32), n,
                    image.begin() + static_cast<std::ptrdiff_t>(start + piece * 34));
        image[start + piece * 34 + 32] = 0xEE;
        image[start + piece * 34 + 33] = 0xEE;
    }
    image.resize(size);
    return image;
}

// ---- VQ2230 ----

inline Bytes Record2230(uint16_t tag, const Bytes& data)
{
    Bytes r(4 + data.size());
    r[0] = static_cast<uint8_t>(tag);
    r[1] = static_cast<uint8_t>(tag >> 8);
    r[2] = static_cast<uint8_t>(data.size());
    r[3] = static_cast<uint8_t>(data.size() >> 8);
    std::copy(data.begin(), data.end(), r.begin() + 4);
    return r;
}

inline Bytes U32Pair(uint32_t a, uint32_t b)
{
    Bytes r;
    for (uint32_t v : {a, b})
        for (int i = 0; i < 4; ++i)
            r.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return r;
}

// A 4096-byte information block: the magic, the records, 0xFF after them.
inline Bytes Block2230(const std::vector<Bytes>& records)
{
    Bytes block = Text("VQ223001");
    for (const Bytes& r : records)
        block.insert(block.end(), r.begin(), r.end());
    block.resize(4096, 0xFF);
    return block;
}

// An image of `size` bytes: ascending pattern bytes, the chip tag at 0x100 and the size code at
// 0x109 (or at 0x110 and 0x119 for the crc bin layout), the block at flash size - blockOffset.
inline Bytes Image2230(size_t size, uint8_t sizeCode, uint32_t flashSize, uint32_t blockOffset, const Bytes& block,
                       bool crcBinLayout = false)
{
    Bytes image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    const size_t tag = crcBinLayout ? 0x110 : 0x100;
    if (crcBinLayout)
        Put(image, 0x100, Text("XXXXXX"));
    Put(image, tag, Text("VQ2230"));
    image[tag + 9] = sizeCode;
    if (blockOffset)
        Put(image, flashSize - blockOffset, block);
    return image;
}

// The usual records: regions of 0x3000 and 0x2000 bytes, the check end, address and name.
inline std::vector<Bytes> Records2230(const Bytes& name, const Bytes& addr)
{
    return {Record2230(0xBA10, U32Pair(0x3000, 0x2000)), Record2230(0xCF01, Text("check-end")),
            Record2230(0xCF10, name), Record2230(0xCF11, addr)};
}
