// Counts read from "pyxler.ini": a table of values and what they read as, or their refusal.
#include "settings/ini_count.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// An empty optional stands for a missing key. The count has no meaning in rows that expect a
// refusal.
struct CountCase {
    std::optional<std::string> value;
    bool read;
    uint32_t count;
};

TEST(IniCount, ReadsCountsFrom0To2147483647AndRefusesAnythingElse)
{
    // Both notations share the limit 2147483647, or 0x7FFFFFFF. 4294967297 is 2^32 + 1 and would
    // wrap to 1 in 32 bits, so it has to be refused before it is narrowed.
    const CountCase cases[] = {
        {std::nullopt, true, 0}, {"", true, 0},           {"0", true, 0},
        {"17", true, 17},        {"0x1F", true, 31},      {"2147483647", true, 2147483647},
        {"0x7FFFFFFF", true, 0x7FFFFFFF},
        {"2147483648", false, 0}, {"0x80000000", false, 0}, {"4294967297", false, 0},
        {"-1", false, 0},        {"+1", false, 0},        {"12abc", false, 0},
        {"0x", false, 0},        {"1 2", false, 0},       {"0x123456789", false, 0},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.value.value_or("(missing)"));
        uint32_t count = 12345;
        std::string reason;
        EXPECT_EQ(ReadIniCount(c.value, &count, &reason), c.read);
        if (c.read) {
            EXPECT_EQ(count, c.count);
        } else {
            EXPECT_EQ(count, 12345u) << "untouched";
            // Reading the value here needs it to be present: the row without one expects a
            // successful read and never gets to this branch.
            EXPECT_NE(reason.find("\"" + *c.value + "\" is not a count from 0 to 2147483647"), std::string::npos)
                << reason;
        }
    }
}

}  // namespace
