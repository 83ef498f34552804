// The device ID of a run, claimed under the INI lock (engine/device_plan.h).
#include "engine/device_plan.h"

#include "engine/chip_profiles.h"
#include "engine/run_warning.h"
#include "engine/view_core.h"
#include "settings/chip_types.h"
#include "settings/device_claim.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// FF:FF:FF:FF:FF:FF: the last ID; a roll past it would start again at 00:00:00:00:00:00.
constexpr uint64_t kLastDeviceId = (uint64_t(1) << (8 * kDeviceIdSize)) - 1;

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

void IdBytes(uint64_t value, uint8_t id[kDeviceIdSize])
{
    for (size_t i = 0; i < kDeviceIdSize; ++i)
        id[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The ID a roll hands out: the shown one, unless the section's stored next ID lies past it (a
// run has handed the shown one out since).
uint64_t IdToClaim(const SettingsRecord& record, const CIniClaim::Values& stored)
{
    uint8_t id[kDeviceIdSize];
    GetDeviceId(record, id);
    const uint64_t shown = IdNumber(id);
    bool any = false;
    for (size_t i = 0; i < kDeviceIdSize; ++i) {
        any = any || (stored[i] && !stored[i]->empty());
        id[i] = static_cast<uint8_t>(IniValueToInt(stored[i], 0));
    }
    return any && IdNumber(id) > shown ? IdNumber(id) : shown;
}

// The settings take claimed + step as their next ID: false when that would pass the last ID,
// where the settings could no longer tell a handed-out ID from a fresh one.
bool RollFits(uint64_t claimed, uint64_t step)
{
    return step <= kLastDeviceId - claimed;
}

std::string RangeUsedUp(uint64_t claimed, uint64_t step)
{
    uint8_t id[kDeviceIdSize];
    IdBytes(claimed, id);
    char text[240];
    std::snprintf(text, sizeof text,
                  "The device ID range is used up: after %02X:%02X:%02X:%02X:%02X:%02X the next ID (step %llu) would "
                  "pass FF:FF:FF:FF:FF:FF and start again at 00:00:00:00:00:00. Nothing was written; set a new "
                  "device ID.",
                  id[5], id[4], id[3], id[2], id[1], id[0], static_cast<unsigned long long>(step));
    return text;
}

// A roll by 0 would hand the same ID to every device.
std::string StepIsZero(int chip, const SettingsRecord& record)
{
    char text[240];
    if (ChipProfileOf(chip).idRollsByStepOnly)
        std::snprintf(text, sizeof text,
                      "\"Auto Increase ID\" rolls the device ID by idStep, which is 0: every device would get the "
                      "same ID. Nothing was written; set a step of 1 or more.");
    else
        std::snprintf(text, sizeof text,
                      "\"Auto Increase ID\" rolls the device ID by idStep x qty (%u x %u), which is 0: every device "
                      "would get the same ID. Nothing was written; set a step and a quantity of 1 or more.",
                      static_cast<unsigned>(record.idStep), static_cast<unsigned>(record.qty));
    return text;
}

}  // namespace

uint64_t DeviceIdRollStep(int chip, const SettingsRecord& record)
{
    const uint64_t step = record.idStep;
    return ChipProfileOf(chip).idRollsByStepOnly ? step : step * record.qty;
}

bool DeviceIdRollFits(const CViewCore& view, int chip, const SettingsRecord& record, std::string* reason)
{
    const std::string section = GetChipName(chip, view.m_bChinese != 0);
    const CIniSnapshot ini;
    CIniClaim::Values stored;
    for (const std::string& key : IdKeys()) {
        std::string value = ini.GetString(section, key, "");
        stored.push_back(value.empty() ? std::nullopt : std::optional<std::string>(std::move(value)));
    }
    const uint64_t claimed = IdToClaim(record, stored);
    const uint64_t step = DeviceIdRollStep(chip, record);
    if (step == 0) {
        *reason = StepIsZero(chip, record);
        return false;
    }
    if (RollFits(claimed, step))
        return true;
    *reason = RangeUsedUp(claimed, step);
    return false;
}

bool ClaimDeviceId(CViewCore& view, int chip, SettingsRecord& record, uint64_t step, CIniClaim& claim,
                   std::string* reason)
{
    if (step == 0) {
        *reason = StepIsZero(chip, record);
        return false;
    }
    *reason = view.m_bChinese ? kIdNotSavedCn : kIdNotSavedEn;
    const std::string section = GetChipName(chip, view.m_bChinese != 0);
    if (section.empty())
        return false;
    uint64_t claimed = 0;
    const bool stored = claim.Claim(section, IdKeys(), [&](CIniClaim::Values& values) {
        claimed = IdToClaim(record, values);
        if (!RollFits(claimed, step)) {
            *reason = RangeUsedUp(claimed, step);
            return false;  // nothing stored, nothing held
        }
        uint8_t next[kDeviceIdSize];
        IdBytes(claimed + step, next);
        for (size_t i = 0; i < kDeviceIdSize; ++i)
            values[i] = std::to_string(next[i]);
        return true;
    });
    if (!stored)
        return false;
    uint8_t id[kDeviceIdSize];
    IdBytes(claimed, id);
    SetDeviceId(record, id);
    return true;
}
