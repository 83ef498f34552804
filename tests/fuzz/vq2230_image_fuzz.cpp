// The VQ2230 image reader (settings/vq2230_image.h) over any image and any information block:
// header, block offset, record search, the regions, the image check value, and the rewrite of a
// record.
//
// Input: a tag (u16), a record length (u16, taken modulo 300) and its data, then either (first
// byte even) a sparse image (tests/fuzz/fuzz_support.h), at most 4 MiB + 4 KiB, or (odd) the
// bytes of an information block. The image and the block lie in buffers of exactly their size,
// so a read outside them is caught. Checks: a record found lies inside its block; a refused
// rewrite leaves the block as it was; after a rewrite every record of the tag in the list holds
// the new data.
#include "settings/image_status.h"
#include "settings/vq2230_image.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstring>

namespace {

void CheckRecordInside(const uint8_t* record, const uint8_t* block, size_t length)
{
    if (!record)
        return;
    FUZZ_CHECK(record >= block && record + kInfoRecordHeaderSize <= block + length);
    FUZZ_CHECK(InfoRecordData(record) + InfoRecordLength(record) <= block + length);
}

void RewriteRecord(std::vector<uint8_t>& block, uint16_t tag, const std::string& data)
{
    const uint8_t* bytes = block.empty() ? nullptr : block.data();
    for (uint16_t t : {tag, uint16_t(INFO_TAG_REGIONS), uint16_t(INFO_TAG_DEV_NAME), uint16_t(INFO_TAG_DEV_ADDR)})
        CheckRecordInside(InfoFindRecord(t, bytes, block.size()), bytes, block.size());
    if (block.empty())
        return;

    const std::vector<uint8_t> before = block;
    const auto length = static_cast<uint16_t>(data.size());
    if (InfoSetRecord(block.data(), block.size(), tag, data.data(), length) != 1) {
        FUZZ_CHECK(block == before);
        return;
    }
    const uint8_t* record = InfoFindMagic(block.data(), block.size(), 0);
    FUZZ_CHECK(record != nullptr);
    // The list ends at an end record, or where no record header fits behind the magic.
    const uint8_t* end = block.data() + block.size();
    for (; record && record + kInfoRecordHeaderSize <= end && !InfoIsEnd(record);
         record = InfoNextRecord(record, block.data(), block.size())) {
        CheckRecordInside(record, block.data(), block.size());
        if (InfoTagEquals(record, tag)) {
            FUZZ_CHECK(InfoRecordLength(record) == length);
            FUZZ_CHECK(std::memcmp(InfoRecordData(record), data.data(), length) == 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const uint16_t tag = in.U16();
    const std::string recordData = in.Take(in.U16() % 300);
    if (in.Byte() & 1) {
        const std::string bytes = in.Rest();
        std::vector<uint8_t> block(bytes.begin(), bytes.end());
        RewriteRecord(block, tag, recordData);
        return 0;
    }

    std::vector<uint8_t> image = SparseImage(in, 0x401000);
    const uint8_t* bytes = image.empty() ? nullptr : image.data();
    const uint32_t flashSize = GetImageFlashSize(bytes, image.size());
    const int offset = GetInfoBlockOffset(bytes, image.size());
    FUZZ_CHECK(offset == -1 || offset == int(kInfoBlockOffsetNear) || offset == int(kInfoBlockOffsetFar));
    if (offset > 0) {
        // The block the offset names lies whole inside the image.
        FUZZ_CHECK(flashSize >= uint32_t(offset) && flashSize - uint32_t(offset) + kInfoBlockSize2230 <= image.size());
    }
    ImageRegions2230 regions;
    if (GetImageRegions2230(bytes, image.size(), regions) == IMAGE_OK) {
        FUZZ_CHECK(uint64_t(regions.region1Length) <= image.size());
        FUZZ_CHECK(uint64_t(regions.region2Start) + regions.region2Length <= regions.blockStart);
        FUZZ_CHECK(uint64_t(regions.blockStart) + kInfoBlockSize2230 <= image.size());
    }
    CalcImageCheck2230(bytes, image.size());
    if (offset > 0) {
        const size_t start = flashSize - uint32_t(offset);
        std::vector<uint8_t> block(image.begin() + long(start), image.begin() + long(start + kInfoBlockSize2230));
        RewriteRecord(block, tag, recordData);
    }
    return 0;
}
