// The VQ2210 image reader (settings/vq2210_image.h) over any image: layout flags, the
// configuration block in the crc bin layout, the information area, the image CRC.
//
// Input: the settings record's fileLen (u32) and an aligned length (u32), a configuration
// address (u32), then a sparse image (tests/fuzz/fuzz_support.h, SparseImageInPlace), at most
// 2 MiB + 4 KiB; a read outside it is caught. Checks: a refusal changes neither the record nor
// the image; a written file length lies inside the buffer.
#include "settings/image_status.h"
#include "settings/settings_record.h"
#include "settings/vq2210_image.h"
#include "tests/fuzz/fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    auto record = std::make_unique<SettingsRecord>();
    record->fileLen = in.U32();
    const uint32_t alignedLength = in.U32();
    const uint32_t configAddress = in.U32();
    std::memcpy(record->devName, "fuzz-device", 11);
    const std::span<uint8_t> image = SparseImageInPlace(in, 0x201000);
    // An empty image has no buffer: give the readers a pointer they must not read through.
    const uint8_t* bytes = image.empty() ? nullptr : image.data();

    Layout2210 layout;
    const int status = GetLayout2210(bytes, image.size(), layout);
    FUZZ_CHECK(status == IMAGE_OK || status == IMAGE_OUTSIDE_BUFFER);

    auto block = std::make_unique<uint8_t[]>(kConfigBlockSize2210);
    if (status == IMAGE_OK)
        ReadBlocks34(bytes, image.size(), layout.configAddr, block.get());
    ReadBlocks34(bytes, image.size(), configAddress, block.get());

    const SettingsRecord before = *record;
    const int read = ReadInfoFromImage(bytes, image.size(), *record);
    if (read != 1)
        FUZZ_CHECK(std::memcmp(&before, record.get(), sizeof before) == 0);

    if (!image.empty()) {
        static std::vector<uint8_t> unchanged;  // kept: no fresh pages for every input
        unchanged.assign(image.begin(), image.end());
        uint32_t fileLength = 0;
        if (WriteInfoToImage(image.data(), image.size(), *record, fileLength) == IMAGE_OK)
            FUZZ_CHECK(fileLength <= image.size());
        else
            FUZZ_CHECK(std::equal(image.begin(), image.end(), unchanged.begin(), unchanged.end()));
    }

    // The CRC over the lengths of the download and of the SD card (once when they are the same:
    // a CRC runs over up to 2 MiB).
    const int64_t crcLengths[] = {CrcLength2210(layout, false, alignedLength),
                                  CrcLength2210(layout, true, alignedLength)};
    for (int64_t crcLength : crcLengths) {
        uint32_t crc = 0;
        CalcImageCrc2210(bytes, image.size(), alignedLength, crcLength, *record, crc);
        if (crcLengths[1] == crcLengths[0])
            break;
    }
    return 0;
}
