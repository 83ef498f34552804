// Security boot: the key writer (Do_VqWriteSecureBoot) and the secure-boot enable steps
// (EnableSecureBoot) of the chips with a secure-boot mode, and the eFuse and security-boot steps
// of a programming worker in one call (ProgramEfuseAndSecureBoot).
//
// What differs by chip type is the chip row's security row (engine/security_constants.h): the
// switches, the key blocks and the enable writes. Everything reads the eFuse key file named in
// edit 1079 (engine/key_file.h) and checks every value it will write before the first write:
//   - public key (VQ5160, VQ5190) and application public key (VQ5190): all 24 words present,
//     each exactly 8 hex digits;
//   - AES key (VQ5190): 8 words of exactly 8 hex digits once descrambled;
//   - chip model (VQ5190): a whole 32-bit hex number, written only when present;
//   - OTA key and IV (VQ5190): a whole number of 4-byte words, at least one, within the block;
//   - "security_boot": exactly "0" or "1" (absent: "0").
// Every key word written is read back and compared. Every switch turned on is turned off again
// on every way out, keeping the first failure.
//
// Secure boot is enabled only in a run whose key writer wrote and read back the whole public key
// (SecureBootRun::publicKeyVerified); the enable burns eFuse cell 30 bits 0 and 1, waits for the
// controller (start bit clear, 1 s limit) and reads the cell back.
//
// Use from a worker (steps after the image was written and its CRC compared):
//     const int r = ProgramEfuseAndSecureBoot(view, security::kEfuseCtrl5120N);
//     if (r != 1) return Finish(view, r);         // -12, -23, -24 or -25
// or the single steps: WriteEfuse (engine/efuse.h), Do_VqWriteSecureBoot, EnableSecureBoot.
#pragma once

#include <cstdint>
#include <string>

class CKeyFile;
class CViewCore;

// Results of Do_VqWriteSecureBoot besides 1 (the worker ends the operation with -23 for any).
enum SecureBootResult : int {
    SB_OK = 1,
    SB_SWITCH_READ_FAILED = -1,   // reading a switch register or 0x800004
    SB_WRITE_FAILED = -2,         // writing a switch register or a key word
    SB_READ_BACK_FAILED = -3,     // reading back a key word, or reading 0x802010
    SB_KEY_SWITCH_FAILED = -4,    // writing 0x802010
    SB_BAD_KEY_FILE = -23,        // no key file, or the public or application key is missing,
                                  // malformed or read back wrong
    SB_BAD_AES_KEY = -27,         // the AES key is not 8 words, or a word read back wrong
    SB_BAD_OTA = -28,             // chip model or OTA key or IV malformed, written or read back wrong
    SB_NO_CHIP = -29,             // the chip type has no key registers row
};

// What the key writer did in this run; the enable steps rely on it.
struct SecureBootRun {
    bool publicKeyVerified = false;  // the whole public key was written and read back
};

// The key writer for the operation's chip type: switches on, with progFlag 0x40 the keys, switches
// off. Shows its messages; never ends the operation. run (may be null) receives what was done.
int Do_VqWriteSecureBoot(CViewCore* view, SecureBootRun* run = nullptr);

// The secure-boot enable steps (VQ5160: the 0x800004 read first; both: the enable when the key
// file asks for it; VQ5160: bit 27 of 0x802010 cleared whatever it asks). 1, or the OpResult to
// end the operation with: -24 (a read, the enable, secure boot asked for without a verified key
// in this run, a bad "security_boot" value) or -25 (clearing 0x802010 bit 27). Nothing for chips
// without secure boot.
int EnableSecureBoot(CViewCore* view, const SecureBootRun& run);

// The worker's steps for progFlag 0x20 (eFuse image, stage 11) and 0x40 (key writer, stage 13),
// then the enable steps under 0x20 (stage 15): first the key file is checked for everything the
// steps will write, so a bad file refuses the run before any eFuse or key write. efuseRegister:
// the controller register argument of the chip family (security::kEfuseCtrl5120N, ...). 1, or the
// OpResult to finish with: -12 (eFuse: key file missing or bad, write failed), -23 (key writer),
// -24 or -25 (enable).
int ProgramEfuseAndSecureBoot(CViewCore* view, uint32_t efuseRegister);

// The check ProgramEfuseAndSecureBoot makes first, alone: the key file is read and every value
// the steps of progFlag 0x20 and 0x40 would write is checked, so that a worker can refuse a bad
// file before it touches the target. 1, or the same OpResult with the same message; no command.
int CheckEfuseAndSecureBootInputs(CViewCore* view);

// pyxler-keyfile's check, the run's own check for no chip in particular: every value the file
// holds is checked as the step and the chip that write it check it (the eFuse image,
// "security_boot", each chip's keys and their sizes); "security_boot" 1 needs a public key; the
// file must hold a value of at least one step. True, or false with the reason.
bool CheckKeyFileValues(const CKeyFile& file, std::string& reason);

// The key file of a run: its request's (RunFiles::keyFile: the form's edit 1079 when the run
// started). eFuse and secure boot run from the form only: the command line clears their option
// bits and has no option that sets them.
std::string KeyFilePathOfRun(const CViewCore& view);

// The key file path of the run (KeyFilePathOfRun) checked for use: 1 usable; 0 empty or missing, after the message
// ("Efuse_Key Filepath is empty", "Current Efuse_Key FilePath isn`t exist : %s").
int CheckKeyFilePath(CViewCore& view, std::string& path);
