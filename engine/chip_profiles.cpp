// The chip-profile rows: one per chip type, in ChipType order. How a family adds its rows and
// properties: engine/chip_profiles.h.
#include "engine/chip_profiles.h"

#include "engine/op_result.h"
#include "engine/scan_id_write.h"
#include "engine/vq2210.h"
#include "engine/worker_2230.h"
#include "engine/worker_2250.h"
#include "engine/worker_5120.h"
#include "engine/worker_5120n.h"
#include "engine/worker_offline_box.h"
#include "engine/worker_usb.h"
#include "settings/settings_record.h"

#include <string_view>

namespace {

constexpr uint8_t kProgram = OpBit(OperationKind::Program);
constexpr uint8_t kErase = OpBit(OperationKind::Erase);

// PendingReason hands this out for the rows that set pending, which are the SdCard rows; those
// have no workers at all.
constexpr const char* kSdCardExportMissing = "the SD-card export runs from the form only";
// Given when a USB boot run has no worker for the operation. The rows that allow USB boot each
// name kWorkersUsb, so this appears just for an operation that table leaves empty.
constexpr const char* kUsbBootMissing = "the USB-Boot download is not built yet";
// The device items shared by every row that sets deviceItems; VQ2210, VQ5120 and VQ5160 Safe Mode
// OR further PF_ flags onto them.
constexpr uint32_t kIdAndName = PF_DEVICE_ID | PF_DEVICE_NAME;

// The controls of the VQ5120 flow (VQ5120, VQ5160 Safe Mode) and of the VQ5120N family.
constexpr VisibilityGroups kShows5120 =
    VIS_DEVICE_NAME | VIS_PROGRESS | VIS_SCANNER | VIS_PROGRAM_OPTIONS | VIS_LICENCE | VIS_ADJUST | VIS_ADJUST_ADDR |
    VIS_BIG_ENDIAN_ID | VIS_UPDATE_BOOT | VIS_INFO_ADDR | VIS_NAME_ITEM | VIS_PROGRAM_COUNTER | VIS_LIC_COUNTER |
    VIS_COMPARE | VIS_ERASE_FLASH;
// Five rows build on this mask, so a change here reaches all of them: VQ5120N/M, VQ5170 and Q7
// take it as it is, VQ5160 and VQ5190 add VIS_OTP. Unlike kShows5120 it has no licence, scanner or
// compare group, but it has the eFuse and erase-all ones.
constexpr VisibilityGroups kShows5120N = VIS_DEVICE_NAME | VIS_PROGRESS | VIS_PROGRAM_OPTIONS | VIS_EFUSE |
                                         VIS_BIG_ENDIAN_ID | VIS_ERASE_ALL | VIS_INFO_ADDR | VIS_NAME_ITEM |
                                         VIS_PROGRAM_COUNTER | VIS_ERASE_FLASH;

// What a type outside 0 to 18 answers.
constexpr ChipProfile kNoProfile = {
    .type = static_cast<ChipType>(-1), .nameEn = "", .nameCn = "", .chipCode = 0, .loader = nullptr,
    .transport = ChipTransport::Serial, .workers = nullptr, .pending = 0, .missing = nullptr};

}  // namespace

// The index of a row is its chip type, which is how ChipProfileOf finds it, so a new row goes at
// the place its ChipType value gives. A member that a row does not name keeps its default from the
// struct. Types can share parts: VQ5160, VQ5190 and Q7 use one loader name and one worker table
// and differ in security row, visibility or flags. Where transport admits USB boot, usbWorkers
// must be set as well, or RunWorker finds nothing for those operations.
constexpr ChipProfile g_chipProfiles[kChipTypeCount] = {
    {
        .type = CHIP_VQ2260, .nameEn = "VQ2260", .nameCn = "VQ2260", .chipCode = kChipCode2260,
        .loader = "LoadSettings2260", .transport = ChipTransport::SerialOrUsb,
        .workers = &kWorkers2260, .pending = 0, .missing = nullptr,
        .visibility = VIS_DEVICE_NAME | VIS_PROGRESS | VIS_PROGRAM_OPTIONS | VIS_LICENCE | VIS_ADJUST |
                      VIS_ADJUST_ADDR | VIS_BIG_ENDIAN_ID | VIS_USB_BOOT | VIS_INFO_ADDR | VIS_NAME_ITEM |
                      VIS_LIC_COUNTER | VIS_COMPARE | VIS_ERASE_FLASH_WITH_USB_BOOT,
        .verifyReport = {.addressLabel = "设备地址=0x", .logFile = "2260verify.log"},
        .usbWorkers = &kWorkersUsb,
        .startsWithoutPort = true,
        .deviceItems = kIdAndName,
        .idRule = DeviceIdRule::SixLeastFirst,
        .nameRule = DeviceNameRule::TextAndNul,
        .itemFailure = OP_WRITE_FAILED,
    },
    {
        .type = CHIP_VQ2210, .nameEn = "VQ2210", .nameCn = "VQ2210", .chipCode = kChipCode2210,
        .loader = "LoadSettings2210", .transport = ChipTransport::Serial,
        .workers = &kWorkers2210, .pending = 0, .missing = nullptr,
        .visibility = VIS_DEVICE_NAME | VIS_PROGRESS | VIS_SCANNER | VIS_PROGRAM_OPTIONS | VIS_LICENCE |
                      VIS_ADJUST | VIS_ADJUST_ADDR | VIS_INFO_ADDR | VIS_NAME_ITEM | VIS_PROGRAM_COUNTER |
                      VIS_LIC_COUNTER | VIS_COMPARE | VIS_VQ2210_BUTTONS,
        .scanIdWriter = ScanIdWrite2210,
        .verifyReport = {.addressLabel = "蓝牙设备地址=0x", .deviceName = true, .logFile = "2210verify.log"},
        .watchdog2210 = true,
        .idInImage = true,
        .cliImageRule = CliImageRule2210,
        .deviceItems = kIdAndName | PF_LIC_CODE | PF_ADJUST | PF_FW_VERSION,
        .nameRule = DeviceNameRule::Field31,
        .licenceLayouts = LicenceLayouts::Vq2210,
        .idRollsByStepOnly = true,
        .idRollsWithItemsOnly = true,
        .cliNeedsImage = true,
    },
    {
        .type = CHIP_VQ2210_SD, .nameEn = "VQ2210 SD card for offline writer", .nameCn = "VQ2210脱机烧录SD卡",
        .chipCode = kChipCode2210, .loader = "LoadSettings2210Sd", .transport = ChipTransport::SdCard,
        .workers = nullptr, .pending = kProgram | kErase, .missing = kSdCardExportMissing,
        .visibility = VIS_DEVICE_NAME | VIS_PROGRAM_OPTIONS | VIS_MAIN_WRITER | VIS_EFUSE | VIS_ADJUST |
                      VIS_UPDATE_OFFLINE_BOX | VIS_INFO_ADDR | VIS_NAME_ITEM | VIS_COMPARE,
        .idInImage = true,
        .sdCardWriter = SD_WRITER_2210,
    },
    {
        .type = CHIP_VQ5120_OFFLINE_WRITER, .nameEn = "VQ5120 offline writer", .nameCn = "VQ5120脱机烧录器",
        .chipCode = kChipCode5120, .loader = "LoadSettingsOfflineWriter", .transport = ChipTransport::Serial,
        .workers = &kWorkersOfflineBox, .pending = 0, .missing = nullptr,
        .visibility = VIS_PROGRESS | VIS_INFO_ADDR | VIS_COMPARE,
        .imageExtension = "wst",
    },
    {
        .type = CHIP_VQ5120, .nameEn = "VQ5120", .nameCn = "VQ5120", .chipCode = kChipCode5120,
        .loader = "LoadSettings5120", .transport = ChipTransport::Serial,
        .workers = &kWorkers5120, .pending = 0, .missing = nullptr,
        .visibility = kShows5120,
        .scanIdWriter = ScanIdWrite5120,
        .cliReadBack = true,
        .rangeRule = ChipRangeRule::Vq5120,
        .deviceItems = kIdAndName | PF_LIC_CODE | PF_ADJUST,
        .licenceLayouts = LicenceLayouts::Vq5120,
        .factoryRecord = true,
        .cliExtraImages = true,
        .cliBootRegion = true,
    },
    {
        .type = CHIP_VQ2250, .nameEn = "VQ2250", .nameCn = "VQ2250", .chipCode = kChipCode2250,
        .loader = "LoadSettings2250", .transport = ChipTransport::Serial,
        .workers = &kWorkers2250, .pending = 0, .missing = nullptr,
        .visibility = VIS_DEVICE_NAME | VIS_PROGRESS | VIS_SCANNER | VIS_PROGRAM_OPTIONS | VIS_BIG_ENDIAN_ID |
                      VIS_INFO_ADDR | VIS_COMPARE,
        .scanIdWriter = ScanIdWrite2250,
        .deviceItems = kIdAndName,
        .deviceItemsAlways = true,
        .idRule = DeviceIdRule::Block2250,
        .nameRule = DeviceNameRule::Block2250,
        .itemFailure = OP_WRITE_FAILED,
        .idRollsOnCommandLine = true,
        .cliNeedsImage = true,
    },
    {
        .type = CHIP_VQ5120_SD, .nameEn = "VQ5120 SD card for offline writer", .nameCn = "VQ5120脱机烧录SD卡",
        .chipCode = kChipCode5120, .loader = "LoadSettings5120Sd", .transport = ChipTransport::SdCard,
        .workers = nullptr, .pending = kProgram | kErase, .missing = kSdCardExportMissing,
        .visibility = VIS_PROGRAM_OPTIONS | VIS_LICENCE | VIS_ADJUST | VIS_ADJUST_ADDR | VIS_IGNORE_SECTIONS |
                      VIS_BIG_ENDIAN_ID | VIS_ERASE_ALL | VIS_UPDATE_OFFLINE_BOX | VIS_INFO_ADDR,
        .sdCardWriter = SD_WRITER_5120,
    },
    {
        .type = CHIP_VQ2260_SD, .nameEn = "VQ2260 SD card for offline writer", .nameCn = "VQ2260脱机烧录SD卡",
        .chipCode = kChipCode2260, .loader = "LoadSettings2260Sd", .transport = ChipTransport::SdCard,
        .workers = nullptr, .pending = kProgram | kErase, .missing = kSdCardExportMissing,
        .visibility = VIS_PROGRAM_OPTIONS | VIS_LICENCE | VIS_IGNORE_SECTIONS | VIS_BIG_ENDIAN_ID |
                      VIS_UPDATE_OFFLINE_BOX | VIS_INFO_ADDR,
        .sdCardWriter = SD_WRITER_2250,
    },
    {
        .type = CHIP_VQ5140_SD, .nameEn = "VQ5140 SD card for offline writer", .nameCn = "VQ5140脱机烧录SD卡",
        .chipCode = kChipCode5140, .loader = "LoadSettings5140Sd", .transport = ChipTransport::SdCard,
        .workers = nullptr, .pending = kProgram | kErase, .missing = kSdCardExportMissing,
        .visibility = VIS_PROGRAM_OPTIONS | VIS_EFUSE | VIS_LICENCE | VIS_ADJUST | VIS_ADJUST_ADDR |
                      VIS_IGNORE_SECTIONS | VIS_BIG_ENDIAN_ID | VIS_ERASE_ALL | VIS_UPDATE_OFFLINE_BOX | VIS_INFO_ADDR,
        .sdCardWriter = SD_WRITER_5120,
    },
    {
        .type = CHIP_VQ2250_SD, .nameEn = "VQ2250 SD card for offline writer", .nameCn = "VQ2250脱机烧录SD卡",
        .chipCode = kChipCode2250, .loader = "LoadSettings2250Sd", .transport = ChipTransport::SdCard,
        .workers = nullptr, .pending = kProgram | kErase, .missing = kSdCardExportMissing,
        .visibility = VIS_PROGRAM_OPTIONS | VIS_UPDATE_OFFLINE_BOX | VIS_INFO_ADDR,
        .sdCardWriter = SD_WRITER_2250,
    },
    {
        .type = CHIP_VQ2230, .nameEn = "VQ2230", .nameCn = "VQ2230", .chipCode = kChipCode2230,
        .loader = "LoadSettings2230", .transport = ChipTransport::Serial,
        .workers = &kWorkers2230, .pending = 0, .missing = nullptr,
        .visibility = VIS_DEVICE_NAME | VIS_PROGRESS | VIS_SCANNER | VIS_PROGRAM_OPTIONS | VIS_LICENCE |
                      VIS_ADJUST | VIS_ADJUST_ADDR | VIS_PROGRAM_COUNTER | VIS_LIC_COUNTER | VIS_COMPARE |
                      VIS_VQ2210_BUTTONS,
        .scanIdWriter = ScanIdWrite2210,
        .idInInfoBlock2230 = true,
        .deviceItems = kIdAndName,
        .idRule = DeviceIdRule::InfoRecord2230,
        .nameRule = DeviceNameRule::InfoRecord2230,
        .itemFailure = OP_WRITE_FAILED,
        .idRollsByStepOnly = true,
        .cliNeedsImage = true,
    },
    {
        .type = CHIP_VQ2230_SD, .nameEn = "VQ2230 SD card for offline writer", .nameCn = "VQ2230脱机烧录SD卡",
        .chipCode = kChipCode2230, .loader = "LoadSettings2230Sd", .transport = ChipTransport::SdCard,
        .workers = nullptr, .pending = kProgram | kErase, .missing = kSdCardExportMissing,
        .visibility = VIS_DEVICE_NAME | VIS_PROGRAM_OPTIONS | VIS_MAIN_WRITER | VIS_EFUSE | VIS_ADJUST |
                      VIS_ERASE_ALL | VIS_UPDATE_OFFLINE_BOX | VIS_INFO_ADDR | VIS_NAME_ITEM | VIS_COMPARE,
        .idInInfoBlock2230 = true,
        .sdCardWriter = SD_WRITER_2230,
    },
    {
        .type = CHIP_VQ2280, .nameEn = "VQ2280", .nameCn = "VQ2280", .chipCode = kChipCode2280,
        .loader = "LoadSettings2280", .transport = ChipTransport::SerialOrUsb,
        .workers = &kWorkers2280, .pending = 0, .missing = nullptr,
        .visibility = VIS_DEVICE_NAME | VIS_PROGRESS | VIS_PROGRAM_OPTIONS | VIS_EFUSE | VIS_BIG_ENDIAN_ID |
                      VIS_ERASE_ALL | VIS_USB_BOOT | VIS_INFO_ADDR | VIS_NAME_ITEM | VIS_PROGRAM_COUNTER |
                      VIS_ERASE_FLASH_WITH_USB_BOOT,
        .security = &security::kSecurityVq2280,
        .usbWorkers = &kWorkersUsb,
        .deviceItems = kIdAndName,
        .idRule = DeviceIdRule::InfoSzUpToSix,
        .nameRule = DeviceNameRule::InfoNameSzUpTo32,
        .itemFailure = OP_WRITE_FAILED,
    },
    {
        .type = CHIP_VQ5120NM, .nameEn = "VQ5120N/M", .nameCn = "VQ5120N/M", .chipCode = kChipCode5120N,
        .loader = "LoadSettings5120N", .transport = ChipTransport::SerialEraseUsb,
        .workers = &kWorkers5120N, .pending = 0, .missing = nullptr,
        .visibility = kShows5120N,
        .security = &security::kSecurityVq5120N,
        .usbWorkers = &kWorkersUsb,
        .cliReadBack = true,
        .deviceItems = kIdAndName,
        .idRule = DeviceIdRule::InfoSzUpToSix,
        .nameRule = DeviceNameRule::InfoNameSzUpTo32,
        .itemFailure = OP_WRITE_FAILED,
    },
    {
        .type = CHIP_VQ5160, .nameEn = "VQ5160", .nameCn = "VQ5160", .chipCode = kChipCode5120,
        .loader = "LoadSettings5160", .transport = ChipTransport::SerialEraseUsb,
        .workers = &kWorkers5120N, .pending = 0, .missing = nullptr,
        .visibility = kShows5120N | VIS_OTP,
        .security = &security::kSecurityVq5160,
        .usbWorkers = &kWorkersUsb,
        .cliReadBack = true,
        .deviceItems = kIdAndName,
        .idRule = DeviceIdRule::InfoSzUpToSix,
        .nameRule = DeviceNameRule::InfoNameSzUpTo32,
        .itemFailure = OP_WRITE_FAILED,
    },
    {
        .type = CHIP_VQ5170, .nameEn = "VQ5170", .nameCn = "VQ5170", .chipCode = kChipCode5120N,
        .loader = "LoadSettings5120N", .transport = ChipTransport::SerialEraseUsb,
        .workers = &kWorkers5120N, .pending = 0, .missing = nullptr,
        .visibility = kShows5120N,
        .security = &security::kSecurityVq5120N,
        .usbWorkers = &kWorkersUsb,
        .cliReadBack = true,
        .deviceItems = kIdAndName,
        .idRule = DeviceIdRule::InfoSzUpToSix,
        .nameRule = DeviceNameRule::InfoNameSzUpTo32,
        .itemFailure = OP_WRITE_FAILED,
    },
    {
        .type = CHIP_VQ5160_SAFE_MODE, .nameEn = "VQ5160 Safe Mode", .nameCn = "VQ5160 安全模式",
        .chipCode = kChipCode5120, .loader = "LoadSettings5120", .transport = ChipTransport::Serial,
        .workers = &kWorkers5160Safe, .pending = 0, .missing = nullptr,
        .visibility = kShows5120,
        .noCommandLine = "both its names hold a blank, which one word of the command line cannot carry",
        .startAddressHint = true,
        .scanIdWriter = ScanIdWrite2210,
        .cliReadBack = true,
        .deviceItems = kIdAndName | PF_LIC_CODE | PF_ADJUST,
        .licenceLayouts = LicenceLayouts::Vq5120,
        .factoryRecord = true,
        .cliExtraImages = true,
        .cliBootRegion = true,
    },
    {
        .type = CHIP_VQ5190, .nameEn = "VQ5190", .nameCn = "VQ5190", .chipCode = kChipCode5120,
        .loader = "LoadSettings5160", .transport = ChipTransport::SerialEraseUsb,
        .workers = &kWorkers5120N, .pending = 0, .missing = nullptr,
        .visibility = kShows5120N | VIS_OTP,
        .security = &security::kSecurityVq5190,
        .usbWorkers = &kWorkersUsb,
        .closesPortAfterFirmwareReboot = true,
        .crLfBurstOnCapture = true,
        .cliReadBack = true,
        .noImageChipTag = true,
        .deviceItems = kIdAndName,
        .idRule = DeviceIdRule::InfoSzUpToSix,
        .nameRule = DeviceNameRule::InfoNameSzUpTo32,
        .itemFailure = OP_WRITE_FAILED,
    },
    {
        .type = CHIP_Q7, .nameEn = "Q7", .nameCn = "Q7", .chipCode = kChipCode5120,
        .loader = "LoadSettings5160", .transport = ChipTransport::SerialEraseUsb,
        .workers = &kWorkers5120N, .pending = 0, .missing = nullptr,
        .visibility = kShows5120N,
        .security = &security::kSecurityQ7,
        .usbWorkers = &kWorkersUsb,
        .cliReadBack = true,
        .noImageChipTag = true,
        .deviceItems = kIdAndName,
        .idRule = DeviceIdRule::InfoSzUpToSix,
        .nameRule = DeviceNameRule::InfoNameSzUpTo32,
        .itemFailure = OP_WRITE_FAILED,
    },
};

// Runs at compile time, which the constexpr table allows. ChipProfileOf indexes without comparing
// .type, so two swapped rows would otherwise build and hand a chip the workers, chip code and
// security row of another.
static_assert(RowsFollowTheNameTables(g_chipProfiles, g_chipNamesEn, g_chipNamesCn),
              "a row out of ChipType order, with names other than g_chipNamesEn / g_chipNamesCn "
              "(settings/chip_types.h) give it, or naming an unknown visibility group");

const ChipProfile& ChipProfileOf(int type)
{
    // Both ends are tested since type is signed: -1 and kChipTypeCount both get kNoProfile, whose
    // null workers, zero pending and Serial transport make WorkerFor, RunWorker and PendingReason
    // return null. Callers therefore need no range test of their own.
    if (type < 0 || type >= kChipTypeCount)
        return kNoProfile;
    return g_chipProfiles[type];
}

uint32_t ChipCodeOf(int type)
{
    // Several types share a code, so it cannot be turned back into a type: VQ5120, VQ5160, VQ5190
    // and Q7 all give kChipCode5120. A type outside the table gives 0.
    return ChipProfileOf(type).chipCode;
}

const security::SecurityChipRow* security::FindSecurityChip(int chipType)
{
    // Types can share a security row: VQ5120N/M and VQ5170 both give kSecurityVq5120N. For a chip
    // whose profile names none, such as VQ5120, the result is the member's default.
    return ChipProfileOf(chipType).security;
}

// Maps an operation to its slot in a worker table, serial or USB. A null slot means the table has
// no worker for it. The table comes by reference, so callers check their pointer first, as
// WorkerFor and RunWorker do.
WorkerProc WorkerOf(const ChipWorkers& workers, OperationKind op)
{
    // There is no default label, so a compiler that warns about unhandled enum values can point
    // here when OperationKind grows.
    switch (op) {
    case OperationKind::Program: return workers.program;
    case OperationKind::Erase: return workers.erase;
    case OperationKind::ReadBack: return workers.readBack;
    case OperationKind::Verify: return workers.verify;
    }
    return nullptr;
}

WorkerProc ChipProfile::WorkerFor(OperationKind op) const
{
    // Looks in workers alone; the SD-card rows, where it is null, give null for every operation.
    // The USB table is consulted by RunWorker.
    return workers ? WorkerOf(*workers, op) : nullptr;
}

// Gives the chip's name in the chosen language, or null when the command line could not carry it.
// VQ5120N/M passes; VQ5160 Safe Mode fails at its first blank, and so does its Chinese name. The
// two languages can differ: the English name of the VQ2210 SD-card row is refused for its blanks,
// while its Chinese name has neither a blank nor a lower-case letter.
const char* ChipProfile::CommandLineName(bool chinese) const
{
    const char* name = Name(chinese);
    if (!name || !*name)
        return nullptr;
    // The command line splits its words at these, and upper-cases a value's ASCII letters.
    for (const char* c = name; *c; ++c)
        if (std::string_view(" \t\r\n").find(*c) != std::string_view::npos || (*c >= 'a' && *c <= 'z'))
            return nullptr;
    // Bytes of Chinese characters in UTF-8 are 0x80 or above, so they match neither the separators
    // nor a to z and such names get here. A lower-case letter rules a name out because the
    // upper-cased word could not equal it in an exact comparison.
    return name;
}

bool ChipProfile::ServesCommandLine(OperationKind op) const
{
    // Program follows the worker table, while ReadBack follows a flag of its own, so adding a
    // read-back worker does not by itself open it here. The name is not looked at: VQ5160 Safe
    // Mode gives true for ReadBack although CommandLineName gives null for it.
    switch (op) {
    case OperationKind::Program: return WorkerFor(op) != nullptr;
    case OperationKind::ReadBack: return cliReadBack;
    // Erase and Verify are refused for every chip, whatever workers it has.
    case OperationKind::Erase:
    case OperationKind::Verify: break;
    }
    return false;
}

// Tells whether the chip's transport lets the operation run over USB boot, not whether a worker
// exists for it. VQ2280 (SerialOrUsb) gives true for Program and Erase, VQ5160 (SerialEraseUsb)
// for Erase alone; ReadBack and Verify give false on every transport.
bool ChipProfile::UsbBootFor(OperationKind op) const
{
    switch (transport) {
    case ChipTransport::SerialOrUsb: return op == OperationKind::Program || op == OperationKind::Erase;
    case ChipTransport::SerialEraseUsb: return op == OperationKind::Erase;
    case ChipTransport::Serial:
    case ChipTransport::SdCard: break;
    }
    return false;
}

// Picks the worker from the chip, the operation and the usbBoot flag, which counts just where
// UsbBootFor agrees. On VQ5160 with usbBoot set, Erase takes its worker from kWorkersUsb, while
// Program still takes the one in kWorkers5120N.
WorkerProc ChipProfile::RunWorker(OperationKind op, bool usbBoot) const
{
    // Once USB boot applies there is no way back to the serial table: a null table or slot gives
    // null, so a run asked for over USB does not quietly go out over the serial port.
    if (usbBoot && UsbBootFor(op))
        return usbWorkers ? WorkerOf(*usbWorkers, op) : nullptr;
    return WorkerFor(op);
}

// Gives the text that explains why an operation cannot run, or null when nothing is pending. Null
// is no proof of a worker: the VQ2210 SD-card row marks Program and Erase, so ReadBack gives null
// here and from RunWorker too.
const char* ChipProfile::PendingReason(OperationKind op, bool usbBoot) const
{
    // This condition has to stay the same as in RunWorker, or the reason given would belong to
    // another route than the worker. The USB route leaves the row's pending mask out of account.
    if (usbBoot && UsbBootFor(op))
        return usbWorkers && WorkerOf(*usbWorkers, op) ? nullptr : kUsbBootMissing;
    // A row that sets a bit in pending must set missing too, or the null returned here reads as
    // nothing pending.
    return (pending & OpBit(op)) ? missing : nullptr;
}

const char* OperationName(OperationKind op)
{
    switch (op) {
    case OperationKind::Program: return "programming";
    case OperationKind::Erase: return "erase";
    case OperationKind::ReadBack: return "read-back";
    case OperationKind::Verify: return "verify";
    }
    // A value outside the four cases gives an empty text, not null, so the result can be printed
    // without a test.
    return "";
}
