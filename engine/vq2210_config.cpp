/*
 * Builds three kinds of configuration record for a VQ2220 part (ENV, MAC-and-name, register file)
 * and adds them to slot areas in the device's memory over the view's m_port. PrepareBtConfig2210
 * builds what comes from the image and the register file; ApplyBtConfig2210 then sets the device
 * up and writes the chosen records. All three take the same path: FindRecordSlot picks the first
 * blank slot, PlaceRecord writes and reads back, and older valid records are then spoiled with
 * zeros, not erased. The checksum in a record's last word decides validity. Both steps read
 * progFlag for themselves, so it must not change between them.
 */
#include "engine/vq2210_config.h"

#include "engine/bus_acquire.h"
#include "engine/op_result.h"
#include "engine/run_warning.h"
#include "engine/view_core.h"
#include "link/boot_intf.h"
#include "link/vq2210_regs.h"
#include "settings/settings_record.h"
#include "settings/image_status.h"
#include "settings/tlv_list.h"
#include "settings/vq2210_image.h"
#include "support/bytebuf.h"
#include "support/files.h"
#include "support/little_endian.h"
#include "support/numbers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace {

// Because the sum starts here and not at 0, a slot full of zeros fails its check: the expected
// checksum is 0xEDCBA988 while the stored one is 0.
constexpr uint32_t kChecksumStart = 0x12345678;
constexpr uint32_t kWordSize = 4;
constexpr uint8_t kErasedByte = 0xFF;

// ---- ENV record ----
constexpr uint32_t kEnvZeroByte = 229;
// Entry i starts at 1060 + 3 * i, so the last one, entry 41, covers bytes 1183 to 1185. Byte 0 of
// an entry keeps what the image's block holds there.
constexpr uint32_t kEnvDefaultsAt = 1060;  // 42 three-byte entries; bytes 1-2 are replaced
constexpr uint32_t kEnvEntrySize = 3;
constexpr uint16_t g_envDefaults[] = {
    0x0762, 0x0713, 0x071E, 0x076F, 0x072C, 0x0733, 0x074B, 0x0748, 0x0748, 0x0748, 0x0000, 0x0000, 0x0000, 0x0779,
    0x0779, 0x0000, 0x0000, 0x0748, 0x077C, 0x0784, 0x078A, 0x0790, 0x0796, 0x079C, 0x07A1, 0x07A6, 0x07AD, 0x07B3,
    0x0000, 0x0000, 0x07BA, 0x0000, 0x0000, 0x073D, 0x071E, 0x0748, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
};
// A 43rd value would overwrite bytes 1187 and 1188, which lie behind the table and belong to the
// image's block.
static_assert(std::size(g_envDefaults) == 42);

// ---- Image layouts of the configuration block ----
constexpr uint32_t kPlainTagOffset = 0x100;
constexpr uint32_t kPlainFlagsOffset = 0x107;
constexpr uint8_t kFlagLongLayout = 0x80;
constexpr uint32_t kLongLayoutSplit = 0x100000;
// Logical (plain) positions of the block: by size code 0..3, then the two bit-7 layouts and the
// compact one (bit 6).
constexpr uint32_t kBlockBySizeCode[] = {0xED800, 0x75000, 0x1DE800, 0xED800};
constexpr uint32_t kBlockLongShort = 0xF20;
constexpr uint32_t kBlockLongLong = 0xF0F20;
constexpr const char* kChipTag = "VQ2210";
constexpr uint32_t kChipTagSize = 6;

// ---- MAC-and-name record ----
constexpr uint32_t kBtInfoIdAt = 2;
constexpr uint32_t kBtInfoNameAt = 8;

// ---- Register-file record ----
constexpr uint32_t kRegAnaAt = 4;
// The places follow one another: ANA 0 to 7 fill offsets 4 to 35, XVR 0 to 15 fill 36 to 99, and
// the extra XVR places go on from 100. Offset 0 holds the magic and no register, so the lookups
// can return 0 for "no place".
constexpr uint32_t kRegAnaCount = 8;
constexpr uint32_t kRegXvrAt = 36;
constexpr uint32_t kRegXvrCount = 16;
constexpr uint32_t kRefSwAt = 112;
constexpr uint32_t kRefAnyAt = 116;
constexpr uint32_t kRegisterNumberAt = 8;  // the key's text after "REG_XVR_" / "REG_ANA_"
struct XvrPlace {
    int64_t number;
    uint32_t offset;
};
constexpr XvrPlace kXvrExtraPlaces[] = {{0x27, 100}, {0x30, 104}, {0x3B, 108}};

constexpr const char* kEnvStatusText = "正在写入ENV....\r\n";

uint32_t ChecksumAt(const RecordArea2210& area)
{
    return area.length - kWordSize;
}

// Call this after the last change to the record. The sum runs from checksumStart up to the
// checksum word, which is not part of its own sum.
void SetChecksum(uint8_t* record, const RecordArea2210& area)
{
    const uint32_t at = ChecksumAt(area);
    StoreLe(record + at, RecordChecksum(record + area.checksumStart, at - area.checksumStart));
}

bool IsBlank(const uint8_t* record, uint32_t length)
{
    return IsBlankWords(record, length) == 1;
}

// Where a 0 makes a valid record fail its check although its first word is 0 already or lies
// outside the checksum (the register file's): the stored checksum when it is not 0 (it no longer
// matches the unchanged sum), else the first covered word that is not 0 (the sum changes by it).
uint32_t WordThatBreaksTheChecksum(const uint8_t* record, const RecordArea2210& area)
{
    const uint32_t at = ChecksumAt(area);
    if (LoadLe<uint32_t>(record + at) != 0)
        return at;
    // With a stored checksum of 0, a valid record's covered words add up to 0xEDCBA988, so at
    // least one of them is not 0 and the loop finds it before it reaches the checksum.
    uint32_t word = area.checksumStart;
    while (word < at && LoadLe<uint32_t>(record + word) == 0)
        word += kWordSize;
    return word;
}

// Invalidates the valid record at address: 0 over its first word, then, when the record still
// passes its check, 0 over the word that breaks the checksum. True once the record reads back with
// its first word 0 and failing its check.
bool InvalidateRecord(CBootIntf& boot, uint32_t address, const RecordArea2210& area)
{
    std::vector<uint8_t> record(area.length);
    auto readBack = [&] { return boot.ReadMemory(address, record.data(), area.length) == 1; };
    // The read-back catches a write that was answered but did not land, and it leaves the device's
    // present content in record for the next step.
    if (boot.WriteWord(address, 0) != 1 || !readBack() || LoadLe<uint32_t>(record.data()) != 0)
        return false;
    // A first word that was covered and not 0 has already changed the sum, so the record fails its
    // check and no second write is sent.
    if (RecordValid(record.data(), area) &&
        (boot.WriteWord(address + WordThatBreaksTheChecksum(record.data(), area), 0) != 1 || !readBack()))
        return false;
    return !RecordValid(record.data(), area);
}

// Writes the record into the blank slot and reads it back, then invalidates every earlier valid
// record. 1, writeFailed or invalidateFailed.
int PlaceRecord(CViewCore& view, uint32_t slot, const std::vector<uint32_t>& earlierValid, const uint8_t* record,
                const RecordArea2210& area, int writeFailed, int invalidateFailed)
{
    CBootIntf boot;
    boot.Attach(&view.m_port);
    std::vector<uint8_t> check(area.length);
    // The new record must be proven on the device before an older one is touched: a failure here
    // leaves the earlier valid records as they were. A half-written slot is neither blank nor
    // valid, so later searches pass over it.
    if (boot.WriteMemory(slot, record, area.length) != 1 || boot.ReadMemory(slot, check.data(), area.length) != 1 ||
        std::memcmp(check.data(), record, area.length) != 0)
        return writeFailed;
    // A failure in this loop comes after the new record is in place, so the device may then hold
    // more than one valid record. The separate code tells the caller so.
    for (uint32_t address : earlierValid)
        if (!InvalidateRecord(boot, address, area))
            return invalidateFailed;
    return 1;
}

// Slot search and placing: 1, -1 full, -2 read failed, or the writer's own codes.
int AppendRecord(CViewCore& view, const char* name, const uint8_t* record, const RecordArea2210& area,
                 int writeFailed, int invalidateFailed)
{
    uint32_t slot = area.start, previous = 0;
    std::vector<uint32_t> earlierValid;
    const int found = FindRecordSlot(view, name, &slot, &previous, area, &earlierValid);
    // The search's own codes -1 and -2 go up unchanged, so callers choose writeFailed and
    // invalidateFailed from -3 downwards to keep the causes apart.
    if (found < 1)
        return found;
    return PlaceRecord(view, slot, earlierValid, record, area, writeFailed, invalidateFailed);
}

bool HasTagAt(const uint8_t* image, uint32_t length, uint32_t offset)
{
    // The sum is made in 64 bits so that a large offset cannot wrap round and pass the length
    // test.
    return uint64_t(offset) + kChipTagSize <= length && std::memcmp(image + offset, kChipTag, kChipTagSize) == 0;
}

// The block's logical address by the flags byte and the image length.
uint32_t BlockAddress(uint8_t flags, uint32_t imageLength)
{
    // Bit 7 is tested before the compact bit and wins when both are set. An image of exactly
    // 0x100000 bytes still gets 0xF20; one byte more gives 0xF0F20.
    if (flags & kFlagLongLayout)
        return imageLength <= kLongLayoutSplit ? kBlockLongShort : kBlockLongLong;
    if (flags & kFlagCompact2210)
        return kCompactConfigAddr2210;
    // The table has four entries, so the mask must not let through a value above 3.
    return kBlockBySizeCode[flags & kSizeCodeMask2210];
}

// The place of a "REG_XVR_" or "REG_ANA_" register in the record; 0 when it has none.
uint32_t RegisterPlace(std::string_view key, bool xvr)
{
    if (key.size() <= kRegisterNumberAt)
        return 0;
    const int64_t n = ParseInt64(key.substr(kRegisterNumberAt));
    // A negative number would pass the upper-limit tests below: XVR -1 would give offset 36 - 4 =
    // 32, which is the place of ANA 7.
    if (n < 0)
        return 0;
    if (!xvr)
        return n < kRegAnaCount ? kRegAnaAt + uint32_t(n) * kWordSize : 0;
    // XVR 5 goes to 36 + 5 * 4 = 56. XVR 0x27 is past the run of 16 and gets 100 from the extra
    // places, while XVR 16 is in neither and is dropped.
    if (n < kRegXvrCount)
        return kRegXvrAt + uint32_t(n) * kWordSize;
    for (const XvrPlace& place : kXvrExtraPlaces)
        if (place.number == n)
            return place.offset;
    return 0;
}

// The record offset a line's key names (anyCount: the "REF_ANY" values placed so far); 0: none.
uint32_t PlaceOfKey(std::string_view key, uint32_t& anyCount)
{
    if (key.find("REG_XVR_") != std::string_view::npos)
        return RegisterPlace(key, true);
    if (key.find("REG_ANA_") != std::string_view::npos)
        return RegisterPlace(key, false);
    if (key.find("REF_SW") != std::string_view::npos)
        return kRefSwAt;
    // REF_ANY lines carry no number, so their order in the file decides the place: the first goes
    // to 116, the second to 120. Once kBtRegAnyMax of them are placed, further ones are ignored.
    if (key == "REF_ANY" && anyCount < kBtRegAnyMax)
        return kRefAnyAt + kWordSize * anyCount++;
    return 0;
}

uint32_t HexValue(std::string_view text)
{
    return static_cast<uint32_t>(ParseInt64(KeepHexDigits("0x" + std::string(text))));
}

} // namespace

// The result is the negated sum, so the start value, the covered words and the checksum add up to
// 0 modulo 2^32. For the single word 1 the sum is 0x12345679 and the result 0xEDCBA987. Bytes
// after the last whole word are not counted.
uint32_t RecordChecksum(const uint8_t* bytes, uint32_t count)
{
    uint32_t sum = kChecksumStart;
    for (uint32_t i = 0; i + kWordSize <= count; i += kWordSize)
        sum += LoadLe<uint32_t>(bytes + i);
    return 0u - sum;
}

bool RecordValid(const uint8_t* record, const RecordArea2210& area)
{
    const uint32_t at = ChecksumAt(area);
    return LoadLe<uint32_t>(record + at) == RecordChecksum(record + area.checksumStart, at - area.checksumStart);
}

// Returns at the first blank slot and does not look at the slots behind it. Slots that are neither
// blank nor valid are used up and passed over. *slot is set only when a blank one is found;
// *previous ends as the last valid address and is left alone when there is none. After a failed
// read or a full area, earlierValid may already hold addresses.
int FindRecordSlot(CViewCore& view, const char* /*name*/, uint32_t* slot, uint32_t* previous,
                   const RecordArea2210& area, std::vector<uint32_t>* earlierValid)
{
    CBootIntf boot;
    boot.Attach(&view.m_port);
    std::vector<uint8_t> record(area.length);
    bool seenValid = false;
    for (uint32_t address = area.start; address < area.end; address += area.stride) {
        if (boot.ReadMemory(address, record.data(), area.length) != 1)
            return SLOT_READ_FAILED;
        if (IsBlank(record.data(), area.length)) {
            *slot = address;
            return seenValid ? SLOT_FREE_AFTER_VALID : SLOT_FREE;
        }
        if (RecordValid(record.data(), area)) {
            seenValid = true;
            *previous = address;
            if (earlierValid)
                earlierValid->push_back(address);
        }
    }
    return SLOT_AREA_FULL;
}

// name must point to a buffer of at least kDevNameSize bytes, because the whole field is copied
// and not just the text up to its NUL.
void BuildBtInfoRecord(uint8_t* out, const uint8_t* id, const char* name)
{
    std::memset(out, kErasedByte, kBtInfoArea2210.length);
    StoreLe(out, static_cast<uint16_t>(kBtInfoTag));
    std::memcpy(out + kBtInfoIdAt, id, kDeviceIdSize);
    std::memcpy(out + kBtInfoNameAt, name, kDevNameSize);
    SetChecksum(out, kBtInfoArea2210);
}

// out must have room for kEnvBlockSize bytes. The two tag positions stand for two storage forms:
// the first hands the logical address to ReadBlocks34, the second copies straight from the image.
// An image with the first tag whose block cannot be read fails at once, and the second form is not
// tried.
int ExtractBtConfig(uint8_t* out, const uint8_t* image, uint32_t imageLength)
{
    if (!image)
        return -1;
    if (HasTagAt(image, imageLength, kChipTagOffset2210)) {
        if (kLayoutFlagsOffset2210 >= imageLength)
            return -1;
        const uint32_t address = BlockAddress(image[kLayoutFlagsOffset2210], imageLength);
        return ReadBlocks34(image, imageLength, address, out) == IMAGE_OK ? 1 : -1;
    }
    if (HasTagAt(image, imageLength, kPlainTagOffset)) {
        if (kPlainFlagsOffset >= imageLength)
            return -1;  // the flags byte lies past the image
        const uint32_t address = BlockAddress(image[kPlainFlagsOffset], imageLength);
        if (uint64_t(address) + kEnvBlockSize > imageLength)
            return -1;
        std::memcpy(out, image + address, kEnvBlockSize);
        return 1;
    }
    return -1;
}

// Takes lines of the form "key value" that end in CR LF; the last may lack it. "REG_XVR_2 1F"
// stores 0x1F at offset 36 + 2 * 4 = 44. Registers without a line keep 0xFFFFFFFF. On a return of
// 0 the record has neither magic nor checksum and must not be written.
int ParseBtRegFile(uint8_t* record, std::string_view text)
{
    std::memset(record, kErasedByte, kBtRegArea2210.length);
    uint32_t anyCount = 0;
    bool recognised = false;
    while (!text.empty()) {
        const size_t end = text.find("\r\n");
        const std::string_view line = text.substr(0, end);
        // An empty line ends the parse, so whatever follows it in the file is ignored.
        if (line.empty())
            break;
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
        const size_t space = line.find(' ');
        if (space == std::string_view::npos || space == 0)
            continue;  // no key
        const uint32_t place = PlaceOfKey(line.substr(0, space), anyCount);
        if (place == 0)
            continue;
        // A register named twice keeps the value of its later line.
        StoreLe(record + place, HexValue(line.substr(space + 1)));
        recognised = true;
    }
    if (!recognised)
        return 0;
    StoreLe(record, kBtRegMagic);
    SetChecksum(record, kBtRegArea2210);
    return 1;
}

namespace {

// The ENV record of the image: 1, or -3 (no configuration block).
int BuildEnvRecord(const CViewCore& view, uint8_t* record)
{
    std::memset(record, kErasedByte, kEnvArea2210.length);
    // fileLen may be larger than the image buffer; the smaller of the two keeps the block lookup
    // inside the memory that is there.
    const uint32_t imageLength = std::min<uint32_t>(view.m_pSettings->fileLen, view.m_nImageBufSize);
    if (ExtractBtConfig(record, view.m_pImageBuf, imageLength) != 1)
        return -3;
    record[kEnvZeroByte] = 0;
    // The low byte goes first: entry 0 puts 0x62 at 1061 and 0x07 at 1062.
    for (size_t i = 0; i < std::size(g_envDefaults); ++i)
        StoreLe(record + kEnvDefaultsAt + kEnvEntrySize * i + 1, g_envDefaults[i]);
    SetChecksum(record, kEnvArea2210);
    return 1;
}

int AppendEnvRecord(CViewCore& view, const uint8_t* record)
{
    view.Report().Status(kEnvStatusText);
    return AppendRecord(view, "ENV", record, kEnvArea2210, -4, -5);
}

} // namespace

int WriteEnvRecord(CViewCore& view)
{
    std::array<uint8_t, kEnvArea2210.length> record;
    const int built = BuildEnvRecord(view, record.data());
    return built < 1 ? built : AppendEnvRecord(view, record.data());
}

// The record always carries both the ID and the name, taken from the settings at the moment of the
// call, so a change to either must be made before it.
int WriteBtInfoMacName(CViewCore& view)
{
    const SettingsRecord& settings = *view.m_pSettings;
    uint8_t id[kDeviceIdSize];
    GetDeviceId(settings, id);
    std::array<uint8_t, kBtInfoArea2210.length> record;
    BuildBtInfoRecord(record.data(), id, settings.devName);
    return AppendRecord(view, "MAC", record.data(), kBtInfoArea2210, -3, -4);
}

namespace {

// The register-file record of the run's register file: 1, -5 (none, or not readable) or -6 (no
// recognised line).
int BuildBtRegFileRecord(const CViewCore& view, uint8_t* record)
{
    const std::string& path = view.m_run.files.calibration;
    if (path.empty() || !IsFileExist(path))
        return -5;
    uint32_t length = 0;
    CByteBuf text(ReadFileAlloc(&length, path));
    if (!text)
        return -5;
    return ParseBtRegFile(record, {reinterpret_cast<const char*>(text.Get()), length}) == 1 ? 1 : -6;
}

// Why the register file gave no record (BuildBtRegFileRecord's code).
std::string RegFileRefusal(const std::string& path, int built)
{
    // An empty path and an unreadable file share the code -5, so the path has to be looked at
    // first to give the right message.
    if (path.empty())
        return "No register file is chosen: nothing was written.";
    const std::string file = "The register file \"" + path + "\" ";
    return file + (built == -5 ? "is missing or cannot be read: nothing was written."
                               : "holds no register line the VQ2220 takes: nothing was written.");
}

int AppendBtRegFileRecord(CViewCore& view, const uint8_t* record)
{
    return AppendRecord(view, "REG", record, kBtRegArea2210, -3, -4);
}

} // namespace

int WriteBtInfoRegFile(CViewCore& view)
{
    std::array<uint8_t, kBtRegArea2210.length> record;
    const int built = BuildBtRegFileRecord(view, record.data());
    return built < 1 ? built : AppendBtRegFileRecord(view, record.data());
}

int InitBtRegisters(CViewCore& view)
{
    CBootIntf boot;
    boot.Attach(&view.m_port);
    for (uint32_t value : {kBtSetupValue2210, kBtSetupValue2210, kBtSetupFinalValue2210})
        if (boot.WriteReg(kBtSetupRegister2210, value) != 1)
            return -1;
    return 1;
}

// Refuses the run here, before a record is sent, when a chosen source is unusable. Only the parts
// of records whose flag is set get filled. The MAC-and-name record is left out because its ID may
// still change until it is sent.
int PrepareBtConfig2210(CViewCore& view, BtConfigRecords2210& records)
{
    const uint32_t flags = view.m_pSettings->progFlag;
    if ((flags & PF_MAIN_BIN) && BuildEnvRecord(view, records.env.data()) < 1)
        return RefuseRunWith(view, -4,
                             "The image holds no configuration block for the VQ2220's ENV record: nothing was written.");
    if (flags & PF_ADJUST) {
        const int built = BuildBtRegFileRecord(view, records.regs.data());
        if (built < 1)
            return RefuseRunWith(view, -5, RegFileRefusal(view.m_run.files.calibration, built));
    }
    return 1;
}

// Expects records filled by a successful PrepareBtConfig2210. The finer codes of the writers are
// folded into one code per step, and the reason is noted on the view.
int ApplyBtConfig2210(CViewCore& view, const BtConfigRecords2210& records, const std::function<void()>& sendingId)
{
    CBootIntf boot;
    boot.Attach(&view.m_port);
    const uint32_t flags = view.m_pSettings->progFlag;
    auto fail = [&view](int code, const char* reason) {
        view.NoteFailure(reason);
        return code;
    };
    // The first failure ends the sequence. Records placed before it stay on the device.
    auto writeRecords = [&] {
        if (flags & PF_MAIN_BIN) {
            view.SetStage(STAGE_WRITE);
            if (AppendEnvRecord(view, records.env.data()) < 1)
                return fail(-4, "the VQ2220's ENV record could not be written");
        }
        if (flags & (PF_DEVICE_ID | PF_DEVICE_NAME)) {
            view.SetStage(STAGE_DEVICE_ITEMS);
            // This must run before WriteBtInfoMacName reads the settings, so that an ID the
            // callback puts there goes into the record. It is also called when only the name is
            // chosen.
            if (sendingId)
                sendingId();
            if (WriteBtInfoMacName(view) < 1)
                return fail(-5, "the VQ2220's MAC-and-name record could not be written");
        }
        if (flags & PF_ADJUST) {
            view.SetStage(STAGE_DEVICE_ITEMS);
            if (AppendBtRegFileRecord(view, records.regs.data()) < 1)
                return fail(-5, "the VQ2220's register-file record could not be written");
        }
        return 1;
    };
    view.SetStage(STAGE_UNPROTECT);
    // A failure here returns directly: command 0x70 has not been sent yet, so there is nothing to
    // set back.
    if (InitBtRegisters(view) < 1)
        return fail(-1, "the VQ2220's register set-up failed");
    int r = boot.Cmd70(1) == 1 ? writeRecords() : fail(-2, "the VQ2220's command 0x70 with 1 failed");
    // Command 0x70 goes back to 0 on every way out, also after a 1 whose reply was lost (it may
    // have landed), once late replies of the failed step are dropped; the first failure keeps its code.
    if (r == 1)
        view.SetStage(STAGE_PROTECT);
    else
        ClearStaleReplies(view);
    // Cmd70(0) has to stay the left operand. With r == 1 tested first, the command would be
    // skipped after a failure.
    if (boot.Cmd70(0) != 1 && r == 1)
        r = fail(-8, "the VQ2220's command 0x70 with 0 failed");
    return r;
}
