/*
 * Converts parts of a settings record between packed bytes and usable values: the 48-bit device
 * ID, the ignore ranges and the size of the exported form. No state is kept between calls;
 * everything lives in the record passed in. The head copy and length functions choose the tail
 * layout from the version field. The ignore-range functions don't check it, so callers must do so:
 * in a version-0x100 record those words overlap the image path.
 */
#include "settings/settings_record.h"

#include <cstdio>
#include <cstring>

#include "settings/tlv_list.h"
#include "support/numbers.h"

namespace {

constexpr uint32_t kIgnStartMask = 0xFFFFFF00;  // bits 31..8: start address
constexpr uint32_t kIgnLengthMask = 0xFF;       // bits 7..0: length / 256
constexpr uint32_t kIgnUnit = 256;

}  // namespace

size_t CopySettingsHead(const SettingsRecord& record, void* destination)
{
    size_t size = 0;
    if (record.ver == kSettingsVer100)
        size = kSettingsHeadSize;
    else if (record.ver == kSettingsVer200)
        size = kSettingsHeadSizeV200;
    // For version 0x100 the copy stops before the image path, so a caller can put its own name
    // after the head.
    if (size)
        std::memcpy(destination, &record, size);
    return size;
}

void GetDeviceId(const SettingsRecord& record, uint8_t id[kDeviceIdSize])
{
    const uint8_t fields[kDeviceIdSize] = {record.id0, record.id1, record.id2, record.id3, record.id4, record.id5};
    std::memcpy(id, fields, kDeviceIdSize);
}

void SetDeviceId(SettingsRecord& record, const uint8_t* id, size_t count)
{
    uint8_t* fields[kDeviceIdSize] = {&record.id0, &record.id1, &record.id2, &record.id3, &record.id4, &record.id5};
    for (size_t i = 0; i < count && i < kDeviceIdSize; ++i)
        *fields[i] = id[i];
}

void AddToDeviceId(SettingsRecord& record, uint32_t n)
{
    constexpr uint64_t kIdMask = (uint64_t(1) << (8 * kDeviceIdSize)) - 1;
    uint8_t id[kDeviceIdSize];
    GetDeviceId(record, id);
    uint64_t value = 0;
    for (size_t i = 0; i < kDeviceIdSize; ++i)
        value |= uint64_t(id[i]) << (8 * i);
    // The sum fits easily in 64 bits, so only the mask wraps it. Carries cross bytes: id0 = 0xFF,
    // id1 = 0x01 plus 1 gives 0x200, so id0 = 0x00, id1 = 0x02.
    value = (value + n) & kIdMask;
    for (size_t i = 0; i < kDeviceIdSize; ++i)
        id[i] = static_cast<uint8_t>(value >> (8 * i));
    SetDeviceId(record, id);
}

uint32_t IgnDescWord(uint32_t start, uint32_t length)
{
    // Both parts round down: start 0x12345 and length 0x1234 give 0x12312, which FormatIgnDesc
    // shows as "0x00012300-0x1200".
    return (start & kIgnStartMask) | ((length / kIgnUnit) & kIgnLengthMask);
}

void FormatIgnDesc(const SettingsRecord& record, std::string& text)
{
    text.clear();
    for (size_t k = 0; k < kIgnDescCount; ++k) {
        const uint32_t word = record.ignDesc[k];
        if (word == 0)
            break;
        char range[32];
        std::snprintf(range, sizeof range, "0x%.8x-0x%.4x", word & kIgnStartMask, (word & kIgnLengthMask) * kIgnUnit);
        if (k > 0)
            text += ',';
        text += range;
    }
}

int ParseIgnDesc(SettingsRecord& record, std::string_view text)
{
    // Cleared first, so after an early return the unfilled words are zero and end the list.
    for (size_t k = 0; k < kIgnDescCount; ++k)
        record.ignDesc[k] = 0;
    size_t begin = 0;
    for (size_t k = 0; k < kIgnDescCount; ++k) {
        const size_t comma = text.find(',', begin);
        const bool last = comma == std::string_view::npos;
        const std::string_view item = text.substr(begin, last ? std::string_view::npos : comma - begin);
        const size_t dash = item.find('-');
        if (!last && dash == std::string_view::npos)
            return 0;
        // Without "-" (last item only) the start is 0 and the whole item is the length.
        const int64_t start = dash == std::string_view::npos ? 0 : ParseInt64(item.substr(0, dash));
        const int64_t length = ParseInt64(dash == std::string_view::npos ? item : item.substr(dash + 1));
        record.ignDesc[k] = IgnDescWord(static_cast<uint32_t>(start), static_cast<uint32_t>(length));
        if (last)
            return 1;
        // After a trailing comma this equals the text's size, which substr accepts, giving an
        // empty last item.
        begin = comma + 1;
    }
    return 0;  // a fifth range follows
}

size_t ConfigWstLength(const SettingsRecord& record)
{
    if (record.ver == kSettingsVer100) {
        // The search is bounded by the field, since a full-length name may have no NUL. A
        // 12-character name gives 74 + 12 + 1 = 87.
        const void* nul = std::memchr(record.fileName, 0, kFileNameSize);
        if (!nul)
            return 0;
        return kSettingsHeadSize + static_cast<size_t>(static_cast<const char*>(nul) - record.fileName) + 1;
    }
    if (record.ver == kSettingsVer200)
        return TlvListEnd(record);
    return 0;
}

uint32_t ItemsWithoutAddress(const SettingsRecord& record)
{
    return record.ver == kSettingsVer200 ? 0 : record.progFlag & kTailAddressItems;
}
