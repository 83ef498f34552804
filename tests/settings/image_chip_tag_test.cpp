// The chip tag at 0x110 of an image file: read up to its NUL, at most 8 characters, never past the
// file's end.
#include "settings/image_chip_tag.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ImageChipTag, ReadsTheTagAndNeverPastTheFilesEnd)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string tag;
    };
    // Filler that differs from the tag's characters, so a read from a wrong offset shows up in the
    // result.
    const std::string pad(0x110, '\xEE');
    // A file too short to reach the tag is still a successful read and gives an empty or shortened
    // tag. Texts with a NUL inside need an explicit length.
    const std::vector<Case> cases = {
        {"tag with NUL", pad + std::string("VQ2210\0\x01junk", 12), "VQ2210"},
        {"eight characters, no NUL", pad + "VQ5120AB" + "tail", "VQ5120AB"},
        {"empty file", "", ""},
        {"ends before 0x110", std::string(0x100, 'V'), ""},
        {"ends exactly at 0x110", pad, ""},
        {"ends inside the tag", pad + "VQ22", "VQ22"},
        {"NUL at 0x110", pad + std::string(8, '\0'), ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.File("image.bin");
        WriteText(path, c.bytes);
        std::string tag = "untouched";
        ASSERT_TRUE(ReadImageChipTag(path, &tag)) << c.what;
        EXPECT_EQ(tag, c.tag) << c.what;
    }
    std::string tag = "untouched";
    // Failure is kept for a file that cannot be opened, and then the caller's string is left as it
    // was.
    EXPECT_FALSE(ReadImageChipTag(dir.File("missing.bin"), &tag));
    EXPECT_EQ(tag, "untouched");
}

}  // namespace
