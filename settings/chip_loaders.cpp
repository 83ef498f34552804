/*
 * Fills a settings record for one chip from its INI section and the image file named there, and
 * writes a record's values back to such a section. A constant table holds what differs between
 * chips: default values, which keys and list items are used, and how the image yields its length
 * and CRC. Loading finds the table row by name, reads the common head, and lets the resulting
 * version choose one of two tails. The tail loads the image, so its length and CRC replace those
 * read from the INI, and an outcome flag passed back up can end the load early. The image buffer,
 * the message language and the two option flags travel in the caller's context. Saving needs no
 * table row and takes its extra keys from the record's version.
 */
#include "settings/chip_loaders.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "settings/chip_types.h"
#include "settings/image_status.h"
#include "settings/ini_keys.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "settings/vq2210_image.h"
#include "settings/vq2230_image.h"
#include "support/crc32.h"
#include "support/files.h"
#include "support/numbers.h"

namespace {

constexpr uint32_t kNoCrc = 0xFFFFFFFF;  // the CRC over nothing

// ---- The loader table ----

enum class Version : uint8_t { FromIni, Fixed100, Fixed200 };

// How the image's length and CRC are had (for an image file that exists).
enum class ImageRule : uint8_t {
    None,       // the version has no tail
    Align256,   // length aligned up to 256, CRC over that length
    Align4096,  // likewise with 4096
    Vq2210,     // VQ2210 rule; size code 3 covers the aligned length less 0x3000
    Vq2210Sd,   // VQ2210 rule; size code 3 covers 0xFD000; version 0x200 sets the item addresses
    Vq2230,     // VQ2230 rule; fileCRC and fileLen set before the block is looked for
    Vq2230Sd,   // VQ2230 rule; fileCRC and fileLen set only when the block is there
};

// What happens to the image path when the image file does not exist.
enum class Missing : uint8_t {
    ClearPath,         // version 0x100: fileName cleared
    KeepPath,          // version 0x100: fileName kept
    EmptyItem,         // item 1 written again with an empty text
    ClearItemInPlace,  // item 1 keeps its length, its text bytes become NUL
};

// When a side-file item of the list is written.
enum class Item : uint8_t { Never, Always, IfSet };

// A row that leaves this at its defaults has ImageRule::None, and LoadChipRecord then skips the
// version-0x100 tail: such a record gets its head only, and fileName is not touched.
struct Tail100 {
    ImageRule image = ImageRule::None;
    Missing missing = Missing::ClearPath;
};

struct Tail200 {
    ImageRule image = ImageRule::None;
    Missing missing = Missing::EmptyItem;
    Item licence = Item::Never;   // item 2, "liciencefile"
    Item adjust = Item::Never;    // item 3, "adjustfile"
    Item efuse = Item::Never;     // item 4, "efuse_key_file"
    // Defaults of the address keys (number texts); null: the key is not read.
    const char* licAddr = nullptr;
    const char* adjAddr = nullptr;
    const char* infoNameAddr = nullptr;
    // Has no null test of its own: the two keys are read as a pair whenever infoNameAddr is set,
    // so a row that gives one default must give both.
    const char* infoNameSz = nullptr;
    // Needed where the image may overrule the INI. Apply2230 sets infoNameAddr and infoNameSz from
    // the name record it finds, and reading the keys after the image would put the INI values back
    // over them.
    bool infoNameFirst = false;          // "infoNameAddr" and "infoNameSz" read before the image
    const char* fwVerKey = nullptr;      // firmware-version key, read before the image
    const char* fwVerDefault = "";
    bool infoFwVerSz = false;            // "infoFwVerSz" (default 8) read before the image
    const char* ignDesc = nullptr;       // default of "ignDesc"; null: not read
};

// The rows are filled by position, so the order of these fields matters. The values from qty to
// reboot are defaults that count only when the section lacks the key. A row with a fixed version
// ignores the section's "ver" and can leave the tail of the other version empty.
struct ChipLoader {
    const char* name;
    Version version;
    uint32_t qty;
    uint32_t startAddr;
    uint32_t infoAddr;
    uint16_t infoSz;
    uint16_t idStep;
    const char* devName;
    int reboot;
    Tail100 v100;
    Tail200 v200;
};

constexpr const char* kLicAddr5120 = "0x003ef000";
constexpr const char* kLicAddrSd = "0x003fe000";
constexpr const char* kAdjAddr5120 = "0x00010000";
constexpr const char* kIgnDescSd = "0x00010000-0x1000";
constexpr const char* kDemoName2210 = "VQ2210 DEMO001";
constexpr const char* kDemoName2230 = "VQ2230 DEMO001";
constexpr uint16_t kDefaultInfoFwVerSz = 8;

// The "0" texts are defaults and not null, so infoNameAddr and infoNameSz are read for this tail.
// The efuse item stays at Never until WithEfuse turns it on.
constexpr Tail200 kTail5120 = {
    .image = ImageRule::Align256, .missing = Missing::EmptyItem,
    .licence = Item::Always, .adjust = Item::Always,
    .licAddr = kLicAddr5120, .adjAddr = kAdjAddr5120, .infoNameAddr = "0", .infoNameSz = "0"};

// Works on its own copy, so kTail5120 itself stays without the efuse item. The rows differ only in
// the name size they pass: "0" for the 5160, "32" for the 5120N and the 2280.
constexpr Tail200 WithEfuse(Tail200 tail, const char* infoNameSz)
{
    tail.efuse = Item::Always;
    tail.infoNameSz = infoNameSz;
    return tail;
}

constexpr Tail200 kTail2230 = {
    .image = ImageRule::Vq2230, .missing = Missing::ClearItemInPlace,
    .licence = Item::Always, .adjust = Item::Always,
    .licAddr = kLicAddr5120, .adjAddr = kAdjAddr5120, .infoNameAddr = "0", .infoNameSz = "0",
    .infoNameFirst = true};

// The SD-card variant reads its firmware version first and sets the length and CRC only when
// the image has its information block.
constexpr Tail200 SdCard2230(Tail200 tail)
{
    tail.image = ImageRule::Vq2230Sd;
    tail.fwVerKey = "fwver";
    tail.fwVerDefault = "ver1.0.0";
    return tail;
}

// Has no adjAddr default, so loading leaves the record's adjAddr as it was. With Item::IfSet an
// empty licence path adds no item to the list.
constexpr Tail200 kTail2260Sd = {
    .image = ImageRule::Align4096, .missing = Missing::EmptyItem, .licence = Item::IfSet,
    .licAddr = "0x000ff000", .ignDesc = kIgnDescSd};

constexpr Tail200 kTail5120Sd = {
    .image = ImageRule::Align256, .missing = Missing::EmptyItem, .licence = Item::IfSet, .adjust = Item::IfSet,
    .licAddr = kLicAddrSd, .adjAddr = kAdjAddr5120, .ignDesc = kIgnDescSd};

constexpr ChipLoader kLoader5120 = {"LoadSettings5120", Version::FromIni, 1, 0x11000, 0x1E1000, 6, 1, "", 0,
                                    {ImageRule::Align256, Missing::ClearPath}, kTail5120};
constexpr ChipLoader kLoader5160 = {"LoadSettings5160", Version::FromIni, 1, 0, 0x1E1000, 6, 1, "", 0,
                                    {ImageRule::Align256, Missing::ClearPath}, WithEfuse(kTail5120, "0")};
// The empty version-0x100 tail means that a section with "ver" at 0x100 still loads its head and
// reports LOAD_DONE, but no image is opened.
constexpr ChipLoader kLoader5120N = {"LoadSettings5120N", Version::FromIni, 1, 0, 0x1E1000, 6, 1, "", 0,
                                     {}, WithEfuse(kTail5120, "32")};
constexpr ChipLoader kLoader2280 = {"LoadSettings2280", Version::FromIni, 1, 0, 0x1E1000, 6, 1, "", 0,
                                    {}, WithEfuse(kTail5120, "32")};
// Reads adjAddr although adjust stays at Never: the address field is filled while the list gets no
// item 3.
constexpr ChipLoader kLoader2260 = {
    "LoadSettings2260", Version::FromIni, 1, 0, 0x400E3, 6, 1, "", 0,
    {ImageRule::Align4096, Missing::ClearPath},
    {.image = ImageRule::Align4096, .missing = Missing::EmptyItem, .licence = Item::IfSet,
     .licAddr = "0x0002b000", .adjAddr = "0x0002a000", .infoNameAddr = "0x0002ff00", .infoNameSz = "0"}};
constexpr ChipLoader kLoader2210 = {
    "LoadSettings2210", Version::Fixed200, 1, 0, 0xFD000, 38, 1, kDemoName2210, 1, {},
    {.image = ImageRule::Vq2210, .missing = Missing::ClearItemInPlace,
     .licence = Item::Always, .adjust = Item::Always,
     .licAddr = kLicAddr5120, .adjAddr = kAdjAddr5120, .infoNameAddr = "0", .infoNameSz = "0"}};
// The VQ2230's default name is the VQ2210's, as the section has always had it.
constexpr ChipLoader kLoader2230 = {"LoadSettings2230", Version::Fixed200, 1, 0, 0xFD000, 6, 1, kDemoName2210, 1,
                                    {}, kTail2230};
constexpr ChipLoader kLoader2250 = {"LoadSettings2250", Version::Fixed100, 1, 0x1FF0, 0x27FF0, 6, 1, "", 0,
                                    {ImageRule::Align4096, Missing::KeepPath}, {}};
constexpr ChipLoader kLoaderOfflineWriter = {"LoadSettingsOfflineWriter", Version::Fixed100, 10000, 0, 0x1E1000,
                                             6, 2, "", 0, {ImageRule::Align4096, Missing::ClearPath}, {}};
constexpr ChipLoader kLoader5120Sd = {"LoadSettings5120Sd", Version::FromIni, 10000, 0, 0x1E1000, 6, 2, "", 0,
                                      {ImageRule::Align4096, Missing::ClearPath}, kTail5120Sd};
constexpr ChipLoader kLoader5140Sd = {"LoadSettings5140Sd", Version::FromIni, 10000, 0, 0x1E1000, 6, 2, "", 0,
                                      {ImageRule::Align4096, Missing::ClearPath}, kTail5120Sd};
constexpr ChipLoader kLoader2260Sd = {"LoadSettings2260Sd", Version::FromIni, 10000, 0, 0x400E3, 6, 1, "", 0,
                                      {ImageRule::Align4096, Missing::ClearPath}, kTail2260Sd};
constexpr ChipLoader kLoader2250Sd = {"LoadSettings2250Sd", Version::FromIni, 10000, 0, 0x400E3, 6, 1, "", 0,
                                      {ImageRule::Align4096, Missing::ClearPath}, kTail2260Sd};
// Gives no infoNameAddr default on purpose of order: SetItemAddresses2210 works these addresses
// out from the image, and a later read of the INI keys would overwrite them.
constexpr ChipLoader kLoader2210Sd = {
    "LoadSettings2210Sd", Version::FromIni, 10000, 0, 0xFD000, 38, 1, kDemoName2210, 0,
    {ImageRule::Vq2210Sd, Missing::ClearPath},
    {.image = ImageRule::Vq2210Sd, .missing = Missing::EmptyItem,
     .licence = Item::IfSet, .adjust = Item::IfSet, .efuse = Item::IfSet,
     .licAddr = kLicAddrSd, .adjAddr = kAdjAddr5120,
     .fwVerKey = "fwVer", .fwVerDefault = "", .infoFwVerSz = true, .ignDesc = kIgnDescSd}};
constexpr ChipLoader kLoader2230Sd = {"LoadSettings2230Sd", Version::Fixed200, 10000, 0, 0xFD000, 6, 1,
                                      kDemoName2230, 0, {}, SdCard2230(kTail2230)};

// The fifteen loaders; a chip row names its own (engine/chip_profiles.cpp).
constexpr const ChipLoader* kLoaders[] = {
    &kLoader5120,   &kLoader5160,   &kLoader5120N,  &kLoader2280,          &kLoader2260,
    &kLoader2210,   &kLoader2230,   &kLoader2250,   &kLoaderOfflineWriter, &kLoader5120Sd,
    &kLoader5140Sd, &kLoader2260Sd, &kLoader2250Sd, &kLoader2210Sd,        &kLoader2230Sd,
};

const ChipLoader* FindLoader(const char* name)
{
    // A string_view made from a null pointer is undefined behaviour, so null is turned away first.
    // Names are then compared by content, case included, and an unknown name gives null.
    if (!name)
        return nullptr;
    for (const ChipLoader* loader : kLoaders)
        if (std::string_view(loader->name) == name)
            return loader;
    return nullptr;
}

// ---- Reading the section ----

// What applying an image rule gave: the loader's result and whether it stops there.
struct Outcome {
    // The two fields are independent. Refused gives an error result with stop false, so the
    // remaining items and addresses are still filled in and the error is returned at the end; a
    // VQ2230 failure sets stop and ends the load at once.
    int result = LOAD_DONE;
    bool stop = false;
};

// The keys of one section, from one read of the settings file.
class SectionReader {
public:
    // The section name is copied, but the side-file paths are only pointed to and must outlive the
    // reader. With a null pointer every text comes from the INI.
    explicit SectionReader(std::string_view section, const SideFilePaths* own = nullptr)
        : m_section(section), m_own(own)
    {
    }
    uint32_t U32(const char* key, uint32_t def) const
    {
        // The value passes through a signed int and back without losing bits: a stored -1 becomes
        // 0xFFFFFFFF. Decimal writes in the same signed form, so high values survive a save and a
        // load.
        return static_cast<uint32_t>(m_ini.GetInt(m_section, key, static_cast<int>(def)));
    }
    // Keeps the low 16 bits without a range check, so 65542 would load as 6. U8 does the same with
    // 8 bits, where 256 would load as 0.
    uint16_t U16(const char* key, uint16_t def) const { return static_cast<uint16_t>(U32(key, def)); }
    uint8_t U8(const char* key, uint8_t def) const { return static_cast<uint8_t>(U32(key, def)); }
    // A text value; the station's own file for a file key it holds.
    std::string Text(const char* key, const char* def) const
    {
        // There are two levels to test: a null pointer means the key is no file key or the station
        // has no paths, and an empty optional means the station holds no file of this kind. Both
        // fall back to the INI, while a held path wins even when the section names another.
        if (const std::optional<std::string>* own = OwnFile(key); own && *own)
            return **own;
        return m_ini.GetString(m_section, key, def);
    }
    // A number text of the version-0x200 tail ("0x..." or decimal), low 32 bits.
    uint32_t Number(const char* key, const char* def) const
    {
        return static_cast<uint32_t>(ParseInt64(Text(key, def)));
    }
    int Check(const char* key, int def) const { return m_ini.GetInt(m_section, key, def) != 0 ? 1 : 0; }

private:
    const std::optional<std::string>* OwnFile(const char* key) const
    {
        if (!m_own)
            return nullptr;
        const std::string_view name = key;
        if (name == kIniKeyImageFile)
            return &m_own->image;
        if (name == kIniKeyLicenceFile)
            return &m_own->licence;
        if (name == kIniKeyAdjustFile)
            return &m_own->adjust;
        if (name == kIniKeyEfuseKeyFile)
            return &m_own->efuseKey;
        return nullptr;
    }

    std::string m_section;
    const SideFilePaths* m_own;
    CIniSnapshot m_ini;
};

// Clears the field and copies at most its width of the text.
void SetTextField(char* field, size_t width, std::string_view text)
{
    // A text as long as the field or longer fills it completely and leaves no closing NUL. Readers
    // must therefore bound the length by the field's width, as IniText does with strnlen.
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width));
}

// Sets r.ver first of all, and LoadChipRecord picks the tail by it. The fileLen and fileCRC read
// here are provisional: an image rule replaces them, but they stay in force when the image file
// does not exist.
void ReadHead(const ChipLoader& loader, uint32_t chipCode, const SectionReader& in, SettingsRecord& r)
{
    switch (loader.version) {
    case Version::FromIni: r.ver = in.U16("ver", kSettingsVer200); break;
    case Version::Fixed100: r.ver = kSettingsVer100; break;
    case Version::Fixed200: r.ver = kSettingsVer200; break;
    }
    r.id0 = in.U8("id0", 0), r.id1 = in.U8("id1", 0), r.id2 = in.U8("id2", 0);
    r.id3 = in.U8("id3", 0), r.id4 = in.U8("id4", 0), r.id5 = in.U8("id5", 0);
    SetTextField(r.devName, kDevNameSize, in.Text("devName", loader.devName));
    r.qty = in.U32("qty", loader.qty);
    r.fileLen = in.U32("fileLen", 0);
    r.fileCRC = in.U32("fileCRC", 0);
    r.mCnt = in.U16("mCnt", 0);
    r.startAddr = in.U32("startAddr", loader.startAddr);
    r.infoAddr = in.U32("infoAddr", loader.infoAddr);
    r.infoSz = in.U16("infoSz", loader.infoSz);
    r.idStep = in.U16("idStep", loader.idStep);
    r.chipCode = chipCode;
    r.progFlag = in.U32("progFlag", PF_MAIN_BIN);
}

// ---- The image rules ----

ImageLoad LoadImage(ChipLoadContext& ctx, const std::string& path)
{
    return LoadImageFile(ctx.image, path, ctx.chinese);
}

// The image as the loaders see it: the whole buffer.
struct Image {
    const uint8_t* data;
    size_t size;
};

Image ImageOf(const ChipLoadContext& ctx)
{
    // A null buffer counts as size 0, so the length checks against it refuse any image that needs
    // at least one byte.
    return {ctx.image.data, ctx.image.data ? ctx.image.size : 0};
}

// A loaded image whose layout does not fit in the buffer is shown and no longer counts as held,
// so that nothing rewrites its file from the buffer.
void RefuseLayout(ChipLoadContext& ctx, const std::string& path, uint64_t needed)
{
    ShowImageDoesNotFit(path, needed, ctx.image.size, ctx.chinese);
    if (ctx.image.file)
        ctx.image.file->clear();
}

// A refused image loads as 0 bytes: no length, the CRC over nothing.
Outcome Refused(SettingsRecord& r)
{
    // The tail goes on after this, because stop is false: the side-file items and address keys are
    // still read. It also undoes the fileLen that Apply2210 sets before its checks.
    r.fileLen = 0;
    r.fileCRC = kNoCrc;
    return {LOAD_IMAGE_REFUSED, false};
}

Outcome ApplyAligned(ChipLoadContext& ctx, const std::string& path, uint32_t alignment, SettingsRecord& r)
{
    const ImageLoad load = LoadImage(ctx, path);
    const Image image = ImageOf(ctx);
    // A file of 0x1234 bytes gives 0x1300 with alignment 256 and 0x2000 with 4096. The sum is held
    // in 64 bits and compared with the whole buffer before the CRC runs, since the CRC reads past
    // the end of the file up to the aligned length.
    const uint64_t n = AlignUp(load.length, alignment);
    if (load.status == IMAGE_TOO_LARGE || n > image.size)
        return Refused(r);
    r.fileCRC = Crc32Update(kCrc32Start, image.data, static_cast<uint32_t>(n));
    r.fileLen = static_cast<uint32_t>(n);
    return {};
}

// The SD-card loader's item addresses of a version-0x200 record, behind the information base.
void SetItemAddresses2210(const Layout2210& layout, int64_t crcLength, SettingsRecord& r)
{
    constexpr uint32_t kFwVerBehindInfo = 0x800;
    // The items lie behind the information base, which is a fixed address in the compact layout
    // and the end of the CRC range otherwise. With a CRC length of 0xFD000, infoFwVerAddr becomes
    // 0xFD800. Outside the compact layout infoAddr keeps the value from the INI, whereas infoSz is
    // replaced in both cases.
    const uint32_t base = layout.compact ? kCompactInfoBase2210 : static_cast<uint32_t>(crcLength);
    r.infoSz = kInfoIdSize2210;
    if (layout.compact)
        r.infoAddr = kCompactInfoBase2210;
    r.infoNameAddr = base + kInfoNameOffset2210;
    r.infoNameSz = kInfoNameSize2210;
    r.infoFwVerAddr = base + kFwVerBehindInfo;
}

Outcome Apply2210(ChipLoadContext& ctx, const std::string& path, bool sdCard, uint16_t ver, SettingsRecord& r)
{
    const ImageLoad load = LoadImage(ctx, path);
    if (load.status == IMAGE_TOO_LARGE)
        return Refused(r);
    const Image image = ImageOf(ctx);
    const uint32_t n = static_cast<uint32_t>(AlignUp(load.length, kImageAlignSector));
    r.fileLen = n;  // ReadInfoFromImage reads it

    Layout2210 layout;
    const bool flagsInside = GetLayout2210(image.data, image.size, layout) == IMAGE_OK;
    const int64_t crcLength = CrcLength2210(layout, sdCard, n);
    uint32_t crc = kNoCrc;
    // The order of the three tests matters. The layout has to be known before crcLength means
    // anything, and the device information is read into the record before the CRC routine is given
    // that record. From ReadInfoFromImage only IMAGE_OUTSIDE_BUFFER refuses the image; its other
    // results let the load go on.
    if (!flagsInside ||
        (ctx.takeIdFromImage && ReadInfoFromImage(image.data, image.size, r) == IMAGE_OUTSIDE_BUFFER) ||
        CalcImageCrc2210(image.data, image.size, n, crcLength, r, crc) != IMAGE_OK) {
        RefuseLayout(ctx, path, std::max<uint64_t>(layout.flashSize, n));
        return Refused(r);
    }
    r.fileCRC = crc;
    if (sdCard && ver == kSettingsVer200)
        SetItemAddresses2210(layout, crcLength, r);
    return {};
}

Outcome Apply2230(ChipLoadContext& ctx, const std::string& path, bool sdCard, SettingsRecord& r)
{
    const ImageLoad load = LoadImage(ctx, path);
    // Each failure in this function stops the load, unlike the other rules. Up to the length
    // check, fileLen and fileCRC are left as the INI had them, not reset as Refused would do.
    if (load.status == IMAGE_TOO_LARGE)
        return {LOAD_IMAGE_REFUSED, true};
    const Image image = ImageOf(ctx);
    const uint32_t flashSize = GetImageFlashSize(image.data, image.size);
    if (flashSize == 0)
        return {LOAD_NO_FLASH_SIZE, true};
    // The last kImageTail2230 bytes of the flash are left out of the length. The zero test above
    // has to come first, because the subtraction is unsigned and would wrap.
    const uint32_t length = flashSize - kImageTail2230;
    if (length > image.size) {
        RefuseLayout(ctx, path, length);
        return {LOAD_IMAGE_REFUSED, true};
    }

    const uint32_t check = CalcImageCheck2230(image.data, image.size);
    if (!sdCard)
        r.fileCRC = check, r.fileLen = length;
    const int offset = GetInfoBlockOffset(image.data, image.size);
    if (offset < 1)
        return {LOAD_NO_INFO_BLOCK, true};
    if (sdCard)
        r.fileCRC = check, r.fileLen = length;

    // The offset counts back from the end of the flash, not forward from the start of the image.
    // With a flash size of 0x100000 and an offset of 0x1000 the block begins at 0xFF000.
    const uint8_t* block = image.data + (flashSize - static_cast<uint32_t>(offset));
    // The image's own records overrule the section's device ID and name. A record that is not
    // found leaves the values read from the INI in place, and neither absence is an error.
    if (const uint8_t* addr = InfoFindRecord(INFO_TAG_DEV_ADDR, block, kInfoBlockSize2230)) {
        SetDeviceId(r, InfoRecordData(addr), InfoRecordLength(addr));
        r.infoAddr = 0;
        r.infoSz = InfoRecordLength(addr);
    }
    if (const uint8_t* name = InfoFindRecord(INFO_TAG_DEV_NAME, block, kInfoBlockSize2230)) {
        SetTextField(r.devName, kDevNameSize,
                     {reinterpret_cast<const char*>(InfoRecordData(name)), InfoRecordLength(name)});
        r.infoNameAddr = 0;
        r.infoNameSz = InfoRecordLength(name);
    }
    return {};
}

// Loads an image file that exists and sets the record's length and CRC by the rule.
Outcome ApplyImage(ImageRule rule, uint16_t ver, ChipLoadContext& ctx, const std::string& path, SettingsRecord& r)
{
    switch (rule) {
    case ImageRule::Align256: return ApplyAligned(ctx, path, kImageAlignPage, r);
    case ImageRule::Align4096: return ApplyAligned(ctx, path, kImageAlignSector, r);
    case ImageRule::Vq2210: return Apply2210(ctx, path, false, ver, r);
    case ImageRule::Vq2210Sd: return Apply2210(ctx, path, true, ver, r);
    case ImageRule::Vq2230: return Apply2230(ctx, path, false, r);
    case ImageRule::Vq2230Sd: return Apply2230(ctx, path, true, r);
    case ImageRule::None: break;
    }
    return {};
}

// ---- The tails ----

Outcome LoadTail100(const Tail100& tail, const std::string& path, ChipLoadContext& ctx, SettingsRecord& r)
{
    // A path that is too long is cut in the record, but the file test and the load below use the
    // full path. SetTextField covers all but the last byte, which is why the closing NUL is set
    // separately.
    SetTextField(r.fileName, kFileNameSize - 1, path);
    r.fileName[kFileNameSize - 1] = '\0';
    if (IsFileExist(path))
        return ApplyImage(tail.image, r.ver, ctx, path, r);
    if (tail.missing == Missing::ClearPath)
        std::memset(r.fileName, 0, kFileNameSize);
    return {};
}

uint8_t* PutSideFile(SettingsRecord& r, uint8_t* position, Item when, const SectionReader& in, const char* key,
                     uint16_t tag)
{
    if (when == Item::Never)
        return position;
    // Item::Always writes an item even for an empty path, so the item is present with an empty
    // text; Item::IfSet leaves it out. The returned position is where the next item goes, and it
    // is unchanged when nothing was written.
    const std::string path = in.Text(key, "");
    if (when == Item::IfSet && path.empty())
        return position;
    return PutTlv(r, position, path, tag);
}

Outcome LoadTail200(const Tail200& tail, const std::string& path, const SectionReader& in, ChipLoadContext& ctx,
                    SettingsRecord& r)
{
    if (tail.infoNameFirst) {
        r.infoNameAddr = in.Number("infoNameAddr", tail.infoNameAddr);
        r.infoNameSz = static_cast<uint16_t>(in.Number("infoNameSz", tail.infoNameSz));
    }
    if (tail.fwVerKey)
        SetTextField(r.fwVer, kFwVerSize, in.Text(tail.fwVerKey, tail.fwVerDefault));
    if (tail.infoFwVerSz)
        r.infoFwVerSz = in.U16("infoFwVerSz", kDefaultInfoFwVerSz);

    // The start of item 1 is kept because the item may have to be rewritten or blanked once it is
    // known whether the file exists.
    uint8_t* const item1 = TlvListBegin(r);
    uint8_t* position = PutTlv(r, item1, path, TLV_IMAGE_FILE);
    Outcome outcome;
    if (IsFileExist(path)) {
        outcome = ApplyImage(tail.image, r.ver, ctx, path, r);
        if (outcome.stop) {
            // The list must be closed even when the load stops here, or a later search would run
            // past item 1. The side files and the address keys are not read in this case.
            PutTlvEnd(r, position);
            return outcome;
        }
    } else if (tail.missing == Missing::EmptyItem) {
        // Writing again from item1 moves the position back, so the following items close up behind
        // the empty one.
        position = PutTlv(r, item1, "", TLV_IMAGE_FILE);
    } else if (tail.missing == Missing::ClearItemInPlace && position) {
        // Here the position stays, so the following items begin where they would have with the
        // path. A path of 20 characters leaves 20 NUL bytes, which read as an empty string. The
        // test of position keeps the clearing from touching an item that was not written.
        std::memset(item1 + kTlvItemHeaderSize, 0, path.size());
    }
    position = PutSideFile(r, position, tail.licence, in, kIniKeyLicenceFile, TLV_LICENCE_FILE);
    position = PutSideFile(r, position, tail.adjust, in, kIniKeyAdjustFile, TLV_ADJUST_FILE);
    position = PutSideFile(r, position, tail.efuse, in, kIniKeyEfuseKeyFile, TLV_EFUSE_KEY_FILE);
    PutTlvEnd(r, position);

    if (tail.licAddr)
        r.licAddr = in.Number("licAddr", tail.licAddr);
    if (tail.adjAddr)
        r.adjAddr = in.Number("adjAddr", tail.adjAddr);
    // Runs after the image, so for these rows the INI has the last word on the name address and
    // size. Rows with infoNameFirst have read both already and must not read them again.
    if (tail.infoNameAddr && !tail.infoNameFirst) {
        r.infoNameAddr = in.Number("infoNameAddr", tail.infoNameAddr);
        r.infoNameSz = static_cast<uint16_t>(in.Number("infoNameSz", tail.infoNameSz));
    }
    // The ignore ranges are fields of the version-0x200 tail only: under version 0x100 the same
    // bytes hold the image path.
    if (tail.ignDesc)
        ParseIgnDesc(r, in.Text("ignDesc", tail.ignDesc));
    return outcome;
}

// ---- Saving ----

// A text value as an INI line can hold it: up to its first NUL, CR or LF, within the field.
std::string IniText(const char* field, size_t width)
{
    // The field may have no NUL when the text fills it, hence the bounded length. A line break
    // inside the value would start a new INI line, so "AB\r\nqty=5" is saved as "AB".
    const std::string_view text(field, strnlen(field, width));
    return std::string(text.substr(0, text.find_first_of("\r\n")));
}

std::string Decimal(uint32_t value)
{
    return std::to_string(static_cast<int32_t>(value));
}

}  // namespace

// Returns LOAD_NO_CHIP_TYPE before touching the record when the loader name is unknown or the
// section name is empty. It does not clear the record itself, so a field that no step sets keeps
// what the caller put there.
int LoadChipRecord(const ChipRecordKey& key, SettingsRecord& record, ChipLoadContext& context)
{
    const ChipLoader* found = FindLoader(key.loader);
    if (!found || key.section.empty())
        return LOAD_NO_CHIP_TYPE;
    const ChipLoader& loader = *found;
    const SectionReader in(key.section, context.own);

    ReadHead(loader, key.chipCode, in, record);
    const std::string path = in.Text(kIniKeyImageFile, "");
    Outcome outcome;
    // A version that is neither 0x100 nor 0x200 matches no branch: the head is kept, no image is
    // loaded, and the result is LOAD_DONE.
    if (record.ver == kSettingsVer100 && loader.v100.image != ImageRule::None)
        outcome = LoadTail100(loader.v100, path, context, record);
    else if (record.ver == kSettingsVer200)
        outcome = LoadTail200(loader.v200, path, in, context, record);
    // Returns before the two option flags are read, so after a stopped load autoUpdateId and
    // reboot in the context still hold the caller's values.
    if (outcome.stop)
        return outcome.result;

    context.autoUpdateId = in.Check("autoUpdateID", 1);
    context.reboot = in.Check("Reboot", loader.reboot);
    return outcome.result;
}

// Collects the paths in the form that ChipLoadContext::own takes. An empty path becomes an empty
// optional, so a load using the result falls back to the INI for that file. The strings are copies
// and do not depend on the record afterwards.
SideFilePaths SideFilesOfRecord(const SettingsRecord& record)
{
    auto named = [](const std::string& path) { return path.empty() ? std::nullopt : std::optional<std::string>(path); };
    SideFilePaths files;
    if (record.ver == kSettingsVer100) {
        files.image = named(std::string(record.fileName, strnlen(record.fileName, kFileNameSize)));
        return files;
    }
    auto item = [&](uint16_t tag) {
        const char* path = FindTlv(record, tag);
        return named(path ? path : "");
    };
    files.image = item(TLV_IMAGE_FILE);
    files.licence = item(TLV_LICENCE_FILE);
    files.adjust = item(TLV_ADJUST_FILE);
    files.efuseKey = item(TLV_EFUSE_KEY_FILE);
    return files;
}

bool IsChipLoader(const char* name)
{
    return FindLoader(name) != nullptr;
}

// The record's version, its ignore ranges and, for version 0x200, its file paths are not among the
// values written. Returns false with the reason in why, which may be null, when the type has no
// section name.
bool SaveChipRecord(int type, const SettingsRecord& r, bool autoUpdateId, bool reboot, bool chinese, bool withId,
                    std::string* why)
{
    const std::string section = GetChipName(type, chinese);
    if (section.empty()) {
        if (why)
            *why = "the chip type " + std::to_string(type) + " has no settings section";
        return false;
    }
    // The six ID values have to stay at the front, because saving without the ID cuts off the
    // first kDeviceIdSize entries. A new key belongs after them.
    std::vector<std::pair<std::string, std::string>> values = {
        {"id0", Decimal(r.id0)}, {"id1", Decimal(r.id1)}, {"id2", Decimal(r.id2)},
        {"id3", Decimal(r.id3)}, {"id4", Decimal(r.id4)}, {"id5", Decimal(r.id5)},
        {"devName", IniText(r.devName, kDevNameSize)},
        {"qty", Decimal(r.qty)}, {"fileLen", Decimal(r.fileLen)}, {"fileCRC", Decimal(r.fileCRC)},
        {"mCnt", Decimal(r.mCnt)}, {"startAddr", Decimal(r.startAddr)}, {"infoAddr", Decimal(r.infoAddr)},
        {"infoSz", Decimal(r.infoSz)}, {"idStep", Decimal(r.idStep)},
    };
    if (r.ver == kSettingsVer100)
        values.emplace_back(kIniKeyImageFile, IniText(r.fileName, kFileNameSize));
    values.emplace_back("autoUpdateID", Decimal(autoUpdateId ? 1 : 0));
    values.emplace_back("Reboot", Decimal(reboot ? 1 : 0));
    values.emplace_back("progFlag", Decimal(r.progFlag));
    if (r.ver == kSettingsVer200) {
        // These are written as decimal numbers although the defaults are hex texts: 0x003ef000 is
        // saved as 4124672. SectionReader::Number reads both forms.
        values.emplace_back("licAddr", Decimal(r.licAddr));
        values.emplace_back("adjAddr", Decimal(r.adjAddr));
        values.emplace_back("infoNameAddr", Decimal(r.infoNameAddr));
        values.emplace_back("infoNameSz", Decimal(r.infoNameSz));
    }
    if (!withId)
        values.erase(values.begin(), values.begin() + kDeviceIdSize);  // id0..id5 come first
    return WriteIniStrings(section, values, why);
}
