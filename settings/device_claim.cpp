/*
 * Takes INI values in one locked edit and can undo that edit in a second one. Claim keeps the
 * values before and after its edit; GiveBack compares the file with the latter and, if they match,
 * restores the former. m_held marks an open claim, so the destructor leaves a committed or
 * returned one alone.
 */
#include "settings/device_claim.h"

#include "platform/profile.h"
#include "settings/ini_store.h"
#include "support/numbers.h"

#include <cstdint>

CIniClaim::~CIniClaim()
{
    if (m_held)
        GiveBack();
}

bool CIniClaim::Claim(std::string_view section, std::vector<std::string> keys, const Edit& edit)
{
    if (m_held)
        GiveBack();
    const std::string path = GetIniPath();
    Values before(keys.size()), after;
    const bool stored = ProfileModify(path, [&](CProfileText& text) {
        for (size_t i = 0; i < keys.size(); ++i) {
            std::string value;
            if (text.Get(section, keys[i], &value))
                before[i] = value;
        }
        after = before;
        // Entries pair with keys by index, so an edit that changes their number is refused.
        if (!edit(after) || after.size() != keys.size())
            return false;
        for (size_t i = 0; i < keys.size(); ++i) {
            // An untouched key takes the value read, because GiveBack compares every key with
            // m_after.
            if (!after[i])
                after[i] = before[i];
            else if (after[i] != before[i] && !text.Set(section, keys[i], *after[i]))
                return false;
        }
        return true;
    });
    if (!stored)
        return false;
    m_path = path;
    m_section = std::string(section);
    m_keys = std::move(keys);
    m_before = std::move(before);
    m_after = std::move(after);
    m_held = true;
    return true;
}

void CIniClaim::Commit()
{
    m_held = false;
}

bool CIniClaim::GiveBack()
{
    if (!m_held)
        return false;
    // Cleared before the file is touched: a failed attempt is not repeated by the destructor.
    m_held = false;
    bool ours = false;
    const bool written = ProfileModify(m_path, [&](CProfileText& text) {
        for (size_t i = 0; i < m_keys.size(); ++i) {
            std::string value;
            const std::optional<std::string> now =
                text.Get(m_section, m_keys[i], &value) ? std::optional<std::string>(value) : std::nullopt;
            if (now != m_after[i])
                return false;  // a later claim moved the key on: leave a gap (nothing written)
        }
        for (size_t i = 0; i < m_keys.size(); ++i)
            if (m_before[i] != m_after[i] && !text.Set(m_section, m_keys[i], m_before[i].value_or("")))
                return false;
        ours = true;
        return true;
    });
    return ours && written;
}

int IniValueToInt(const std::optional<std::string>& value, int defaultValue)
{
    if (!value || value->empty())
        return defaultValue;
    // Larger values wrap: "4294967295" gives -1.
    return static_cast<int>(static_cast<uint32_t>(ParseInt64(*value)));
}
