// The device ID of a run, claimed under the INI lock (engine/device_plan.h).
#include "engine/device_plan.h"

#include "engine/view_core.h"
#include "settings/chip_types.h"
#include "settings/device_claim.h"
#include "settings/settings_record.h"

#include <string>
#include <vector>

namespace {

const std::vector<std::string>& IdKeys()
{
    static const std::vector<std::string> keys = {"id0", "id1", "id2", "id3", "id4", "id5"};
    return keys;
}

// The 48-bit number of an ID, id0 the least significant byte.
uint64_t IdNumber(const uint8_t id[kDeviceIdSize])
{
    uint64_t value = 0;
    for (size_t i = 0; i < kDeviceIdSize; ++i)
        value |= uint64_t(id[i]) << (8 * i);
    return value;
}

}  // namespace

bool ClaimDeviceId(CViewCore& view, int chip, SettingsRecord& record, uint32_t step, CIniClaim& claim)
{
    const std::string section = GetChipName(chip, view.m_bChinese != 0);
    if (section.empty())
        return false;
    uint8_t id[kDeviceIdSize];
    GetDeviceId(record, id);  // the ID the form shows
    const bool claimed = claim.Claim(section, IdKeys(), [&](CIniClaim::Values& values) {
        bool stored = false;
        uint8_t next[kDeviceIdSize];
        for (size_t i = 0; i < kDeviceIdSize; ++i) {
            stored = stored || (values[i] && !values[i]->empty());
            next[i] = static_cast<uint8_t>(IniValueToInt(values[i], 0));
        }
        // The settings' next ID lies past the shown one: a run has handed that out since.
        if (stored && IdNumber(next) > IdNumber(id))
            std::copy(next, next + kDeviceIdSize, id);
        SettingsRecord after = record;
        SetDeviceId(after, id);
        AddToDeviceId(after, step);
        GetDeviceId(after, next);
        for (size_t i = 0; i < kDeviceIdSize; ++i)
            values[i] = std::to_string(next[i]);
        return true;
    });
    if (claimed)
        SetDeviceId(record, id);
    return claimed;
}
