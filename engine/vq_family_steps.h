// Steps the VQ5120N family, VQ2250/VQ2260 and VQ2280 workers share: the flash part and its size,
// ranges checked in 64 bits against it before anything is erased, the device's CRC of the image,
// the device-ID and name items, the eFuse key file and the device-ID roll.
#pragma once

#include <cstdint>

class CIniClaim;
class CViewCore;
struct SettingsRecord;

// The flash part a run found: its JEDEC id and size in bytes.
struct FlashPart {
    uint32_t id = 0;
    uint64_t size = 0;
};

// The flash id and its row of the flash table: 1, -16 (id not read) or -14 (not in the table).
int IdentifyFlash(CViewCore& view, FlashPart* part);

// The CRC command's time-out for length bytes: 5 s per MiB (whole seconds, truncated), at least 10 s.
int CrcTimeoutSeconds(uint32_t length);

// The device's CRC of [start, start + length) against the CRC of the first length bytes of the
// image buffer: 1, or -7 when the command fails or the two differ.
int CompareImageCrc(CViewCore& view, uint32_t start, uint32_t length, int timeoutSeconds);

// The device-ID item takes at most the 6 ID bytes, the name item at most the 32-byte name field.
uint32_t IdItemLength(const SettingsRecord& record);
uint32_t NameItemLength(const SettingsRecord& record);
// True when both items (those progFlag selects) lie inside the flash.
bool ItemsInFlash(const SettingsRecord& record, uint64_t flashSize);
// Replaces length bytes at address, sector by sector (read, erase, merge, write, read back,
// compare) with the general callback set: 1, or -4 when a sector's patch fails.
int PatchFlashBytes(CViewCore& view, uint32_t address, const uint8_t* data, uint32_t length);
// The items patched into their sectors (read, erase, merge, write, read back, compare) with the
// general callback set: 1, or -4 when the patch fails.
int PatchIdItem(CViewCore& view, const SettingsRecord& record);
int PatchNameItem(CViewCore& view, const SettingsRecord& record);

// With "Auto Increase ID" ticked and counted: the chip section's next device ID is claimed under
// the INI lock into the record (CViewCore::ClaimDeviceId); claim holds it until the run commits
// it, and gives it back on a failed run's way out. 1, or -4 after a warning when the settings
// file cannot be written.
int ClaimRunDeviceId(CViewCore& view, SettingsRecord& record, int chip, bool counted, CIniClaim& claim);
// A good run keeps its claimed ID; with reload the chip section is loaded again and shown.
void BookRunDeviceId(CViewCore& view, SettingsRecord& record, int chip, CIniClaim& claim, bool reload);
