// The settings record and its side-file (TLV) list (settings/settings_record.h,
// settings/tlv_list.h): any 4096 bytes, as a "config.wst" or a card brings them.
//
// Input: the record's bytes (missing ones 0), then the text form of the ignore ranges. Checks:
// every text a list search returns lies inside the list and ends there; the "config.wst" length
// stays inside the record; the texts found, written into a new list, are found again; the
// ignore ranges' text form reads back to the same words.
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstring>
#include <memory>

namespace {

const uint8_t* Begin(const SettingsRecord& record)
{
    return reinterpret_cast<const uint8_t*>(&record);
}

// A text found in the list: inside it, its NUL too.
void CheckInside(const SettingsRecord& record, const char* text)
{
    if (!text)
        return;
    const auto* at = reinterpret_cast<const uint8_t*>(text);
    FUZZ_CHECK(at >= Begin(record) + kSettingsHeadSizeV200 + kTlvItemHeaderSize);
    FUZZ_CHECK(at < Begin(record) + kSettingsRecordSize);
    FUZZ_CHECK(std::memchr(at, 0, static_cast<size_t>(Begin(record) + kSettingsRecordSize - at)) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    // On the heap, exactly the record's size: a read past it is caught.
    auto record = std::make_unique<SettingsRecord>();
    const std::string bytes = in.Take(kSettingsRecordSize);
    std::memcpy(record.get(), bytes.data(), bytes.size());
    const std::string ignText = in.Rest();

    const size_t wst = ConfigWstLength(*record);
    FUZZ_CHECK(wst <= kSettingsRecordSize);
    const size_t end = TlvListEnd(*record);
    FUZZ_CHECK(end == 0 || (end >= kSettingsHeadSizeV200 + kTlvEndMarkerSize && end <= kSettingsRecordSize));
    uint8_t head[kSettingsHeadSizeV200];
    FUZZ_CHECK(CopySettingsHead(*record, head) <= sizeof head);

    auto rebuilt = std::make_unique<SettingsRecord>();
    uint8_t* at = TlvListBegin(*rebuilt);
    for (uint16_t tag = TLV_IMAGE_FILE; tag <= TLV_EFUSE_KEY_FILE + 1; ++tag) {
        const char* first = FindTlv(*record, tag);
        CheckInside(*record, first);
        const char* found = FindRecordTlv(*record, tag);
        CheckInside(*record, found);
        if (found && at)
            at = PutTlv(*rebuilt, at, found, tag);
    }
    if (at && PutTlvEnd(*rebuilt, at)) {
        // Every text written is found again, whole.
        for (uint16_t tag = TLV_IMAGE_FILE; tag <= TLV_EFUSE_KEY_FILE + 1; ++tag) {
            const char* found = FindRecordTlv(*record, tag);
            const char* again = FindTlv(*rebuilt, tag);
            FUZZ_CHECK(!found == !again);
            FUZZ_CHECK(!found || std::strcmp(found, again) == 0);
        }
        FUZZ_CHECK(TlvListEnd(*rebuilt) != 0);
    }

    // Ignore ranges: the text form of the words reads back to them (up to the first empty one).
    std::string text;
    FormatIgnDesc(*record, text);
    auto copy = std::make_unique<SettingsRecord>(*record);
    FUZZ_CHECK(ParseIgnDesc(*copy, text) == 1);
    bool ended = false;
    for (size_t k = 0; k < kIgnDescCount; ++k) {
        ended = ended || record->ignDesc[k] == 0;
        FUZZ_CHECK(copy->ignDesc[k] == (ended ? 0u : static_cast<uint32_t>(record->ignDesc[k])));
    }
    ParseIgnDesc(*copy, ignText);
    return 0;
}
