/*
 * Checks how a VQ2230 flash image is read and changed, on images built in memory. A tag near the
 * start gives the flash size, from which the information block is found by counting back from the
 * end of the flash, and the block holds a list of tagged records. Rewriting a record works on that
 * list in place, and the image check combines two regions of the image with part of the block.
 * Damaged or shortened buffers must give an error value instead.
 */
#include "settings/vq2230_image.h"

#include <gtest/gtest.h>

#include "settings/image_status.h"
#include "support/crc32.h"
#include "tests/common/vq_images.h"

namespace {

constexpr uint32_t k512K = 0x80000;
constexpr uint32_t kNoCheck = 0xFFFFFFFF;

// Starts a new checksum and applies no closing step, so the result can be fed back into
// Crc32Update as the running value when a second piece follows.
uint32_t Crc(const uint8_t* p, size_t n)
{
    return Crc32Update(kCrc32Start, p, static_cast<uint32_t>(n));
}

// A 512 KiB image whose block stands at flash size - 0x2000.
Bytes Standard(const std::vector<Bytes>& records)
{
    return Image2230(k512K, 1, k512K, 0x2000, Block2230(records));
}

TEST(Vq2230Header, FlashSizeFromEitherTagPlace)
{
    const struct {
        bool crcBin;
        uint8_t code;
        uint32_t size;
    } cases[] = {
        {false, 1, 0x80000}, {false, 2, 0x100000}, {false, 3, 0x400000}, {false, 0, 0x200000},
        {false, 9, 0x200000}, {true, 0, 0x200000}, {true, 1, 0x80000}, {true, 3, 0x400000},
    };
    for (const auto& c : cases) {
        const Bytes image = Image2230(0x1000, c.code, 0, 0, {}, c.crcBin);
        EXPECT_EQ(GetImageFlashSize(image.data(), image.size()), c.size) << int(c.code) << " crcBin=" << c.crcBin;
    }
    // The plain layout's tag is looked at first.
    Bytes both = Image2230(0x1000, 1, 0, 0, {}, true);
    Put(both, 0x100, Text("VQ2230"));
    // The size code stands nine bytes behind the start of the tag. The two tags now disagree, code
    // 2 here against code 1 in the other, so the result shows which was read.
    both[0x109] = 2;
    EXPECT_EQ(GetImageFlashSize(both.data(), both.size()), 0x100000u);
    // No tag, or a buffer that ends before the size byte.
    const Bytes none(0x1000, 0xFF);
    EXPECT_EQ(GetImageFlashSize(none.data(), none.size()), 0u);
    const Bytes image = Image2230(0x1000, 1, 0, 0, {});
    // 0x109 bytes end at index 0x108, so the tag is whole and the size byte is the first one
    // missing.
    const Bytes cut(image.begin(), image.begin() + 0x109);
    EXPECT_EQ(GetImageFlashSize(cut.data(), cut.size()), 0u);
    EXPECT_EQ(GetImageFlashSize(nullptr, 0), 0u);
}

TEST(Vq2230Header, InfoBlockNearWinsOverFar)
{
    const Bytes block = Block2230({});
    Bytes image = Image2230(k512K, 1, k512K, 0x5000, block);
    // The result is the distance back from the end of the flash, not a buffer index: 0x5000 stands
    // for index 0x80000 - 0x5000 = 0x7B000.
    EXPECT_EQ(GetInfoBlockOffset(image.data(), image.size()), 0x5000);
    Put(image, k512K - 0x2000, block);
    EXPECT_EQ(GetInfoBlockOffset(image.data(), image.size()), 0x2000);

    const Bytes noBlock = Image2230(k512K, 1, k512K, 0, {});
    EXPECT_EQ(GetInfoBlockOffset(noBlock.data(), noBlock.size()), -1);
    const Bytes noTag(k512K, 0xFF);
    EXPECT_EQ(GetInfoBlockOffset(noTag.data(), noTag.size()), -1);
    // A block whose 4096 bytes do not all lie inside the buffer does not count.
    const Bytes cut(image.begin(), image.end() - 0x1001);
    // The cut leaves 0x7EFFF bytes. The near block needs indexes 0x7E000 to 0x7EFFF and so lacks
    // its last byte, while the far one ends at 0x7BFFF and is found instead.
    EXPECT_EQ(GetInfoBlockOffset(cut.data(), cut.size()), 0x5000);
}

TEST(Vq2230Records, MemSearchLooksAtTheFirstCandidateOnly)
{
    // The V at index 2 starts a match that breaks off after VQ22, and the search gives up there
    // although the full pattern stands at index 8. A search that went on would fail this test.
    const Bytes buffer = Text("xxVQ22..VQ223001");
    EXPECT_EQ(MemSearch(buffer.data(), buffer.size(), "VQ223001", 8), nullptr);
    const Bytes found = Text("xxVQ223001yy");
    EXPECT_EQ(MemSearch(found.data(), found.size(), "VQ223001", 8), found.data() + 2);
    const Bytes cut(found.begin(), found.begin() + 9);  // the pattern runs past the end
    EXPECT_EQ(MemSearch(cut.data(), cut.size(), "VQ223001", 8), nullptr);
    EXPECT_EQ(InfoFindMagic(found.data(), found.size(), 0), found.data() + 10);
    EXPECT_EQ(InfoFindMagic(found.data(), found.size(), 3), nullptr);
    EXPECT_EQ(InfoFindMagic(found.data(), found.size(), found.size() + 1), nullptr);
}

TEST(Vq2230Records, FindStepsByLengthsAndStaysInsideTheBlock)
{
    const Bytes block = Block2230({Record2230(0x1111, Text("ab")), Record2230(0, {}), Record2230(0xCF10, Text("n"))});
    const uint8_t* name = InfoFindRecord(0xCF10, block.data(), block.size());
    ASSERT_NE(name, nullptr);  // an end record does not stop the walk
    // A found record is given by its header, not its data. The magic takes 8 bytes, the first
    // record 4 for tag and length plus 2 of data, and the empty record 4, which makes 18.
    EXPECT_EQ(name - block.data(), 8 + 6 + 4);
    EXPECT_EQ(InfoRecordLength(name), 1);
    EXPECT_EQ(InfoFindRecord(0xCF11, block.data(), block.size()), nullptr);

    // A record whose data would run past the block is not returned.
    Bytes runsPast = Block2230({Record2230(0x2222, Bytes(4096 - 8 - 4 - 12 - 4, 0x11))});
    // The first record ends at 8 + 4 + 4068 = 4080. Cutting the block to 4092 bytes leaves 12
    // behind it, so the name record written there is exactly where the length step leads.
    runsPast.resize(4096 - 4);
    Put(runsPast, runsPast.size() - 12, Record2230(0xCF10, Bytes(3, 0x22)));
    runsPast[runsPast.size() - 10] = 200;  // length 200, past the end
    EXPECT_EQ(InfoFindRecord(0xCF10, runsPast.data(), runsPast.size()), nullptr);

    // The step to a record that starts within 5 bytes of the block's end gives none.
    const Bytes tail = Block2230({Record2230(0x3333, Bytes(4096 - 8 - 4 - 5, 0))});
    const uint8_t* first = InfoFindMagic(tail.data(), tail.size(), 0);
    // The record ends at 8 + 4 + 4079 = 4091. The five bytes left could hold a header, yet they
    // are not taken as a record.
    EXPECT_EQ(InfoNextRecord(first, tail.data(), tail.size()), nullptr);
    EXPECT_EQ(InfoFindRecordFrom(first, 0x3333, tail.data(), tail.size(), InfoTagEquals), first);
}

TEST(Vq2230Records, SetRecordMovesTheRecordsBehind)
{
    Bytes block = Block2230({Record2230(0x1111, Text("one")), Record2230(0xCF10, Text("abcd")),
                             Record2230(0x2222, Text("two")), Record2230(0x3333, Text("three"))});
    const Bytes newName = Text("0123456789");
    ASSERT_EQ(InfoSetRecord(block.data(), block.size(), 0xCF10, newName.data(), 10), 1);
    const Bytes expected = Block2230({Record2230(0x1111, Text("one")), Record2230(0xCF10, newName),
                                      Record2230(0x2222, Text("two")), Record2230(0x3333, Text("three"))});
    EXPECT_EQ(block, expected);

    // A tag the list does not hold: the list is rewritten as it was.
    ASSERT_EQ(InfoSetRecord(block.data(), block.size(), 0xCF11, "x", 1), 1);
    // The result is 1 here as well, so it does not tell a caller whether the tag was in the list.
    EXPECT_EQ(block, expected);

    // Stale bytes behind the end record become 0xFF.
    Bytes stale = Block2230({Record2230(0x1111, Text("one")), Record2230(0xFFFF, {}), Record2230(0xCF10, Text("x"))});
    // Tag 0xFFFF ends the list for a rewrite. The name record behind it is therefore wiped, not
    // replaced, and the call still succeeds.
    ASSERT_EQ(InfoSetRecord(stale.data(), stale.size(), 0xCF10, "yy", 2), 1);
    EXPECT_EQ(stale, Block2230({Record2230(0x1111, Text("one"))}));
}

TEST(Vq2230Records, SetRecordChangesNothingOnFailure)
{
    // In the first row the list fills 8 + 6 + 4004 = 4018 bytes; a name of 100 bytes instead of 2
    // would bring it to 4116, over the block's 4096.
    const struct {
        const char* what;
        Bytes block;
        uint16_t length;
    } cases[] = {
        {"runs past the block", Block2230({Record2230(0xCF10, Text("ab")), Record2230(0x2222, Bytes(4000, 1))}), 100},
        {"no magic", Bytes(4096, 0xFF), 1},
        {"list record runs past", [] {
             Bytes b = Block2230({Record2230(0x1111, Text("x")), Record2230(0xCF10, Text("ab"))});
             // Lengths are stored low byte first. 8 + 4 + 0x0FF8 comes to 4100, four bytes too
             // many, so a limit that left out the record header would miss it.
             b[8 + 2] = 0xF8, b[8 + 3] = 0x0F;  // the first record claims 0x0FF8 bytes
             return b;
         }(), 2},
    };
    for (const auto& c : cases) {
        Bytes block = c.block;
        const Bytes data(c.length, 0x5A);
        EXPECT_EQ(InfoSetRecord(block.data(), block.size(), 0xCF10, data.data(), c.length), -1) << c.what;
        EXPECT_EQ(block, c.block) << c.what;
    }
}

TEST(Vq2230Check, CoversTheRegionsAndTheBlockUpToTheName)
{
    const Bytes name = Text("dev-01"), addr = {1, 2, 3, 4, 5, 6};
    const std::vector<Bytes> records = Records2230(name, addr);
    const Bytes image = Standard(records);
    const size_t blockStart = k512K - 0x2000;
    const Bytes& block = Block2230(records);

    const size_t checkEnd = 8 + records[0].size() + records[1].size();
    const uint32_t a = Crc(image.data(), 0x3000);
    const uint32_t b = Crc(image.data() + blockStart - 0x2000, 0x2000);
    // The name record is run on from the block's checksum as if it followed directly, header and
    // data alike. The regions have checksums of their own, and xor joins the three.
    const uint32_t c = Crc32Update(Crc(block.data(), checkEnd), records[2].data(), static_cast<uint32_t>(records[2].size()));
    EXPECT_EQ(CalcImageCheck2230(image.data(), image.size()), a ^ b ^ c);

    ImageRegions2230 regions;
    ASSERT_EQ(GetImageRegions2230(image.data(), image.size(), regions), IMAGE_OK);
    EXPECT_EQ(regions.flashSize, k512K);
    EXPECT_EQ(regions.blockStart, blockStart);
    EXPECT_EQ(regions.region1Length, 0x3000u);
    // Region 2 ends where the block begins, so its length of 0x2000 puts its start at 0x7E000 -
    // 0x2000 = 0x7C000.
    EXPECT_EQ(regions.region2Start, blockStart - 0x2000);
}

TEST(Vq2230Check, ChangesWithTheNameButNotWithAnAddressBehindTheCheckEnd)
{
    const Bytes base = Standard(Records2230(Text("dev-01"), {1, 2, 3, 4, 5, 6}));
    const uint32_t check = CalcImageCheck2230(base.data(), base.size());
    const size_t blockStart = k512K - 0x2000;

    Bytes renamed = base;
    ASSERT_EQ(InfoSetRecord(renamed.data() + blockStart, 4096, 0xCF10, "dev-02", 6), 1);
    EXPECT_NE(CalcImageCheck2230(renamed.data(), renamed.size()), check);

    Bytes readdressed = base;
    const uint8_t addr[6] = {9, 9, 9, 9, 9, 9};
    ASSERT_EQ(InfoSetRecord(readdressed.data() + blockStart, 4096, 0xCF11, addr, 6), 1);
    EXPECT_EQ(CalcImageCheck2230(readdressed.data(), readdressed.size()), check);

    // With the address before the check end it counts.
    const Bytes early = Standard({Record2230(0xBA10, U32Pair(0x3000, 0x2000)), Record2230(0xCF11, {1, 2, 3, 4, 5, 6}),
                                  Record2230(0xCF01, {}), Record2230(0xCF10, Text("dev-01"))});
    // The same tag and the same new bytes as above: what decides is the record's place in the
    // list, not its tag.
    Bytes earlyChanged = early;
    ASSERT_EQ(InfoSetRecord(earlyChanged.data() + blockStart, 4096, 0xCF11, addr, 6), 1);
    EXPECT_NE(CalcImageCheck2230(earlyChanged.data(), earlyChanged.size()),
              CalcImageCheck2230(early.data(), early.size()));
}

TEST(Vq2230Check, RegionLengthsAreRaisedToWholeSectors)
{
    const std::vector<Bytes> records = {Record2230(0xBA10, U32Pair(0x1234, 0x0001)), Record2230(0xCF01, {}),
                                        Record2230(0xCF10, Text("n"))};
    const Bytes image = Standard(records);
    const uint32_t check = CalcImageCheck2230(image.data(), image.size());
    Bytes inside = image, outside = image;
    inside[0x1FFF] ^= 1;                          // last byte of region 1 (0x1234 raised to 0x2000)
    outside[0x2000 + 0x100] ^= 1;                 // behind region 1, before region 2
    EXPECT_NE(CalcImageCheck2230(inside.data(), inside.size()), check);
    EXPECT_EQ(CalcImageCheck2230(outside.data(), outside.size()), check);
    Bytes region2 = image;
    region2[k512K - 0x2000 - 0x1000] ^= 1;        // first byte of region 2 (1 raised to 0x1000)
    EXPECT_NE(CalcImageCheck2230(region2.data(), region2.size()), check);
}

TEST(Vq2230Check, MissingOrMalformedPartsGiveNoCheck)
{
    const Bytes name = Text("n");
    const struct {
        const char* what;
        std::vector<Bytes> records;
        // The status expected from GetImageRegions2230. It does not depend on the check end or the
        // name, so the rows without them succeed here and fail only at the check itself.
        int regions;
    } cases[] = {
        {"no regions", {Record2230(0xCF01, {}), Record2230(0xCF10, name)}, IMAGE_NO_RECORD},
        {"no check end", {Record2230(0xBA10, U32Pair(0x1000, 0x1000)), Record2230(0xCF10, name)}, IMAGE_OK},
        {"no name", {Record2230(0xBA10, U32Pair(0x1000, 0x1000)), Record2230(0xCF01, {})}, IMAGE_OK},
        {"short regions record", {Record2230(0xBA10, {1, 2, 3}), Record2230(0xCF01, {}), Record2230(0xCF10, name)},
         IMAGE_MALFORMED},
        {"region 1 past the flash", {Record2230(0xBA10, U32Pair(0x90000, 0x1000)), Record2230(0xCF01, {}),
                                     Record2230(0xCF10, name)}, IMAGE_MALFORMED},
        {"region 1 wraps", {Record2230(0xBA10, U32Pair(0xFFFFFFFF, 0x1000)), Record2230(0xCF01, {}),
                            Record2230(0xCF10, name)}, IMAGE_MALFORMED},
        {"region 2 before the image", {Record2230(0xBA10, U32Pair(0x1000, 0x7F000)), Record2230(0xCF01, {}),
                                       Record2230(0xCF10, name)}, IMAGE_MALFORMED},
    };
    // In the last three rows, 0x90000 exceeds the flash of 0x80000; 0xFFFFFFFF raised to a whole
    // sector passes 32 bits and would come out as 0; and a region 2 of 0x7F000 does not fit before
    // a block at 0x7E000.
    for (const auto& c : cases) {
        const Bytes image = Standard(c.records);
        ImageRegions2230 regions;
        EXPECT_EQ(GetImageRegions2230(image.data(), image.size(), regions), c.regions) << c.what;
        EXPECT_EQ(CalcImageCheck2230(image.data(), image.size()), kNoCheck) << c.what;
    }
    const Bytes noBlock = Image2230(k512K, 1, k512K, 0, {});
    ImageRegions2230 regions;
    EXPECT_EQ(GetImageRegions2230(noBlock.data(), noBlock.size(), regions), IMAGE_NO_INFO_BLOCK);
    const Bytes noTag(0x1000, 0xFF);
    EXPECT_EQ(GetImageRegions2230(noTag.data(), noTag.size(), regions), IMAGE_NO_FLASH_SIZE);
}

// Every reader on every cut of a good image (heap buffers of exactly that size, so the sanitizer
// build sees any read past the end) and on a region 1 that is longer than the cut buffer.
TEST(Vq2230Check, TruncatedImagesAreReadInsideTheirBuffers)
{
    const Bytes image = Standard(Records2230(Text("dev"), {1, 2, 3, 4, 5, 6}));
    // After the empty buffer, the sizes stop inside the tag, just behind the size byte, inside
    // region 1, just behind the block's magic, one byte before the block's end and exactly at its
    // end.
    for (size_t size : {size_t(0), size_t(0x105), size_t(0x10A), size_t(0x2000), size_t(k512K - 0x2000 + 8),
                        size_t(k512K - 0x1001), size_t(k512K - 0x1000)}) {
        const Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
        const uint8_t* p = cut.empty() ? nullptr : cut.data();
        GetImageFlashSize(p, cut.size());
        const int offset = GetInfoBlockOffset(p, cut.size());
        EXPECT_EQ(offset, size == k512K - 0x1000 ? 0x2000 : -1) << size;
        EXPECT_EQ(CalcImageCheck2230(p, cut.size()) == kNoCheck, size != k512K - 0x1000) << size;
    }
    // A block at flash size - 0x5000 in a buffer that ends before region 1 does.
    const Bytes far = Image2230(k512K - 0x4000, 1, k512K, 0x5000,
                                Block2230({Record2230(0xBA10, U32Pair(k512K - 0x3000, 0x1000)), Record2230(0xCF01, {}),
                                           Record2230(0xCF10, Text("n"))}));
    // The buffer has 0x7C000 bytes and the block ends exactly there. Region 1 is 0x7D000 long,
    // within the flash of 0x80000 but past the buffer, so testing it against the flash size alone
    // would not be enough.
    EXPECT_EQ(GetInfoBlockOffset(far.data(), far.size()), 0x5000);
    EXPECT_EQ(CalcImageCheck2230(far.data(), far.size()), kNoCheck);
}

}  // namespace
