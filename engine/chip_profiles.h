// Chip profiles: one row per chip type (all 19) with what makes it differ from the others: its
// names and chip code, its loader, its program / erase / read-back / verify workers, its
// transport and the named properties that shared code asks instead of testing CHIP_... itself.
// The rows are data (engine/chip_profiles.cpp); tests/engine/chip_profiles_test.cpp walks them
// against the name tables, the loaders and each other.
//
// Adding a chip family (or a worker of one) touches the family's own files and the table only:
//   1. In the family's worker file define its worker set, and declare it in the family's header:
//        // engine/worker_2210.h
//        extern const ChipWorkers kWorkers2210;
//        // engine/worker_2210.cpp
//        extern const ChipWorkers kWorkers2210 = {
//            .family = "VQ2210", .program = _Thread_programm_2210, .readBack = _Thread_Read_2210};
//      Types of one family that start different workers get a set each (kWorkers5120 and
//      kWorkers5160Safe). A worker set is constant data: no registration at start-up, no order.
//   2. In engine/chip_profiles.cpp include that header and point the family's rows at the set
//      (.workers = &kWorkers2210); operations whose worker is still missing keep their reason in
//      `.missing`.
//   3. A chip-type difference that shared code must know becomes a named property: a field of
//      ChipProfile below (default: off, i.e. what most chip types do), set in the rows that have
//      it, asked as ChipProfileOf(view.GetOperationChipType()).property. A difference that only a
//      family's own worker knows stays in that worker.
//
// The chip type of an operation is taken once, when the dispatch starts it
// (CViewCore::TakeOperationChipType, engine/view_core.h); every step of the run asks
// GetOperationChipType() and this row, never the chip combo.
#pragma once

#include "settings/chip_types.h"
#include "settings/sd_card_export.h"

#include <cstdint>

class CViewCore;

// A worker: a thread procedure of the engine that receives the view as its only argument.
using WorkerProc = void (*)(CViewCore* view);

// The four device operations the dispatch starts.
enum class OperationKind { Program, Erase, ReadBack, Verify };

// An operation as a bit of a mask (ChipProfile::pending).
constexpr uint8_t OpBit(OperationKind op)
{
    return static_cast<uint8_t>(1u << static_cast<unsigned>(op));
}
constexpr uint8_t kAllOperations = 0xF;

// The workers a chip family offers for a chip type, defined in the family's worker file. A null
// worker: the chip type has no such operation, or its worker is still to come (ChipProfile::pending).
struct ChipWorkers {
    const char* family = nullptr;  // the family's name ("VQ5120"): messages and the self-check
    WorkerProc program = nullptr;
    WorkerProc erase = nullptr;
    WorkerProc readBack = nullptr;
    WorkerProc verify = nullptr;
};

// The set's worker of the operation; null when the set has none.
WorkerProc WorkerOf(const ChipWorkers& workers, OperationKind op);

// How a chip type's device is reached.
enum class ChipTransport : uint8_t {
    Serial,          // the device port, opened at 115200
    SerialOrUsb,     // the device port; with "USB-Boot" ticked, program and erase go over USB HID
    SerialEraseUsb,  // the device port; with "USB-Boot" ticked, erase goes over USB HID
    SdCard,          // no device: program and erase write the offline-writer files to a drive
};

// What the Erase flash and Read flash buttons do to the form's range before the dispatch.
enum class ChipRangeRule : uint8_t {
    None,    // the range goes as the form has it
    Vq5120,  // app/vq5120_ranges.h: start kept off the boot region, length cut at the flash end
};

// The side files of a command-line program run (ChipProfile::cliSideFiles), by the option that
// names them.
enum CliSideFile : uint8_t {
    CLI_SIDE_LICENCE = 0x1,         // -l: the licence record
    CLI_SIDE_CALIBRATION = 0x2,     // -c: the calibration file
    CLI_SIDE_FACTORY_RECORD = 0x4,  // -w: one line per good device in the factory record file
    CLI_SIDE_EXTRA_IMAGES = 0x8,    // /f: extra images, programmed after the main one
};

struct ChipProfile {
    ChipType type;
    const char* nameEn;      // g_chipNamesEn[type]: combo text, INI section, -t value (English)
    const char* nameCn;      // g_chipNamesCn[type]: the same in Chinese
    uint32_t chipCode;       // SettingsRecord::chipCode (ChipCodeOf)
    const char* loader;      // the loader row of settings/chip_loaders.cpp (ChipLoaderName)
    ChipTransport transport;
    const ChipWorkers* workers;  // null: none of the chip type's workers is built yet
    // The operations whose worker is still to come (OpBit mask): the dispatch refuses them with
    // a message that gives `missing`. An operation the type does not have at all has a null
    // worker and no pending bit: the form's dispatch does nothing for it.
    uint8_t pending;
    const char* missing;     // why the pending operations have no worker yet; null: none pending

    // The USB HID workers (program, erase) that the form's "USB-Boot" box switches to, for the
    // operations the transport offers over USB (UsbBootFor); null: not built yet.
    const ChipWorkers* usbWorkers = nullptr;

    // ---- Named properties (default false / None) ----
    // Finish step: after the "Run Firmware" reboot the device port is closed, not kept (VQ5190).
    bool closesPortAfterFirmwareReboot = false;
    // Bus acquisition (GrabBus): every repeated reset burst is followed by a CR LF burst (VQ5190).
    bool crLfBurstOnCapture = false;
    // The VQ2210 watchdog writes (WatchdogReboot2210, WatchdogOff2210) reach the target.
    bool watchdog2210 = false;
    // The device ID and name live in the image too: saving the record writes them into the
    // image and its file (WriteInfoToImage) (VQ2210 types).
    bool idInImage = false;
    // The device ID and name live in the image's VQ2230 information block: the form's name and
    // ID edits patch the loaded image and its file (VQ2230 types).
    bool idInInfoBlock2230 = false;
    // Form mode, program and erase: a device port that does not open is passed over and the
    // worker starts (its capture then fails) (VQ2260).
    bool startsWithoutPort = false;
    // The command line's read-back (-r) serves this type (VQ5120, VQ5160 Safe Mode).
    bool cliReadBack = false;
    ChipRangeRule rangeRule = ChipRangeRule::None;
    // The command line's image (-f), loaded into the image buffer (loaded bytes): sets the
    // record's fileLen and fileCRC by the chip type's own rule; false refuses the image. Null:
    // the length raised to a multiple of 256 and the CRC over it (VQ2210: CliImageRule2210).
    bool (*cliImageRule)(CViewCore& view, uint32_t loaded) = nullptr;
    // The card the SD-card export writes for program and erase (transport SdCard).
    SdCardWriter sdCardWriter = SD_WRITER_NONE;
    // The form's image choice: the file extension offered (null: "bin"; the offline box's
    // "config.wst"), and whether the image carries no chip tag at 0x110 to check against the
    // chosen chip type (VQ5190, Q7).
    const char* imageExtension = nullptr;
    bool noImageChipTag = false;
    // The side files the command line's program run uses (CliSideFile bits): the command line
    // refuses the others before anything changes, rather than leave them out silently.
    uint8_t cliSideFiles = 0;
    // The command line's option 4 (rewrite the boot region [0x2000, 0x10000) from an image that
    // covers the flash from 0) is carried out by the run (the VQ5120 workers).
    bool cliBootRegion = false;

    // The worker of the operation; null when the type has none.
    WorkerProc WorkerFor(OperationKind op) const;
    // The name in the UI language.
    const char* Name(bool chinese) const { return chinese ? nameCn : nameEn; }
    // The operation goes over USB HID instead of the device port when "USB-Boot" is ticked.
    bool UsbBootFor(OperationKind op) const;
    // The worker a run starts: with usbBoot (the form's "USB-Boot" box) and an operation the
    // transport offers over USB, the USB worker; else the row's own. Null: none.
    WorkerProc RunWorker(OperationKind op, bool usbBoot) const;
    // Why RunWorker gives none: `missing` for a pending operation, the USB download's reason for
    // a USB run without its worker; null when the type does not have the operation at all.
    const char* PendingReason(OperationKind op, bool usbBoot) const;
};

// The 19 rows, indexed by ChipType.
extern const ChipProfile g_chipProfiles[kChipTypeCount];

// The row of a chip type; for a type outside 0 to 18 an empty row (no names, no workers, every
// property off), so that a step asking a property never reads outside the table.
const ChipProfile& ChipProfileOf(int type);

// "programming", "erase", "read-back" or "verify": the operation in messages.
const char* OperationName(OperationKind op);
