/*
 * Runs the VQ2210 image functions over images built in memory: gathering data out of 34-byte
 * pieces, reading ID and name into a record, writing them back, and computing the CRC. The flags
 * byte steers all but the first: bit 0x40 selects the compact layout, and the low two bits are a
 * size code that places the information area in the other layouts. Tests vary flags, file length
 * and buffer size, and preset records and buffers with known bytes so that a refused call can be
 * seen to have changed nothing.
 */
#include "settings/vq2210_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "settings/image_status.h"
#include "settings/settings_record.h"
#include "support/crc32.h"
#include "tests/common/vq_images.h"

namespace {

constexpr uint32_t k1M = 0x100000;
constexpr uint32_t k512K = 0x80000;
const Bytes kDefaultId = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5};
const Bytes kRecordId = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};

struct HeapRecord {
    SettingsRecord* p = static_cast<SettingsRecord*>(std::calloc(1, sizeof(SettingsRecord)));
    ~HeapRecord() { std::free(p); }
    SettingsRecord& operator*() const { return *p; }
    SettingsRecord* operator->() const { return p; }
};

Bytes IdOf(const SettingsRecord& r)
{
    // id0 comes first, the order in which the bytes stand in the image's information area; SetId
    // uses the same order and needs six bytes.
    return {r.id0, r.id1, r.id2, r.id3, r.id4, r.id5};
}

void SetId(SettingsRecord& r, const Bytes& id)
{
    r.id0 = id[0], r.id1 = id[1], r.id2 = id[2], r.id3 = id[3], r.id4 = id[4], r.id5 = id[5];
}

std::string NameOf(const SettingsRecord& r)
{
    // strnlen stops at the field's end, as a name may fill the field with no NUL.
    return std::string(r.devName, strnlen(r.devName, sizeof r.devName));
}

// A record holding its own identity: ID 10..15, name "record-name", qty as a guard.
void Prepare(SettingsRecord& r, uint32_t fileLen)
{
    SetId(r, kRecordId);
    std::memset(r.devName, 0, sizeof r.devName);
    std::memcpy(r.devName, "record-name", 11);
    r.fileLen = fileLen;
    r.qty = 0x51515151;
    // No layout here yields this address, so finding it afterwards means the field was not
    // written.
    r.infoAddr = 0x12345678;
}

uint32_t ConfigAddr(uint8_t flags)
{
    // The compact flag outranks the size code: 0x43 gives 0x4B60, while 0x02 gives 0x1DE800.
    if (flags & 0x40)
        return 0x4B60;
    const uint32_t addrs[] = {0xED800, 0x75000, 0x1DE800, 0xED800};  // size code 3 has none: any
    return addrs[flags & 3];
}

TEST(Vq2210Image, ReadBlocksGathersTheDataBytesOfEachPiece)
{
    Bytes config(kTest2210ConfigSize);
    for (size_t i = 0; i < config.size(); ++i)
        config[i] = static_cast<uint8_t>(i * 13 + 1);
    const Bytes image = Image2210(k1M, 0x00, 0xED800, config);
    Bytes out(kTest2210ConfigSize, 0);
    ASSERT_EQ(ReadBlocks34(image.data(), image.size(), 0xED800, out.data()), IMAGE_OK);
    EXPECT_EQ(out, config);

    // The 53rd piece's last data byte is the buffer's last byte: one byte less does not fit.
    const size_t end = 0xED800 / 32 * 34 + 52 * 34 + 32;
    // The address 0xED800 counts data bytes, 32 to each 34-byte piece: 0xED800 / 32 = 30400 pieces
    // lie before it, or 30400 * 34 = 1033600 bytes. Adding 52 pieces and 32 data bytes gives an
    // end of 1035400; the last piece's two extra bytes are not needed.
    const Bytes exact(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(end));
    EXPECT_EQ(ReadBlocks34(exact.data(), exact.size(), 0xED800, out.data()), IMAGE_OK);
    const Bytes shorter(exact.begin(), exact.end() - 1);
    // The 0x77 fill shows that a refusal copies nothing, not even the 52 pieces that would fit.
    Bytes untouched(kTest2210ConfigSize, 0x77);
    EXPECT_EQ(ReadBlocks34(shorter.data(), shorter.size(), 0xED800, untouched.data()), IMAGE_OUTSIDE_BUFFER);
    EXPECT_EQ(untouched, Bytes(kTest2210ConfigSize, 0x77));
}

TEST(Vq2210Image, ReadInfoFromImageCases)
{
    const Bytes defaultName = Text("default-name");
    const Bytes twoBytes = {'a', 'b'};
    // The area counts only when the file reaches it. 0x40000 ends before 0x7D000, so the defaults
    // flag picks between the configuration block's identity and the record's own. Where the file
    // covers the area, ID and name are judged apart, and an erased one falls back to the default
    // even with the flag at 0. Size code 3 returns 0 and leaves the record alone, compact or not.
    const struct {
        const char* what;
        uint8_t flags;
        uint32_t fileLen;
        uint8_t defaultsFlag;
        std::optional<Bytes> areaId;    // bytes at the info base (else erased)
        // The literal "area-name" with length 10 includes the NUL after its nine characters; the
        // name of just two bytes is passed over for the default.
        std::optional<Bytes> areaName;  // bytes at the info base + 6 (else erased)
        int result;
        Bytes id;
        std::string name;
        uint32_t infoAddr;
    } cases[] = {
        {"512K, file before the area, defaults", 0x01, 0x40000, 1, {}, {}, 1, kDefaultId, "default-name", 0x7D000},
        {"512K, file before the area, no defaults", 0x01, 0x40000, 0, {}, {}, 1, kRecordId, "record-name", 0x7D000},
        {"1M, area with ID and name", 0x00, 0xFE000, 0, kRecordId, Text(std::string("area-name", 10)), 1, kRecordId, "area-name", 0xFD000},
        {"1M, area name of two bytes", 0x00, 0xFE000, 0, Bytes{1, 2, 3, 4, 5, 6}, twoBytes, 1, Bytes{1, 2, 3, 4, 5, 6},
         "default-name", 0xFD000},
        {"1M, area erased", 0x00, 0xFE000, 0, {}, {}, 1, kDefaultId, "default-name", 0xFD000},
        {"2M, area with name", 0x02, 0x1FE000, 0, {}, Text(std::string("big", 4)), 1, kDefaultId, "big", 0x1FD000},
        {"compact, erased ID, name", 0x40, 0x6000, 0, {}, Text(std::string("compact", 8)), 1, kDefaultId, "compact", 0x4000},
        {"compact, name without NUL", 0x40, 0x6000, 0, {}, Text("0123456789abcdefghijklmnopqrstuv"), 1, kDefaultId,
         "0123456789abcdefghijklmnopqrstuv", 0x4000},
        {"compact, ID, erased name", 0x41, 0x6000, 0, Bytes{7, 7, 7, 7, 7, 7}, {}, 1, Bytes{7, 7, 7, 7, 7, 7},
         "default-name", 0x4000},
        {"size code 3", 0x03, 0xFE000, 1, {}, {}, 0, kRecordId, "record-name", 0x12345678},
        {"size code 3, compact", 0x43, 0x6000, 1, {}, {}, 0, kRecordId, "record-name", 0x12345678},
    };
    for (const auto& c : cases) {
        // 2 MiB holds every layout's area, so the flags and fileLen decide the outcome and not the
        // buffer size.
        Bytes image = Image2210(0x200000, c.flags, ConfigAddr(c.flags), Config2210(c.defaultsFlag, defaultName, kDefaultId));
        const uint32_t base = (c.flags & 0x40) ? 0x4000 : (c.flags & 3) == 1 ? 0x7D000 : (c.flags & 3) == 2 ? 0x1FD000 : 0xFD000;
        if (c.areaId)
            Put(image, base, *c.areaId);
        if (c.areaName)
            Put(image, base + 6, *c.areaName);
        HeapRecord r;
        Prepare(*r, c.fileLen);
        EXPECT_EQ(ReadInfoFromImage(image.data(), image.size(), *r), c.result) << c.what;
        EXPECT_EQ(IdOf(*r), c.id) << c.what;
        EXPECT_EQ(NameOf(*r), c.name) << c.what;
        EXPECT_EQ(uint32_t(r->infoAddr), c.infoAddr) << c.what;
        EXPECT_EQ(uint32_t(r->qty), 0x51515151u) << c.what;
    }
}

TEST(Vq2210Image, NameCopiesStayInsideTheField)
{
    // A default name of 48 bytes without NUL and an area name of 32 bytes without NUL.
    const Bytes longName(48, 'L');
    for (uint8_t flags : {0x01, 0x41}) {
        for (bool area : {false, true}) {
            Bytes image = Image2210(k1M, flags, ConfigAddr(flags), Config2210(1, longName, kDefaultId));
            const uint32_t base = (flags & 0x40) ? 0x4000 : 0x7D000;
            // 40 bytes for a 32-byte field: a copy that ran on to a NUL would leave the field.
            if (area)
                Put(image, base + 6, Bytes(40, 'A'));
            HeapRecord r;
            // 0x7E000 reaches both areas (0x7D000 and 0x4000) and 0x1000 reaches neither, so the
            // name comes from the area or from the defaults.
            Prepare(*r, area ? 0x7E000 : 0x1000);
            ASSERT_EQ(ReadInfoFromImage(image.data(), image.size(), *r), 1);
            EXPECT_EQ(std::string(r->devName, 32), std::string(32, area ? 'A' : 'L')) << int(flags) << area;
            EXPECT_EQ(uint32_t(r->qty), 0x51515151u) << int(flags) << area;
        }
    }
}

TEST(Vq2210Image, ReadInfoStaysInsideShortBuffers)
{
    const Bytes full = Image2210(k512K, 0x01, 0x75000, Config2210(1, Text("n"), kDefaultId));
    // Up to the flags byte, up to the configuration block, up to just before the area's end.
    for (size_t size : {size_t(0x117), size_t(0x75000 / 32 * 34 + 1000), size_t(0x7D000 + 37)}) {
        // The first size makes offset 0x117, the flags byte, the first one missing. The last gives
        // 37 of the area's 38 bytes, 6 for the ID and 32 for the name. In each case the record has
        // to stay as Prepare left it.
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        HeapRecord r;
        Prepare(*r, 0x7E000);
        EXPECT_EQ(ReadInfoFromImage(cut.data(), cut.size(), *r), IMAGE_OUTSIDE_BUFFER) << size;
        EXPECT_EQ(IdOf(*r), kRecordId);
        EXPECT_EQ(NameOf(*r), "record-name");
        EXPECT_EQ(uint32_t(r->infoAddr), 0x12345678u);
    }
}

TEST(Vq2210Image, WriteInfoPutsTheIdentityIntoTheInformationArea)
{
    // A 1 MiB image of 400 KiB: the file becomes everything up to and including the info sector.
    Bytes image = Image2210(0x200000, 0x00, 0xED800, Config2210(0, {}, {}));
    // Longer than the new name on purpose: record-name and its NUL take 12 bytes, and from the
    // 13th on the old text stays.
    Put(image, 0xFD006, Text("old-name-that-is-long"));
    HeapRecord r;
    Prepare(*r, 400 * 1024);
    uint32_t length = 0;
    ASSERT_EQ(WriteInfoToImage(image.data(), image.size(), *r, length), IMAGE_OK);
    // The information sector is 0x1000 long, so the file ends at 0xFD000 + 0x1000 = 0xFE000,
    // although the record's length was only 0x64000.
    EXPECT_EQ(length, k1M - 0x2000);
    EXPECT_EQ(Bytes(image.begin() + 0xFD000, image.begin() + 0xFD006), kRecordId);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[0xFD006])), "record-name");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[0xFD006 + 12]), 9), "t-is-long");  // kept behind the NUL

    // 512 KiB: 0x7E000 bytes.
    Bytes small = Image2210(k512K, 0x01, 0x75000, Config2210(0, {}, {}));
    ASSERT_EQ(WriteInfoToImage(small.data(), small.size(), *r, length), IMAGE_OK);
    EXPECT_EQ(length, 0x7E000u);
    EXPECT_EQ(Bytes(small.begin() + 0x7D000, small.begin() + 0x7D006), kRecordId);

    // Compact: the file keeps its length, the name field is zero-filled behind the text.
    Bytes compact = Image2210(0x8000, 0x40, 0x4B60, Config2210(0, {}, {}));
    r->fileLen = 0x6000;
    ASSERT_EQ(WriteInfoToImage(compact.data(), compact.size(), *r, length), IMAGE_OK);
    EXPECT_EQ(length, 0x6000u);
    Bytes expectedName(32, 0);
    std::memcpy(expectedName.data(), "record-name", 11);
    EXPECT_EQ(Bytes(compact.begin() + 0x4006, compact.begin() + 0x4026), expectedName);

    // A name of 32 bytes: no NUL is written behind the field.
    std::memset(r->devName, 'N', 32);
    ASSERT_EQ(WriteInfoToImage(small.data(), small.size(), *r, length), IMAGE_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&small[0x7D006]), 32), std::string(32, 'N'));
    EXPECT_EQ(small[0x7D006 + 32], 0xFF);
}

TEST(Vq2210Image, WriteInfoRefusesWhatHasNoPlace)
{
    HeapRecord r;
    Prepare(*r, 0x1000);
    // Starts nonzero to show that a refusal sets length to 0.
    uint32_t length = 123;
    const Bytes noSize = Image2210(k1M, 0x03, 0xED800, Config2210(0, {}, {}));
    Bytes image = noSize;
    EXPECT_EQ(WriteInfoToImage(image.data(), image.size(), *r, length), IMAGE_NO_FLASH_SIZE);
    EXPECT_EQ(image, noSize);
    EXPECT_EQ(length, 0u);

    // A 2 MiB layout in a 1 MiB buffer; a compact file length past the buffer.
    const Bytes big = Image2210(k1M, 0x02, 0x75000, Config2210(0, {}, {}));
    // Size code 2 places the area at 0x1FD000, past the 0x100000 bytes there are.
    image = big;
    EXPECT_EQ(WriteInfoToImage(image.data(), image.size(), *r, length), IMAGE_OUTSIDE_BUFFER);
    EXPECT_EQ(image, big);
    const Bytes compact = Image2210(0x8000, 0x40, 0x4B60, Config2210(0, {}, {}));
    image = compact;
    // The area at 0x4000 fits the 0x8000-byte buffer; the file length alone leads to the refusal.
    r->fileLen = 0x9000;
    EXPECT_EQ(WriteInfoToImage(image.data(), image.size(), *r, length), IMAGE_OUTSIDE_BUFFER);
    EXPECT_EQ(image, compact);
}

TEST(Vq2210Image, CrcSkipsTheCompactInformationSector)
{
    HeapRecord r;
    Prepare(*r, 0);
    Bytes image = Image2210(0x8000, 0x41, 0x4B60, Config2210(0, {}, {}));
    // The fill overwrites the flags byte as well, so it is put back at 0x117 afterwards; this part
    // needs the compact bit set.
    for (size_t i = 0; i < 0x7000; ++i)
        image[i] = static_cast<uint8_t>(i * 31);
    image[0x117] = 0x41;
    uint32_t crc = 0;
    // Compact takes the first length, 0x7000; the second, 0x7D000, lies far outside the buffer and
    // is not used. The CRC covers [0, 0x4000) and [0x5000, 0x7000), then the 11 name bytes without
    // the NUL, each run continuing from the previous result.
    ASSERT_EQ(CalcImageCrc2210(image.data(), image.size(), 0x7000, 0x7D000, *r, crc), IMAGE_OK);
    uint32_t expected = Crc32Update(kCrc32Start, image.data(), 0x4000);
    expected = Crc32Update(expected, image.data() + 0x5000, 0x2000);
    expected = Crc32Update(expected, "record-name", 11);
    EXPECT_EQ(crc, expected);

    // Not compact: [0, length) and the whole name when it has no NUL; a negative length adds nothing.
    image[0x117] = 0x01;
    std::memset(r->devName, 'N', 32);
    // Without the compact bit the second length counts: 0x6000, not 0x7000, and no sector is left
    // out.
    ASSERT_EQ(CalcImageCrc2210(image.data(), image.size(), 0x7000, 0x6000, *r, crc), IMAGE_OK);
    EXPECT_EQ(crc, Crc32Update(Crc32Update(kCrc32Start, image.data(), 0x6000), r->devName, 32));
    ASSERT_EQ(CalcImageCrc2210(image.data(), image.size(), 0x1000, -0x2000, *r, crc), IMAGE_OK);
    EXPECT_EQ(crc, Crc32Update(kCrc32Start, r->devName, 32));
    // One byte more than the 0x8000-byte buffer holds.
    EXPECT_EQ(CalcImageCrc2210(image.data(), image.size(), 0x7000, 0x8001, *r, crc), IMAGE_OUTSIDE_BUFFER);
}

}  // namespace
