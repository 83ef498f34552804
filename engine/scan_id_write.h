// Scanned-ID write workers: a scanned device ID written into the connected device's ID sector by
// a short operation of its own, ending through the finish step like any other operation.
//
// The scanned ID is the operator's, written as given: nothing is claimed and "pyxler.ini" keeps
// its ID keys. Its bytes (the chip type's idRule) and its range (checked in 64 bits against the
// flash the device reports, before the device is touched) come from the item plan
// (PlanScannedId, engine/device_plan.h); a refusal ends with the chip type's item code and its
// reason. Each writer patches the ID through the block engine's sector patch: read (the sector is
// kept), erase, write, verify (read back and compared), and, when the erase or the write fails,
// restore (the kept sector written back and compared), so a failure never leaves the sector's
// other bytes erased. A stop request ends a writer before the sector is read, never between the
// erase and the write.
#pragma once

class CViewCore;

// Starts the writer the operation's chip row names (ChipProfile::scanIdWriter), the VQ2210's for
// a row without one.
int ScanIdWriteThread(CViewCore* view);
// Each returns 0 when the device port cannot be opened (no finish step then), otherwise the
// finish step's result.
int ScanIdWrite2210(CViewCore* view);
int ScanIdWrite2250(CViewCore* view);
int ScanIdWrite5120(CViewCore* view);
