#include "settings/tlv_list.h"

#include <cstring>

#include "support/little_endian.h"

namespace {

const uint8_t* Bytes(const SettingsRecord& record)
{
    return reinterpret_cast<const uint8_t*>(&record);
}

// The record offset of position, or kSettingsRecordSize + 1 when it lies outside the list.
size_t ListOffset(const SettingsRecord& record, const uint8_t* position)
{
    const auto base = reinterpret_cast<uintptr_t>(Bytes(record));
    const auto at = reinterpret_cast<uintptr_t>(position);
    if (!position || at < base + kSettingsHeadSizeV200 || at > base + kSettingsRecordSize)
        return kSettingsRecordSize + 1;
    return at - base;
}

enum class EndRule { TagZero, TagAndLengthZero };

struct Item {
    uint16_t tag;
    uint16_t length;
    size_t text;  // record offset of the text
};

// Walks the list and calls visit(item) for each item before the end; visit returns true to stop.
// Returns the offset just past the end marker, or 0 when the walk ran into the record's end or
// an item that does not fit, or when visit stopped it.
template <typename Visit>
size_t WalkTlv(const SettingsRecord& record, EndRule rule, Visit visit)
{
    const uint8_t* bytes = Bytes(record);
    size_t offset = kSettingsHeadSizeV200;
    while (offset + kTlvItemHeaderSize <= kSettingsRecordSize) {
        const Item item{LoadLe<uint16_t>(bytes + offset), LoadLe<uint16_t>(bytes + offset + 2), offset + kTlvItemHeaderSize};
        const bool end = item.tag == TLV_END && (rule == EndRule::TagZero || item.length == 0);
        if (end)
            return item.text;
        if (item.text + item.length > kSettingsRecordSize)
            return 0;  // corrupt: the item runs past the record
        if (visit(item))
            return 0;
        offset = item.text + item.length;
    }
    return 0;
}

const char* FindWithRule(const SettingsRecord& record, uint16_t tag, EndRule rule)
{
    const char* found = nullptr;
    WalkTlv(record, rule, [&](const Item& item) {
        if (item.tag != tag)
            return false;
        const char* text = reinterpret_cast<const char*>(Bytes(record) + item.text);
        if (std::memchr(text, 0, item.length))  // a text without NUL is corrupt: no result
            found = text;
        return true;
    });
    return found;
}

}  // namespace

uint8_t* TlvListBegin(SettingsRecord& record)
{
    return record.tlv;
}

const char* FindTlv(const SettingsRecord& record, uint16_t tag)
{
    return FindWithRule(record, tag, EndRule::TagZero);
}

const char* FindRecordTlv(const SettingsRecord& record, uint16_t tag)
{
    return FindWithRule(record, tag, EndRule::TagAndLengthZero);
}

uint8_t* PutTlv(SettingsRecord& record, uint8_t* position, std::string_view text, uint16_t tag)
{
    text = text.substr(0, text.find('\0'));
    const size_t offset = ListOffset(record, position);
    const size_t length = text.size() + 1;
    if (offset > kSettingsRecordSize ||
        offset + kTlvItemHeaderSize + length + kTlvEndMarkerSize > kSettingsRecordSize)
        return nullptr;
    StoreLe(position, tag);
    StoreLe(position + 2, static_cast<uint16_t>(length));
    uint8_t* value = position + kTlvItemHeaderSize;
    std::memset(value, 0, length);
    std::memcpy(value, text.data(), text.size());
    return value + length;
}

uint8_t* PutTlvEnd(SettingsRecord& record, uint8_t* position)
{
    const size_t offset = ListOffset(record, position);
    if (offset > kSettingsRecordSize || offset + kTlvEndMarkerSize > kSettingsRecordSize)
        return nullptr;
    std::memset(position, 0, kTlvEndMarkerSize);
    return position + kTlvEndMarkerSize;
}

size_t TlvListEnd(const SettingsRecord& record)
{
    return WalkTlv(record, EndRule::TagAndLengthZero, [](const Item&) { return false; });
}
