// VQ5120 read-back and verify, and the device-CRC check of a flash range.
//
// _Thread_Read_5120 (VQ5120, VQ5160 Safe Mode): captures the target by its reboot text (the
// command line stays at 115200), reads [startAddr, startAddr + fileLen) sector by sector into the
// read-back buffer and writes it to the dump file, then reads the per-device values progFlag
// selects (device ID, name, licence text, calibration bytes) from their sectors and shows them
// as a summary: a message box in form mode, standard output on the command line. The range is
// checked against the read-back buffer and the 32-bit address space, and each value against its
// 4 KB sector, before the device is touched; after the capture the range and the values' sectors
// are checked against the flash the device's JEDEC id names (2 MiB for a part the flash table
// lacks) before the first sector is read. A dump file that cannot be written fails the run.
//
// _Thread_Verify_5120 (VQ5120): link checks until the boot loader answers, the form's baud
// switch, the flash id, the 4 KB at infoAddr (device ID first) and the device CRC of the image
// range, shown beside the image's CRC by ShowVerifyReport (engine/verify_report.h). The 4 KB read
// and the CRC range are checked against the flash before either is sent.
//
// Results: -1 refused range, flash id not read, unreadable sector, stop request or unwritable
// dump file; -7 device CRC command failed; -9 no boot loader; -10 baud switch; -11 a range past
// the end of the device's flash (with the reason).
#pragma once

#include "support/atomic_fields.h"

#include <cstdint>
#include <ctime>
#include <string>

class CViewCore;
class CMyUartPort;
struct ChipWorkers;
struct SettingsRecord;

void _Thread_Read_5120(CViewCore* view);
void _Thread_Verify_5120(CViewCore* view);
// The VQ2260 verify: the steps of _Thread_Verify_5120 (512 KiB for a part the flash table
// lacks), but a device CRC that differs from the image's (fileCRC) ends -7; the report is shown
// either way.
void _Thread_Verify_2260(CViewCore* view);

// ---- Steps the read-back and verify workers share (engine/readback_2210.cpp uses them too) ----
// Up to five reads of one sector, without pause: true when one succeeded.
bool ReadSectorTries(CViewCore& view, uint32_t address, uint8_t* sector);
// Reads [start, start + length) into the first length bytes of the read-back buffer, one 4 KB
// sector of the flash at a time (five tries each), so no read reaches past the sectors the range
// touches; m_nCurAddr goes up by progressPerSector after each sector (4096: bytes, 1: sectors).
// 1, or -1 when a sector stays unreadable or a stop is requested. The caller has checked the range.
int ReadRangeIntoBuffer(CViewCore& view, uint32_t start, uint32_t length, uint32_t progressPerSector);
// Writes the read-back buffer's first length bytes to the file (replaced): 1, or -1 with a
// warning that names the file and the OS's reason.
int WriteDumpFile(CViewCore& view, const std::string& path, uint32_t length);
// The form's rate selection (m_nBaudSel 1: m_nBaud, 2: twice that; 0 stays at 115200), stage 2
// while it switches: 1, or -10 when the switch failed.
int SwitchToSelectedRate(CViewCore& view);
// The device's CRC of [start, start + length): an empty range is the CRC's start value and sends
// nothing; a range past the 32-bit address space is never sent (false), nor a failed command.
bool DeviceRangeCrc(CViewCore& view, uint32_t start, uint32_t length, uint32_t* crc);
// Why [start, start + length) does not fit in a read-back buffer of bufferSize bytes or in a flash
// of flashSize bytes (pass 1 << 32 for the address space); empty when it fits. A range that starts
// inside a sector and ends at the flash end fits.
std::string ReadRangeProblem(uint32_t start, uint32_t length, uint32_t bufferSize, uint64_t flashSize);
// The size of the flash the device's JEDEC id names, fallback when the flash table lacks the part;
// 0 when the id cannot be read.
uint64_t DeviceFlashSize(CViewCore& view, uint64_t fallback);

// 1 when the device's CRC-32 of [address, address + length) equals the host's CRC of the
// buffer's length bytes, else -7 (CRC command failed, values differ, or a range past the 32-bit
// address space). An empty range sends no command and matches. A given stage cell gets 8 first.
int VerifyRangeCrc(const uint8_t* buffer, uint32_t length, CMyUartPort& port, uint32_t address,
                   RelaxedField<uint32_t>* stage);

// The form mode's dump file: "vq5120s_dump-YYYY-MM-DD-hh-mm-ss.bin" with each field after the
// year padded by a space to two places ("vq5120s_dump-2023- 3-16- 9- 5- 7.bin").
std::string ReadBackDumpName(const std::tm& local);

// Reads the 4 KB sector at a sector-aligned address: 1 or more on success.
using SectorReader = int (*)(void* context, uint32_t address, uint8_t* sector);

// The summary's lines of the per-device values progFlag selects, read through the reader;
// summary holds "Done Successfully" after a range read, or nothing. A value whose text or bytes
// would run past its 4 KB sector is cut at the sector's end and marked. False when a sector
// cannot be read.
bool AppendDeviceValues(const SettingsRecord& record, SectorReader read, void* context, std::string& summary);

// Why the read-back of the record's range and values cannot run with a read-back buffer of
// bufferSize bytes on a flash of flashSize bytes (1 << 32 before the flash is known): the range
// past the buffer or the flash, the device ID across its sector's end, a value's sector past the
// flash. Empty when it can.
std::string ReadBackRangeProblem(const SettingsRecord& record, uint32_t bufferSize, uint64_t flashSize);

// The VQ5120 read-back's check before the device (ChipWorkers::readBackProblem): the record's
// range and values against the read-back buffer and the 32-bit address space.
std::string ReadBackProblem5120(const SettingsRecord& record, uint32_t bufferSize);

// The marks of a value cut at its sector's end.
inline constexpr const char* kValueCutMark = "...(cut at the 4 KB sector end)";
