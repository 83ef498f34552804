// Where a licence file's use counter and next-record offset live in its chip section: under the
// file's canonical path (every symbolic link, "." and ".." resolved) and that key followed by
// "Offset", so that every spelling of one file (a link to it, a path through a linked folder)
// shares one counter and no record is handed out twice.
//
// Settings written while the keys were the path as it was given keep counting: as long as the
// canonical counter key is missing (or empty), the keys of the path as given count, and the next
// claim stores its values under the canonical keys. An absolute path without links is its own
// canonical path, so such settings keep their keys as they are.
#pragma once

#include "settings/device_claim.h"

#include <optional>
#include <string>
#include <vector>

// The key of a licence file's use counter: its canonical path (CanonicalPath, support/files.h).
std::string LicenceCounterKey(const std::string& licencePath);

struct LicenceCounterKeys {
    std::string counter;       // the canonical path
    std::string offset;        // ... followed by "Offset"
    std::string givenCounter;  // the path as given, when it differs from the canonical one; else empty
    std::string givenOffset;

    // The keys in the order a claim reads them: the canonical two, then the given two (if any).
    std::vector<std::string> All() const;
};

// The keys of the file at path whose counter key (LicenceCounterKey, fixed when the run started)
// is key.
LicenceCounterKeys LicenceCounterKeysOf(const std::string& path, const std::string& key);

// The counter's and the offset's values that count, of the values the keys of All() hold (in
// that order; a missing or empty value is nullopt).
struct LicenceCounterValues {
    std::optional<std::string> counter;
    std::optional<std::string> offset;
};
LicenceCounterValues CountingValues(const CIniClaim::Values& values);

// The values that count as the section holds them now (no lock: for showing the counter and for
// a look-up before the claim).
LicenceCounterValues ReadLicenceCounter(const std::string& section, const LicenceCounterKeys& keys);
