#include "settings/sd_card_export.h"

#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "settings/vq2210_image.h"
#include "support/bytebuf.h"
#include "support/crc32.h"
#include "support/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// A side file of a card: the option bit that enables it, its TLV tag and where its length goes.
enum class LengthField { Side32, Adjust16 };
struct SideFile {
    uint32_t bit;
    uint16_t tag;
    LengthField length;
};

// The side files of each writer, in the order their items follow the image's.
std::vector<SideFile> SideFilesOf(SdCardWriter writer)
{
    switch (writer) {
    case SD_WRITER_2250: return {{PF_LIC_CODE, TLV_LICENCE_FILE, LengthField::Side32}};
    case SD_WRITER_5120:
        return {{PF_LIC_CODE, TLV_LICENCE_FILE, LengthField::Side32}, {PF_ADJUST, TLV_ADJUST_FILE, LengthField::Adjust16}};
    case SD_WRITER_2230: return {{PF_EFUSE, TLV_EFUSE_KEY_FILE, LengthField::Side32}};
    case SD_WRITER_2210:
        return {{PF_EFUSE, TLV_EFUSE_KEY_FILE, LengthField::Side32}, {PF_ADJUST, TLV_ADJUST_FILE, LengthField::Adjust16}};
    case SD_WRITER_NONE: break;
    }
    return {};
}

constexpr uint16_t kMaxAdjustLength = 0xFFFF;  // adjFileLen holds 16 bits

std::string CrcName(uint32_t crc, const std::string& extension)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%.8X", crc);
    return hex + extension;
}

std::string ExtensionOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The system's reason for a failed file call, for the operator ("Read-only file system").
std::string SystemReason(int error)
{
    return error != 0 ? std::strerror(error) : "the file could not be written";
}

SdCardPlan Refused(int result, const std::string& path = {})
{
    SdCardPlan plan;
    plan.result = result;
    plan.failedPath = path;
    return plan;
}

// Adds the side files of the writer that the head enables: their items go into the card's list
// at *position, their lengths into the head, their bytes into the plan. False (the plan says
// why) when one cannot be read, is too long for its field or does not fit in the list.
bool AddSideFiles(SdCardWriter writer, const SettingsRecord& record, SettingsRecord& card, uint8_t*& position,
                  SdCardPlan& plan)
{
    for (const SideFile& side : SideFilesOf(writer)) {
        const char* source = FindRecordTlv(record, side.tag);
        if (!(card.progFlag & side.bit) || !source)
            continue;
        uint32_t length = 0;
        CByteBuf bytes(ReadFileAlloc(&length, source));
        if (!bytes.Get() || (side.length == LengthField::Adjust16 && length > kMaxAdjustLength)) {
            plan = Refused(SD_CARD_SIDE_FILE, source);
            return false;
        }
        const std::string name = CrcName(Crc32Update(kCrc32Start, bytes.Get(), length), ExtensionOf(source));
        position = PutTlv(card, position, name, side.tag);
        if (!position) {
            plan = Refused(SD_CARD_LIST_FULL);
            return false;
        }
        if (side.length == LengthField::Side32)
            card.sideFileLen = length;
        else
            card.adjFileLen = static_cast<uint16_t>(length);
        plan.files.push_back({name, std::vector<uint8_t>(bytes.Get(), bytes.Get() + length)});
    }
    return true;
}

}  // namespace

bool GetCrcFileName(const std::string& path, std::string& name)
{
    uint32_t length = 0;
    CByteBuf bytes(ReadFileAlloc(&length, path));
    name = CrcName(Crc32Update(kCrc32Start, bytes.Get(), bytes.Get() ? length : 0), ExtensionOf(path));
    return bytes.Get() != nullptr;
}

uint32_t CardImageLength(SdCardWriter writer, const SettingsRecord& record, const uint8_t* image, uint32_t imageSize)
{
    if (writer != SD_WRITER_2210 || record.ver != kSettingsVer100)
        return record.fileLen;
    if (!image || imageSize <= kLayoutFlagsOffset2210)
        return 0;
    const uint8_t flags = image[kLayoutFlagsOffset2210];
    if (flags & kFlagCompact2210)
        return record.fileLen;
    switch (flags & kSizeCodeMask2210) {
    case 1: return 0x7D000;
    case 2: return 0x1FD000;
    default: return 0xFD000;
    }
}

SdCardPlan PlanSdCard(SdCardWriter writer, const SettingsRecord& record, const uint8_t* image, uint32_t imageSize)
{
    if (writer == SD_WRITER_NONE)
        return Refused(SD_CARD_BAD_RECORD);
    const bool v200 = writer == SD_WRITER_2230 || record.ver == kSettingsVer200;
    if (!v200 && record.ver != kSettingsVer100)
        return Refused(SD_CARD_BAD_RECORD);
    const uint32_t imageLength = CardImageLength(writer, record, image, imageSize);
    if (!image || imageLength == 0 || imageLength > imageSize)
        return Refused(SD_CARD_NO_IMAGE);
    const std::string imageName = CrcName(record.fileCRC, ".bin");

    SdCardPlan plan;
    SettingsRecord card;
    std::memset(&card, 0xFF, sizeof card);
    size_t configLength = 0;
    if (v200) {
        std::memcpy(&card, &record, kSettingsHeadSizeV200);
        card.sideFileLen = 0;
        card.adjFileLen = 0;
        card.reserved = 0;
        uint8_t* position = PutTlv(card, TlvListBegin(card), imageName, TLV_IMAGE_FILE);
        if (!AddSideFiles(writer, record, card, position, plan))
            return plan;
        position = PutTlvEnd(card, position);
        if (!position)
            return Refused(SD_CARD_LIST_FULL);
        configLength = static_cast<size_t>(position - reinterpret_cast<uint8_t*>(&card));
    } else {
        CopySettingsHead(record, &card);
        std::memcpy(card.fileName, imageName.c_str(), imageName.size() + 1);
        configLength = kSettingsHeadSize + imageName.size() + 1;
    }
    plan.files.push_back({imageName, std::vector<uint8_t>(image, image + imageLength)});
    const uint8_t* head = reinterpret_cast<const uint8_t*>(&card);
    plan.files.push_back({kCardConfigName, std::vector<uint8_t>(head, head + configLength)});
    return plan;
}

int WriteSdCardFiles(const SdCardPlan& plan, const std::string& folder, std::string* failedPath, std::string* reason,
                     const std::function<void()>& written)
{
    if (plan.result != SD_CARD_DONE)
        return plan.result;
    if (folder.empty())
        return SD_CARD_NO_FOLDER;
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    auto fail = [&](const std::string& path, int error) {
        if (failedPath)
            *failedPath = path;
        if (reason)
            *reason = SystemReason(error);
        return SD_CARD_WRITE_FAILED;
    };
    // A card used before holds the previous batch's "config.wst": it goes before the first new
    // file, so a card whose new files are not all written holds no configuration a box could use.
    const std::string config = prefix + kCardConfigName;
    if (unlink(config.c_str()) != 0 && errno != ENOENT)
        return fail(config, errno);
    bool first = true;
    for (const CardFile& file : plan.files) {
        const std::string path = prefix + file.name;
        errno = 0;
        if (!WriteBufferToFile(file.bytes.data(), static_cast<uint32_t>(file.bytes.size()), path, kWriteReplace))
            return fail(path, errno);
        if (first && written)
            written();
        first = false;
    }
    return SD_CARD_DONE;
}
