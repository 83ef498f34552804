// The VQ5120 program and erase workers (chip types VQ5120 and VQ5160 Safe Mode), thread
// procedures started by the operation dispatch with the view as their only argument. Every
// ending goes through the view's FinishOperation, apart from a failed first capture, which has
// ended the operation itself.
//
// The program worker: safe-mode range checks (VQ5160 Safe Mode); capture by the reboot text;
// the flash id is read and every range of the run (image, boot region, extra images) is checked
// in 64 bits against the flash size it gives (2 MiB when the part is not in the flash table) and
// the image buffer, the per-device items are planned (engine/device_plan.h), a boot region the
// image does not cover (option 4 with an image that is no whole-flash image) and a run with
// nothing to write are refused, all before the device is changed; with the CS option the flash
// is unprotected (and protected again on every way out, CProtectGuard); the main image
// [S, S + L) and/or the boot region [0x2000, 0x10000) (with the main image then [S, L) of an
// image that covers the flash from 0) are erased, written and compared by CRC, and the target
// is rebooted; on the command line the extra images follow, each with its own capture; the
// per-device items (licence record, calibration, device ID, device name, in this order) are
// claimed and patched into their sectors after a second capture; with the CS option the flash is
// protected again. Once the items are written the device is booked (its claims kept, the factory
// record line appended) and the record saved with the ID where its claim step left it (the -a of
// the command line is written to the device only), before the protect. A failed run gives back
// only the claims whose item no command has written (the claim step's rule, engine/device_plan.h).
//
// A second capture is made only when the target has left its boot loader (it was rebooted to
// check the new image): a run that wrote no image goes on with the boot loader it holds, at the
// working rate, and the protect step of the CS option captures the target again when it was
// rebooted and no item needed the boot loader.
//
// Results: -3 erase (and a refused safe-mode erase range, the flash id or unprotect of the CS
// option, an erase range outside the flash), -4 write (and a refused safe-mode programming
// range, an image or extra-image range outside the flash or the image buffer, a boot region the
// image does not cover, an extra image that cannot be loaded, a run with nothing to write), -5
// item (also an item refused by its plan, a licence record that cannot be had, with its number
// and reason on the console), -7 CRC, -8 protect, -9 no boot loader (stopped or timed out), -10
// baud switch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CViewCore;
struct ChipWorkers;
struct ExtraImage;
struct SettingsRecord;

// The flash range of the boot region and its offsets in an image that covers the flash from 0.
constexpr unsigned kBootRegionStart = 0x2000;
constexpr unsigned kBootRegionEnd = 0x10000;
// The flash of the VQ5120 and VQ5160 Safe Mode types when the flash id names no known part.
constexpr uint64_t kDefaultFlashSize5120 = 2 * 1024 * 1024;
// The pause that lets a rebooted target start (the device CRC waits
// CViewCore::kReadFlashCrcTimeout seconds).
constexpr unsigned kPauseForFirmwareMs = 800;

// An extra image of a run: its flash range (the file's length padded as it is loaded) and its path.
struct ExtraImageRange {
    uint64_t start = 0;
    uint64_t length = 0;
    std::string path;
};

// The extra images of the table (count entries), their files' lengths read now.
std::vector<ExtraImageRange> ExtraImageRanges(const ExtraImage* table, uint32_t count);

// Why the images of a run would take each other's bytes, naming both ranges; empty when they do
// not. The images are written in this order: the boot region (bootRegion) and the main image
// (PF_MAIN_BIN) as the run takes them from the one image, then the extra images in their order.
// Two images overlap when they share a byte; and since an image's erase takes the rest of its
// last 4 KB sector, an image may not end in a sector that holds bytes of an image written before
// it. The boot region and the main image come from the same image bytes and are not compared.
std::string ImageOverlapProblem(const SettingsRecord& record, bool bootRegion,
                                const std::vector<ExtraImageRange>& extras);

void _Thread_programm_5120(CViewCore* view);
void _Erase_programm_5120(CViewCore* view);

// The worker sets of the chip profiles (engine/chip_profiles.h), with the read-back and verify of
// engine/readback_5120.h: VQ5120, and VQ5160 Safe Mode
// (no verify).
extern const ChipWorkers kWorkers5120;
extern const ChipWorkers kWorkers5160Safe;
