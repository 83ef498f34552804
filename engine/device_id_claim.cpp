// CViewCore::ClaimDeviceId: the next device ID of a chip section, claimed under the INI lock.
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

} // namespace

bool CViewCore::ClaimDeviceId(int type, SettingsRecord& record, CIniClaim& claim)
{
    const std::string section = GetChipName(type, m_bChinese != 0);
    if (section.empty())
        return false;
    uint8_t id[kDeviceIdSize] = {};
    const bool claimed = claim.Claim(section, IdKeys(), [&](CIniClaim::Values& values) {
        for (size_t i = 0; i < kDeviceIdSize; ++i)
            id[i] = static_cast<uint8_t>(IniValueToInt(values[i], 0));
        SettingsRecord next = record;
        SetDeviceId(next, id);
        AddToDeviceId(next, static_cast<uint32_t>(record.idStep) * record.qty);
        uint8_t nextId[kDeviceIdSize];
        GetDeviceId(next, nextId);
        for (size_t i = 0; i < kDeviceIdSize; ++i)
            values[i] = std::to_string(nextId[i]);
        return true;
    });
    if (claimed)
        SetDeviceId(record, id);
    return claimed;
}
