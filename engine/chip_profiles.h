// Chip profiles: one row per chip type (all 19) with everything that makes it differ from the
// others: its names (combo text, INI section and -t value), chip code and settings loader, its
// program / erase / read-back / verify workers and transport, the form controls it shows (by
// named group), its eFuse and security-boot registers, its per-device item rules, and the named
// properties that shared code asks instead of testing CHIP_... itself. The rows are data (engine/chip_profiles.cpp); the
// tables other layers keep by chip type are derived from them or checked against them when the
// program is built, and tests/engine/chip_rows_check.cpp checks the rows against each other.
//
// Adding a chip type:
//   1. settings/chip_types.h: its ChipType value (the next number, and kChipTypeCount one more)
//      and its two names at the end of g_chipNamesEn and g_chipNamesCn. The settings layer names
//      INI sections by these tables and may not see the rows; the build fails until the row
//      below names the same texts.
//   2. engine/chip_profiles.cpp: its row, at the end. Name its loader (one of the fifteen of
//      settings/chip_loaders.cpp, or a new one there), its chip code (settings/chip_types.h),
//      its transport and worker set (step 3), the control groups it shows
//      (settings/control_visibility.h), its security row when its device has an eFuse
//      (engine/security_constants.h), the per-device items its runs write and how
//      (engine/device_plan.h), and each property below that it has. A name that -t can never
//      choose (a blank in both languages) is said with `noCommandLine`.
//   3. A chip family's workers: its worker file defines a worker set, declared in the family's
//      header (engine/worker_2230.h, engine/worker_2250.h, engine/worker_5120.h,
//      engine/worker_5120n.h, engine/worker_offline_box.h, engine/worker_usb.h; the VQ2210's in
//      engine/vq2210.h):
//        // engine/worker_2230.h
//        extern const ChipWorkers kWorkers2230;
//        // engine/worker_2230.cpp
//        extern const ChipWorkers kWorkers2230 = {
//            .family = "VQ2230", .program = _Thread_programm_2230, .erase = _Thread_programm_2230};
//      Types of one family that start different workers get a set each (kWorkers5120 and
//      kWorkers5160Safe). A worker set is constant data: no registration at start-up, no order.
//      Operations whose worker is still missing keep their reason in `.missing`.
//   4. A chip-type difference that shared code must know becomes a named property: a field of
//      ChipProfile below (default: off, i.e. what most chip types do), set in the rows that have
//      it, asked as ChipProfileOf(view.GetOperationChipType()).property. A difference that only a
//      family's own worker knows stays in that worker.
//   5. Run test_engine: the self-check (tests/engine/chip_rows_check.cpp, run by
//      tests/engine/chip_profiles_test.cpp) names any row that does not hold together, and
//      tests/engine/chip_tables_test.cpp pins the tables derived from the rows.
//
// The chip type of an operation is taken once, when the dispatch starts it
// (CViewCore::TakeOperationChipType, engine/view_core.h); every step of the run asks
// GetOperationChipType() and this row, never the chip combo.
#pragma once

#include "engine/security_constants.h"
#include "settings/chip_types.h"
#include "settings/control_visibility.h"
#include "settings/sd_card_export.h"

#include <cstdint>
#include <span>
#include <string>

class CViewCore;
struct SettingsRecord;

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
    // Why the read-back of the record cannot run, found before the device is touched (its range
    // past the 32-bit address space, more than a read-back buffer of readBufSize bytes holds);
    // empty when it can. The read-back worker checks it first; the command line refuses -r with
    // it before anything changes. Null: nothing to check before the device.
    std::string (*readBackProblem)(const SettingsRecord& record, uint32_t readBufSize) = nullptr;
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

// A scanned-ID writer (engine/scan_id_write.h): a thread procedure that returns its result.
using ScanIdWriter = int (*)(CViewCore* view);

// The lines of the verify report (ShowVerifyReport, engine/verify_report.h) that depend on the
// chip type, and its log.
struct VerifyReportLines {
    const char* addressLabel = nullptr;  // before the device address; null: the address alone
    bool deviceName = false;             // the device name follows the address line
    const char* logFile = nullptr;       // beside "pyxler.ini", one line per report; null: none
};

// What the Erase flash and Read flash buttons do to the form's range before the dispatch.
enum class ChipRangeRule : uint8_t {
    None,    // the range goes as the form has it
    Vq5120,  // app/vq5120_ranges.h: start kept off the boot region, length cut at the flash end
};

// ---- Per-device item rules (engine/device_plan.h) ----

// How the device-ID item's bytes are formed from id0..id5 (id0 the least significant).
enum class DeviceIdRule : uint8_t {
    SixBytes,        // 6 bytes at infoAddr, id5 first with PF_BIG_ENDIAN_ID (VQ5120, VQ2210)
    InfoSzUpToSix,   // the first infoSz (at most 6) of those bytes (VQ5120N family, VQ2280)
    SixLeastFirst,   // 6 bytes at infoAddr, id0 first whatever PF_BIG_ENDIAN_ID says (VQ2260)
    Block2250,       // one item of infoSz (at most 64) bytes at infoAddr from a block of 0xFF with
                     // the 6 ID bytes (id0 first) at 0 and the 32 name bytes at 6 (VQ2250)
    InfoRecord2230,  // record 0xCF11 of the information block the worker writes, id0 first (VQ2230)
};

// How the device-name item's bytes are formed from the 32-byte devName field.
enum class DeviceNameRule : uint8_t {
    InfoNameSz,        // infoNameSz bytes at infoNameAddr: the name field, zero bytes beyond it (VQ5120)
    InfoNameSzUpTo32,  // the first infoNameSz (at most 32) bytes of the name field (VQ5120N family, VQ2280)
    Field31,           // infoNameSz bytes: at most 31 characters, zero bytes after (VQ2210)
    TextAndNul,        // the characters and one NUL (VQ2260)
    Block2250,         // in the ID block of DeviceIdRule::Block2250 (VQ2250)
    InfoRecord2230,    // record 0xCF10 of the information block, the characters only (VQ2230)
};

// The licence layouts a chip type's "manu" chooses among (engine/licence_5120.h,
// engine/licence_2210.h); None: the chip type writes no licence record.
enum class LicenceLayouts : uint8_t { None, Vq5120, Vq2210 };

struct ChipProfile {
    ChipType type;
    const char* nameEn;      // g_chipNamesEn[type]: combo text, INI section, -t value (English)
    const char* nameCn;      // g_chipNamesCn[type]: the same in Chinese
    uint32_t chipCode;       // SettingsRecord::chipCode (ChipCodeOf)
    const char* loader;      // the loader of settings/chip_loaders.cpp that fills the record
    ChipTransport transport;
    const ChipWorkers* workers;  // null: none of the chip type's workers is built yet
    // The operations whose worker is still to come (OpBit mask): the dispatch refuses them with
    // a message that gives `missing`. An operation the type does not have at all has a null
    // worker and no pending bit: the form's dispatch does nothing for it.
    uint8_t pending;
    const char* missing;     // why the pending operations have no worker yet; null: none pending

    // ---- What the settings layer and the form take from the row ----
    // The control groups the form shows for the type (settings/control_visibility.h); the
    // visibility table (engine/chip_visibility.h) is built from them.
    VisibilityGroups visibility = 0;
    // The eFuse controller and security-boot registers of the type's chip
    // (engine/security_constants.h, FindSecurityChip); null: the run reaches no eFuse.
    const security::SecurityChipRow* security = nullptr;
    // Why -t can never choose the type, so that its runs are the form's only; null: -t chooses it
    // by its name in at least one UI language (CommandLineName). VQ5160 Safe Mode: its workers
    // would serve a command-line program and read-back, but both its names hold a blank.
    const char* noCommandLine = nullptr;
    // Form: the start-address edit offers its hint on the mouse and the list of start addresses
    // on a double click (VQ5160 Safe Mode).
    bool startAddressHint = false;
    // The scanned-ID writer a scanned code starts; null: ScanIdWrite2210, which serves every chip
    // type without one of its own.
    ScanIdWriter scanIdWriter = nullptr;
    VerifyReportLines verifyReport = {};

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

    // ---- Per-device items (engine/device_plan.h) ----
    // The items a run of the chip type writes, as progFlag bits (PF_DEVICE_ID, PF_DEVICE_NAME,
    // PF_LIC_CODE, PF_ADJUST, PF_FW_VERSION): progFlag chooses among them and its other item bits
    // are not looked at. It also names the side files the run uses (PF_LIC_CODE: the licence
    // file, PF_ADJUST: the calibration file). 0: none (SD-card types, the offline box).
    uint32_t deviceItems = 0;
    // The ID and name are written in every run, whatever progFlag says (VQ2250).
    bool deviceItemsAlways = false;
    DeviceIdRule idRule = DeviceIdRule::SixBytes;
    DeviceNameRule nameRule = DeviceNameRule::InfoNameSz;
    LicenceLayouts licenceLayouts = LicenceLayouts::None;
    // The result of a run whose per-device item is refused or fails: OP_ITEM_FAILED (-5), or
    // OP_WRITE_FAILED (-4) where the item writes count as writes (VQ5120N family, VQ2280,
    // VQ2250, VQ2260, VQ2230).
    int8_t itemFailure = -5;
    // On the command line (without -a) "Auto Increase ID" rolls the settings' ID (VQ2250, whose
    // runs always write an ID); elsewhere only the form rolls it.
    bool idRollsOnCommandLine = false;
    // The ID rolls by idStep alone, not idStep x qty (VQ2210, VQ2230).
    bool idRollsByStepOnly = false;
    // "Auto Increase ID" rolls the ID only in a run that writes the device ID or name (VQ2210);
    // elsewhere in every good run.
    bool idRollsWithItemsOnly = false;
    // A good run appends its line to the factory record file (-w, [common] "logFile") (VQ5120,
    // VQ5160 Safe Mode).
    bool factoryRecord = false;

    // ---- The command line's side files and options beyond deviceItems and factoryRecord ----
    // The run programs the extra images of /f after the main one (the VQ5120 workers).
    bool cliExtraImages = false;
    // The run carries out option 4: the boot region [0x2000, 0x10000) rewritten from an image
    // that covers the flash from 0 (the VQ5120 workers).
    bool cliBootRegion = false;
    // The run takes where and how it writes the device's data from its image, so a command line
    // without -f is refused: the VQ2210 finds its information area in the image's layout, the
    // VQ2230 its device records in the image's information block, and the VQ2250 always writes
    // its image.
    bool cliNeedsImage = false;

    // The worker of the operation; null when the type has none.
    WorkerProc WorkerFor(OperationKind op) const;
    // The name in the UI language.
    const char* Name(bool chinese) const { return chinese ? nameCn : nameEn; }
    // The name -t chooses the type by in the UI language: the name, when it has no blank and no
    // lower-case letter (the command line upper-cases the value of a word); null otherwise.
    const char* CommandLineName(bool chinese) const;
    // The command line runs the operation for the type: a program run with its program worker, a
    // read-back with cliReadBack.
    bool ServesCommandLine(OperationKind op) const;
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

// The chip code of a type's row; 0 outside 0 to 18.
uint32_t ChipCodeOf(int type);

// The build's own checks of a table of rows (static_assert in engine/chip_profiles.cpp), also
// for tables of other lengths: row k is chip type k, its names are entry k of the name tables,
// and it names only existing visibility groups.
constexpr bool SameText(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

constexpr bool RowsFollowTheNameTables(std::span<const ChipProfile> rows, std::span<const char* const> namesEn,
                                       std::span<const char* const> namesCn)
{
    if (rows.size() != namesEn.size() || rows.size() != namesCn.size())
        return false;
    for (size_t k = 0; k < rows.size(); ++k) {
        const ChipProfile& row = rows[k];
        if (row.type != static_cast<int>(k) || !SameText(row.nameEn, namesEn[k]) ||
            !SameText(row.nameCn, namesCn[k]) || (row.visibility & ~kAllVisibilityGroups) != 0)
            return false;
    }
    return true;
}

// "programming", "erase", "read-back" or "verify": the operation in messages.
const char* OperationName(OperationKind op);
