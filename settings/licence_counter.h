// Where a licence file's use counter and next-record offset live in its chip section: under the
// file's canonical path (every symbolic link, "." and ".." resolved) and that key followed by
// "Offset", so that every spelling of one file (a link to it, a path through a linked folder)
// shares one counter and no record is handed out twice. A run fixes the key when it starts and
// reads its records from the file the key names, so a link re-pointed meanwhile changes nothing.
//
// Settings written while the keys were the path as it was given may hold counts under other
// spellings of the file as well. Every spelling counts: of the spellings in the section (the
// canonical path, the path as the run was given it, every other absolute path that resolves to
// the same file), the one with the largest count gives the counter and, with it, its own offset
// (never one spelling's counter with another's offset, which could point into the middle of a
// line). A claim stores its values under the canonical keys; the other spellings stay as they
// are, below it from then on. An absolute path without links is its own canonical path.
//
// Two hard links to one file have two canonical paths and count apart.
#pragma once

#include "settings/device_claim.h"

#include <optional>
#include <string>
#include <vector>

class CIniSnapshot;

// The key of a licence file's use counter: its canonical path (CanonicalPath, support/files.h).
std::string LicenceCounterKey(const std::string& licencePath);

// Why key cannot be the key of a use counter in "pyxler.ini" (ProfileKeyProblem: a "=", a line
// break, a blank at either end, a ";", "#" or "[" first); empty when it can.
std::string LicenceCounterKeyProblem(const std::string& key);

struct LicenceCounterKeys {
    // The spellings of the file that may hold its count: the counter key (the canonical path)
    // first, each spelling once.
    std::vector<std::string> spellings;
    // A key of the section that "pyxler.ini" cannot tell apart from the counter's keys (it
    // compares keys without regard to case: "/lic/A.csv" and "/lic/a.csv", or a file named like
    // another's offset key) and that names another file that exists: the two files would share
    // one count. Empty when there is none.
    std::string clash;

    const std::string& Counter() const { return spellings.front(); }
    // For each spelling in order, its counter key and its offset key (spelling + "Offset").
    std::vector<std::string> All() const;
};

// The spellings of the licence file at path whose counter key is key (LicenceCounterKey, fixed when
// the run started; empty: the key of path now), as the section in ini holds them: the key, the path
// as given (when it differs and can be a key) and every other key of the section that is an
// absolute path resolving to the key; and a key of the section that clashes with them.
LicenceCounterKeys LicenceCounterKeysIn(const CIniSnapshot& ini, const std::string& section, const std::string& path,
                                        const std::string& key);

// The counter's and the offset's values that count, of the values the keys of All() hold (in
// that order; a missing or empty value is nullopt): the pair of the spelling with the largest
// counter (the first of equals). A counter that is not a count (settings/ini_count.h) cannot be
// compared: its pair is the one that counts, so that the claim refuses it with its reason.
struct LicenceCounterValues {
    std::optional<std::string> counter;
    std::optional<std::string> offset;
};
LicenceCounterValues CountingValues(const CIniClaim::Values& values);
// The values that count of keys as the section in ini holds them.
LicenceCounterValues CountingValuesIn(const CIniSnapshot& ini, const std::string& section,
                                      const LicenceCounterKeys& keys);

// The values that count as the section holds them now (no lock: for showing the counter and for
// a look-up before the claim), for the file at path whose counter key is key (empty: worked out).
LicenceCounterValues ReadLicenceCounter(const std::string& section, const std::string& path, const std::string& key);
