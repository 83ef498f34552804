// The settings file's read-modify-write (settings/ini_store.h) over any file content, in a
// temporary folder of the run (PYXLER_INI).
//
// Input: the file's bytes, then (after a 0x00 byte each) a section, a key, a value, a second
// section and key, and 4 bytes of a counter step. Checks: the reads give what the text holds
// (cut to 259 bytes); a refused write leaves the file's bytes as they were; a write that succeeds
// reads back, and leaves the second key's value; a counter step adds exactly the step.
#include "platform/profile_text.h"
#include "settings/ini_store.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string Cut(std::string_view s)
{
    return std::string(s.substr(0, kIniValueMax));
}

constexpr std::string_view kAbsent = "\x01<absent>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = FuzzTempDir() + "/" + kIniFileName;
    FuzzInput in(data, size);
    const std::string file = in.Until('\0');
    const std::string section = in.Until('\0');
    const std::string key = in.Until('\0');
    const std::string value = in.Until('\0');
    const std::string otherSection = in.Until('\0');
    const std::string otherKey = in.Until('\0');
    const int step = static_cast<int>(in.U32());
    FUZZ_CHECK(FuzzWriteFile(path, file));

    // Reads: what the text holds.
    const CProfileText text(file);
    std::string expected;
    const std::string read = GetIniString(section, key, kAbsent);
    FUZZ_CHECK(read == (text.Get(section, key, &expected) ? Cut(expected) : Cut(kAbsent)));
    const std::string otherBefore = GetIniString(otherSection, otherKey, kAbsent);

    // A write.
    if (!WriteIniString(section, key, value)) {
        FUZZ_CHECK(FuzzReadFile(path) == file);
        return 0;
    }
    FUZZ_CHECK(GetIniString(section, key, kAbsent) == Cut(FuzzTrim(value)));
    const bool sameKey = CProfileText("[" + std::string(FuzzTrim(section)) + "]\n" + std::string(FuzzTrim(key)) + "=1")
                             .Get(otherSection, otherKey, nullptr);
    if (!sameKey)
        FUZZ_CHECK(GetIniString(otherSection, otherKey, kAbsent) == otherBefore);

    // A counter step on the second key.
    const std::string counterFile = FuzzReadFile(path);
    const int old = GetIniInt(otherSection, otherKey, 0);
    int sum = 0;
    if (AddIniInt(otherSection, otherKey, step, &sum)) {
        FUZZ_CHECK(sum == static_cast<int>(static_cast<uint32_t>(old) + static_cast<uint32_t>(step)));
        FUZZ_CHECK(GetIniInt(otherSection, otherKey, ~sum) == sum);
    } else {
        FUZZ_CHECK(FuzzReadFile(path) == counterFile);
    }
    return 0;
}
