/*
 * Tests a table of chip rows for contradictions and returns each breach as a line of text.
 * ChipRowProblems gives each row a new collector, runs the six row checks on it in turn, and
 * appends what it holds to the result. The table-wide check runs once after the last row and
 * writes to the result directly. A broken rule is recorded and the checks go on, so one call can
 * report several faults of one row. The checks take the rows as const and share nothing but the
 * collector.
 */
#include "tests/engine/chip_rows_check.h"

#include "engine/op_result.h"
#include "settings/chip_loaders.h"
#include "settings/settings_record.h"

#include <set>

namespace {

// CheckWorkers walks this list to find operations that are both built and pending. A kind left out
// here would skip that test.
constexpr OperationKind kOperations[] = {OperationKind::Program, OperationKind::Erase, OperationKind::ReadBack,
                                         OperationKind::Verify};

// Null and "" both count as not set. The pointer is tested first, so a null is never read through.
bool IsSet(const char* text)
{
    return text && *text;
}

// True when at least one bit of the group is set, so a mask of several groups is satisfied by one
// of them.
bool Shows(const ChipProfile& row, VisibilityGroup group)
{
    return (row.visibility & group) != 0;
}

// Keeps a reference to the row, not a copy, so a collector must not outlive the table it reports
// on.
class CProblems {
public:
    explicit CProblems(const ChipProfile& row) : m_row(row) {}
    // Takes the rule as it should hold and records the text when it does not. The caller builds
    // the text even for a rule that holds, so the message expression must be valid for good rows
    // too.
    void Unless(bool holds, const std::string& what)
    {
        // The row may be reported for lacking this very name, and a std::string cannot be built
        // from null.
        if (!holds)
            m_found.push_back(std::string(IsSet(m_row.nameEn) ? m_row.nameEn : "(unnamed)") + ": " + what);
    }
    std::vector<std::string> Found() const { return m_found; }

private:
    const ChipProfile& m_row;
    std::vector<std::string> m_found;
};

void CheckIdentity(const ChipProfile& row, size_t index, CProblems& p)
{
    // The position in the table is the chip type, so a misplaced row is caught here: swapping rows
    // 3 and 4 gives two problems, one for each.
    p.Unless(row.type == static_cast<int>(index), "row " + std::to_string(index) + " is not chip type " +
                                                      std::to_string(index));
    p.Unless(IsSet(row.nameEn) && IsSet(row.nameCn), "a name is missing");
    p.Unless(row.chipCode != 0, "no chip code");
    // The null test in the message is needed because the text is put together whether or not the
    // loader is known.
    p.Unless(IsChipLoader(row.loader), std::string("no settings loader \"") + (row.loader ? row.loader : "") + "\"");
}

// A worker either exists or is missing for a reason: pending with the row's text, or not an
// operation of the type at all. Every chip type programs its device (or its card).
void CheckWorkers(const ChipProfile& row, CProblems& p)
{
    p.Unless((row.pending & ~kAllOperations) == 0, "pending names no operation");
    // Comparing the two truth values demands both or neither: pending without a reason fails, and
    // so does a reason with nothing pending.
    p.Unless((row.pending != 0) == IsSet(row.missing), "a pending operation needs its reason, and only one");
    // A row may have no worker set at all. One that exists must name its family and hold at least
    // one worker.
    if (row.workers) {
        p.Unless(IsSet(row.workers->family), "its worker set names no family");
        p.Unless(row.workers->program || row.workers->erase || row.workers->readBack || row.workers->verify,
                 "its worker set names no worker");
    }
    // Fails only when the bit is pending and a worker exists. Neither of the two is accepted, as
    // the operation is then not one of the type's.
    for (OperationKind op : kOperations)
        p.Unless(!(row.pending & OpBit(op)) || !row.WorkerFor(op),
                 std::string(OperationName(op)) + " has a worker and is pending");
    p.Unless(row.WorkerFor(OperationKind::Program) || (row.pending & OpBit(OperationKind::Program)),
             "no program worker, built or to come");
}

void CheckTransport(const ChipProfile& row, CProblems& p)
{
    const bool sdCard = row.transport == ChipTransport::SdCard;
    p.Unless(sdCard == (row.sdCardWriter != SD_WRITER_NONE), "a card type needs its card writer, and only it");
    if (sdCard) {
        // Both bits are tested together, so a card may not even announce a read-back or a verify
        // as pending.
        const uint8_t readOps = OpBit(OperationKind::ReadBack) | OpBit(OperationKind::Verify);
        p.Unless(!row.WorkerFor(OperationKind::ReadBack) && !row.WorkerFor(OperationKind::Verify) &&
                     !(row.pending & readOps),
                 "a card is neither read back nor verified");
    }
    // USB for either operation is enough. The rule runs one way: a transport with USB may have no
    // USB workers.
    const bool usb = row.UsbBootFor(OperationKind::Program) || row.UsbBootFor(OperationKind::Erase);
    p.Unless(usb || !row.usbWorkers, "USB-Boot workers on a transport without USB");
}

// A run the command line serves must be reachable by -t, or the row says why it never is; a
// row that says so must indeed have no name -t can choose.
void CheckCommandLine(const ChipProfile& row, CProblems& p)
{
    const bool named = row.CommandLineName(false) || row.CommandLineName(true);
    // Only programming and read-back count as runs here, so erase or verify alone does not oblige
    // a row to have a usable name.
    const bool runs = row.ServesCommandLine(OperationKind::Program) || row.ServesCommandLine(OperationKind::ReadBack);
    p.Unless(!runs || named || IsSet(row.noCommandLine),
             "its command-line run cannot be named by -t (neither name is free of blanks and lower-case letters) "
             "and noCommandLine does not say why");
    // This tests the pointer and the rule above tests the text. An empty noCommandLine on an
    // unnamed row with a run passes here and still fails above as no reason.
    p.Unless(!row.noCommandLine || (!named && runs),
             "noCommandLine is said of a row that -t names or that has no command-line run");
    p.Unless(!row.cliReadBack || row.WorkerFor(OperationKind::ReadBack) ||
                 (row.pending & OpBit(OperationKind::ReadBack)),
             "a command-line read-back without a read-back worker");
}

// The controls the row shows agree with what it can do.
void CheckControls(const ChipProfile& row, CProblems& p)
{
    p.Unless((row.visibility & ~kAllVisibilityGroups) == 0, "names a visibility group that does not exist");
    const bool device = row.transport != ChipTransport::SdCard;
    // With the next rule this makes an equivalence: a security row exists exactly when eFuse is
    // shown and the transport is not a card. A card type that shows eFuse must therefore have
    // none.
    p.Unless(!(Shows(row, VIS_EFUSE) && device) || row.security, "an eFuse row without its security row");
    p.Unless(!row.security || (Shows(row, VIS_EFUSE) && device), "a security row on a row without a device eFuse");
    p.Unless(!Shows(row, VIS_OTP) || (row.security && row.security->publicKey.base),
             "shows OTP without a security row holding a public key");
    p.Unless(!Shows(row, VIS_SCANNER) || row.scanIdWriter, "shows the scanner without a scanned-ID writer");
    const WorkerProc erase = row.WorkerFor(OperationKind::Erase);
    // An erase entry equal to the program worker would start programming under an erase button, so
    // the two must differ.
    p.Unless(!Shows(row, VIS_ERASE_FLASH) || (erase && erase != row.WorkerFor(OperationKind::Program)),
             "shows Erase flash, but its erase does not erase");
    // The USB erase is compared with the program worker of the same USB run, not with the one used
    // above.
    const WorkerProc usbErase = row.RunWorker(OperationKind::Erase, true);
    p.Unless(!Shows(row, VIS_ERASE_FLASH_WITH_USB_BOOT) ||
                 (row.UsbBootFor(OperationKind::Erase) && usbErase &&
                  usbErase != row.RunWorker(OperationKind::Program, true)),
             "shows Erase flash with USB-Boot, but its erase over USB does not erase");
    const bool report = row.verifyReport.addressLabel || row.verifyReport.deviceName || row.verifyReport.logFile;
    p.Unless(!report || row.WorkerFor(OperationKind::Verify), "verify report lines without a verify worker");
}

// The per-device item rules agree with each other, with the row's workers and with the option
// boxes the form shows for them: a row that writes items says how, completely.
void CheckItems(const ChipProfile& row, CProblems& p)
{
    // Bits that only modify an item, such as PF_BIG_ENDIAN_ID, do not belong in deviceItems.
    constexpr uint32_t kItemBits = PF_DEVICE_ID | PF_DEVICE_NAME | PF_LIC_CODE | PF_ADJUST | PF_FW_VERSION;
    const uint32_t items = row.deviceItems;
    p.Unless((items & ~kItemBits) == 0, "deviceItems holds a bit that is no item");
    p.Unless(row.itemFailure == OP_ITEM_FAILED || row.itemFailure == OP_WRITE_FAILED,
             "itemFailure is neither -4 nor -5");
    // Items are written by the row's own program worker; a card or the box writes none.
    p.Unless(!items || (row.WorkerFor(OperationKind::Program) && row.transport != ChipTransport::SdCard),
             "items without a program worker of its own, or on a card");
    p.Unless((row.licenceLayouts != LicenceLayouts::None) == ((items & PF_LIC_CODE) != 0),
             "a licence item needs its licence layouts, and only it");
    // The two blocks hold the ID and the name together.
    p.Unless((row.idRule == DeviceIdRule::Block2250) == (row.nameRule == DeviceNameRule::Block2250) &&
                 (row.idRule == DeviceIdRule::InfoRecord2230) == (row.nameRule == DeviceNameRule::InfoRecord2230),
             "the ID and the name rule name different blocks");
    // Judged only for rows that write items; a row without them may keep the flag.
    p.Unless(!items || !row.idInInfoBlock2230 || row.idRule == DeviceIdRule::InfoRecord2230,
             "its ID lives in the VQ2230 information block, but its items do not");
    // The command line rolls an ID only where a run writes one without -a.
    p.Unless(!row.idRollsOnCommandLine || (row.deviceItemsAlways && (items & PF_DEVICE_ID)),
             "idRollsOnCommandLine without an ID written in every run");
    p.Unless(!row.deviceItemsAlways || (items & PF_DEVICE_ID), "deviceItemsAlways without a device-ID item");
    p.Unless(!row.factoryRecord || row.licenceLayouts == LicenceLayouts::Vq5120,
             "a factory record without the VQ5120 licence layouts, whose columns it carries");
    // The form offers the option box of every item the run chooses by progFlag.
    p.Unless(!(items & PF_DEVICE_ID) || Shows(row, VIS_PROGRAM_OPTIONS), "a device-ID item without its option box");
    // Like its neighbours, this runs one way: a row may show the box without having the item.
    p.Unless(!(items & PF_DEVICE_NAME) || Shows(row, VIS_DEVICE_NAME), "a device-name item without its option box");
    p.Unless(!(items & PF_LIC_CODE) || Shows(row, VIS_LICENCE), "a licence item without its option box");
    p.Unless(!(items & PF_ADJUST) || Shows(row, VIS_ADJUST), "a calibration item without its option box");
}

// Across the rows: names unique, every visibility group shown by some row.
void CheckTable(std::span<const ChipProfile> rows, std::vector<std::string>& found)
{
    // The sets hold std::string, so names are compared by their text and not by pointer. Two sets
    // let one text serve as both an English and a Chinese name.
    std::set<std::string> english, chinese;
    VisibilityGroups shown = 0;
    for (const ChipProfile& row : rows) {
        // insert returns false in second when the name is already there, so the later row is
        // reported and not the first. Missing names are skipped, since CheckIdentity reports them.
        if (IsSet(row.nameEn) && !english.insert(row.nameEn).second)
            found.push_back(std::string(row.nameEn) + ": a second row of this English name");
        if (IsSet(row.nameCn) && !chinese.insert(row.nameCn).second)
            found.push_back(std::string(row.nameCn) + ": a second row of this Chinese name");
        shown |= row.visibility;
    }
    // Walks single bits upward and stops at the first one outside the mask, so the groups must
    // fill it from bit 0 without a gap: a mask of 1011 would end the walk after two groups.
    for (VisibilityGroups group = 1; group & kAllVisibilityGroups; group <<= 1)
        if (!(shown & group))
            found.push_back(std::string("visibility group \"") + VisibilityGroupName(group) + "\" names no row");
}

}  // namespace

// An empty table is not free of problems: no row is checked, but CheckTable still reports the
// visibility groups as shown by no row.
std::vector<std::string> ChipRowProblems(std::span<const ChipProfile> rows)
{
    std::vector<std::string> found;
    for (size_t k = 0; k < rows.size(); ++k) {
        CProblems p(rows[k]);
        CheckIdentity(rows[k], k, p);
        CheckWorkers(rows[k], p);
        CheckTransport(rows[k], p);
        CheckCommandLine(rows[k], p);
        CheckControls(rows[k], p);
        CheckItems(rows[k], p);
        for (const std::string& problem : p.Found())
            found.push_back(problem);
    }
    CheckTable(rows, found);
    return found;
}
