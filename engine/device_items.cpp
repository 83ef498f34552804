/*
 * Loads a calibration file whole, and the raw-buffer variant passes through the same size check.
 */
#include "engine/device_items.h"

#include "engine/view_core.h"
#include "settings/settings_record.h"
#include "support/bytebuf.h"
#include "support/files.h"

#include <cstring>

bool ReadCalibrationFile(const std::string& path, std::vector<uint8_t>& data, std::string* reason)
{
    uint32_t length = 0;
    CByteBuf bytes(ReadFileAlloc(&length, path));
    // The null test comes first, so an unreadable file isn't called empty; 2048 bytes pass, 2049
    // don't.
    const char* problem = !bytes ? "cannot be read" : length == 0 ? "is empty"
                        : length > kAdjustFileMax ? "is longer than 2048 bytes" : nullptr;
    if (problem) {
        if (reason)
            *reason = problem;
        return false;
    }
    data.assign(bytes.Get(), bytes.Get() + length);
    return true;
}

// The destination must have room for kAdjustFileMax bytes; 0 always means failure, since empty
// files are refused.
int CViewCore::LoadAdjustFile(uint8_t* destination, const std::string& path)
{
    std::vector<uint8_t> data;
    if (!ReadCalibrationFile(path, data, nullptr))
        return 0;
    std::memcpy(destination, data.data(), data.size());
    return static_cast<int>(data.size());
}
