// The per-device items of one run: one plan made before the device is written, and one claim
// step for the values that make a device unique. Every worker and the SD-card export use them.
//
// The plan (PlanDeviceItems) lists the items the run writes: those of the chip type's row
// (ChipProfile::deviceItems) that progFlag chooses, in the fixed order of kItemOrder, each with
// its flash address and its bytes formed by the row's rules (the ID's byte order and length, the
// name's layout). Every range is checked once, in 64 bits, against the flash the device reported;
// the calibration file is read whole; the licence record is looked up without being taken. A plan
// that cannot be carried out is refused with the row's item code and the reason, before anything
// is claimed or written: a refused run leaves "pyxler.ini" and the device as they were.
//
// Where the device ID comes from (DeviceIdSource):
//   Given     the command line's -a (the only word that sets PF_DEVICE_ID there): the operator's
//             ID, written as given; "pyxler.ini" is neither read for it nor changed by it.
//   Rolled    "Auto Increase ID" ticked, in the form (on the command line only for a row with
//             idRollsOnCommandLine): claimed under the INI lock (ClaimDeviceId), also by a good
//             run that writes no ID (except where idRollsWithItemsOnly says otherwise, and
//             except a roll by 0 there: it would move the ID by nothing, so nothing is claimed).
//             The device gets the ID the form shows, unless the settings say that a run has
//             handed it out already (their next ID lies past it): then the settings' next ID.
//             The settings then hold the ID after the device's. A roll by 0 of an ID the run
//             writes is refused (DeviceIdRollFits).
//   Settings  the record's ID as loaded and shown, advanced by nothing.
//
// The claim step (CDeviceClaims) holds the rule for every worker and the SD-card export:
//
//   A claim (a rolled device ID, a licence record) goes back only while no command that writes
//   its item (the erase or write of the item's sector; for the SD card, a file of the card) has
//   been sent. From the first such command on the value may be in a device: it is booked
//   whatever happens after (a failed erase, write, read-back, CRC or protect, a Stop), and the
//   record and the form take the next value. A gap, never a duplicate.
//
//   The rolled ID's item is ITEM_DEVICE_ID (the VQ2250's ID block with the name, the VQ2230's
//   information block when it carries the plan's ID, the VQ2220's MAC-and-name record, the
//   VQ2210's compact image, whose information sector holds the ID, an SD card's files); the
//   licence record's is ITEM_LICENCE. A rolled ID that the run writes nowhere (a roll in a run
//   without its ID item, and no image that holds it) goes back after any failure.
//
// Its steps:
//   Claim      right before the items are written (before the image where the image holds the
//              ID: the VQ2210's compact layout): the rolled ID and the licence record, each under
//              the INI lock, their bytes put into the plan's items. A claim still held from an
//              earlier try of the same run (its item was sent) is used again, so a retry writes
//              the same values.
//   WriteItems writes the plan's items in their order, each through the sector patch; the block
//              engine's erase and write callbacks tell the claim step before each command goes
//              out. PatchItem does the same for one item a worker writes itself (the VQ2230's
//              information block); WriteRegionHolding for a region that holds an item (the
//              VQ2210's compact image, its ID put into the image's information sector first). A
//              writer without the block engine (the VQ2220's configuration record) calls
//              Sending(item) right before its first command for the item; the SD-card export once
//              the card's first file is written (a file is replaced whole or not at all).
//   Book       the device (or the card) is done: every claim is kept, the licence counter is
//              shown, the record takes the next ID (a VQ2210 or VQ2230 type also in its image).
//   Settle     every other way out (the destructor calls it): the claims whose item was sent are
//              booked as by Book (the form shows the next value), the others given back.
//   GiveBackUnsent  before a retry: the claims not sent go back; the sent ones stay held for the
//              next try's Claim.
//
// In a worker, once the flash size is known and before the device is first changed:
//
//   DevicePlan plan = PlanDeviceItems(view, chip, flashSize);
//   if (plan.Refused())
//       return RefuseRun(view, plan);            // the reason shown, the row's code
//   ...erase, write and check the image...
//   CDeviceClaims claims;                        // settles on every way out
//   if (int r = claims.Claim(view, plan); r < 1)
//       return r;
//   if (int r = claims.WriteItems(view, plan, GeneralFlashCallbacks(view)); r < 1)
//       return r;                                // a sent item's claim stays booked
//   ...protect...
//   claims.Book(view);
//
// The run's inputs (the image, the licence and calibration files, the licence format, "Auto
// Increase ID") come from its request (engine/run_report.h, RunRequest): during a run the claim
// step reads "pyxler.ini" only for the counters and IDs it claims, under the lock.
#pragma once

#include "engine/block_engine.h"
#include "engine/device_items.h"
#include "engine/op_result.h"
#include "engine/run_report.h"
#include "settings/device_claim.h"
#include "settings/settings_record.h"

#include <cstdint>
#include <string>
#include <vector>

class CViewCore;
class CDeviceClaims;

enum class IdSource : uint8_t { None, Given, Rolled, Settings };


// The VQ2250's ID block (DeviceIdRule::Block2250): 6 ID bytes, 32 name bytes, 0xFF.
constexpr uint32_t kItemBlock2250 = 64;

// The source of the device ID of a run whose chosen items are `items` (progFlag bits), on the
// view's record. A run that writes no ID has none, unless "Auto Increase ID" rolls the ID in every
// good run (the chip type's row says when) by a step above 0.
IdSource DeviceIdSource(const CViewCore& view, int chip, uint32_t items);
// The same for a run of request on record.
IdSource DeviceIdSourceOf(const RunRequest& request, int chip, const SettingsRecord& record, uint32_t items);

// Whether a run of request on record may start as far as its device ID goes: true when it does
// not roll the ID, or when the roll can be made (DeviceIdRollFits: a step above 0, an ID range
// not used up); else false with *reason. The command line's apply step asks it before it writes
// the run's settings, so a refused run leaves "pyxler.ini" as it was.
bool DeviceIdRollAllowed(const CViewCore& view, const RunRequest& request, int chip, const SettingsRecord& record,
                         std::string* reason);

// One item: bytes that go to the flash at address (for the licence record, the claim's).
struct PlannedItem {
    DeviceItem item;
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
};

struct DevicePlan {
    int chip = -1;
    int refusal = OP_SUCCESS;          // below 1: the run is refused with this code
    std::string reason;                // why, for the operator
    DeviceItem refusedItem = ITEM_DEVICE_ID;
    int itemFailure = OP_ITEM_FAILED;  // the row's code of a failed item
    IdSource idSource = IdSource::None;
    uint8_t deviceId[kDeviceIdSize] = {};  // the ID the device gets, id0 first (a rolled one once claimed)
    std::vector<PlannedItem> items;    // flash items, in the order they are written

    bool Refused() const { return refusal < 1; }
};

// The plan of the run's items on a flash of flashSize bytes (the record, the mode and the form's
// "Auto Increase ID" of the view; chip is the run's chip type).
// itemFailure: the code of a refused or failed item where the worker's own result table fixes
// one (the USB-Boot download's -5 over every chip type); 0: the chip type's row's.
// held: the claims an earlier try of the run holds; a licence record or a rolled ID held there
// (its item was sent) is written again, so neither the next record of the file is looked up nor
// the roll's range asked again.
DevicePlan PlanDeviceItems(CViewCore& view, int chip, uint64_t flashSize, int itemFailure = 0,
                           const CDeviceClaims* held = nullptr);

// Puts the plan's item bytes that fall in the flash range [address, address + length) over bytes,
// which hold that range as it is before the items (the image's bytes), in the order the items are
// written: bytes then hold the range as the run leaves it.
void MergePlannedItems(const DevicePlan& plan, uint32_t address, uint8_t* bytes, uint32_t length);

// The CRC (Crc32Update from kCrc32Start) of the flash range [start, start + length) once the image
// (image[0] at start) and then the plan's items are written: what the device's CRC command must
// answer for the image's range after the items. An item may lie inside the image, so a check
// after the items that compares with it proves the image and the items both. imageCrc, when
// given, receives the CRC of the image's bytes alone (taken in the same pass), which must still be
// the image file's.
uint32_t ImageCrcWithItems(const DevicePlan& plan, const uint8_t* image, uint32_t start, uint32_t length,
                           uint32_t* imageCrc = nullptr);

// Whether the licence record a run of chip would claim now is there and fits in capacity bytes, in
// the layout its files name (PeekLicenceRecordWith, engine/licence_5120.h): the record is looked
// up, not taken; its length to *length (when given). files: those of a run still to start (a
// command line's, before its request is made); null: the run's own. False with *reason.
bool PeekLicenceRecordOf(CViewCore& view, int chip, uint32_t capacity, std::string* reason, uint32_t* length = nullptr,
                         const RunFiles* files = nullptr);

// The plan of a scanned device ID (view.m_scanId, id0 first) written at address on a flash of
// flashSize bytes: the operator's ID, written as given (nothing is claimed, "pyxler.ini" is not
// touched), as one ID item of six bytes in the order of the chip type's idRule, its range checked
// as every planned item's. A refused plan carries the row's item code and the reason.
DevicePlan PlanScannedId(const CViewCore& view, int chip, uint32_t address, uint64_t flashSize);

// The six bytes of id (id0 first) in the order the chip type's idRule writes a device ID: id5
// first with PF_BIG_ENDIAN_ID in progFlag where the rule follows that bit (SixBytes,
// InfoSzUpToSix), else id0 first.
void OrderDeviceIdBytes(int chip, uint32_t progFlag, const uint8_t id[kDeviceIdSize], uint8_t out[kDeviceIdSize]);

// Tells the operator why the plan was refused (the run's refusal, RefuseRunWith: a "Warning" box
// in the form, the failure line on the command line; a licence record also on the console) and
// returns its code.
int RefuseRun(CViewCore& view, const DevicePlan& plan);

// Replaces length bytes at address sector by sector, each through PatchFlashSector (read and
// confirm, erase, merge, write, read back, compare; a sector whose step fails gets its bytes
// back, and a restore too writes only bytes it read and confirmed): 1, or the
// PatchSectorResult of the first sector that fails. The sectors after it are not touched, and
// those before it get back the bytes they held (a sector that cannot be brought back goes to the
// lost callback): a failed patch changes no sector. The callbacks get context (the view, or a
// caller's own context that passes the view on). failedSector, if given, receives the address of
// the sector that failed.
int PatchFlashBytes(void* context, uint32_t address, const uint8_t* data, uint32_t length, const FlashCallbacks& cb,
                    uint32_t* failedSector = nullptr);

// PatchFlashBytes of an item (named item in messages: "device ID") with context for the
// callbacks; when it fails, its reason is noted for the run's end: the step of the sector that
// failed and the sector's address ("the read of the device ID sector at 0x001e1000 failed or could
// not be confirmed (...): nothing was erased"), then a reason a command noted meanwhile (the
// device's status of an erase or write it refused). PatchFlashBytes's result.
int PatchItemBytes(CViewCore& view, const char* item, uint32_t address, const uint8_t* data, uint32_t length,
                   const FlashCallbacks& cb, void* context);

class CDeviceClaims {
public:
    CDeviceClaims() = default;
    ~CDeviceClaims() { Settle(); }
    CDeviceClaims(const CDeviceClaims&) = delete;
    CDeviceClaims& operator=(const CDeviceClaims&) = delete;

    // Claims what the plan needs: a rolled device ID (into the record, the plan's deviceId and
    // its ID item) and the licence record (into its item); a claim still held from an earlier try
    // is used again. 1, or the plan's item code once the operator has been told why (the claims
    // no command has written are given back then).
    int Claim(CViewCore& view, DevicePlan& plan);

    // Claims the chip type's next device ID into record when source is Rolled (true when there
    // is nothing to claim, or when an earlier try's claim is still held). False, with nothing
    // held and the reason shown to the operator, when the settings file cannot be written, the
    // roll's step is 0 or the ID range is used up (ClaimDeviceId).
    bool ClaimId(CViewCore& view, int chip, SettingsRecord& record, IdSource source);

    // Writes the plan's items in their order through the sector patch with the callbacks (no
    // current cell is published), whose context is context (the view when null: a worker that
    // reaches the flash by other means than the view's port gives its own); m_nStage :=
    // STAGE_DEVICE_ITEMS. Each item's claim is booked from the first erase or write of its sector
    // on. 1, or the plan's item code at the first item that fails, with the failing step of its
    // sector and the sector's address noted as the run's reason (the items after it are not
    // written; that item to *failed, when given).
    int WriteItems(CViewCore& view, const DevicePlan& plan, FlashCallbacks cb, void* context = nullptr,
                   const PlannedItem** failed = nullptr);
    // One item's bytes patched at address (PatchFlashBytes), its claim booked from the first
    // erase or write on: 1, or the PatchSectorResult of the sector that failed, its reason noted
    // for the run's end (PatchItemBytes).
    int PatchItem(CViewCore& view, DeviceItem item, uint32_t address, const uint8_t* data, uint32_t length,
                  const FlashCallbacks& cb, void* context = nullptr);
    // Writes length bytes of data at address through the block engine (WriteFlashRegion) for a
    // writer whose data also holds item, at [itemAddress, itemAddress + itemLength) of the flash
    // (the VQ2210's compact image holds the device ID in its information sector): the item's
    // claim is booked from the first erase or write of a unit that holds a byte of it.
    // WriteFlashRegion's result.
    int WriteRegionHolding(CViewCore& view, DeviceItem item, uint32_t itemAddress, uint32_t itemLength,
                           uint32_t address, const uint8_t* data, uint32_t length, const FlashCallbacks& cb,
                           void* context = nullptr);
    // A writer without the block engine is about to send its first command that writes item:
    // the item's claim is booked from now on, whatever happens after.
    void Sending(DeviceItem item);

    // The device (or the card) is done: every claim is kept; the licence counter is shown; the
    // record takes the next ID, which a VQ2210 or VQ2230 type also puts into its image and its
    // file (the run's image, RunFiles::image). The image's ImageStatus: IMAGE_OK when there is
    // none to write (for a VQ2210 type also when that file does not exist: the settings then hold
    // the ID), else PatchImageInfo2230's or WriteInfoToImage's.
    int Book(CViewCore& view);

    // A run that fails (the destructor does it): the claims whose item was sent are booked as by
    // Book, and the form is shown the next values (a warning when an image could not take the
    // next ID); every other claim is given back, the record gets its ID from before the claim.
    void Settle();

    // Before a retry: the claims not sent are given back (as by Settle); a sent claim stays held
    // for the next try's Claim.
    void GiveBackUnsent();

    bool IdHeld() const { return m_id.Held(); }
    const CIniClaim& Licence() const { return m_licence; }

private:
    int KeepId(CViewCore& view);
    void GiveBackId();

    CViewCore* m_view = nullptr;
    CIniClaim m_id;
    CIniClaim m_licence;
    bool m_idSent = false;       // a command that writes the ID item has been sent
    bool m_licenceSent = false;  // likewise the licence record's
    std::vector<uint8_t> m_licenceRecord;  // the claimed record's bytes, for a retry
    int m_chip = -1;
    SettingsRecord* m_record = nullptr;
    uint8_t m_idBefore[kDeviceIdSize] = {};
};

// The warning of a run whose rolled device ID could not be claimed or saved.
void ShowIdNotSaved(const CViewCore& view);

// How far a roll moves the chip type's device ID: idStep, times qty unless the row rolls by
// idStep alone (in 64 bits: no product wraps).
uint64_t DeviceIdRollStep(int chip, const SettingsRecord& record);

// Claims the chip section's next device ID under the INI lock into the record: the ID the record
// holds (the form shows it), or the section's next ID when that lies past it (a run has handed
// the shown one out since); the section's next ID becomes the claimed one plus step. claim holds
// the keys until the run commits or gives them back. False (record and settings untouched, the
// operator's reason in *reason) when the settings file cannot be written, when step is 0 (every
// device would get the same ID), or when the next ID would pass FF:FF:FF:FF:FF:FF: the range is
// used up, and a roll that wrapped to 00:00:00:00:00:00 would hand out IDs again.
// CDeviceClaims::ClaimId is the step workers use.
bool ClaimDeviceId(CViewCore& view, int chip, SettingsRecord& record, uint64_t step, CIniClaim& claim,
                   std::string* reason);

// The same rules, asked when a run is planned (before the device is touched), from the settings
// as they stand (the claim asks again under the lock): false with *reason when the roll of the
// chip type's ID has a step of 0 (idStep, or idStep x qty) or would pass FF:FF:FF:FF:FF:FF.
bool DeviceIdRollFits(const CViewCore& view, int chip, const SettingsRecord& record, std::string* reason);
