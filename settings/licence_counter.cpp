#include "settings/licence_counter.h"

#include "settings/ini_keys.h"
#include "settings/ini_store.h"
#include "support/files.h"

namespace {

std::optional<std::string> Valued(const std::optional<std::string>& value)
{
    return value && !value->empty() ? value : std::nullopt;
}

}  // namespace

std::string LicenceCounterKey(const std::string& licencePath)
{
    return CanonicalPath(licencePath);
}

std::vector<std::string> LicenceCounterKeys::All() const
{
    std::vector<std::string> keys = {counter, offset};
    if (!givenCounter.empty()) {
        keys.push_back(givenCounter);
        keys.push_back(givenOffset);
    }
    return keys;
}

LicenceCounterKeys LicenceCounterKeysOf(const std::string& path, const std::string& key)
{
    LicenceCounterKeys keys;
    keys.counter = key.empty() ? path : key;
    keys.offset = LicenceOffsetKey(keys.counter);
    if (path != keys.counter) {
        keys.givenCounter = path;
        keys.givenOffset = LicenceOffsetKey(path);
    }
    return keys;
}

LicenceCounterValues CountingValues(const CIniClaim::Values& values)
{
    LicenceCounterValues counting;
    if (values.size() >= 2) {
        counting.counter = Valued(values[0]);
        counting.offset = Valued(values[1]);
    }
    // Settings from before the canonical keys: the path as given counts while the canonical
    // counter is missing.
    if (!counting.counter && values.size() >= 4 && Valued(values[2])) {
        counting.counter = Valued(values[2]);
        counting.offset = Valued(values[3]);
    }
    return counting;
}

LicenceCounterValues ReadLicenceCounter(const std::string& section, const LicenceCounterKeys& keys)
{
    const CIniSnapshot ini;
    CIniClaim::Values values;
    for (const std::string& key : keys.All())
        values.push_back(ini.GetString(section, key, ""));
    return CountingValues(values);
}
