// The address and name a VQ2230 device holds in its information sector, read over the boot
// loader before a download, so that a run that writes neither keeps them.
#pragma once

#include "link/comm_port.h"
#include "settings/settings_record.h"

#include <cstdint>
#include <functional>

// Reads the 4 KB sector at the address into sector: true when it was read (and, where the caller
// confirms what came over the line, confirmed).
using SectorReader = std::function<bool(uint32_t address, uint8_t* sector)>;

// Reads flash sector 0 (the image header gives the flash size) and the information sector
// through the port: the one at flash size - 0x2000 when it begins with the block's magic, else
// the one at flash size - 0x5000 (where the image reader looks too), and copies the data of record 0xCF11 to address (at most
// kDeviceIdSize bytes) and of record 0xCF10 to name (at most kDevNameSize bytes, no NUL
// added). A copy never reaches past the sector, whatever length the device's record gives.
// Returns the name record's length field when both records are there, else
//   -1 sector 0 is blank, -2 a sector read failed, -3 the header names no flash size,
//   -4 a record is missing.
int ReadDeviceInfoTags(CMyUartPort& port, uint8_t* address, uint8_t* name);
// The same with the sectors read by read.
int ReadDeviceInfoTags(const SectorReader& read, uint8_t* address, uint8_t* name);
