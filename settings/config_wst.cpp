/*
 * Checks a "config.wst" from front to back: size limits, version, then the file list item by item
 * up to the end marker, which must close the file. ParseConfigWst reads each item's header and
 * steps on by its length; TakeItem checks the item and stores its name by tag. Each refusal goes
 * through Fail, so the first fault found ends the check and is the one reported.
 */
#include "settings/config_wst.h"

#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "support/little_endian.h"

#include <cstddef>
#include <string_view>
#include <utility>

namespace {

std::string At(size_t offset)
{
    return " at offset " + std::to_string(offset);
}

// Puts the file's name before the reason and returns false in every case, so a check can report
// and refuse in one return statement. Without why the reason is dropped.
bool Fail(std::string* why, std::string reason)
{
    if (why)
        *why = "\"config.wst\" " + std::move(reason);
    return false;
}

// The plain file names a card holds: not empty, no folder part, nothing that leads out of the
// folder of "config.wst".
bool IsPlainCardFileName(const std::string& name)
{
    // The search for ".." covers the whole name, so "a..bin" is refused too.
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name != ".";
}

// One item of the list at offset: its name into names. False (with *why) when it is corrupt.
bool TakeItem(const uint8_t* bytes, size_t size, size_t offset, uint16_t tag, uint16_t length, ConfigWstNames& names,
              std::array<bool, 5>& seen, std::string* why)
{
    if (tag < TLV_IMAGE_FILE || tag > TLV_EFUSE_KEY_FILE)
        return Fail(why, "holds an item of unknown tag " + std::to_string(tag) + At(offset));
    // Duplicates are found by seen, not by a filled name: a tag listed first with an empty name
    // would otherwise pass a second time.
    if (seen[tag])
        return Fail(why, "lists tag " + std::to_string(tag) + " twice" + At(offset));
    seen[tag] = true;
    const size_t text = offset + kTlvItemHeaderSize;
    // Must come before the name is cut out: length - 1 would wrap for 0.
    if (length == 0)
        return Fail(why, "has an item of tag " + std::to_string(tag) + At(offset) +
                             " of length 0, without room for a name's NUL");
    if (text + length > size)
        return Fail(why, "has an item of tag " + std::to_string(tag) + At(offset) + " whose length " +
                             std::to_string(length) + " runs past the end of the file");
    // The length counts the NUL: "a.bin" is stored with length 6, and the view takes 5 characters.
    const std::string_view name(reinterpret_cast<const char*>(bytes + text), length - 1u);
    if (bytes[text + length - 1] != 0 || name.find('\0') != std::string_view::npos)
        return Fail(why, "has a name of tag " + std::to_string(tag) + At(offset) + " without its NUL at its end");
    if (!name.empty() && !IsPlainCardFileName(std::string(name)))
        return Fail(why, "names \"" + std::string(name) + "\", which is not a plain file name beside it");
    names[tag] = name;
    return true;
}

} // namespace

bool ParseConfigWst(const uint8_t* bytes, size_t size, ConfigWstNames* names, std::string* why)
{
    ConfigWstNames found;
    std::array<bool, 5> seen{};
    if (!bytes || size < kSettingsHeadSizeV200)
        return Fail(why, "is cut inside its head (" + std::to_string(size) + " bytes, the head has " +
                             std::to_string(kSettingsHeadSizeV200) + ")");
    if (size > kSettingsRecordSize)
        return Fail(why, "is longer than a settings record (" + std::to_string(size) + " bytes)");
    if (LoadLe<uint16_t>(bytes + offsetof(SettingsRecord, ver)) != kSettingsVer200)
        return Fail(why, "is not of version 0x200");
    size_t offset = kSettingsHeadSizeV200;
    for (;;) {
        // TakeItem has proved that the previous item fits, so offset is at most size here and only
        // the next header needs checking.
        if (offset + kTlvItemHeaderSize > size)
            return Fail(why, "ends" + At(offset) + " without the end marker of its file list");
        const auto tag = LoadLe<uint16_t>(bytes + offset);
        const auto length = LoadLe<uint16_t>(bytes + offset + 2);
        if (tag == TLV_END && length == 0)
            break;
        if (!TakeItem(bytes, size, offset, tag, length, found, seen, why))
            return false;
        offset += kTlvItemHeaderSize + length;
    }
    if (offset + kTlvEndMarkerSize != size)
        return Fail(why, "holds " + std::to_string(size - offset - kTlvEndMarkerSize) +
                             " bytes after the end marker of its file list");
    if (found[TLV_IMAGE_FILE].empty())
        return Fail(why, "lists no image");
    // The caller's names change only after the whole file has passed; a refused file leaves them
    // as they were.
    if (names)
        *names = std::move(found);
    return true;
}
