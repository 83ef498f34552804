/*
 * Finds the settings file and reads or writes typed values in it. Reads go through CIniSnapshot,
 * which loads the file once when built; GetIniString and GetIniInt build a new one per call, so
 * they see the latest writes at the cost of a load. Single values are written with
 * ProfileWriteString, while grouped writes and AddIniInt give ProfileModify a callback that edits
 * the loaded text and returns false to give up the change.
 */
#include "settings/ini_store.h"

#include <cstdlib>
#include <sys/stat.h>

#include "platform/profile.h"
#include "platform/program_path.h"
#include "support/files.h"
#include "support/numbers.h"

namespace {

std::string CutValue(std::string_view value)
{
    return std::string(value.substr(0, kIniValueMax));
}

// The casts keep the low 32 bits, so "4294967295" gives -1. The default is for an empty value
// only, not for a text that is no number.
int ToInt(std::string_view value, int defaultValue)
{
    if (value.empty())
        return defaultValue;
    return static_cast<int>(static_cast<uint32_t>(ParseInt64(value)));
}

std::string Decimal(int value)
{
    return std::to_string(value);
}

}  // namespace

std::string ChooseIniPath(const char* overridePath, const std::string& programDir, const char* configHome,
                          const char* home)
{
    if (overridePath && *overridePath)
        return overridePath;
    // The file beside the program is used only if it already exists. The names are simply joined,
    // so programDir must end in '/'.
    if (!programDir.empty() && IsFileExist(programDir + kIniFileName))
        return programDir + kIniFileName;
    std::string config;
    // A relative folder would depend on where the program was started, so it is passed over: a
    // relative XDG_CONFIG_HOME falls through to HOME.
    if (configHome && *configHome == '/')
        config = configHome;
    else if (home && *home == '/')
        config = std::string(home) + "/.config";
    else
        return "";
    // mkdir makes one level at a time, so the outer folder comes first. It fails on a folder that
    // exists, and the result is not looked at.
    const std::string folder = config + "/" + kIniFolderName;
    // Missing folders are made with the user's rights only: the file holds the product secret.
    ::mkdir(config.c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    return folder + "/" + kIniFileName;
}

std::string GetIniPath()
{
    return ChooseIniPath(std::getenv(kIniPathVariable), GetDirOfPath(GetProgramFilePath()),
                         std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::string IniFileProblem()
{
    const std::string path = GetIniPath();
    if (path.empty())
        return std::string("cannot be found (") + kIniPathHint +
               "): the settings are the defaults and nothing can be saved";
    const std::string reason = IniFileNotReadReason(path);
    if (reason.empty())
        return {};
    return path + " is not read (" + reason + "): the settings are the defaults and nothing can be saved";
}

std::string IniFileNotReadReason(const std::string& path)
{
    CProfileText text;
    if (!PathExists(path) || ProfileLoad(path, text))
        return {};
    return "no regular file of at most " + std::to_string(kProfileSizeMax / 1024) + " KiB that can be opened";
}

CIniSnapshot::CIniSnapshot()
{
    ProfileLoad(GetIniPath(), m_text);
}

std::string CIniSnapshot::GetString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const
{
    std::string value;
    if (!m_text.Get(section, key, &value))
        return CutValue(defaultValue);
    return CutValue(value);
}

int CIniSnapshot::GetInt(std::string_view section, std::string_view key, int defaultValue) const
{
    std::string value;
    if (!m_text.Get(section, key, &value))
        return defaultValue;
    return ToInt(value, defaultValue);
}

std::vector<std::string> CIniSnapshot::Keys(std::string_view section) const
{
    return m_text.Keys(section);
}

std::string GetIniString(std::string_view section, std::string_view key, std::string_view defaultValue)
{
    return CIniSnapshot().GetString(section, key, defaultValue);
}

int GetIniInt(std::string_view section, std::string_view key, int defaultValue)
{
    return CIniSnapshot().GetInt(section, key, defaultValue);
}

bool WriteIniString(std::string_view section, std::string_view key, std::string_view value)
{
    return ProfileWriteString(GetIniPath(), section, key, value);
}

bool WriteIniInt(std::string_view section, std::string_view key, int value)
{
    return WriteIniString(section, key, Decimal(value));
}

bool WriteIniStrings(std::string_view section, const std::vector<std::pair<std::string, std::string>>& values,
                     std::string* why)
{
    return WriteIniSections({{std::string(section), values}}, why);
}

bool WriteIniSections(
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>& sections,
    std::string* why)
{
    const std::string path = GetIniPath();
    if (path.empty()) {
        if (why)
            *why = std::string("no settings file can be found (") + kIniPathHint + ")";
        return false;
    }
    std::string refused;
    const bool written = ProfileModify(
        path,
        [&](CProfileText& text) {
            // Stopping at the first refused pair also gives up the pairs set before it, which
            // keeps the write all or nothing.
            for (const auto& [section, values] : sections)
                for (const auto& [key, value] : values)
                    if (!text.Set(section, key, value)) {
                        refused = "the key " + key + " or its value holds a line break";
                        return false;
                    }
            return true;
        },
        why);
    // This comes after ProfileModify so that the text naming the refused key replaces whatever
    // reason it stored.
    if (!written && why && !refused.empty())
        *why = refused;
    return written;
}

bool AddIniInt(std::string_view section, std::string_view key, int delta, int* newValue)
{
    int sum = 0;
    // Reading and adding inside the callback keeps both under the lock; a GetIniInt before it
    // would let another instance write in between.
    const bool ok = ProfileModify(GetIniPath(), [&](CProfileText& text) {
        std::string value;
        const int current = text.Get(section, key, &value) ? ToInt(value, 0) : 0;
        // Unsigned addition wraps where signed overflow would be undefined: 2147483647 plus 1
        // gives -2147483648.
        sum = static_cast<int>(static_cast<uint32_t>(current) + static_cast<uint32_t>(delta));
        return text.Set(section, key, Decimal(sum));
    });
    // The sum is handed out only once it is saved, so a failed write leaves *newValue as it was.
    if (ok && newValue)
        *newValue = sum;
    return ok;
}
