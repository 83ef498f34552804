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

// The writer of the VQ2210 download: every item enabled in progFlag, in kItemOrder; sets
// m_nStage to 7. 1 when all were written, else the first writer's result below 1 (0 or -5).
// reader is the licence reader chosen by "manu", or null. With licenceNext, a licence record
// that was written is not counted here: its next position goes to *licenceNext, for the caller
// to count (AdvanceLicenceRecord) once the whole run has succeeded; without it, it is counted
// right after its read-back.
int WritePerDeviceItems(CViewCore& view, LicenceReaderFn reader, int* licenceNext = nullptr);

// The single items. The licence item: no reader gives 0 quietly; a reader result below 1 shows
// the "no licence record" box and gives 0; after the write the 256 bytes at the offset are read
// back and compared, and only then the record is counted as used (AdvanceLicenceRecord; a
// failure to count it gives -5), or, with licenceNext, its next position is handed back. The
// calibration item: no tag-3 item passes without touching the flash; an unusable file gives 0.
int WriteLicenceItem(CViewCore& view, LicenceReaderFn reader, int* licenceNext = nullptr);
int WriteAdjustItem(CViewCore& view);
int WriteIdItem(CViewCore& view);
int WriteNameItem(CViewCore& view);
int WriteVersionItem(CViewCore& view);
