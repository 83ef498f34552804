// The side-file list of a version-0x200 SettingsRecord: tag/length/value items from offset 126.
//
// An item is {u16 tag, u16 length, length bytes of NUL-terminated text}, little-endian; the
// next item follows the text directly. The end marker is an item with tag 0 and length 0.
// Every walk stops at the end of the 4096-byte record, so a stale or corrupt list can never lead
// a reader outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/settings_record.h"

enum TlvTag : uint16_t {
    TLV_END = 0,
    TLV_IMAGE_FILE = 1,
    TLV_LICENCE_FILE = 2,
    TLV_ADJUST_FILE = 3,
    TLV_EFUSE_KEY_FILE = 4,
};
constexpr size_t kTlvItemHeaderSize = 4;
constexpr size_t kTlvEndMarkerSize = 4;

// The position of the list's first item.
uint8_t* TlvListBegin(SettingsRecord& record);

// The text of the first item with the tag, or null: the walk ends at an item with tag 0 (its
// length is not looked at), at an item that does not fit in the record or whose text has no NUL
// within its length.
const char* FindTlv(const SettingsRecord& record, uint16_t tag);

// As FindTlv, but the walk ends only at an item whose tag and length are both 0 (an item with
// tag 0 and a length is stepped over).
const char* FindRecordTlv(const SettingsRecord& record, uint16_t tag);

// Writes an item at position (inside the record's list): tag, length := text length + 1, the
// text and a NUL (the text ends at its first NUL, if any). It searches nothing and writes no end
// marker; a caller chains the returned positions and ends the list with PutTlvEnd. Returns the
// position after the item, or null without writing anything when position is null or outside
// the list, or when the item and an end marker after it would not fit in the record.
uint8_t* PutTlv(SettingsRecord& record, uint8_t* position, std::string_view text, uint16_t tag);

// Writes the end marker (4 zero bytes) at position. Returns the position after it, or null
// without writing when position is null, outside the list or too close to the record's end.
uint8_t* PutTlvEnd(SettingsRecord& record, uint8_t* position);

// The record offset just past the list's end marker (tag 0 and length 0), or 0 when the list has
// no end marker within the record.
size_t TlvListEnd(const SettingsRecord& record);
