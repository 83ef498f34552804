#include "engine/worker_offline_box.h"

#include "engine/block_engine.h"
#include "engine/flash_callbacks.h"
#include "engine/op_result.h"
#include "engine/readback_2210.h"
#include "engine/run_warning.h"
#include "engine/view_core.h"
#include "link/boot_intf.h"
#include "link/flash_table.h"
#include "settings/config_wst.h"
#include "settings/tlv_list.h"
#include "support/bytebuf.h"
#include "support/crc32.h"
#include "support/files.h"

#include <utility>

namespace {

constexpr const char* kConfigName = "config.wst";
constexpr uint64_t kImageAddress = 0x100000;
constexpr uint64_t kSector = 0x1000;
constexpr uint16_t kConfigTag = 0;

int Finish(CViewCore& view, int result)
{
    return view.FinishOperation(result, __func__, __LINE__);
}

// A box update that ends before the box is changed, and why (the run's refusal).
int Refuse(CViewCore& view, int code, const std::string& why)
{
    return RefuseRunWith(view, code, "Offline box: " + why);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The whole file at path, or false when it cannot be read or is empty.
bool ReadPart(const std::string& path, std::vector<uint8_t>& bytes)
{
    uint32_t length = 0;
    CByteBuf data(ReadFileAlloc(&length, path));
    if (!data.Get() || length == 0)
        return false;
    bytes.assign(data.Get(), data.Get() + length);
    return true;
}

// "config.wst" as it is on disk, checked whole, then the parts it names read from its folder,
// and "config.wst" itself last. False with *why when the file or a part cannot be used:
// nothing has touched the box then.
bool CollectParts(const CViewCore& view, std::vector<BoxPart>& parts, std::string* why)
{
    const std::string& configPath = view.m_strImageFile;
    if (configPath.empty()) {
        *why = "no \"config.wst\" is loaded";
        return false;
    }
    BoxPart config{kConfigName, kConfigTag, 0, 0, {}};
    if (!ReadPart(configPath, config.bytes)) {
        *why = configPath + " cannot be read or is empty";
        return false;
    }
    ConfigWstNames names;
    if (!ParseConfigWst(config.bytes.data(), config.bytes.size(), &names, why)) {
        *why = configPath + ": " + *why;
        return false;
    }
    parts.clear();
    const std::string folder = FolderOf(configPath);
    for (uint16_t tag = TLV_IMAGE_FILE; tag <= TLV_EFUSE_KEY_FILE; ++tag) {
        if (names[tag].empty())
            continue;
        BoxPart part{names[tag], tag, 0, 0, {}};
        if (!ReadPart(folder + part.name, part.bytes)) {
            *why = folder + part.name + " cannot be read or is empty";
            return false;
        }
        parts.push_back(std::move(part));
    }
    parts.push_back(std::move(config));
    return true;
}

// The box: its boot-loader commands at the working rate, and its flash size. 1 or its code.
int ConnectBox(CViewCore& view, CBootIntf& boot, uint64_t* flashSize)
{
    boot.CmdB3(1, 1);  // the box's answer to it is not looked at
    const uint32_t rate = view.GetBaudRate();
    if (rate != 115200 && boot.SetBaudRate(rate) < 1) {
        view.NoteFailure("the switch to " + std::to_string(rate) + " baud failed");
        return OP_BAUD_FAILED;
    }
    view.SetStage(STAGE_UNPROTECT);
    uint32_t id = 0;
    if (boot.FlashGetMID(&id) < 1) {
        view.NoteFailure("the box's flash id could not be read");
        return OP_UNPROTECT_FAILED;
    }
    const FlashInfo* info = FindFlashInfo(id);
    if (!info)
        return Refuse(view, OP_UNPROTECT_FAILED, "the box's flash part is not in the flash table");
    *flashSize = info->sizeBits / 8;
    return OP_SUCCESS;
}

// Erase, write and CRC of one part: 1 or its code.
int WritePart(CViewCore& view, CBootIntf& boot, const BoxPart& part)
{
    const auto address = static_cast<uint32_t>(part.address);
    const auto length = static_cast<uint32_t>(part.bytes.size());
    const std::string of = " of \"" + part.name + "\"";
    // The erase is one command over the part's range.
    view.SetStage(STAGE_ERASE);
    view.StartWork(address, address + part.eraseLength);
    if (boot.EraseRange(address, static_cast<uint32_t>(part.eraseLength)) < 1 || boot.LastStatus() != 0) {
        view.NoteFailure("the erase" + of + " failed");
        return OP_ERASE_FAILED;
    }
    view.WorkDone();
    view.SetStage(STAGE_WRITE);
    view.StartWork(address, uint64_t(address) + length);
    if (WriteFlashRegion(&view, address, part.bytes.data(), length, GeneralFlashCallbacks(view)) < 1) {
        if (view.m_strRunFailure.empty())
            view.NoteFailure("the write" + of + " failed");
        return OP_ERASE_FAILED;
    }
    view.WorkDone();
    // Every part is checked, "config.wst" too: the box computes the CRC of what it holds.
    view.SetStage(STAGE_CRC_CHECK);
    uint32_t crc = 0;
    if (boot.CheckCRC(address, length, &crc, 10) < 1 || crc != Crc32Update(kCrc32Start, part.bytes.data(), length)) {
        view.NoteFailure("the box's CRC" + of + " differs from the file's, or the CRC command failed");
        return OP_CRC_FAILED;
    }
    return OP_SUCCESS;
}

int UpdateBox(CViewCore& view)
{
    std::vector<BoxPart> parts;
    std::string why;
    if (!CollectParts(view, parts, &why))
        return Refuse(view, OP_READ_FAILED, why);
    view.SetStage(STAGE_SET_BAUD);
    CBootIntf boot;
    boot.Attach(&view.m_port);
    uint64_t flashSize = 0;
    if (int r = ConnectBox(view, boot, &flashSize); r < 1)
        return r;
    if (!PlaceBoxParts(parts, flashSize, &why))
        return Refuse(view, OP_FLASH_TOO_SMALL, why);
    for (const BoxPart& part : parts)
        if (int r = WritePart(view, boot, part); r < 1)
            return r;
    view.SetStage(STAGE_FINISHED);
    return OP_SUCCESS;
}

} // namespace

bool PlaceBoxParts(std::vector<BoxPart>& parts, uint64_t flashSize, std::string* why)
{
    if (flashSize < 0x400000) {
        *why = "the box's flash is smaller than 4 MiB";
        return false;
    }
    for (BoxPart& part : parts) {
        const uint64_t length = part.bytes.size();
        switch (part.tag) {
        case TLV_IMAGE_FILE: part.address = kImageAddress; break;
        case TLV_LICENCE_FILE: part.address = flashSize - 0x300000; break;
        case TLV_ADJUST_FILE: part.address = flashSize - 0x2000; break;
        case TLV_EFUSE_KEY_FILE: part.address = flashSize - 0x1000; break;
        default: part.address = flashSize - 0x3000; break;
        }
        part.eraseLength = part.tag == kConfigTag ? kSector : length;
        // The end each part may reach: the start of the part after it in the layout.
        const uint64_t limit = part.tag == TLV_IMAGE_FILE     ? flashSize - 0x300000
                               : part.tag == TLV_LICENCE_FILE ? flashSize - 0x3000
                                                              : part.address + kSector;
        if (part.address + length > limit) {
            *why = "\"" + part.name + "\" does not fit its place in the box's flash";
            return false;
        }
    }
    return true;
}

void _Thread_offline_writer_5120(CViewCore* view)
{
    view->m_nResult = OP_SUCCESS;
    view->SetStage(STAGE_SET_BAUD);
    view->m_timer.Start();
    Finish(*view, UpdateBox(*view));
}

extern const ChipWorkers kWorkersOfflineBox = {.family = "VQ5120 offline writer",
                                               .program = _Thread_offline_writer_5120,
                                               .erase = _Thread_offline_writer_5120,
                                               .readBack = _Thread_Read_offline_writer_5120};
