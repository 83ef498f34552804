// The HID report descriptor parser (platform/hid_device.h): any descriptor a device reports.
//
// Input: the descriptor's bytes, in a buffer of exactly their size, so a read outside is caught.
// Checks: a length is 0 or between 2 (the report-id byte and a data byte) and 16384 (what the
// system carries); fields added to the input reports never shorten the longest one (unless they
// make it too long to carry, which spoils the descriptor).
#include "platform/hid_device.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto copy = std::make_unique<uint8_t[]>(size);
    std::memcpy(copy.get(), data, size);
    const HidReportLengths lengths = ParseHidReportDescriptor(copy.get(), size);
    for (uint32_t n : {lengths.input, lengths.output, lengths.feature})
        FUZZ_CHECK(n == 0 || (n >= 2 && n <= 16384));
    if (!lengths.numbered && lengths.input + lengths.output + lengths.feature > 0) {
        // Ten more fields of eight bits in every input report lengthen the longest by ten bytes.
        std::vector<uint8_t> longer(data, data + size);
        for (uint8_t b : {0x75, 0x08, 0x95, 0x0A, 0x81, 0x02})
            longer.push_back(b);
        const HidReportLengths more = ParseHidReportDescriptor(longer.data(), longer.size());
        FUZZ_CHECK(more.input >= lengths.input || (more.input == 0 && more.output == 0));
    }
    return 0;
}
