// Private-profile (INI) files: reading and writing values in a file shared by several threads
// and processes. The text rules are those of CProfileText (platform/profile_text.h).
//
// Reads take no lock: every write replaces the file as a whole by an atomic rename, so a reader
// sees either the old or the new file, never a mixture. Writes are serialised across processes
// by an exclusive flock on the file (CFileLock) and each is one read-modify-replace of the file
// (WriteFileAtomic), so no crash or second writer can leave the file torn or lose an update.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/profile_text.h"

// The largest settings file read or edited; a longer one is refused as a whole. A settings file
// holds a few hundred lines, so this bound only stops a file that is no settings file at all.
constexpr size_t kProfileSizeMax = 1024 * 1024;

// The whole file at path as a document; false when it cannot be opened or read (text then
// empty). Only a regular file of at most kProfileSizeMax bytes is read: the file is opened
// without blocking, so a named pipe or a device is refused at once instead of stalling the
// program (and the start-up queue behind it).
bool ProfileLoad(const std::string& path, CProfileText& text);

// The value of section/key in the file at path, blanks around it removed; false when the file,
// the section or the key is missing (value untouched).
bool ProfileGetString(const std::string& path, std::string_view section, std::string_view key, std::string* value);

// Locks the file (creating it when missing, readable and writable by its owner only: settings
// hold secrets; an existing file keeps its permission bits), hands its text to edit and, when
// edit returns true and changed the text, replaces the file with the edited text. Returns false
// when the file cannot be locked, read or replaced (no regular file, or longer than
// kProfileSizeMax), or when edit returns false; the file is then unchanged, and *why (when
// given) holds the reason in the system's words ("Permission denied").
bool ProfileModify(const std::string& path, const std::function<bool(CProfileText&)>& edit,
                   std::string* why = nullptr);

// Sets section/key to value (creating file, section and key as needed); false when the file
// cannot be written or the names or the value cannot be stored (CProfileText::Set).
bool ProfileWriteString(const std::string& path, std::string_view section, std::string_view key, std::string_view value);
