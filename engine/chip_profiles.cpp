// The chip-profile rows: one per chip type, in ChipType order. How a family adds its rows and
// properties: engine/chip_profiles.h.
#include "engine/chip_profiles.h"

#include "engine/vq2210.h"
#include "engine/worker_2230.h"
#include "engine/worker_2250.h"
#include "engine/worker_5120.h"
#include "engine/worker_5120n.h"
#include "engine/worker_offline_box.h"
#include "engine/worker_usb.h"

namespace {

constexpr uint8_t kProgram = OpBit(OperationKind::Program);
constexpr uint8_t kErase = OpBit(OperationKind::Erase);

constexpr const char* kSdCardExportMissing = "the SD-card export runs from the form only";
constexpr const char* kUsbBootMissing = "the USB-Boot download is not built yet";
// The VQ5120 program worker's side files.
constexpr uint8_t kCliSideFiles5120 =
    CLI_SIDE_LICENCE | CLI_SIDE_CALIBRATION | CLI_SIDE_FACTORY_RECORD | CLI_SIDE_EXTRA_IMAGES;

// What a type outside 0 to 18 answers.
constexpr ChipProfile kNoProfile = {
    .type = static_cast<ChipType>(-1), .nameEn = "", .nameCn = "", .chipCode = 0, .loader = nullptr,
    .transport = ChipTransport::Serial, .workers = nullptr, .pending = 0, .missing = nullptr};

}  // namespace

const ChipProfile g_chipProfiles[kChipTypeCount] = {
    {
        .type = CHIP_VQ2260, .nameEn = "VQ2260", .nameCn = "VQ2260", .chipCode = kChipCode2260,
        .loader = "LoadSettings2260", .transport = ChipTransport::SerialOrUsb,
        .workers = &kWorkers2260, .pending = 0, .missing = nullptr,
        .usbWorkers = &kWorkersUsb,
        .startsWithoutPort = true,
    },
    {
        .type = CHIP_VQ2210, .nameEn = "VQ2210", .nameCn = "VQ2210", .chipCode = kChipCode2210,
        .loader = "LoadSettings2210", .transport = ChipTransport::Serial,
        .workers = &kWorkers2210, .pending = 0, .missing = nullptr,
        .watchdog2210 = true,
        .idInImage = true,
        .cliImageRule = CliImageRule2210,
        .cliSideFiles = CLI_SIDE_LICENCE | CLI_SIDE_CALIBRATION,
    },
    {
        .type = CHIP_VQ2210_SD, .nameEn = "VQ2210 SD card for offline writer", .nameCn = "VQ2210脱机烧录SD卡",
        .chipCode = kChipCode2210, .loader = "LoadSettings2210Sd", .transport = ChipTransport::SdCard,
        .workers = nullptr, .pending = kProgram | kErase, .missing = kSdCardExportMissing,
        .idInImage = true,
        .sdCardWriter = SD_WRITER_2210,
    },
    {
        .type = CHIP_VQ5120_OFFLINE_WRITER, .nameEn = "VQ5120 offline writer", .nameCn = "VQ5120脱机烧录器",
        .chipCode = kChipCode5120, .loader = "LoadSettingsOfflineWriter", .transport = ChipTransport::Serial,
        .workers = &kWorkersOfflineBox, .pending = 0, .missing = nullptr,
        .imageExtension = "wst",
    },
    {
        .type = CHIP_VQ5120, .nameEn = "VQ5120", .nameCn = "VQ5120", .chipCode = kChipCode5120,
        .loader = "LoadSettings5120", .transport = ChipTransport::Serial,
        .workers = &kWorkers5120, .pending = 0, .missing = nullptr,
        .cliReadBack = true,
        .rangeRule = ChipRangeRule::Vq5120,
        .cliSideFiles = kCliSideFiles5120,
        .cliBootRegion = true,
    },
    {
        .type = CHIP_VQ2250, .nameEn = "VQ2250", .nameCn = "VQ2250", .chipCode = kChipCode2250,
        .loader = "LoadSettings2250", .transport = ChipTransport::Serial,
        .workers = &kWorkers2250, .pending = 0, .missing = nullptr,
    },
    {
        .type = CHIP_VQ5120_SD, .nameEn = "VQ5120 SD card for offline writer", .nameCn = "VQ5120脱机烧录SD卡",
        .chipCode = kChipCode5120, .loader = "LoadSettings5120Sd", .transport = ChipTransport::SdCard,
        .workers = nullptr, .pending = kProgram | kErase, .missing = kSdCardExportMissing,
        .sdCardWriter = SD_WRITER_5120,
    },
    {
        .type = CHIP_VQ2260_SD, .nameEn = "VQ2260 SD card for offline writer", .nameCn = "VQ2260脱机烧录SD卡",
        .chipCode = kChipCode2260, .loader = "LoadSettings2260Sd", .transport = ChipTransport::SdCard,
        .workers = nullptr, .pending = kProgram | kErase, .missing = kSdCardExportMissing,
        .sdCardWriter = SD_WRITER_2250,
    },
    {
        .type = CHIP_VQ5140_SD, .nameEn = "VQ5140 SD card for offline writer", .nameCn = "VQ5140脱机烧录SD卡",
        .chipCode = kChipCode5140, .loader = "LoadSettings5140Sd", .transport = ChipTransport::SdCard,
        .workers = nullptr, .pending = kProgram | kErase, .missing = kSdCardExportMissing,
        .sdCardWriter = SD_WRITER_5120,
    },
    {
        .type = CHIP_VQ2250_SD, .nameEn = "VQ2250 SD card for offline writer", .nameCn = "VQ2250脱机烧录SD卡",
        .chipCode = kChipCode2250, .loader = "LoadSettings2250Sd", .transport = ChipTransport::SdCard,
        .workers = nullptr, .pending = kProgram | kErase, .missing = kSdCardExportMissing,
        .sdCardWriter = SD_WRITER_2250,
    },
    {
        .type = CHIP_VQ2230, .nameEn = "VQ2230", .nameCn = "VQ2230", .chipCode = kChipCode2230,
        .loader = "LoadSettings2230", .transport = ChipTransport::Serial,
        .workers = &kWorkers2230, .pending = 0, .missing = nullptr,
        .idInInfoBlock2230 = true,
    },
    {
        .type = CHIP_VQ2230_SD, .nameEn = "VQ2230 SD card for offline writer", .nameCn = "VQ2230脱机烧录SD卡",
        .chipCode = kChipCode2230, .loader = "LoadSettings2230Sd", .transport = ChipTransport::SdCard,
        .workers = nullptr, .pending = kProgram | kErase, .missing = kSdCardExportMissing,
        .idInInfoBlock2230 = true,
        .sdCardWriter = SD_WRITER_2230,
    },
    {
        .type = CHIP_VQ2280, .nameEn = "VQ2280", .nameCn = "VQ2280", .chipCode = kChipCode2280,
        .loader = "LoadSettings2280", .transport = ChipTransport::SerialOrUsb,
        .workers = &kWorkers2280, .pending = 0, .missing = nullptr,
        .usbWorkers = &kWorkersUsb,
    },
    {
        .type = CHIP_VQ5120NM, .nameEn = "VQ5120N/M", .nameCn = "VQ5120N/M", .chipCode = kChipCode5120N,
        .loader = "LoadSettings5120N", .transport = ChipTransport::SerialEraseUsb,
        .workers = &kWorkers5120N, .pending = 0, .missing = nullptr,
        .usbWorkers = &kWorkersUsb,
        .cliReadBack = true,
    },
    {
        .type = CHIP_VQ5160, .nameEn = "VQ5160", .nameCn = "VQ5160", .chipCode = kChipCode5120,
        .loader = "LoadSettings5160", .transport = ChipTransport::SerialEraseUsb,
        .workers = &kWorkers5120N, .pending = 0, .missing = nullptr,
        .usbWorkers = &kWorkersUsb,
        .cliReadBack = true,
    },
    {
        .type = CHIP_VQ5170, .nameEn = "VQ5170", .nameCn = "VQ5170", .chipCode = kChipCode5120N,
        .loader = "LoadSettings5120N", .transport = ChipTransport::SerialEraseUsb,
        .workers = &kWorkers5120N, .pending = 0, .missing = nullptr,
        .usbWorkers = &kWorkersUsb,
        .cliReadBack = true,
    },
    {
        .type = CHIP_VQ5160_SAFE_MODE, .nameEn = "VQ5160 Safe Mode", .nameCn = "VQ5160 安全模式",
        .chipCode = kChipCode5120, .loader = "LoadSettings5120", .transport = ChipTransport::Serial,
        .workers = &kWorkers5160Safe, .pending = 0, .missing = nullptr,
        .cliReadBack = true,
        .cliSideFiles = kCliSideFiles5120,
        .cliBootRegion = true,
    },
    {
        .type = CHIP_VQ5190, .nameEn = "VQ5190", .nameCn = "VQ5190", .chipCode = kChipCode5120,
        .loader = "LoadSettings5160", .transport = ChipTransport::SerialEraseUsb,
        .workers = &kWorkers5120N, .pending = 0, .missing = nullptr,
        .usbWorkers = &kWorkersUsb,
        .closesPortAfterFirmwareReboot = true,
        .crLfBurstOnCapture = true,
        .cliReadBack = true,
        .noImageChipTag = true,
    },
    {
        .type = CHIP_Q7, .nameEn = "Q7", .nameCn = "Q7", .chipCode = kChipCode5120,
        .loader = "LoadSettings5160", .transport = ChipTransport::SerialEraseUsb,
        .workers = &kWorkers5120N, .pending = 0, .missing = nullptr,
        .usbWorkers = &kWorkersUsb,
        .cliReadBack = true,
        .noImageChipTag = true,
    },
};

const ChipProfile& ChipProfileOf(int type)
{
    if (type < 0 || type >= kChipTypeCount)
        return kNoProfile;
    return g_chipProfiles[type];
}

WorkerProc WorkerOf(const ChipWorkers& workers, OperationKind op)
{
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
    return workers ? WorkerOf(*workers, op) : nullptr;
}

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

WorkerProc ChipProfile::RunWorker(OperationKind op, bool usbBoot) const
{
    if (usbBoot && UsbBootFor(op))
        return usbWorkers ? WorkerOf(*usbWorkers, op) : nullptr;
    return WorkerFor(op);
}

const char* ChipProfile::PendingReason(OperationKind op, bool usbBoot) const
{
    if (usbBoot && UsbBootFor(op))
        return usbWorkers && WorkerOf(*usbWorkers, op) ? nullptr : kUsbBootMissing;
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
    return "";
}
