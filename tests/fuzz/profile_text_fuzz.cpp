// INI text (platform/profile_text.h): lookups and in-place edits of any text.
//
// Input: the text, then (after a 0x00 byte each) a section, a key, a value and a second
// section/key pair. Checks: Set either refuses and changes nothing, or the key then reads back
// as the value (blanks around it removed) and is among the section's keys, any other key keeps
// its value, and the new text read again gives the same value.
#include "platform/profile_text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const std::string text = in.Until('\0');
    const std::string section = in.Until('\0');
    const std::string key = in.Until('\0');
    const std::string value = in.Until('\0');
    const std::string otherSection = in.Until('\0');
    const std::string otherKey = in.Rest();

    CProfileText profile(text);
    std::string other;
    const bool hadOther = profile.Get(otherSection, otherKey, &other);

    if (!profile.Set(section, key, value)) {
        FUZZ_CHECK(profile.Text() == text);
        FUZZ_CHECK(!profile.Changed());
        return 0;
    }
    std::string after;
    FUZZ_CHECK(profile.Get(section, key, &after));
    FUZZ_CHECK(after == FuzzTrim(value));
    bool listed = false;
    for (const std::string& name : profile.Keys(section))
        listed = listed || EqualNoCase(name, FuzzTrim(key));
    FUZZ_CHECK(listed);

    const bool sameKey = EqualNoCase(FuzzTrim(otherSection), FuzzTrim(section)) && EqualNoCase(FuzzTrim(otherKey), FuzzTrim(key));
    if (!sameKey) {
        std::string otherAfter;
        FUZZ_CHECK(profile.Get(otherSection, otherKey, &otherAfter) == hadOther);
        FUZZ_CHECK(!hadOther || otherAfter == other);
    }
    // Written back and read again, the text gives the same values.
    CProfileText reread(profile.Text());
    std::string again;
    FUZZ_CHECK(reread.Get(section, key, &again) && again == after);
    return 0;
}
