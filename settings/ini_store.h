// The program's settings file "pyxler.ini": where it is and the typed reads and writes of it.
//
// Sections: "common" (the shell), "USBsetting" (the USB HID interfaces) and one per chip type,
// named by GetChipName in the UI language. Names match without regard to case; values are byte
// strings (UTF-8) with the blanks around them removed. Integers are written as signed decimal and
// read as decimal or "0x" hexadecimal. Every write is one atomic, locked replace of the whole file
// (platform/profile.h), so threads and several instances of the program may share the file.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/profile_text.h"

constexpr const char* kIniFileName = "pyxler.ini";
constexpr const char* kIniFolderName = "pyxler";  // in the user's configuration folder
constexpr const char* kIniPathVariable = "PYXLER_INI";  // overrides the path (a file path)
constexpr size_t kIniValueMax = 259;                    // longest text value read

// What to set when no settings file can be found (GetIniPath gives "").
constexpr const char* kIniPathHint =
    "set PYXLER_INI to the settings file's path, or HOME (or XDG_CONFIG_HOME) to an absolute folder";

// The settings file's full path, built anew on every call: the value of PYXLER_INI when it is set
// and not empty; else "pyxler.ini" in the folder of the program file when a file is there (a
// portable install); else "pyxler/pyxler.ini" in the user's configuration folder
// ($XDG_CONFIG_HOME, or ~/.config), whose folder is created, so that rebuilding or reinstalling
// the program never loses device IDs and counters. Empty when none can be found.
std::string GetIniPath();

// The choice GetIniPath makes from its inputs: the PYXLER_INI value, the program's folder (with
// its trailing '/'), XDG_CONFIG_HOME and HOME (each null or empty when unset). Creates the
// configuration folder when it chooses it.
std::string ChooseIniPath(const char* overridePath, const std::string& programDir, const char* configHome,
                          const char* home);

// Empty when the settings file can be read or is not there yet; else why it is not read: no
// path at all (PYXLER_INI, XDG_CONFIG_HOME and HOME unset, and no file beside the program: the
// variables to set are named), a path that names no regular file (a named pipe, a device), a
// file that cannot be opened or one longer than kProfileSizeMax. Such a file reads as no
// settings and takes no write.
std::string IniFileProblem();
// Why the settings file at path is not read ("no regular file of at most 1024 KiB that can be
// opened"); empty when it is read or is not there yet.
std::string IniFileNotReadReason(const std::string& path);

// The value of section/key, cut to its first 259 bytes; the default (cut likewise) when the
// file, the section or the key is missing.
std::string GetIniString(std::string_view section, std::string_view key, std::string_view defaultValue);

// The value as an integer: optional sign, then decimal digits or "0x" and hex digits, ending at
// the first other character; the low 32 bits are kept (so "-1" reads as 0xFFFFFFFF and
// "0x80000000" as INT_MIN). A missing key or an empty value gives the default.
int GetIniInt(std::string_view section, std::string_view key, int defaultValue);

// The settings file as read once, for a caller that reads many keys in a row (a chip type's
// loader): the values GetIniString and GetIniInt would give at the time of the read, without
// reading the file again for every key. A missing or unreadable file reads as empty.
class CIniSnapshot {
public:
    CIniSnapshot();
    std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    int GetInt(std::string_view section, std::string_view key, int defaultValue) const;
    // The keys of the section as they are spelt in the file (CProfileText::Keys).
    std::vector<std::string> Keys(std::string_view section) const;

private:
    CProfileText m_text;
};

// Sets section/key to value, creating the file, the section and the key as needed. Returns
// false when the file cannot be written (the old value stays) or when a name or the value holds
// a line break, which would change the file's other lines.
bool WriteIniString(std::string_view section, std::string_view key, std::string_view value);

// Writes the integer as signed decimal ("%d") with WriteIniString.
bool WriteIniInt(std::string_view section, std::string_view key, int value);

// Writes several keys of one section in one replace of the file: all of them or none. On false
// *why (when given) says why, as for WriteIniSections.
bool WriteIniStrings(std::string_view section, const std::vector<std::pair<std::string, std::string>>& values,
                     std::string* why = nullptr);

// Writes several keys of several sections in one replace of the file: all of them or none. On
// false *why (when given) says why in the system's words ("Permission denied", "it is a named
// pipe, not a regular file"), or that no settings file can be found or a value holds a line
// break.
bool WriteIniSections(
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>& sections,
    std::string* why = nullptr);

// Adds delta to the integer under section/key (read as GetIniInt with default 0) and writes the
// sum in decimal, as one step under the file's lock, so that counters shared by several
// instances of the program never lose a count. The new value goes to *newValue when given.
bool AddIniInt(std::string_view section, std::string_view key, int delta, int* newValue = nullptr);
