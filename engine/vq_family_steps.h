// Steps the VQ5120N family, VQ2250/VQ2260 and VQ2280 workers share: the flash part and its size
// and the device's CRC of the image. Their per-device items are engine/device_plan.h.
#pragma once

#include <cstdint>

class CViewCore;

// The flash part a run found: its JEDEC id and size in bytes.
struct FlashPart {
    uint32_t id = 0;
    uint64_t size = 0;
};

// The flash id and its row of the flash table: 1, -16 (id not read) or -14 (not in the table).
int IdentifyFlash(CViewCore& view, FlashPart* part);

// The CRC command's time-out for length bytes: 5 s per MiB (whole seconds, truncated), at least 10 s.
int CrcTimeoutSeconds(uint32_t length);

// The device's CRC of [start, start + length) against the CRC of the first length bytes of the
// image buffer: 1, or -7 when the command fails or the two differ.
int CompareImageCrc(CViewCore& view, uint32_t start, uint32_t length, int timeoutSeconds);
