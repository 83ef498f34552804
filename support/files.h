// Whole-file reading and writing.
#pragma once

#include <cstdint>
#include <string>

// A new malloc'd block with the file's bytes, owned by the caller (free it, or hand it to a
// CByteBuf), or null when the file cannot be read (the length is then set to 0). With a null
// length or a length of 0 the whole file is read and the length receives its size; otherwise that
// many bytes from the start are asked for (fewer when the file is shorter). The block has one byte
// more than the length, set to 0, so that text searches over it end there.
uint8_t* ReadFileAlloc(uint32_t* length, const std::string& path);
