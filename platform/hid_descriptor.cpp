#include "platform/hid_device.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

// The state of the global items that size a report.
struct Globals {
    uint32_t reportSize = 0;   // bits per field
    uint32_t reportCount = 0;  // fields
    uint32_t reportId = 0;
};

// The largest report the system's HID layer carries (hidraw's buffer), report-id byte included.
constexpr uint64_t kMaxReportBytes = 16384;
constexpr uint64_t kMaxReportBits = (kMaxReportBytes + 1) * 8;  // above it: longer than any carried

uint32_t ItemValue(const uint8_t* data, size_t size)
{
    uint32_t v = 0;
    for (size_t i = 0; i < size; ++i)
        v |= static_cast<uint32_t>(data[i]) << (8 * i);
    return v;
}

} // namespace

HidReportLengths ParseHidReportDescriptor(const uint8_t* descriptor, size_t size)
{
    enum Kind { Input, Output, Feature };
    std::map<uint32_t, uint64_t> bits[3];  // by report id
    std::vector<Globals> stack;
    Globals g;
    bool numbered = false;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t prefix = descriptor[pos];
        if (prefix == 0xFE) {  // long item: size, tag, data
            if (size - pos < 3 || size - pos - 3 < descriptor[pos + 1])
                return {};
            pos += 3 + descriptor[pos + 1];
            continue;
        }
        const size_t dataSize = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (size - pos - 1 < dataSize)
            return {};
        const uint32_t value = ItemValue(descriptor + pos + 1, dataSize);
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        pos += 1 + dataSize;
        if (type == 1) {  // global
            switch (tag) {
            case 7: g.reportSize = value; break;
            case 8: g.reportId = value; numbered = true; break;
            case 9: g.reportCount = value; break;
            case 10: stack.push_back(g); break;
            case 11:
                if (stack.empty())
                    return {};
                g = stack.back();
                stack.pop_back();
                break;
            default: break;
            }
        } else if (type == 0) {  // main
            const int kind = tag == 8 ? Input : tag == 9 ? Output : tag == 11 ? Feature : -1;
            if (kind >= 0) {
                // Sizes and counts are 32 bits each: the sum stops at a bound no real report
                // reaches instead of wrapping round to a short length.
                uint64_t& sum = bits[kind][g.reportId];
                sum = std::min(sum + static_cast<uint64_t>(g.reportSize) * g.reportCount, kMaxReportBits);
            }
        }
    }
    auto longest = [](const std::map<uint32_t, uint64_t>& m) -> uint32_t {
        uint64_t most = 0;
        for (const auto& [id, n] : m)
            most = std::max(most, n);
        if (most == 0)
            return 0;
        return static_cast<uint32_t>((most + 7) / 8 + 1);
    };
    HidReportLengths r;
    r.input = longest(bits[Input]);
    r.output = longest(bits[Output]);
    r.feature = longest(bits[Feature]);
    r.numbered = numbered;
    // A report the system cannot carry makes the descriptor unusable, as one that cannot be
    // walked: no buffer is sized by it.
    if (r.input > kMaxReportBytes || r.output > kMaxReportBytes || r.feature > kMaxReportBytes)
        return {};
    return r;
}
