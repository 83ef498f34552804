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
//             run that writes no ID (except where idRollsWithItemsOnly says otherwise). The
//             device gets the ID the form shows, unless the settings say that a run has handed
//             it out already (their next ID lies past it): then the settings' next ID. The
//             settings then hold the ID after the device's.
//   Settings  the record's ID as loaded and shown, advanced by nothing.
//
// The claim step (CDeviceClaims):
//   Claim     right before the items are written: the rolled ID and the licence record, each under
//             the INI lock, their bytes put into the plan's items;
//   Book      once the device is done: the claims are kept, the record takes the next ID, and a
//             chip type that keeps its ID in the image (VQ2210, VQ2230) gets it there too;
//   GiveBack  on every failed way out (the destructor does it): the settings get their values back
//             unless another run has claimed since (a gap, never a duplicate), the record its ID.
//
// In a worker, once the flash size is known and before the device is first changed:
//
//   DevicePlan plan = PlanDeviceItems(view, chip, flashSize);
//   if (plan.Refused())
//       return RefuseRun(view, plan);            // the reason shown, the row's code
//   ...erase, write and check the image...
//   CDeviceClaims claims;                        // gives back on every way out
//   if (int r = claims.Claim(view, plan); r < 1)
//       return r;
//   if (int r = WritePlannedItems(view, plan, GeneralFlashCallbacks(view)); r < 1)
//       return r;
//   ...protect...
//   claims.Book(view);
#pragma once

#include "engine/block_engine.h"
#include "engine/device_items.h"
#include "engine/op_result.h"
#include "settings/device_claim.h"
#include "settings/settings_record.h"

#include <cstdint>
#include <string>
#include <vector>

class CViewCore;

enum class IdSource : uint8_t { None, Given, Rolled, Settings };


// The VQ2250's ID block (DeviceIdRule::Block2250): 6 ID bytes, 32 name bytes, 0xFF.
constexpr uint32_t kItemBlock2250 = 64;

// The source of the device ID of a run whose chosen items are `items` (progFlag bits). A run
// that writes no ID has none, unless "Auto Increase ID" rolls the ID in every good run (the
// chip type's row says when).
IdSource DeviceIdSource(const CViewCore& view, int chip, uint32_t items);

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
DevicePlan PlanDeviceItems(CViewCore& view, int chip, uint64_t flashSize, int itemFailure = 0);

// Whether the licence record a run of chip would claim now is there and fits in capacity bytes, in
// the layout the chip section's "manu" names (PeekLicenceRecordWith, engine/licence_5120.h): the
// record is looked up, not taken. file: the licence file (a command line's -l, not stored yet);
// empty: the chip section's. False with *reason.
bool PeekLicenceRecordOf(CViewCore& view, int chip, uint32_t capacity, std::string* reason,
                         const std::string& file = {});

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

// Replaces length bytes at address sector by sector, each through PatchFlashSector (read, erase,
// merge, write, read back, compare; a sector whose step fails gets its bytes back): 1, or the
// PatchSectorResult of the first sector that fails (the sectors after it are not touched).
int PatchFlashBytes(CViewCore& view, uint32_t address, const uint8_t* data, uint32_t length,
                    const FlashCallbacks& cb);

// Writes the plan's items in their order with the callbacks (no current cell is published);
// m_nStage := STAGE_DEVICE_ITEMS. 1, or the plan's item code at the first that fails.
int WritePlannedItems(CViewCore& view, const DevicePlan& plan, FlashCallbacks cb);

class CDeviceClaims {
public:
    CDeviceClaims() = default;
    ~CDeviceClaims() { GiveBack(); }
    CDeviceClaims(const CDeviceClaims&) = delete;
    CDeviceClaims& operator=(const CDeviceClaims&) = delete;

    // Claims what the plan needs: a rolled device ID (into the record, the plan's deviceId and
    // its ID item) and the licence record (into its item). 1, or the plan's item code once the
    // operator has been told why (nothing is held then). A plan is claimed once: a second try
    // makes a plan of its own.
    int Claim(CViewCore& view, DevicePlan& plan);

    // Claims the chip type's next device ID into record when source is Rolled (true when there
    // is nothing to claim). False, with nothing held and the reason shown to the operator, when
    // the settings file cannot be written or the ID range is used up (ClaimDeviceId).
    bool ClaimId(CViewCore& view, int chip, SettingsRecord& record, IdSource source);

    // The device (or the card) is done: the claims are kept; the licence counter is shown; the
    // record takes the next ID, which a VQ2210 or VQ2230 type also puts into its image (and file).
    // The image's ImageStatus: IMAGE_OK when there is none to write (for a VQ2210 type also when
    // the image-path edit names no file: the settings then hold the ID), else PatchImageInfo2230's
    // or WriteInfoToImage's.
    int Book(CViewCore& view);

    // Gives every claim back and the record its ID from before the claim.
    void GiveBack();

    bool IdHeld() const { return m_id.Held(); }
    const CIniClaim& Licence() const { return m_licence; }

private:
    CIniClaim m_id;
    CIniClaim m_licence;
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
// operator's reason in *reason) when the settings file cannot be written, or when the next ID
// would pass FF:FF:FF:FF:FF:FF: the range is used up, and a roll that wrapped to
// 00:00:00:00:00:00 would hand out IDs again. CDeviceClaims::ClaimId is the step workers use.
bool ClaimDeviceId(CViewCore& view, int chip, SettingsRecord& record, uint64_t step, CIniClaim& claim,
                   std::string* reason);

// The same range rule, asked when a run is planned (before the device is touched), from the
// settings as they stand (the claim asks again under the lock): false with *reason when the roll
// of the chip type's ID would pass FF:FF:FF:FF:FF:FF.
bool DeviceIdRollFits(const CViewCore& view, int chip, const SettingsRecord& record, std::string* reason);
