// The self-check of the chip-profile rows: every chip type has its row, in order; the rows agree
// with the name tables, the chip codes and the loaders; no two rows share a type or a name; every
// worker named exists and every missing one has its reason; the properties sit on the chip types
// they belong to.
#include "engine/chip_profiles.h"
#include "settings/chip_loaders.h"
#include "settings/chip_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

constexpr OperationKind kOperations[] = {OperationKind::Program, OperationKind::Erase, OperationKind::ReadBack,
                                         OperationKind::Verify};

bool IsSet(const char* text)
{
    return text && *text;
}

TEST(ChipProfiles, EveryChipTypeHasItsRowInOrderWithItsNamesCodeAndLoader)
{
    for (int type = 0; type < kChipTypeCount; ++type) {
        SCOPED_TRACE(type);
        const ChipProfile& row = ChipProfileOf(type);
        EXPECT_EQ(&row, &g_chipProfiles[type]);
        EXPECT_EQ(row.type, type);
        EXPECT_STREQ(row.nameEn, g_chipNamesEn[type]);
        EXPECT_STREQ(row.nameCn, g_chipNamesCn[type]);
        EXPECT_EQ(row.Name(false), GetChipName(type, false));
        EXPECT_EQ(row.Name(true), GetChipName(type, true));
        EXPECT_NE(row.chipCode, 0u);
        EXPECT_EQ(row.chipCode, ChipCodeOf(type));
        ASSERT_TRUE(IsSet(row.loader));
        ASSERT_NE(ChipLoaderName(type), nullptr);
        EXPECT_STREQ(row.loader, ChipLoaderName(type));
    }
}

TEST(ChipProfiles, NoTwoRowsShareAName)
{
    std::set<std::string> english, chinese;
    for (const ChipProfile& row : g_chipProfiles) {
        EXPECT_TRUE(IsSet(row.nameEn) && IsSet(row.nameCn)) << row.type;
        EXPECT_TRUE(english.insert(row.nameEn).second) << row.nameEn;
        EXPECT_TRUE(chinese.insert(row.nameCn).second) << row.nameCn;
    }
    EXPECT_EQ(english.size(), static_cast<size_t>(kChipTypeCount));
    EXPECT_EQ(chinese.size(), static_cast<size_t>(kChipTypeCount));
}

// A worker either exists or is missing for a reason: pending with the row's text, or not an
// operation of the type at all.
TEST(ChipProfiles, EveryWorkerExistsOrItsAbsenceHasAReason)
{
    for (const ChipProfile& row : g_chipProfiles) {
        SCOPED_TRACE(row.nameEn);
        EXPECT_EQ(row.pending & ~kAllOperations, 0);
        EXPECT_EQ(row.pending != 0, IsSet(row.missing)) << "a pending operation needs its reason, and only one";
        if (row.workers) {
            EXPECT_TRUE(IsSet(row.workers->family));
            const bool any = row.workers->program || row.workers->erase || row.workers->readBack ||
                             row.workers->verify;
            EXPECT_TRUE(any) << "a worker set names at least one worker";
        }
        for (OperationKind op : kOperations) {
            const bool pending = (row.pending & OpBit(op)) != 0;
            EXPECT_FALSE(pending && row.WorkerFor(op)) << OperationName(op) << " has a worker and is pending";
        }
        // Every chip type programs its device (or its card) once its family is there.
        EXPECT_TRUE(row.WorkerFor(OperationKind::Program) || (row.pending & OpBit(OperationKind::Program)));
    }
}

TEST(ChipProfiles, TheWorkersOfTheBuiltFamiliesAreNamed)
{
    const ChipProfile& vq5120 = ChipProfileOf(CHIP_VQ5120);
    const ChipProfile& safeMode = ChipProfileOf(CHIP_VQ5160_SAFE_MODE);
    for (const ChipProfile* row : {&vq5120, &safeMode}) {
        EXPECT_NE(row->WorkerFor(OperationKind::Program), nullptr);
        EXPECT_NE(row->WorkerFor(OperationKind::Erase), nullptr);
        EXPECT_NE(row->WorkerFor(OperationKind::Program), row->WorkerFor(OperationKind::Erase));
    }
    EXPECT_EQ(vq5120.WorkerFor(OperationKind::Program), safeMode.WorkerFor(OperationKind::Program));
    // The safe mode has no verify at all; it is not pending either.
    EXPECT_EQ(safeMode.WorkerFor(OperationKind::Verify), nullptr);
    EXPECT_FALSE(safeMode.pending & OpBit(OperationKind::Verify));
}

TEST(ChipProfiles, TransportsAgreeWithTheWorkers)
{
    for (const ChipProfile& row : g_chipProfiles) {
        SCOPED_TRACE(row.nameEn);
        const bool sdCard = row.transport == ChipTransport::SdCard;
        // The card types' names say so, and a card is neither read back nor verified.
        EXPECT_EQ(sdCard, std::strstr(row.nameEn, "SD card") != nullptr);
        if (sdCard) {
            EXPECT_EQ(row.WorkerFor(OperationKind::ReadBack), nullptr);
            EXPECT_EQ(row.WorkerFor(OperationKind::Verify), nullptr);
            EXPECT_FALSE(row.pending & (OpBit(OperationKind::ReadBack) | OpBit(OperationKind::Verify)));
        }
        // USB-Boot workers only where the transport offers USB, for program and erase at most.
        const bool usb = row.UsbBootFor(OperationKind::Program) || row.UsbBootFor(OperationKind::Erase);
        EXPECT_FALSE(row.UsbBootFor(OperationKind::ReadBack) || row.UsbBootFor(OperationKind::Verify));
        if (!usb) {
            EXPECT_EQ(row.usbWorkers, nullptr);
        }
    }
    EXPECT_TRUE(ChipProfileOf(CHIP_VQ2260).UsbBootFor(OperationKind::Program));
    EXPECT_TRUE(ChipProfileOf(CHIP_VQ2280).UsbBootFor(OperationKind::Erase));
    EXPECT_FALSE(ChipProfileOf(CHIP_VQ5160).UsbBootFor(OperationKind::Program));
    EXPECT_TRUE(ChipProfileOf(CHIP_VQ5160).UsbBootFor(OperationKind::Erase));
    EXPECT_FALSE(ChipProfileOf(CHIP_VQ5120).UsbBootFor(OperationKind::Erase));
}

// Each property by the chip types that have it: a row that gains or loses one fails here.
TEST(ChipProfiles, PropertiesSitOnTheirChipTypes)
{
    struct Property {
        const char* name;
        bool (*has)(const ChipProfile&);
        std::set<int> types;
    };
    const Property properties[] = {
        {"closesPortAfterFirmwareReboot", [](const ChipProfile& r) { return r.closesPortAfterFirmwareReboot; },
         {CHIP_VQ5190}},
        {"crLfBurstOnCapture", [](const ChipProfile& r) { return r.crLfBurstOnCapture; }, {CHIP_VQ5190}},
        {"watchdog2210", [](const ChipProfile& r) { return r.watchdog2210; }, {CHIP_VQ2210}},
        {"idInImage", [](const ChipProfile& r) { return r.idInImage; }, {CHIP_VQ2210, CHIP_VQ2210_SD}},
        {"idInInfoBlock2230", [](const ChipProfile& r) { return r.idInInfoBlock2230; },
         {CHIP_VQ2230, CHIP_VQ2230_SD}},
        {"startsWithoutPort", [](const ChipProfile& r) { return r.startsWithoutPort; }, {CHIP_VQ2260}},
        {"cliReadBack", [](const ChipProfile& r) { return r.cliReadBack; },
         {CHIP_VQ5120, CHIP_VQ5120NM, CHIP_VQ5160, CHIP_VQ5170, CHIP_VQ5160_SAFE_MODE, CHIP_VQ5190, CHIP_Q7}},
        {"rangeRule Vq5120", [](const ChipProfile& r) { return r.rangeRule == ChipRangeRule::Vq5120; },
         {CHIP_VQ5120}},
        {"cliSideFiles licence", [](const ChipProfile& r) { return (r.cliSideFiles & CLI_SIDE_LICENCE) != 0; },
         {CHIP_VQ5120, CHIP_VQ5160_SAFE_MODE, CHIP_VQ2210}},
        {"cliSideFiles calibration",
         [](const ChipProfile& r) { return (r.cliSideFiles & CLI_SIDE_CALIBRATION) != 0; },
         {CHIP_VQ5120, CHIP_VQ5160_SAFE_MODE, CHIP_VQ2210}},
        {"cliSideFiles factory record",
         [](const ChipProfile& r) { return (r.cliSideFiles & CLI_SIDE_FACTORY_RECORD) != 0; },
         {CHIP_VQ5120, CHIP_VQ5160_SAFE_MODE}},
        {"cliSideFiles extra images",
         [](const ChipProfile& r) { return (r.cliSideFiles & CLI_SIDE_EXTRA_IMAGES) != 0; },
         {CHIP_VQ5120, CHIP_VQ5160_SAFE_MODE}},
        {"cliBootRegion", [](const ChipProfile& r) { return r.cliBootRegion; }, {CHIP_VQ5120, CHIP_VQ5160_SAFE_MODE}},
    };
    for (const Property& property : properties) {
        std::set<int> found;
        for (const ChipProfile& row : g_chipProfiles)
            if (property.has(row))
                found.insert(row.type);
        EXPECT_EQ(found, property.types) << property.name;
    }
    // A read-back the command line serves is a read-back the type has (built or to come); side
    // files and the boot region belong to a type whose program worker is built.
    for (const ChipProfile& row : g_chipProfiles) {
        if (row.cliSideFiles || row.cliBootRegion) {
            EXPECT_NE(row.WorkerFor(OperationKind::Program), nullptr) << row.nameEn;
        }
        if (row.cliReadBack) {
            EXPECT_TRUE(row.WorkerFor(OperationKind::ReadBack) || (row.pending & OpBit(OperationKind::ReadBack)))
                << row.nameEn;
        }
    }
}

// The worker a run starts, over the serial port or, with "USB-Boot" ticked, over USB for the
// operations the transport offers, and why there is none: on a row of its own with fake workers.
void FakeProgram(CViewCore*) {}
void FakeErase(CViewCore*) {}
void FakeUsbProgram(CViewCore*) {}
void FakeUsbErase(CViewCore*) {}

TEST(ChipProfiles, ARunStartsTheRowsWorkerOrItsUsbWorkerWhenTheTransportOffersIt)
{
    const ChipWorkers serial = {.family = "fake", .program = FakeProgram, .erase = FakeErase};
    const ChipWorkers usb = {.family = "usb", .program = FakeUsbProgram, .erase = FakeUsbErase};
    ChipProfile row = {.type = CHIP_VQ5160, .nameEn = "x", .nameCn = "x", .chipCode = 1, .loader = "x",
                       .transport = ChipTransport::SerialEraseUsb, .workers = &serial,
                       .pending = OpBit(OperationKind::ReadBack), .missing = "read-back to come"};
    struct Case {
        ChipTransport transport;
        bool usbBuilt;
        OperationKind op;
        bool usbBoot;
        WorkerProc worker;
        const char* reason;
    };
    const char* kUsbMissing = "the USB-Boot download is not built yet";
    const Case cases[] = {
        {ChipTransport::SerialEraseUsb, true, OperationKind::Program, false, FakeProgram, nullptr},
        {ChipTransport::SerialEraseUsb, true, OperationKind::Program, true, FakeProgram, nullptr},
        {ChipTransport::SerialEraseUsb, true, OperationKind::Erase, false, FakeErase, nullptr},
        {ChipTransport::SerialEraseUsb, true, OperationKind::Erase, true, FakeUsbErase, nullptr},
        {ChipTransport::SerialEraseUsb, false, OperationKind::Erase, true, nullptr, kUsbMissing},
        {ChipTransport::SerialEraseUsb, true, OperationKind::ReadBack, true, nullptr, "read-back to come"},
        {ChipTransport::SerialEraseUsb, true, OperationKind::Verify, true, nullptr, nullptr},
        {ChipTransport::SerialOrUsb, true, OperationKind::Program, true, FakeUsbProgram, nullptr},
        {ChipTransport::SerialOrUsb, false, OperationKind::Program, true, nullptr, kUsbMissing},
        {ChipTransport::Serial, true, OperationKind::Erase, true, FakeErase, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(OperationName(c.op)) + (c.usbBoot ? " USB-Boot" : "") +
                     " transport " + std::to_string(int(c.transport)) + (c.usbBuilt ? "" : " no USB worker"));
        row.transport = c.transport;
        row.usbWorkers = c.usbBuilt ? &usb : nullptr;
        EXPECT_EQ(row.RunWorker(c.op, c.usbBoot), c.worker);
        if (c.reason) {
            EXPECT_STREQ(row.PendingReason(c.op, c.usbBoot), c.reason);
        } else {
            EXPECT_EQ(row.PendingReason(c.op, c.usbBoot), nullptr);
        }
    }
}

TEST(ChipProfiles, ATypeOutsideTheTableHasAnEmptyRow)
{
    for (int type : {-1, kChipTypeCount, 1000}) {
        const ChipProfile& row = ChipProfileOf(type);
        EXPECT_STREQ(row.Name(false), "");
        EXPECT_EQ(row.chipCode, 0u);
        EXPECT_EQ(row.loader, nullptr);
        for (OperationKind op : kOperations)
            EXPECT_EQ(row.WorkerFor(op), nullptr);
        EXPECT_FALSE(row.closesPortAfterFirmwareReboot || row.crLfBurstOnCapture || row.watchdog2210 ||
                     row.idInImage || row.idInInfoBlock2230 || row.startsWithoutPort || row.cliReadBack);
        EXPECT_EQ(row.pending, 0);
    }
    EXPECT_EQ(ChipLoaderName(kChipTypeCount), nullptr);
}

}  // namespace
