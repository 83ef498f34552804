// The image buffer costs memory only where an image is: an 8 MiB buffer with a 256 KiB image
// takes about 256 KiB, and still reads 0xFF beyond the image, as an erased flash does.
#include "engine/view_core.h"
#include "platform/erased_memory.h"
#include "tests/common/scoped_ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr uint32_t kBufferSize = 8u << 20;
constexpr uint32_t kImageSize = 256u << 10;
constexpr size_t kKiB = 1024;

// Private memory (kB) of the mappings that lie in [from, to): what the process owns there.
size_t PrivateKiB(const uint8_t* from, const uint8_t* to)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    size_t total = 0;
    while (std::getline(smaps, line)) {
        unsigned long start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find(':') > line.find(' ')) {
            inside = start < reinterpret_cast<uintptr_t>(to) && end > reinterpret_cast<uintptr_t>(from);
            continue;
        }
        size_t kb = 0;
        if (inside && (std::sscanf(line.c_str(), "Private_Dirty: %zu kB", &kb) == 1))
            total += kb;
    }
    return total;
}

TEST(ImageBuffer, TakesMemoryOnlyWhereTheImageIsAndReadsErasedBeyondIt)
{
    ScopedIni ini;
    std::string image(kImageSize, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7 + 3);
    const std::string path = ini.File("app.bin");
    WriteText(path, image);

    CViewCore view;
    ASSERT_TRUE(view.AllocateBuffers(kBufferSize, 0x1000));
    const uint8_t* buffer = view.m_pImageBuf;
    EXPECT_LT(PrivateKiB(buffer, buffer + kBufferSize), 64u) << "nothing touched yet";
    for (int load = 0; load < 2; ++load) {  // a second load erases the first one's pages again
        ASSERT_EQ(view.LoadBinFile(path), kImageSize);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), reinterpret_cast<const char*>(buffer)));
        EXPECT_TRUE(std::all_of(buffer + kImageSize, buffer + kBufferSize, [](uint8_t b) { return b == 0xFF; }));
        EXPECT_LT(PrivateKiB(buffer, buffer + kBufferSize), kImageSize / kKiB + 64);
    }
}

// Erasing a range of a block, or of any other memory, makes it read 0xFF, whole pages or not.
TEST(ErasedMemory, AFillOfAnyRangeReadsErased)
{
    constexpr size_t kSize = 3 * 65536 + 100;
    uint8_t* block = ErasedAlloc(kSize);
    ASSERT_NE(block, nullptr);
    std::fill(block, block + kSize, 0x11);
    ErasedFill(block + 5, kSize - 10);
    EXPECT_EQ(block[4], 0x11);
    EXPECT_TRUE(std::all_of(block + 5, block + kSize - 5, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(block[kSize - 5], 0x11);
    ErasedFree(block);

    std::string other(5000, 'x');
    ErasedFill(reinterpret_cast<uint8_t*>(other.data()) + 1, 4998);
    EXPECT_EQ(other.front(), 'x');
    EXPECT_EQ(other.back(), 'x');
    EXPECT_EQ(other.substr(1, 4998), std::string(4998, '\xFF'));
}

} // namespace
