// Read-back and verify of the VQ2210 family and of the offline programmer box, thread procedures
// started by the Read flash and FW compare buttons with the view as their only argument.
//
// _Thread_Verify_2210 (VQ2210): ConnectDevice2210, the flash id, the device's information sector
// (the device ID at 0, the name at 6) and the device CRC of the programmed range, continued on
// the host over the device's name, against the image's CRC (fileCRC). Normal layout: one CRC of
// [startAddr, startAddr + L) (L the information address of the image's size code when it carries
// the "VQ2210" tag, else fileLen); a device CRC that differs from fileCRC ends -7 and the report
// still shows both. Compact layout: [0, 0x2000) against the image's first 0x2000 bytes and
// [0x5000, fileLen) plus the device name against the image's bytes plus its name at 0x4006; a
// difference ends -7 without a report. Ends through FinishOperationLite; the report
// (ShowVerifyReport, engine/verify_report.h) comes after the finish.
//
// _Thread_Read_2210 (VQ2210, VQ2280): ConnectDevice2210, the flash id, a save dialog, then
// [startAddr, startAddr + fileLen) sector by sector into the read-back buffer and the chosen file.
// _Thread_Read_offline_writer_5120 (VQ5120 offline writer): the same without a capture (the box
// answers at once), with the form's rate selection; m_nCurAddr counts sectors, not bytes.
//
// Every range is checked in 64 bits before the device is read: against the read-back buffer and
// the 32-bit address space before the connect, against the flash the device's JEDEC id names
// before the first sector is read. A dump file that cannot be written fails the run with the OS's
// reason.
//
// Results: the connect's code (-9, -10, -19); -1 flash id not read, a sector unreadable after 5
// tries, the save dialog cancelled, a stop request, the dump file not written, a range that does
// not fit the read-back buffer; -7 CRC command failed, the CRC differs, a CRC range that leaves
// the flash or the image buffer; -10 the box's baud switch; -11 a read range that leaves the flash;
// -14 a flash part the flash table lacks (read-back: its size is unknown).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CViewCore;
struct SettingsRecord;

void _Thread_Verify_2210(CViewCore* view);
void _Thread_Read_2210(CViewCore* view);
void _Thread_Read_offline_writer_5120(CViewCore* view);

// What the VQ2210 verify reads and compares, worked out from the loaded image and the record
// before the device is touched.
struct VerifyPlan2210 {
    bool compact = false;
    uint32_t infoAddr = 0;    // the information sector: 0x4000 compact, else by size code
    uint32_t crcLength = 0;   // normal layout: the device CRC covers [startAddr, startAddr + crcLength)
    uint32_t flashSize = 0;   // the flash the image names (0 for size code 3)
};

// Empty when the plan fits: the information sector and the CRC ranges inside the 32-bit address
// space, the compact layout's image ranges inside the image buffer; else why not.
std::string PlanVerify2210(const uint8_t* image, size_t imageSize, const SettingsRecord& record,
                           VerifyPlan2210& plan);

// The save dialog's missing choice, both UI languages.
inline constexpr const char* kNoSaveFileCn = "没有选择保存文件";
inline constexpr const char* kNoSaveFileEn = "No option to save file";
