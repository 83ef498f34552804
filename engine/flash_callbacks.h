// The block engine's callback sets over the device port. The context of every callback is the
// view (a CViewCore*); each callback runs its one command through the view's device-port
// members (ReadSector, WriteSector, EraseBlock), so nothing survives between calls. A null
// context fails with -1.
//
// General set (VQ5120N family, VQ2280, VQ2230, VQ2250 and VQ2260 items, VQ2210 download, offline
// box update): EraseBlockCb, ReadSectorCbFwd, WriteSectorCbFwd. VQ5120 set: EraseBlockCb5120,
// ReadSectorCb, WriteSectorCb. Both have ReadCrcCb: every boot loader the workers talk to (and the
// offline box) answers the CRC command, so a sector read that is written back is confirmed by
// the device's CRC. The progress of both reports each step (ReportStepCb).
#pragma once

#include "engine/block_engine.h"

#include <cstdint>
#include <string>

class CViewCore;

// One erase by SPI opcode at the address with its low 12 bits cleared: 0x20 for the 4 KB sector,
// 0xD8 for the 64 KB block, 0x52 for the 32 KB block; another kind gives -1 without a command.
int EraseBlockCb(void* context, uint32_t address, EraseKind kind);
// As EraseBlockCb, but the 32 KB step is eight 4 KB erases (0x20) from the sector address on,
// stopping at the first result below 1 and giving it; 1 when all eight succeed.
int EraseBlockCb5120(void* context, uint32_t address, EraseKind kind);
// FlashRead4K / FlashWrite4K of the sector at the address; the command's result.
int ReadSectorCb(void* context, uint8_t* buffer, uint32_t address);
int WriteSectorCb(void* context, const uint8_t* buffer, uint32_t address);
int ReadSectorCbFwd(void* context, uint8_t* buffer, uint32_t address);
// The device's CRC of [address, address + length) (ReadFlashCrc); the command's result.
int ReadCrcCb(void* context, uint32_t address, uint32_t length, uint32_t* crc);
int WriteSectorCbFwd(void* context, const uint8_t* buffer, uint32_t address);
// A sector that a failed patch could not restore (what: "flash sector", "device-ID sector"),
// named in a warning; SectorLostCb is the tables' lost callback.
void ShowSectorLost(const CViewCore& view, const char* what, uint32_t sector);
void SectorLostCb(void* context, uint32_t sector);
// The progress of a run's steps: the run's report is told each step's address (the command
// line's "erasing @0x%.8x...." and "writing @0x%.8x......." lines). Returns 1.
int ReportStepCb(void* context, uint32_t address);

// The tables a worker hands to the engine: the view's m_nStop as cancel cell and m_nCurAddr as
// current cell, with the given progress callback (one that reports each step as ReportStepCb
// does), the device CRC (ReadCrcCb), so that a sector's bytes are confirmed before they are
// written back, and SectorLostCb.
FlashCallbacks GeneralFlashCallbacks(CViewCore& view, FlashProgressFn progress = ReportStepCb);
FlashCallbacks Flash5120Callbacks(CViewCore& view, FlashProgressFn progress = ReportStepCb);

// Why no read of a sector was confirmed, for a failure's reason: by the device's CRC when the
// callbacks have it, else by a second read.
const char* UnconfirmedReadText(const FlashCallbacks& cb);

// The block engine's region steps on the view (EraseFlashRegion, WriteFlashRegion). A region that
// starts inside a sector reads that sector first to keep its bytes before the start: when that
// read fails or is not confirmed, the view notes why (the sector, and that nothing was erased or
// written there), so the failure line names the read, not the erase or write. The engine's result.
int EraseRegionOf(CViewCore& view, uint32_t address, uint32_t length, const FlashCallbacks& cb);
int WriteRegionOf(CViewCore& view, uint32_t address, const uint8_t* data, uint32_t length, const FlashCallbacks& cb);
// The reason EraseRegionOf and WriteRegionOf note for their result (erase: an EraseRegionResult,
// else a WriteRegionResult) of the region from address; "" for every other result.
std::string FirstSectorReadFailure(bool erase, int result, uint32_t address, const FlashCallbacks& cb);
