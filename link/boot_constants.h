// Fixed values of the boot-loader protocol that the target's ROM expects. They are defined once,
// here, and used alike by the program and by the simulated target.
#pragma once

#include <cstdint>

// Payload of the reboot frame (short command 0x0E): restart into the firmware.
constexpr uint8_t kRebootGuardByte = 0xA5;
// Payload of the reset frame (short command 0xFE), sent little-endian: restart so that the
// boot loader can be caught by link checks.
constexpr uint32_t kResetGuardWord = 0x3CC35AA5;
// Texts the running firmware restarts into its boot loader on (sent unframed): the usual one
// (the command line's -b replaces it) and the one that takes turns with it.
constexpr const char* kDefaultRebootText = "reboot\r\n";
constexpr const char* kAlternateRebootText = "uartdwld\r\n";
// Command code of the handshake (a short frame) and the byte it carries and gets back.
constexpr uint8_t kHandshakeCode = 0x61;
constexpr uint8_t kHandshakeGuardByte = 0x5A;

// The target's watchdog register: a key byte in bits 16-23 and the period in bits 0-15. A period
// is taken when it is written twice, first with the first key byte, then with the second.
constexpr uint32_t kWatchdogRegister = 0x00F48000;
constexpr uint8_t kWatchdogKey1 = 0x5A;
constexpr uint8_t kWatchdogKey2 = 0xA5;
// Watchdog periods: restart the target at once, switch the watchdog off, the longest period.
constexpr uint16_t kWatchdogPeriodRestart = 1;
constexpr uint16_t kWatchdogPeriodOff = 0;
constexpr uint16_t kWatchdogPeriodMax = 0xFFFF;

// Command codes of the short frames.
constexpr uint8_t kCmdLinkCheck = 0x00;
constexpr uint8_t kCmdWriteReg = 0x01;
constexpr uint8_t kCmdReadReg = 0x03;
constexpr uint8_t kCmdReboot = 0x0E;
constexpr uint8_t kCmdSetBaudRate = 0x0F;
constexpr uint8_t kCmdCheckCrc = 0x10;
constexpr uint8_t kCmd70 = 0x70;
constexpr uint8_t kCmdReadWord = 0x71;
constexpr uint8_t kCmdWriteWord = 0x72;
constexpr uint8_t kCmdB3 = 0xB3;
constexpr uint8_t kCmdReset = 0xFE;

// Command codes of the long frames (flash commands).
constexpr uint8_t kCmdFlashWrite = 0x06;
constexpr uint8_t kCmdFlashWrite4K = 0x07;
constexpr uint8_t kCmdFlashRead = 0x08;
constexpr uint8_t kCmdFlashRead4K = 0x09;
constexpr uint8_t kCmdFlashEraseAll = 0x0A;
constexpr uint8_t kCmdFlashErase4K = 0x0B;
constexpr uint8_t kCmdFlashReadSR = 0x0C;
constexpr uint8_t kCmdFlashWriteSR = 0x0D;
constexpr uint8_t kCmdFlashCmd = 0x0E;
constexpr uint8_t kCmdFlashErase = 0x0F;
constexpr uint8_t kCmdEraseRange = 0xFD;

// The argument byte of the whole-flash erase.
constexpr uint8_t kFlashEraseAllArg = 0x07;
// The delay byte of the baud switch: milliseconds the target waits before it answers at the
// new rate.
constexpr uint8_t kBaudSwitchDelayMs = 15;

// SPI flash opcodes the host sends through the flash commands.
constexpr uint8_t kSpiReadJedecId = 0x9F;
constexpr uint8_t kSpiErase4K = 0x20;
constexpr uint8_t kSpiErase32K = 0x52;
constexpr uint8_t kSpiErase64K = 0xD8;

// Frame and reply headers.
constexpr uint8_t kShortCmdHeader[3] = {0x01, 0xE0, 0xFC};
constexpr uint8_t kLongCmdHeader[5] = {0x01, 0xE0, 0xFC, 0xFF, 0xF4};
constexpr uint8_t kShortRspHeader[2] = {0x04, 0x0E};
constexpr uint8_t kLongRspHeader[7] = {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4};
// The link check's whole reply.
constexpr uint8_t kLinkCheckReply[8] = {0x04, 0x0E, 0x05, 0x01, 0xE0, 0xFC, 0x01, 0x00};

// Flash sizes the commands move.
constexpr uint32_t kFlashSectorSize = 4096;
constexpr uint32_t kFlashWriteMax = 256;
