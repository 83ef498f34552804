// The TH25Q16HB (JEDEC id 0x1560EB) check and adjustment of the VQ5120N family: the flash maker's
// command sequences, sent as raw SPI transfers (CBootIntf::FlashCmd), and a write-and-read-back
// pattern test over 12 KB of the image's range.
//
// Every maker sequence opens with 0x33 0xCC 0xAA and is always closed with 0x55 0x88, also when a
// step in between fails, so the flash is never left in the maker's mode.
//
// The pattern test runs only where the image is written afterwards: the 12 KB from the image's
// start aligned up to 4 KB must lie inside [startAddr, startAddr + fileLen) with the main image
// selected; otherwise the test is skipped with a console line (an image that does not cover the
// area is no sign of a bad flash, and patterns left outside the image would corrupt the flash).
//
// None of these functions ends the operation; the worker maps the results (check not 1: -22,
// adjustment 0: -21). They run on the worker's thread and test no stop request.
#pragma once

#include <cstdint>

class CBootIntf;
class CViewCore;
struct SettingsRecord;

constexpr uint32_t kTh25JedecId = 0x1560EB;
constexpr uint32_t kTh25TestSectors = 3;
constexpr uint32_t kTh25TestAreaSize = kTh25TestSectors * 4096;

// Results of th25Q16_write_read_4K_verify beyond 1 (pass) and 0 (bad flash).
constexpr int kTh25ChunkUnreadable = -1;
constexpr int kTh25ProtectFailed = -2;
constexpr int kTh25EraseFailed = -3;

// The three 4 KB test sectors, one after the other.
const uint8_t* Th25TestPattern();

// The start of the test area for this record, or false when the record's image range holds none.
bool Th25TestArea(const SettingsRecord& record, uint32_t* start);

// 1 passed, 0 bad flash, else the failing command's code or a code of the pattern test.
int th25q16hb_detect_bad_flash(CBootIntf& boot, CViewCore& view);
// 1 pass (or the test skipped), 0 bad flash, kTh25ChunkUnreadable, kTh25ProtectFailed,
// kTh25EraseFailed.
int th25Q16_write_read_4K_verify(CBootIntf& boot, CViewCore& view);
// 1 when the count bytes are equal; else 0 after a line of the run's console text naming the first
// difference.
int CompareWrittenRead(const CViewCore& view, const uint8_t* written, const uint8_t* read, uint32_t count, uint32_t address);
// Erases [start, end): 4 KB units up to a 64 KB boundary, 64 KB units, then 4 KB units. 0 done;
// -1 for an unaligned start or end, or when a phase's failures exceed the budget.
int EraseFlashBySize(CBootIntf& boot, uint32_t start, uint32_t end, int failureBudget);
// 1 when the adjustment of the byte at 0x0507 took effect (and both sequences were closed), else 0.
int th25q16hb_patch(CBootIntf& boot);
