/*
 * Connects the block engine to a view: plain callback functions turn the engine's untyped context
 * back into the view and forward one operation each, and two builders put them into tables that
 * differ in their erase, read and write functions. The region steps at the end run the engine with
 * such a table and inspect its result, so that an unconfirmed read of a partly kept first sector
 * is noted on the view as the cause. Results below 1 are failures throughout.
 */
#include "engine/flash_callbacks.h"

#include "engine/run_warning.h"
#include "engine/view_core.h"
#include "link/boot_constants.h"

#include <cstdio>

namespace {

// This works as a mask because the sector size is a power of two: with 4 KB sectors 0x12345
// becomes 0x12000.
constexpr uint32_t kSectorAddressMask = ~(kFlashSectorSize - 1);
constexpr uint32_t kSectorsPer32K = 8;

// The cast is valid only for a pointer that was passed as a CViewCore*, which is what the region
// steps below hand to the engine.
CViewCore* ViewOf(void* context)
{
    return static_cast<CViewCore*>(context);
}

// Only the offset inside the 4 KB sector is dropped, for the larger kinds too: a 64 KB erase at
// 0x12345 is sent with 0x12000, not 0x10000.
int EraseOne(CViewCore& view, uint8_t opcode, uint32_t address)
{
    return view.EraseBlock(opcode, address & kSectorAddressMask);
}

} // namespace

int EraseBlockCb(void* context, uint32_t address, EraseKind kind)
{
    CViewCore* view = ViewOf(context);
    if (!view)
        return -1;
    switch (kind) {
    case ERASE_KIND_4K:
        return EraseOne(*view, kSpiErase4K, address);
    case ERASE_KIND_64K:
        return EraseOne(*view, kSpiErase64K, address);
    case ERASE_KIND_32K:
        return EraseOne(*view, kSpiErase32K, address);
    }
    // Reached only by a value outside the three kinds; no command has been sent.
    return -1;
}

int EraseBlockCb5120(void* context, uint32_t address, EraseKind kind)
{
    CViewCore* view = ViewOf(context);
    if (!view)
        return -1;
    if (kind != ERASE_KIND_32K)
        return EraseBlockCb(context, address, kind);
    const uint32_t sector = address & kSectorAddressMask;
    // From 0x8000 the erases go to 0x8000, 0x9000 and so on up to 0xF000. When one fails, the
    // sectors before it are already erased.
    for (uint32_t i = 0; i < kSectorsPer32K; ++i) {
        const int r = EraseOne(*view, kSpiErase4K, sector + i * kFlashSectorSize);
        if (r < 1)
            return r;
    }
    return 1;
}

int ReadSectorCb(void* context, uint8_t* buffer, uint32_t address)
{
    CViewCore* view = ViewOf(context);
    return view ? view->ReadSector(address, buffer) : -1;
}

int WriteSectorCb(void* context, const uint8_t* buffer, uint32_t address)
{
    CViewCore* view = ViewOf(context);
    return view ? view->WriteSector(address, buffer) : -1;
}

int ReadSectorCbFwd(void* context, uint8_t* buffer, uint32_t address)
{
    return ReadSectorCb(context, buffer, address);
}

int WriteSectorCbFwd(void* context, const uint8_t* buffer, uint32_t address)
{
    return WriteSectorCb(context, buffer, address);
}

int ReadCrcCb(void* context, uint32_t address, uint32_t length, uint32_t* crc)
{
    CViewCore* view = ViewOf(context);
    return view ? view->ReadFlashCrc(address, length, crc) : -1;
}

void ShowSectorLost(const CViewCore& view, const char* what, uint32_t sector)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "The %s at 0x%.8x could not be restored after the failed erase or write: its earlier "
                  "content may be lost.",
                  what, sector);
    ShowRunWarning(view, text);
}

void SectorLostCb(void* context, uint32_t sector)
{
    if (const CViewCore* view = ViewOf(context))
        ShowSectorLost(*view, "flash sector", sector);
}

int ReportStepCb(void* context, uint32_t address)
{
    // Without a view the step goes unreported but still counts as a success, unlike the flash
    // commands above.
    if (const CViewCore* view = ViewOf(context))
        view->Report().Step(address);
    return 1;
}

namespace {

// A callback table on the view: the stop request cancels, the current address is published.
FlashCallbacks ViewFlashCallbacks(CViewCore& view, FlashEraseFn erase, FlashRead4KFn read4K,
                                  FlashWrite4KFn write4K, FlashProgressFn progress)
{
    FlashCallbacks cb;
    cb.erase = erase;
    cb.read4K = read4K;
    cb.write4K = write4K;
    cb.progress = progress;
    // The cancel and current cells are pointers into the view, so the table must not outlive it,
    // and a stop request set during a run is visible through the table at once.
    cb.cancel = &view.m_nStop;
    cb.current = &view.m_nCurAddr;
    cb.crc = ReadCrcCb;
    cb.lost = SectorLostCb;
    return cb;
}

} // namespace

FlashCallbacks GeneralFlashCallbacks(CViewCore& view, FlashProgressFn progress)
{
    return ViewFlashCallbacks(view, EraseBlockCb, ReadSectorCbFwd, WriteSectorCbFwd, progress);
}

FlashCallbacks Flash5120Callbacks(CViewCore& view, FlashProgressFn progress)
{
    return ViewFlashCallbacks(view, EraseBlockCb5120, ReadSectorCb, WriteSectorCb, progress);
}

const char* UnconfirmedReadText(const FlashCallbacks& cb)
{
    return cb.crc ? "no read matched the device's CRC of the sector" : "no two reads of it agreed";
}

std::string FirstSectorReadFailure(bool erase, int result, uint32_t address, const FlashCallbacks& cb)
{
    // Erase and write have separate result enums, so the flag must match the step that produced
    // the result; otherwise it is compared with the wrong code.
    const int readFailed = erase ? int{ERASE_REGION_FIRST_READ_FAILED} : int{WRITE_REGION_FIRST_READ_FAILED};
    if (result != readFailed)
        return "";
    const char* step = erase ? "erase" : "write";
    char text[300];
    // For an erase from 0x12345 the text names the sector at 0x00012000 and the kept bytes before
    // 0x00012345.
    std::snprintf(text, sizeof text,
                  "the read of the sector at 0x%.8x before its %s (which keeps its bytes before 0x%.8x) failed or "
                  "could not be confirmed (%s): nothing was %s there",
                  address & kSectorAddressMask, step, address, UnconfirmedReadText(cb), erase ? "erased" : "written");
    return text;
}

namespace {

// Passes the engine's result through unchanged, so the region steps can return it directly; the
// view is touched only when there is a reason to note.
int NoteFirstSectorRead(CViewCore& view, bool erase, int result, uint32_t address, const FlashCallbacks& cb)
{
    if (const std::string reason = FirstSectorReadFailure(erase, result, address, cb); !reason.empty())
        view.NoteFailure(reason);
    return result;
}

} // namespace

int EraseRegionOf(CViewCore& view, uint32_t address, uint32_t length, const FlashCallbacks& cb)
{
    // The view is both the callbacks' context and the place for the note, and the same start
    // address goes to the engine and to the text.
    return NoteFirstSectorRead(view, true, EraseFlashRegion(&view, address, length, cb), address, cb);
}

int WriteRegionOf(CViewCore& view, uint32_t address, const uint8_t* data, uint32_t length, const FlashCallbacks& cb)
{
    return NoteFirstSectorRead(view, false, WriteFlashRegion(&view, address, data, length, cb), address, cb);
}
