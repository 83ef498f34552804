#include "settings/licence_counter.h"

#include "platform/profile_text.h"
#include "settings/ini_count.h"
#include "settings/ini_keys.h"
#include "settings/ini_store.h"
#include "support/files.h"

#include <algorithm>
#include <cstdint>

namespace {

std::optional<std::string> Valued(const std::optional<std::string>& value)
{
    return value && !value->empty() ? value : std::nullopt;
}

bool Listed(const std::vector<std::string>& spellings, const std::string& spelling)
{
    return std::find(spellings.begin(), spellings.end(), spelling) != spellings.end();
}

// Another spelling of the file whose canonical path is counterKey: an absolute path (a relative
// one would resolve against whatever folder the program runs in) that resolves to it.
bool SpellsFile(const std::string& key, const std::string& counterKey)
{
    return !key.empty() && key.front() == '/' && CanonicalPath(key) == counterKey;
}

// Whether the settings file takes key for one of the counter's two keys (counter, counter +
// "Offset") or takes key's offset key for the counter, while key names another file that exists.
bool Clashes(const std::string& key, const std::string& counter)
{
    const std::string offset = LicenceOffsetKey(counter);
    const bool sameKey = (ProfileKeysEqual(key, counter) && key != counter) || ProfileKeysEqual(key, offset) ||
                         ProfileKeysEqual(LicenceOffsetKey(key), counter);
    return sameKey && IsFileExist(key) && CanonicalPath(key) != counter;
}

}  // namespace

std::string LicenceCounterKey(const std::string& licencePath)
{
    return CanonicalPath(licencePath);
}

std::string LicenceCounterKeyProblem(const std::string& key)
{
    // The offset's key (key + "Offset") can be a key whenever key can.
    return ProfileKeyProblem(key);
}

std::vector<std::string> LicenceCounterKeys::All() const
{
    std::vector<std::string> keys;
    for (const std::string& spelling : spellings) {
        keys.push_back(spelling);
        keys.push_back(LicenceOffsetKey(spelling));
    }
    return keys;
}

LicenceCounterKeys LicenceCounterKeysIn(const CIniSnapshot& ini, const std::string& section, const std::string& path,
                                        const std::string& key)
{
    LicenceCounterKeys keys;
    const std::string counter = key.empty() ? LicenceCounterKey(path) : key;
    keys.spellings.push_back(counter);
    if (!Listed(keys.spellings, path) && LicenceCounterKeyProblem(path).empty())
        keys.spellings.push_back(path);
    for (const std::string& other : ini.Keys(section)) {
        if (!Listed(keys.spellings, other) && SpellsFile(other, counter))
            keys.spellings.push_back(other);
        if (keys.clash.empty() && Clashes(other, counter))
            keys.clash = other;
    }
    return keys;
}

LicenceCounterValues CountingValues(const CIniClaim::Values& values)
{
    LicenceCounterValues counting;
    uint32_t largest = 0;
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        uint32_t count = 0;
        const bool counts = ReadIniCount(values[i], &count, nullptr);
        if (i > 0 && counts && count <= largest)
            continue;
        counting = {Valued(values[i]), Valued(values[i + 1])};
        if (!counts)
            break;  // refused by the claim, with its reason
        largest = count;
    }
    return counting;
}

LicenceCounterValues CountingValuesIn(const CIniSnapshot& ini, const std::string& section,
                                      const LicenceCounterKeys& keys)
{
    CIniClaim::Values values;
    for (const std::string& name : keys.All())
        values.push_back(ini.GetString(section, name, ""));
    return CountingValues(values);
}

LicenceCounterValues ReadLicenceCounter(const std::string& section, const std::string& path, const std::string& key)
{
    const CIniSnapshot ini;
    return CountingValuesIn(ini, section, LicenceCounterKeysIn(ini, section, path, key));
}
