// The VQ2220 configuration records' inputs (engine/vq2210_config.h): the register file's text
// ("KEY VALUE" lines) and the configuration block taken from a VQ2210 image.
//
// Input: a byte; even: the register file's text follows; odd: a sparse image
// (tests/fuzz/fuzz_support.h, at most 2 MiB + 4 KiB). The record, the block and the image lie
// in buffers of exactly their size, so a write or read outside them is caught. Checks: a
// register file with a recognised line gives a valid record that starts with the magic; one
// without gives an erased record.
#include "engine/vq2210_config.h"
#include "support/little_endian.h"
#include "tests/fuzz/fuzz_support.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    if ((in.Byte() & 1) == 0) {
        const std::string text = in.Rest();
        auto record = std::make_unique<uint8_t[]>(kBtRegArea2210.length);
        if (ParseBtRegFile(record.get(), text) == 1) {
            FUZZ_CHECK(LoadLe<uint32_t>(record.get()) == kBtRegMagic);
            FUZZ_CHECK(RecordValid(record.get(), kBtRegArea2210));
        } else {
            for (uint32_t i = 0; i < kBtRegArea2210.length; ++i)
                FUZZ_CHECK(record[i] == 0xFF);
        }
        return 0;
    }
    std::vector<uint8_t> image = SparseImage(in, 0x201000);
    auto block = std::make_unique<uint8_t[]>(kEnvBlockSize);
    ExtractBtConfig(block.get(), image.empty() ? nullptr : image.data(), static_cast<uint32_t>(image.size()));
    return 0;
}
