// The self-check of the chip-profile rows: the program's 19 rows hold together
// (tests/engine/chip_rows_check.h), and the self-check refuses tables built to break a rule and
// accepts a fictitious 20th row; the rows agree with the name tables; the properties sit on the
// chip types they belong to; a run starts the row's worker.
#include "engine/chip_profiles.h"
#include "engine/chip_visibility.h"
#include "engine/op_result.h"
#include "engine/worker_5120n.h"
#include "engine/worker_usb.h"
#include "res/resource_ids.h"
#include "settings/chip_types.h"
#include "settings/settings_record.h"
#include "tests/engine/chip_rows_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr OperationKind kOperations[] = {OperationKind::Program, OperationKind::Erase, OperationKind::ReadBack,
                                         OperationKind::Verify};

std::vector<ChipProfile> ProgramRows()
{
    // Returns a copy, so a test can break a rule in its rows without touching the program's table
    // or the tests that run after it.
    return {std::begin(g_chipProfiles), std::end(g_chipProfiles)};
}

// A 20th chip type as its row would be added: a VQ5160 relative with a name of its own.
ChipProfile TwentiethRow()
{
    // The type is the first number past the table, 19, which is also the index push_back gives the
    // row. The fields have to agree with each other for the self-check: the ID and name items need
    // their option boxes, OTP needs a security row with a public key, and nothing pending means no
    // reason in missing.
    return {.type = static_cast<ChipType>(kChipTypeCount), .nameEn = "VQ9999", .nameCn = "VQ9999",
            .chipCode = 0xB9999000, .loader = "LoadSettings5160", .transport = ChipTransport::SerialEraseUsb,
            .workers = &kWorkers5120N, .pending = 0, .missing = nullptr,
            .visibility = VIS_DEVICE_NAME | VIS_PROGRESS | VIS_PROGRAM_OPTIONS | VIS_EFUSE | VIS_OTP |
                          VIS_INFO_ADDR | VIS_ERASE_FLASH,
            .security = &security::kSecurityVq5160, .usbWorkers = &kWorkersUsb, .cliReadBack = true,
            .deviceItems = PF_DEVICE_ID | PF_DEVICE_NAME, .idRule = DeviceIdRule::InfoSzUpToSix,
            .nameRule = DeviceNameRule::InfoNameSzUpTo32, .itemFailure = OP_WRITE_FAILED};
}

// The problems found that contain the text.
std::vector<std::string> ProblemsWith(const std::vector<ChipProfile>& rows, const std::string& text)
{
    // Keeps the problems of one rule, so a test can ask for exactly one of them without listing
    // what other rules say about the same broken table.
    std::vector<std::string> found;
    for (const std::string& problem : ChipRowProblems(rows))
        if (problem.find(text) != std::string::npos)
            found.push_back(problem);
    return found;
}

TEST(ChipProfiles, TheRowsHoldTogether)
{
    EXPECT_THAT(ChipRowProblems(g_chipProfiles), IsEmpty());
}

TEST(ChipProfiles, EveryChipTypeHasItsRowInOrderWithTheNamesOfTheNameTables)
{
    EXPECT_TRUE(RowsFollowTheNameTables(g_chipProfiles, g_chipNamesEn, g_chipNamesCn));
    for (int type = 0; type < kChipTypeCount; ++type) {
        SCOPED_TRACE(type);
        const ChipProfile& row = ChipProfileOf(type);
        // Addresses are compared, not contents: the lookup must hand out the table's own row, with
        // the type number as its index.
        EXPECT_EQ(&row, &g_chipProfiles[type]);
        EXPECT_EQ(row.Name(false), GetChipName(type, false));
        EXPECT_EQ(row.Name(true), GetChipName(type, true));
        EXPECT_EQ(row.chipCode, ChipCodeOf(type));
    }
}

// The build's check of rows against name tables fails on each kind of disagreement.
TEST(ChipProfiles, TheBuildsCheckRefusesRowsThatDisagreeWithTheNameTables)
{
    const std::vector<ChipProfile> rows = ProgramRows();
    const std::vector<const char*> en(std::begin(g_chipNamesEn), std::end(g_chipNamesEn));
    const std::vector<const char*> cn(std::begin(g_chipNamesCn), std::end(g_chipNamesCn));
    // The unchanged copies are accepted first, so each refusal below is due to the one change made
    // before it.
    EXPECT_TRUE(RowsFollowTheNameTables(rows, en, cn));

    std::vector<const char*> otherEn = en;
    otherEn[CHIP_VQ5170] = "VQ5171";
    EXPECT_FALSE(RowsFollowTheNameTables(rows, otherEn, cn)) << "an English name";
    std::vector<const char*> otherCn = cn;
    // The English name is put where the Chinese one belongs, the mistake that is easiest to make
    // when a type is added to both tables.
    otherCn[CHIP_VQ2210_SD] = "VQ2210 SD card for offline writer";
    EXPECT_FALSE(RowsFollowTheNameTables(rows, en, otherCn)) << "a Chinese name";
    std::vector<ChipProfile> swapped = rows;
    // Both rows stay complete and valid in themselves. Only their position no longer matches their
    // type, and lookups by index depend on that.
    std::swap(swapped[CHIP_VQ5160], swapped[CHIP_VQ5170]);
    EXPECT_FALSE(RowsFollowTheNameTables(swapped, en, cn)) << "rows out of order";
    std::vector<ChipProfile> unknownGroup = rows;
    // Adding 1 to a mask whose low bits are filled without gaps gives the first bit that no group
    // uses, for example 0b0111 + 1 = 0b1000.
    unknownGroup[CHIP_Q7].visibility |= kAllVisibilityGroups + 1;
    EXPECT_FALSE(RowsFollowTheNameTables(unknownGroup, en, cn)) << "an unknown visibility group";
    // 18 of the 19 rows against full name tables: a row missing at the end is refused even though
    // every row that is present agrees with its names.
    EXPECT_FALSE(RowsFollowTheNameTables(std::span(rows).first(18), en, cn)) << "a row missing";
}

// A run the command line serves can be named by -t, unless the row says why it never can.
TEST(ChipProfiles, TheSelfCheckRefusesACommandLineRunThatCannotBeNamed)
{
    const std::string unnamed = "its command-line run cannot be named by -t";

    // VQ5160 Safe Mode without the reason its runs are the form's only.
    std::vector<ChipProfile> rows = ProgramRows();
    rows[CHIP_VQ5160_SAFE_MODE].noCommandLine = nullptr;
    // ElementsAre asks for exactly one problem, so this also shows that the rule has no complaint
    // about the other rows.
    EXPECT_THAT(ProblemsWith(rows, unnamed), ElementsAre(HasSubstr("VQ5160 Safe Mode: ")));

    // A new type whose names both hold a blank.
    rows = ProgramRows();
    ChipProfile blank = TwentiethRow();
    // One usable name would be enough for -t in that language, so both names get a blank to make
    // the type impossible to name.
    blank.nameEn = "VQ9999 Test Mode";
    blank.nameCn = "VQ9999 测试模式";
    rows.push_back(blank);
    EXPECT_THAT(ProblemsWith(rows, unnamed), ElementsAre(HasSubstr("VQ9999 Test Mode: ")));
    // Its program run alone makes it one: no read-back.
    rows.back().cliReadBack = false;
    // With read-back switched off, this makes sure that the row still serves a command-line
    // program run. Without it the refusal below could not be put down to that run.
    ASSERT_TRUE(rows.back().ServesCommandLine(OperationKind::Program));
    EXPECT_THAT(ProblemsWith(rows, unnamed), ElementsAre(HasSubstr("VQ9999 Test Mode: ")));
    rows.back().noCommandLine = "both names hold a blank";
    // The whole list must be empty here, not just this rule's part: the stated reason is all that
    // the row lacked.
    EXPECT_THAT(ChipRowProblems(rows), IsEmpty());

    // The reason on a row that -t names is wrong.
    rows = ProgramRows();
    // The rule works in both directions. VQ5120 can be named by -t, so a reason why it cannot
    // contradicts its own name.
    rows[CHIP_VQ5120].noCommandLine = "never";
    EXPECT_THAT(ProblemsWith(rows, "noCommandLine is said"), ElementsAre(HasSubstr("VQ5120: ")));
}

TEST(ChipProfiles, TheSafeModesReadBackIsOutOfTheCommandLinesReach)
{
    const ChipProfile& safeMode = ChipProfileOf(CHIP_VQ5160_SAFE_MODE);
    // The row does have a read-back the command line would serve, but neither language gives it a
    // name that -t can match. That is the combination for which noCommandLine must state a reason.
    EXPECT_TRUE(safeMode.ServesCommandLine(OperationKind::ReadBack));
    EXPECT_EQ(safeMode.CommandLineName(false), nullptr);
    EXPECT_EQ(safeMode.CommandLineName(true), nullptr);
    EXPECT_NE(safeMode.noCommandLine, nullptr);
    for (const ChipProfile& row : g_chipProfiles)
        if (row.type != CHIP_VQ5160_SAFE_MODE) {
            // No other row may carry a reason, so a new type that cannot be named makes this test
            // fail until it is added here on purpose.
            EXPECT_EQ(row.noCommandLine, nullptr) << row.nameEn;
        }
}

// The name -t chooses a type by: the display name of the UI language when a word can carry it
// upper-cased.
TEST(ChipProfiles, TheCommandLineNameIsTheDisplayNameThatCanBeTyped)
{
    struct Case {
        int type;
        // nullptr stands for a type that -t cannot choose in that language. A type can be out of
        // reach in one language and usable in the other, as the VQ2210 SD card is.
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {CHIP_VQ5120, "VQ5120", "VQ5120"},
        {CHIP_VQ5120NM, "VQ5120N/M", "VQ5120N/M"},
        {CHIP_Q7, "Q7", "Q7"},
        {CHIP_VQ2210_SD, nullptr, "VQ2210脱机烧录SD卡"},       // lower case and blanks in English
        {CHIP_VQ5120_OFFLINE_WRITER, nullptr, "VQ5120脱机烧录器"},
        {CHIP_VQ5160_SAFE_MODE, nullptr, nullptr},                // a blank in both
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const ChipProfile& row = ChipProfileOf(c.type);
        // EXPECT_STREQ takes two null pointers as equal and a null pointer as different from any
        // string, so the cases without a name need no branch of their own.
        EXPECT_STREQ(row.CommandLineName(false), c.english);
        EXPECT_STREQ(row.CommandLineName(true), c.chinese);
    }
    // A number outside the table gives no name instead of reading past the rows.
    EXPECT_EQ(ChipProfileOf(-1).CommandLineName(false), nullptr);
}

TEST(ChipProfiles, TheSelfCheckRefusesAVisibilityGroupThatNamesNoRow)
{
    std::vector<ChipProfile> rows = ProgramRows();
    // The group is taken from all rows, since one row that still names it would satisfy the rule.
    // The problem then concerns the table as a whole, which is why its text starts with the group
    // and not with a chip name.
    for (ChipProfile& row : rows)
        row.visibility &= ~VIS_VQ2210_BUTTONS;
    EXPECT_THAT(ChipRowProblems(rows), ElementsAre("visibility group \"VQ2210 buttons\" names no row"));

    rows = ProgramRows();
    // Uses the first bit above the known groups. The row keeps its valid groups, so the unknown
    // bit is the only thing reported.
    rows[CHIP_VQ2250].visibility |= kAllVisibilityGroups + 1;
    EXPECT_THAT(ChipRowProblems(rows), ElementsAre("VQ2250: names a visibility group that does not exist"));
}

TEST(ChipProfiles, TheSelfCheckRefusesAnEfuseRowWithoutItsSecurityRow)
{
    std::vector<ChipProfile> rows = ProgramRows();
    // The row still shows its eFuse option, and that option requires the security row. The exact
    // list shows that taking it away breaks this one rule and no other.
    rows[CHIP_VQ5170].security = nullptr;
    EXPECT_THAT(ChipRowProblems(rows), ElementsAre("VQ5170: an eFuse row without its security row"));

    // A card type shows the eFuse option (the key file goes on the card) but reaches no eFuse.
    rows = ProgramRows();
    rows[CHIP_VQ5140_SD].security = &security::kSecurityVq5120N;
    EXPECT_THAT(ChipRowProblems(rows),
                ElementsAre("VQ5140 SD card for offline writer: a security row on a row without a device eFuse"));

    // OTP needs a public key to write.
    rows = ProgramRows();
    // The row keeps a security row, so the eFuse rule is satisfied. What is missing is the public
    // key, and only the OTP rule asks for that.
    rows[CHIP_VQ5190].security = &security::kSecurityQ7;
    EXPECT_THAT(ChipRowProblems(rows),
                ElementsAre("VQ5190: shows OTP without a security row holding a public key"));
}

// The rows' other rules, one broken table each.
TEST(ChipProfiles, TheSelfCheckRefusesRowsThatContradictThemselves)
{
    struct Case {
        // The full text of the expected problem, starting with the English name of the row at
        // fault. Rewording a message in the self-check means changing it here as well.
        const char* problem;
        void (*breakRows)(std::vector<ChipProfile>&);
    };
    const Case cases[] = {
        {"VQ2250: shows the scanner without a scanned-ID writer",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2250].scanIdWriter = nullptr; }},
        {"VQ2280: shows Erase flash, but its erase does not erase",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2280].visibility |= VIS_ERASE_FLASH; }},
        {"VQ2210: shows Erase flash with USB-Boot, but its erase over USB does not erase",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2210].visibility |= VIS_ERASE_FLASH_WITH_USB_BOOT; }},
        {"VQ2210: a licence item needs its licence layouts, and only it",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2210].licenceLayouts = LicenceLayouts::None; }},
        {"VQ2250: the ID and the name rule name different blocks",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2250].nameRule = DeviceNameRule::InfoNameSz; }},
        {"VQ2260: idRollsOnCommandLine without an ID written in every run",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2260].idRollsOnCommandLine = true; }},
        {"VQ5120 SD card for offline writer: items without a program worker of its own, or on a card",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ5120_SD].deviceItems = PF_DEVICE_ID; }},
        {"VQ5120N/M: a licence item without its option box",
         [](std::vector<ChipProfile>& r) {
             // Both fields are set together: the item alone would also break the rule that a
             // licence item needs its layouts, while here the option box is what the row lacks.
             r[CHIP_VQ5120NM].deviceItems |= PF_LIC_CODE;
             r[CHIP_VQ5120NM].licenceLayouts = LicenceLayouts::Vq5120;
         }},
        {"VQ2230: itemFailure is neither -4 nor -5",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2230].itemFailure = -3; }},
        {"VQ2250: verify report lines without a verify worker",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2250].verifyReport.logFile = "2250verify.log"; }},
        {"VQ2230: no settings loader \"LoadSettings2231\"",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2230].loader = "LoadSettings2231"; }},
        {"VQ5160: a second row of this English name",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ5170].nameEn = "VQ5160"; }},
        {"VQ2250: a command-line read-back without a read-back worker",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2250].cliReadBack = true; }},
        {"VQ2260: a pending operation needs its reason, and only one",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2260].missing = "later"; }},
        {"VQ2280: USB-Boot workers on a transport without USB",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2280].transport = ChipTransport::Serial; }},
        {"VQ2280: a device-ID item without its option box",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2280].visibility &= ~VIS_PROGRAM_OPTIONS; }},
        {"VQ2280: a device-name item without its option box",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2280].visibility &= ~VIS_DEVICE_NAME; }},
        {"VQ2210: a calibration item without its option box",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2210].visibility &= ~VIS_ADJUST; }},
        {"VQ2280: deviceItemsAlways without a device-ID item",
         [](std::vector<ChipProfile>& r) {
             // The flag needs a device-ID item to act on, so the items are cut down to the name
             // alone. Setting the flag on the row as it stands would leave the ID item in place
             // and break nothing.
             r[CHIP_VQ2280].deviceItemsAlways = true;
             r[CHIP_VQ2280].deviceItems = PF_DEVICE_NAME;
         }},
        {"VQ2210: a factory record without the VQ5120 licence layouts, whose columns it carries",
         [](std::vector<ChipProfile>& r) { r[CHIP_VQ2210].factoryRecord = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        // Each case breaks a fresh copy, so damage from one case cannot produce or hide a problem
        // in the next.
        std::vector<ChipProfile> rows = ProgramRows();
        c.breakRows(rows);
        // Contains is used where other tests ask for the exact list, because one broken field may
        // violate more than one rule at once.
        EXPECT_THAT(ChipRowProblems(rows), testing::Contains(c.problem));
    }
}

// Adding a chip type is one row (and its names in settings/chip_types.h): the self-check, the
// build's check against the name tables and the derived visibility table take a 20th row.
TEST(ChipProfiles, AFictitiousTwentiethRowIsAccepted)
{
    std::vector<ChipProfile> rows = ProgramRows();
    rows.push_back(TwentiethRow());
    EXPECT_THAT(ChipRowProblems(rows), IsEmpty());

    std::vector<const char*> en(std::begin(g_chipNamesEn), std::end(g_chipNamesEn));
    std::vector<const char*> cn(std::begin(g_chipNamesCn), std::end(g_chipNamesCn));
    // The new name goes to the end of both tables, at index 19, where the row's type expects it.
    // Leaving out either one would make the check below fail.
    en.push_back("VQ9999");
    cn.push_back("VQ9999");
    EXPECT_TRUE(RowsFollowTheNameTables(rows, en, cn));
    EXPECT_STREQ(rows.back().CommandLineName(false), "VQ9999");

    // The table is built from the rows handed in, one list for each in the same order, so the 20th
    // list belongs to type 19 without any entry written by hand.
    const std::vector<ChipVisibilityList> table = BuildVisibilityTable(rows);
    ASSERT_EQ(table.size(), size_t(kChipTypeCount + 1));
    EXPECT_EQ(table.back().chipType, kChipTypeCount);
    // Asserted before the loop, which uses one index for both lists and would read past the
    // shorter one.
    ASSERT_EQ(table.back().controls.size(), table.front().controls.size());
    for (size_t i = 0; i < table.front().controls.size(); ++i) {
        const CtrlVisibility& c = table.back().controls[i];
        // The lists name the same controls in the same order. The comparison with the VQ5160 below
        // relies on that, since it looks up a control by its index and not by its id.
        EXPECT_EQ(c.id, table.front().controls[i].id);
        // It shows what the VQ5160 shows but for the groups it leaves out.
        const bool leftOut = c.id == IDC_CHK_BIG_ENDIAN_ID || c.id == IDC_CHK_ERASE_ALL ||
                             c.id == IDC_NAME_ITEM_ADDR || c.id == IDC_NAME_ITEM_LEN ||
                             c.id == IDC_LBL_PROGRAM_COUNTER || c.id == IDC_PROGRAM_COUNTER;
        // For a control in a group the row leaves out, 0 is expected whatever the VQ5160 shows.
        // Everything else must equal the VQ5160's entry, so a change to that row's groups has to
        // be matched in TwentiethRow or in the list above.
        EXPECT_EQ(c.shown, leftOut ? 0 : g_ctrlVisibilityTable[CHIP_VQ5160].controls[i].shown) << c.id;
    }
    // The 19 lists the program keeps are the first 19 of these.
    for (int type = 0; type < kChipTypeCount; ++type)
        for (size_t i = 0; i < table[type].controls.size(); ++i)
            EXPECT_EQ(table[type].controls[i].shown, g_ctrlVisibilityTable[type].controls[i].shown);
}

TEST(ChipProfiles, TheWorkersOfTheBuiltFamiliesAreNamed)
{
    const ChipProfile& vq5120 = ChipProfileOf(CHIP_VQ5120);
    const ChipProfile& safeMode = ChipProfileOf(CHIP_VQ5160_SAFE_MODE);
    for (const ChipProfile* row : {&vq5120, &safeMode}) {
        EXPECT_NE(row->WorkerFor(OperationKind::Program), nullptr);
        EXPECT_NE(row->WorkerFor(OperationKind::Erase), nullptr);
        // Catches a row in which one worker was entered for both operations, which the two null
        // checks alone would let through.
        EXPECT_NE(row->WorkerFor(OperationKind::Program), row->WorkerFor(OperationKind::Erase));
    }
    // The safe mode shares the VQ5120's program worker, so a change to that worker affects both
    // types.
    EXPECT_EQ(vq5120.WorkerFor(OperationKind::Program), safeMode.WorkerFor(OperationKind::Program));
    // The safe mode has no verify at all; it is not pending either.
    EXPECT_EQ(safeMode.WorkerFor(OperationKind::Verify), nullptr);
    EXPECT_FALSE(safeMode.pending & OpBit(OperationKind::Verify));
}

TEST(ChipProfiles, TransportsAgreeWithTheWorkers)
{
    for (const ChipProfile& row : g_chipProfiles) {
        SCOPED_TRACE(row.nameEn);
        // The card types' names say so.
        EXPECT_EQ(row.transport == ChipTransport::SdCard, std::strstr(row.nameEn, "SD card") != nullptr);
        // No transport in the table offers read-back or verify over USB. A worker for either would
        // need this rule changed first.
        EXPECT_FALSE(row.UsbBootFor(OperationKind::ReadBack) || row.UsbBootFor(OperationKind::Verify));
    }
    // The VQ5160 is the case to watch: its erase can go over USB while its program run cannot, so
    // the question has to be asked for each operation and not once for the chip.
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
        // The exact set of types, checked both ways: a type that gains the property fails the test
        // just as one that loses it does. A new chip type has to be added to the sets of the
        // properties it has.
        std::set<int> types;
    };
    const Property properties[] = {
        {"noCommandLine", [](const ChipProfile& r) { return r.noCommandLine != nullptr; },
         {CHIP_VQ5160_SAFE_MODE}},
        {"startAddressHint", [](const ChipProfile& r) { return r.startAddressHint; }, {CHIP_VQ5160_SAFE_MODE}},
        {"security", [](const ChipProfile& r) { return r.security != nullptr; },
         {CHIP_VQ2280, CHIP_VQ5120NM, CHIP_VQ5160, CHIP_VQ5170, CHIP_VQ5190, CHIP_Q7}},
        {"verifyReport", [](const ChipProfile& r) { return r.verifyReport.logFile != nullptr; },
         {CHIP_VQ2260, CHIP_VQ2210}},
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
        {"licence and calibration items", [](const ChipProfile& r) { return (r.deviceItems & PF_LIC_CODE) != 0; },
         {CHIP_VQ5120, CHIP_VQ5160_SAFE_MODE, CHIP_VQ2210}},
        {"deviceItemsAlways", [](const ChipProfile& r) { return r.deviceItemsAlways; }, {CHIP_VQ2250}},
        {"idRollsOnCommandLine", [](const ChipProfile& r) { return r.idRollsOnCommandLine; }, {CHIP_VQ2250}},
        {"idRollsByStepOnly", [](const ChipProfile& r) { return r.idRollsByStepOnly; }, {CHIP_VQ2210, CHIP_VQ2230}},
        {"idRollsWithItemsOnly", [](const ChipProfile& r) { return r.idRollsWithItemsOnly; }, {CHIP_VQ2210}},
        {"factoryRecord", [](const ChipProfile& r) { return r.factoryRecord; }, {CHIP_VQ5120, CHIP_VQ5160_SAFE_MODE}},
        {"items failing with -4", [](const ChipProfile& r) { return r.deviceItems && r.itemFailure == -4; },
         {CHIP_VQ2260, CHIP_VQ2250, CHIP_VQ2230, CHIP_VQ2280, CHIP_VQ5120NM, CHIP_VQ5160, CHIP_VQ5170, CHIP_VQ5190,
          CHIP_Q7}},
        {"cliExtraImages", [](const ChipProfile& r) { return r.cliExtraImages; }, {CHIP_VQ5120, CHIP_VQ5160_SAFE_MODE}},
        {"cliBootRegion", [](const ChipProfile& r) { return r.cliBootRegion; }, {CHIP_VQ5120, CHIP_VQ5160_SAFE_MODE}},
        {"cliNeedsImage", [](const ChipProfile& r) { return r.cliNeedsImage; }, {CHIP_VQ2210, CHIP_VQ2250, CHIP_VQ2230}},
    };
    // Collects the types that really have the property and compares whole sets, so a failure
    // prints both sets and shows which type is extra or missing.
    for (const Property& property : properties) {
        std::set<int> found;
        for (const ChipProfile& row : g_chipProfiles)
            if (property.has(row))
                found.insert(row.type);
        EXPECT_EQ(found, property.types) << property.name;
    }
    // A read-back the command line serves is a read-back the type has (built or to come); extra
    // images and the boot region belong to a type whose program worker is built.
    for (const ChipProfile& row : g_chipProfiles) {
        if (row.cliExtraImages || row.cliBootRegion) {
            EXPECT_NE(row.WorkerFor(OperationKind::Program), nullptr) << row.nameEn;
        }
        if (row.cliReadBack) {
            // Either a worker or the pending bit is enough: the command line may offer a read-back
            // that is still to come. Extra images and the boot region above are stricter and need
            // a program worker that exists.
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
    // Read-back and verify are not named here, so their workers stay null. The fakes do nothing
    // and are never called, since the test compares their addresses.
    const ChipWorkers serial = {.family = "fake", .program = FakeProgram, .erase = FakeErase};
    const ChipWorkers usb = {.family = "usb", .program = FakeUsbProgram, .erase = FakeUsbErase};
    // Read-back is marked as pending with its reason, while verify has neither a worker nor a
    // pending bit. The cases below need that difference: the first must give a reason, the second
    // must not.
    ChipProfile row = {.type = CHIP_VQ5160, .nameEn = "x", .nameCn = "x", .chipCode = 1, .loader = "x",
                       .transport = ChipTransport::SerialEraseUsb, .workers = &serial,
                       .pending = OpBit(OperationKind::ReadBack), .missing = "read-back to come"};
    struct Case {
        ChipTransport transport;
        bool usbBuilt;
        OperationKind op;
        bool usbBoot;
        WorkerProc worker;
        // nullptr has two meanings here: there is a worker, so no reason is needed, or the type
        // simply does not have the operation. The worker column tells them apart.
        const char* reason;
    };
    const char* kUsbMissing = "the USB-Boot download is not built yet";
    // The transport decides first whether the USB-Boot tick counts. With SerialEraseUsb a ticked
    // program run still gets FakeProgram, while a ticked erase gets FakeUsbErase. When the tick
    // counts but no USB worker exists, the result is null with a reason and not the serial worker,
    // so a run never changes its transport unnoticed.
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
        // One row is reused for all cases, so the transport and the USB workers are both set anew
        // each time, including back to null when none are built.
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
    // One number below the table, the first one past its end and one far beyond it, so that an
    // off-by-one in the range check shows up as well as a missing one.
    for (int type : {-1, kChipTypeCount, 1000}) {
        const ChipProfile& row = ChipProfileOf(type);
        // The name is an empty string and not null, so callers can print it without a check. The
        // loader below is null and has to be tested before use.
        EXPECT_STREQ(row.Name(false), "");
        EXPECT_EQ(row.chipCode, 0u);
        EXPECT_EQ(ChipCodeOf(type), 0u);
        EXPECT_EQ(row.loader, nullptr);
        for (OperationKind op : kOperations)
            EXPECT_EQ(row.WorkerFor(op), nullptr);
        // All flags must be false, so code that asks an unknown type for a property takes the
        // ordinary path and needs no range check of its own.
        EXPECT_FALSE(row.closesPortAfterFirmwareReboot || row.crLfBurstOnCapture || row.watchdog2210 ||
                     row.idInImage || row.idInInfoBlock2230 || row.startsWithoutPort || row.cliReadBack ||
                     row.startAddressHint);
        EXPECT_EQ(row.deviceItems, 0u);
        EXPECT_EQ(row.pending, 0);
        EXPECT_EQ(row.visibility, 0u);
        EXPECT_EQ(row.security, nullptr);
        // The security table has its own lookup by type. It has to refuse the same numbers, or the
        // two would disagree about an unknown type.
        EXPECT_EQ(security::FindSecurityChip(type), nullptr);
        EXPECT_EQ(row.scanIdWriter, nullptr);
    }
}

}  // namespace
