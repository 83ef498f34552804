// Configuration records of the VQ2220 parts: instead of an image download the chip gets up to
// three records in its configuration memory, written with the boot loader's word commands
// (CBootIntf::ReadMemory / WriteMemory / WriteWord):
//
//   record                area              stride  slots  length  checksum over  stored at
//   ENV (EnvRecord)       0x0000..0x1000    2048    2      1704    bytes 0-1699   1700
//   MAC and name          0x1000..0x2000    64      64     44      bytes 0-39     40
//   register file         0x2000..0x3000    256     16     256     bytes 4-251    252
//
// Each area is a log: a new record goes into the first blank slot (every word 0xFFFFFFFF), then
// the earlier valid records (stored checksum = RecordChecksum of the covered bytes) are
// invalidated by writing 0 over their first word. Where that leaves the record passing its check
// (the register file's checksum does not cover its first word, and a first word may be 0
// already), a second 0 goes over a word that breaks the checksum; each invalidation is read back
// and must fail the check. A failure between the two steps leaves two valid records, the newer
// in the later slot; the next append invalidates every earlier valid record, not only the last
// one, so no stale record stays valid. A full area stays full.
//
// Every function runs on the operation's thread over the view's device port and never ends the
// operation itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

class CViewCore;
struct SettingsRecord;

// One record area.
struct RecordArea2210 {
    uint32_t start;
    uint32_t end;
    uint32_t stride;
    uint32_t length;         // record length; the checksum is its last word
    uint32_t checksumStart;  // first byte the checksum covers
};
constexpr RecordArea2210 kEnvArea2210 = {0x0000, 0x1000, 2048, 1704, 0};
constexpr RecordArea2210 kBtInfoArea2210 = {0x1000, 0x2000, 64, 44, 0};
constexpr RecordArea2210 kBtRegArea2210 = {0x2000, 0x3000, 256, 256, 4};

constexpr uint32_t kEnvBlockSize = 1690;
constexpr uint32_t kBtInfoTag = 0x4E41;
constexpr uint32_t kBtRegMagic = 0x53474552;  // "REGS"
constexpr uint32_t kBtRegAnyMax = 34;         // "REF_ANY" values that have a place

// The checksum of the records: 0x12345678 plus every 32-bit little-endian word of the bytes
// (count / 4 words), negated.
uint32_t RecordChecksum(const uint8_t* bytes, uint32_t count);
// True when the record's stored checksum matches its covered bytes.
bool RecordValid(const uint8_t* record, const RecordArea2210& area);

// Results of FindRecordSlot.
enum RecordSlotResult : int {
    SLOT_FREE = 1,            // blank slot found, no valid record before it
    SLOT_FREE_AFTER_VALID = 2, // blank slot found, previous = the last valid record before it
    SLOT_AREA_FULL = -1,
    SLOT_READ_FAILED = -2,
};
// Searches the area from *slot (its start) for the first blank slot; *slot receives it and
// *previous the last valid record before it. earlierValid (when given) receives every valid
// record before the blank slot, in slot order. The name only labels the area.
int FindRecordSlot(CViewCore& view, const char* name, uint32_t* slot, uint32_t* previous,
                   const RecordArea2210& area, std::vector<uint32_t>* earlierValid = nullptr);

// The 44-byte MAC-and-name record: tag, the six ID bytes as the record holds them (id0 first),
// the 32 name bytes as they stand, the checksum.
void BuildBtInfoRecord(uint8_t* out, const uint8_t* id, const char* name);
// The 1690-byte configuration block of a VQ2210 image of imageLength bytes (crc bin layout
// with the chip tag at 0x110, or plain with it at 0x100): 1, or -1 (no tag, or the block does
// not lie inside imageLength).
int ExtractBtConfig(uint8_t* out, const uint8_t* image, uint32_t imageLength);
// Builds the 256-byte register-file record from the text (lines of "KEY VALUE" ended by "\r\n",
// up to the first empty line): 1 when a key was recognised (magic and checksum set), else 0.
// Register numbers outside their tables and "REF_ANY" values past the 34th are dropped.
int ParseBtRegFile(uint8_t* record, std::string_view text);

// The record writers: 1 appended; -1 area full; -2 a slot read failed; then
//   WriteEnvRecord       -3 no configuration block in the image, -4 write, -5 invalidation;
//   WriteBtInfoMacName   -3 write, -4 invalidation;
//   WriteBtInfoRegFile   -3 write, -4 invalidation, -5 no register file, -6 no recognised line.
int WriteEnvRecord(CViewCore& view);
int WriteBtInfoMacName(CViewCore& view);
int WriteBtInfoRegFile(CViewCore& view);
// Register 0x00F400F8 written with 8, 8, 0x10008: 1, or -1 at the first failure.
int InitBtRegisters(CViewCore& view);

// The records of a configuration run that depend only on the image and the register file, built
// before the device is touched (the MAC-and-name record carries the claimed ID: it is built when
// it is sent).
struct BtConfigRecords2210 {
    std::array<uint8_t, kEnvArea2210.length> env{};     // with PF_MAIN_BIN
    std::array<uint8_t, kBtRegArea2210.length> regs{};  // with PF_ADJUST
};
// Builds the records progFlag selects: 1, or the run is refused with its reason told, before the
// device, a file or the settings are changed: -4 no configuration block in the image, -5 no
// register file, not readable, or without a recognised line.
int PrepareBtConfig2210(CViewCore& view, BtConfigRecords2210& records);

// The configuration-only run of a VQ2220 part with the prepared records, as progFlag selects (0x1
// ENV, 0x2/0x4 MAC and name, 0x10 register file): 1 done; -1 register set-up, -2 command 0x70 with
// 1, -4 ENV, -5 MAC-and-name or register file, -8 command 0x70 with 0. Once command 0x70 with 1
// was sent, command 0x70 with 0 follows on every way out (the first failure keeps its code). The
// caller books the device; sendingId (when set) is called right before the MAC-and-name record,
// which carries the device ID, is sent (the claim step's CDeviceClaims::Sending).
int ApplyBtConfig2210(CViewCore& view, const BtConfigRecords2210& records,
                      const std::function<void()>& sendingId = {});
