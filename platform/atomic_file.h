// File writes that never leave a half-written file behind: a whole-file replacement, and an
// append that is undone when it fails.
#pragma once

#include <cstddef>
#include <string>

// The permission bits a replacement gets.
struct AtomicFileMode {
    unsigned newFile = 0666;   // a file that did not exist: these, narrowed by the umask
    bool keepExisting = true;  // an existing file keeps its bits; false: exactly newFile
};

// Writes size bytes as the new content of path: the bytes go to a temporary file in the same
// folder, which is flushed to the disk and then renamed over path, and the folder is flushed.
// A crash at any point leaves either the old file or the new one (at worst a stray temporary
// file beside it). An existing file keeps its permission bits (and owner where allowed) unless
// mode says otherwise; the temporary file is readable by its owner only until it has its final
// bits. A symbolic link is followed, so its target is replaced. A path that exists but is no
// regular file, or a read-only file (no write permission, or no write bit at all, which also
// holds for root), is refused and left as it was. Returns true when the new content is in place;
// on false *why (when given) holds the reason in the system's words ("Permission denied", "No
// space left on device", "Is a directory").
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, AtomicFileMode mode = {},
                     std::string* why = nullptr);

// Appends size bytes to the regular file at path (created when missing) and flushes them to the
// disk. Appends are serialised across processes by an exclusive lock on the file, so two never
// interleave; one that fails is cut off again, so the file keeps its old length, and a file that
// the failed append itself created is removed (never left empty for a later append to take as
// started). A named pipe or device at path is refused without waiting. Returns true when all
// the bytes are in the file; on false *why (when given) holds the reason in the system's words.
bool AppendFileAtomic(const std::string& path, const void* data, size_t size, std::string* why = nullptr);

// As AppendFileAtomic, but a file that is missing or empty gets start instead of more: under the
// same exclusive lock, so of several processes that find the file missing exactly one writes
// start (a header, say) and the others append after it. Returns true when the bytes are in the
// file; on false *why (when given) holds the reason, as for AppendFileAtomic.
bool AppendOrStartFile(const std::string& path, const std::string& start, const std::string& more,
                       std::string* why = nullptr);
