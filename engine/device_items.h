// Per-device items: the data that makes each device unique, written into its flash at the
// addresses of the settings record, each inside one 4 KB sector.
//
//   item              progFlag bit       address        data
//   licence record    PF_LIC_CODE        licAddr        what the licence reader gives
//   calibration       PF_ADJUST          adjAddr        the file of the TLV item with tag 3 (1..2048 bytes)
//   device ID         PF_DEVICE_ID       infoAddr       id0..id5, or id5..id0 with PF_BIG_ENDIAN_ID
//   device name       PF_DEVICE_NAME     infoNameAddr   infoNameSz zero bytes, then up to 31 name characters
//   firmware version  PF_FW_VERSION      infoFwVerAddr  the 8 bytes of fwVer
//
// Items are written in this fixed order (ItemOrder). WritePerDeviceItems, the writer of the
// VQ2210 download, changes each item's sector by read, place, erase (0x20), write through the
// view's device-port members. An item whose bytes would leave its sector fails with
// -5 before any flash command; no buffer is ever overrun.
#pragma once

#include "engine/licence_5120.h"
#include "link/boot_constants.h"
#include "settings/settings_record.h"

#include <cstdint>
#include <string>

class CIniClaim;
class CViewCore;

// Item codes, in the order of the writes.
enum DeviceItem : int {
    ITEM_DEVICE_ID = 1,
    ITEM_DEVICE_NAME = 2,
    ITEM_LICENCE = 3,
    ITEM_ADJUST = 4,
    ITEM_FW_VERSION = 8,
};
constexpr DeviceItem kItemOrder[] = {ITEM_LICENCE, ITEM_ADJUST, ITEM_DEVICE_ID, ITEM_DEVICE_NAME, ITEM_FW_VERSION};

constexpr uint32_t kItemSectorSize = kFlashSectorSize;
constexpr uint32_t kAdjustFileMax = 2048;
// Name characters an item takes at most (the 32-byte field keeps room for a NUL).
constexpr uint32_t kNameItemCharsMax = 31;
// The licence item's read-back compares this many bytes at its offset.
constexpr uint32_t kLicenceCheckSize = 256;

// Results of the item writers.
constexpr int kItemWritten = 1;
constexpr int kItemUnusable = 0;  // licence or calibration input missing or unusable
constexpr int kItemFailed = -5;   // a boot-loader command failed, the read-back differs, or the
                                  // item leaves its sector

// The six ID bytes in the order they are written.
void DeviceIdBytes(const SettingsRecord& record, uint8_t out[kDeviceIdSize]);

// A licence claim: the next record claimed under the INI lock into out (at most capacity
// bytes, its length to *outLength), held by claim (settings/device_claim.h). The record's number
// (1 or more), or 0 with *reason. ClaimLicenceRecord2210 (engine/licence_2210.h) is one.
using LicenceClaimFn = int (*)(CViewCore& view, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                               CIniClaim& claim, std::string* reason);

// The writer of the VQ2210 download: every item enabled in progFlag, in kItemOrder; sets
// m_nStage to 7. 1 when all were written, else the first writer's result below 1 (0 or -5).
// claimRecord claims the licence record, or is null. With licence, a record that was written
// stays claimed there, for the caller to commit once the whole run has succeeded (or to give
// back); without it, the record is committed right after its read-back.
int WritePerDeviceItems(CViewCore& view, LicenceClaimFn claimRecord, CIniClaim* licence = nullptr);

// The single items. The licence item: no claimRecord gives 0 quietly; a record that cannot be
// claimed shows the "no licence record" box (the reason on the console) and gives 0; after the
// write the 256 bytes at the offset are read back and compared (-5 on a failure, the claim given
// back), and only then the record is kept (committed, or held by licence for the caller). The
// calibration item: no tag-3 item passes without touching the flash; an unusable file gives 0.
int WriteLicenceItem(CViewCore& view, LicenceClaimFn claimRecord, CIniClaim* licence = nullptr);
int WriteAdjustItem(CViewCore& view);
int WriteIdItem(CViewCore& view);
int WriteNameItem(CViewCore& view);
int WriteVersionItem(CViewCore& view);
