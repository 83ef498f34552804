// The USB-Boot download: boot-loader frames carried in 64-byte HID reports. The target's running
// firmware is asked, on its application-mode interface, to restart into its boot loader; the
// boot-mode interface then takes the frames.
#pragma once

#include "engine/chip_profiles.h"
#include "engine/op_result.h"

class CViewCore;

// Program: erase and write the image (progFlag 0x1; in 4 KB blocks over the sectors it touches,
// so an image that ends at the flash's end fits), the device ID (0x2) and name (0x4), each
// patched into its sector as over the serial port (read, erase, merge, write, read back; the
// download's erase need not reach it), the CRC of the image; then "Run Firmware" and the
// device-ID advance.
void _Thread_programm_usb(CViewCore* view);
// Erase only: the range the image would take (at least up to 0x80000); nothing is written and
// no device ID is used.
void _Thread_erase_usb(CViewCore* view);

// The code of a device ID or name that is refused, unanswered or refused by the target: the USB
// download's own, whatever the chip type's serial workers use.
constexpr int kUsbItemFailure = OP_ITEM_FAILED;

// The USB workers of the chip types whose "USB-Boot" box switches program or erase to USB HID.
extern const ChipWorkers kWorkersUsb;
