// Per-device data claimed under the cross-process lock of "pyxler.ini".
//
// A value that makes a device unique (the place of the next licence record in its file, the
// next device ID) lives in "pyxler.ini", which every instance of the program shares. A run
// claims such a value before the device gets it: one locked read-modify-replace of the file
// (ProfileModify) reads the current value, hands it to the run and stores the one after it. Two
// runs that overlap therefore never get the same value, and no count is lost. Then the run
//   - commits the claim once the device is done (the stored next value simply stays);
//   - or gives it back when it failed: under the lock again, the keys get their values from
//     before the claim, but only while they still hold what this claim stored. When a later
//     claim has moved them on, the value is left unused: a gap, never a duplicate.
// A CIniClaim that is neither committed nor given back gives itself back when it is destroyed.
// Whether a failed run gives a value back or keeps it (once a command that writes it into a
// device has been sent it must never be handed out again) is the claim step's rule
// (CDeviceClaims, engine/device_plan.h), which commits or gives back each claim.
//
// Usage in a worker (the edit runs under the lock: it must not wait for anything, show a box
// or touch the device):
//
//   CIniClaim claim;
//   bool ok = claim.Claim(section, {"counterKey", "offsetKey"}, [&](CIniClaim::Values& v) {
//       const int counter = IniValueToInt(v[0], 0);
//       ...find the value that belongs to this run...
//       v[0] = std::to_string(counter + 1);   // what the next run will find
//       return true;                          // false: nothing is stored, nothing is held
//   });
//   ...write the device...
//   claim.Commit();   // the device may hold the value (or GiveBack: it cannot)
//
// The ready-made claims: CViewCore::ClaimLicenceRecord (engine/licence_5120.cpp) and
// ClaimDeviceId (engine/device_id_claim.cpp); workers take them through the claim step of
// engine/device_plan.h (CDeviceClaims).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CIniClaim {
public:
    // One entry per key: its value, or nullopt when the key is missing.
    using Values = std::vector<std::optional<std::string>>;
    // Gets the keys' current values and sets them to what the claim stores (nullopt: leave the
    // key as it is). Returns false to claim nothing.
    using Edit = std::function<bool(Values& values)>;

    CIniClaim() = default;
    ~CIniClaim();
    CIniClaim(const CIniClaim&) = delete;
    CIniClaim& operator=(const CIniClaim&) = delete;

    // Claims in the settings file GetIniPath() names: under its lock, edit sees the keys of
    // section and its changes are stored in one atomic replace of the file. False when the file
    // cannot be locked, read or written, or when edit refused; nothing is then held. A claim
    // still held is given back first.
    bool Claim(std::string_view section, std::vector<std::string> keys, const Edit& edit);

    // The device holds the value: the claim is kept for good.
    void Commit();

    // Restores the keys' earlier values when they still hold this claim's values (a key that
    // was missing gets an empty value, which reads as missing: the default). True when they were
    // restored; false when a later claim moved them on (the value stays unused) or the file could
    // not be written. Nothing is held afterwards.
    bool GiveBack();

    // Claimed, and neither committed nor given back.
    bool Held() const { return m_held; }
    // The values before and after the claim (entries for every key).
    const Values& Before() const { return m_before; }
    const Values& After() const { return m_after; }

private:
    std::string m_path;
    std::string m_section;
    std::vector<std::string> m_keys;
    Values m_before;
    Values m_after;
    bool m_held = false;
};

// A value read as GetIniInt reads it: optional sign, decimal or "0x" hex; missing or empty
// gives the default; the low 32 bits are kept.
int IniValueToInt(const std::optional<std::string>& value, int defaultValue);
