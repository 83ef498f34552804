// Whole-file replacement that never leaves a half-written file behind.
#pragma once

#include <cstddef>
#include <string>

// Writes size bytes as the new content of path: the bytes go to a temporary file in the same
// folder, which is flushed to the disk and then renamed over path, and the folder is flushed.
// A crash at any point leaves either the old file or the new one (at worst a stray temporary
// file beside it). An existing file keeps its permission bits (and owner where allowed); a
// symbolic link is followed, so its target is replaced. A path that exists but is no regular
// file is refused. Returns true when the new content is in place.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size);
