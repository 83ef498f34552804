/*
 * Runs the settings-file functions and the atomic file writers against real files in temporary
 * folders. A profile edit loads the text, changes it through a callback or a single key, and
 * replaces the file, so the tests check both the returned result and what is on disk afterwards.
 * Refused or failed edits must leave the old content as it was, and the folder's entry count shows
 * whether a temporary file stayed behind. Pipes, devices, folders, oversized files and a file-size
 * limit stand for the ways a path can fail. The last test compares the reasons that the three
 * writers report for such failures.
 */
#include "platform/atomic_file.h"
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "tests/common/file_size_limit.h"
#include "tests/common/temp_dir.h"

namespace {

// A failed lookup must leave the caller's string alone, so a default put there beforehand
// survives. The later lookup spells both names in another case and still finds the key.
TEST(Profile, MissingFileReadsNothingAndFirstWriteCreatesIt)
{
    TempDir dir;
    const std::string ini = dir.File("pyxler.ini");
    std::string value = "untouched";
    EXPECT_FALSE(ProfileGetString(ini, "common", "language", &value));
    EXPECT_EQ(value, "untouched");

    ASSERT_TRUE(ProfileWriteString(ini, "common", "language", "0"));
    EXPECT_EQ(ReadText(ini), "[common]\nlanguage=0\n");
    ASSERT_TRUE(ProfileGetString(ini, "Common", "LANGUAGE", &value));
    EXPECT_EQ(value, "0");
    EXPECT_EQ(dir.Count(), 1u);  // no temporary file left behind
}

TEST(Profile, ReplaceKeepsPermissionsAndFollowsSymbolicLink)
{
    TempDir dir;
    const std::string target = dir.File("real.ini");
    const std::string link = dir.File("pyxler.ini");
    WriteText(target, "[s]\nk=1\n");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    // The link's target is relative, so it has to be resolved from the link's own folder and not
    // from the working directory.
    ASSERT_EQ(symlink("real.ini", link.c_str()), 0);

    ASSERT_TRUE(ProfileWriteString(link, "s", "k", "2"));

    struct stat st {};
    // lstat looks at the link itself, while the stat below follows it. Together they show that the
    // file behind the link was replaced and the link was not.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadText(target), "[s]\nk=2\n");
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Count(), 2u);
}

TEST(Profile, FailedWriteLeavesOldFileWhole)
{
    TempDir dir;
    const std::string ini = dir.File("pyxler.ini");
    const std::string old = "[common]\nlanguage=1\n";
    WriteText(ini, old);
    {
        // The old text is 20 bytes, so the limit is 28, while the added logFile line alone takes
        // 42. The inner scope lifts the limit before the file is read again.
        FileSizeLimit limit(old.size() + 8);  // the new text does not fit
        EXPECT_FALSE(ProfileWriteString(ini, "common", "logFile", "/a/rather/long/path/to/record.csv"));
    }
    EXPECT_EQ(ReadText(ini), old);
    EXPECT_EQ(dir.Count(), 1u);
}

TEST(Profile, RefusedEditWritesNothing)
{
    TempDir dir;
    const std::string ini = dir.File("pyxler.ini");
    WriteText(ini, "[s]\nk=1\n");
    // The edit succeeds in memory, but the callback's false discards it before anything reaches
    // the disk.
    EXPECT_FALSE(ProfileModify(ini, [](CProfileText& text) {
        text.Set("s", "k", "2");
        return false;
    }));
    // The line break in this value would turn its second half into a section header, so the edit
    // is refused.
    EXPECT_FALSE(ProfileWriteString(ini, "s", "k", "2\n[evil]"));
    EXPECT_EQ(ReadText(ini), "[s]\nk=1\n");
}

// A settings path naming a named pipe without writer, an endless device or an oversized file:
// reads and edits fail at once (a read of a pipe used to wait for a writer for ever, and the
// device was read until memory ran out), and nothing is written.
TEST(Profile, OnlyABoundedRegularFileIsReadOrEdited)
{
    TempDir dir;
    const std::string fifo = dir.File("fifo.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir.File("big.ini");
    WriteText(big, "[s]\nk=1\n");
    // Growing a file with truncate fills it with zero bytes, which gives a size exactly one byte
    // over the limit without writing that much data.
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(kProfileSizeMax) + 1), 0);
    const std::string atLimit = dir.File("limit.ini");
    WriteText(atLimit, "[s]\nk=1\n");
    // The 64 bytes left under the limit are room for the section and key that the loop below adds.
    ASSERT_EQ(truncate(atLimit.c_str(), static_cast<off_t>(kProfileSizeMax) - 64), 0);

    const struct {
        std::string path;
        bool readable;
    } cases[] = {{fifo, false}, {"/dev/zero", false}, {"/dev/null", false}, {big, false}, {atLimit, true}};
    // Loading, editing and looking up must all agree with the expected result. The edit goes to
    // section t, so k in section s is still there for the lookup that follows it.
    for (const auto& c : cases) {
        // In a child with an alarm, so that a read that blocks fails the test instead of hanging it.
        EXPECT_EXIT(
            {
                alarm(60);
                CProfileText text;
                std::string value;
                const bool loaded = ProfileLoad(c.path, text);
                const bool edited = ProfileWriteString(c.path, "t", "k", "2");
                const bool ok = loaded == c.readable && edited == c.readable &&
                                ProfileGetString(c.path, "s", "k", &value) == c.readable;
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.path;
    }
    // The pipe is still a pipe and the big file kept its size, so neither was replaced by a new
    // regular file.
    struct stat st {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(stat(big.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(kProfileSizeMax) + 1);
}

TEST(Profile, WriteIntoMissingFolderFails)
{
    TempDir dir;
    EXPECT_FALSE(ProfileWriteString(dir.File("no/such/pyxler.ini"), "s", "k", "v"));
}

// The old content is 1000 bytes long, so overwriting only its start would leave a visible tail
// after "new". A null pointer with length 0 is valid input and empties the file.
TEST(WriteFileAtomic, RefusesFolderAndReplacesWholeFile)
{
    TempDir dir;
    EXPECT_FALSE(WriteFileAtomic(dir.Path(), "x", 1));
    const std::string file = dir.File("a.bin");
    WriteText(file, std::string(1000, 'o'));
    ASSERT_TRUE(WriteFileAtomic(file, "new", 3));
    EXPECT_EQ(ReadText(file), "new");
    ASSERT_TRUE(WriteFileAtomic(file, nullptr, 0));
    EXPECT_EQ(ReadText(file), "");
    EXPECT_EQ(dir.Count(), 1u);
}

// A write that fails says why in the system's words, whichever writer failed: the replace of a
// whole file, the locked append and the settings file's edit.
TEST(FileWrites, AFailedWriteSaysWhyInTheSystemsWords)
{
    using Writer = std::function<bool(const std::string&, std::string*)>;
    // Far more than the 100-byte limit used at the end, so each of the three writers runs into it
    // there.
    const std::string bytes(4096, 'x');
    const Writer replace = [&](const std::string& path, std::string* why) {
        return WriteFileAtomic(path, bytes.data(), bytes.size(), {}, why);
    };
    const Writer append = [&](const std::string& path, std::string* why) {
        return AppendFileAtomic(path, bytes.data(), bytes.size(), why);
    };
    // The value holds no line break, so Set accepts it and the failure has to come from the file.
    const Writer settings = [&](const std::string& path, std::string* why) {
        return ProfileModify(path, [&](CProfileText& text) { return text.Set("s", "k", bytes); }, why);
    };
    // Each of these helpers prepares one kind of bad target in the folder it is given and returns
    // its path.
    const auto missingFolder = [](TempDir& dir) { return dir.File("no-such-folder/f"); };
    const auto folder = [](TempDir& dir) { return dir.Path(); };
    const auto pipe = [](TempDir& dir) {
        const std::string path = dir.File("pipe");
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    };
    const auto readOnly = [](TempDir& dir) {
        const std::string path = dir.File("read-only");
        WriteText(path, "[s]\nk=1\n");
        EXPECT_EQ(chmod(path.c_str(), 0444), 0);
        return path;
    };
    const std::string enoent = std::strerror(ENOENT), eisdir = std::strerror(EISDIR), eacces = std::strerror(EACCES);
    const std::string namedPipe = "it is a named pipe, not a regular file";
    const struct {
        const char* name;
        const Writer& writer;
        std::function<std::string(TempDir&)> target;
        std::string reason;
    } cases[] = {
        {"replace into a missing folder", replace, missingFolder, enoent + " (no new file can be made in "},
        {"append into a missing folder", append, missingFolder, enoent},
        {"settings into a missing folder", settings, missingFolder, enoent},
        {"replace a folder", replace, folder, eisdir},
        {"append to a folder", append, folder, eisdir},
        {"settings in a folder", settings, folder, eisdir},
        {"replace a named pipe", replace, pipe, namedPipe},
        {"append to a named pipe", append, pipe, namedPipe},
        {"settings in a named pipe", settings, pipe, namedPipe},
        // Refused also for root, who could write it: a read-only file stays as it is.
        {"replace a read-only file", replace, readOnly, eacces},
        {"settings in a read-only file", settings, readOnly, eacces},
    };
    // Each case gets its own folder, so the pipe and the read-only file are always newly made.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = c.target(dir);
        std::string why;
        EXPECT_FALSE(c.writer(path, &why));
        // Only the start of the message is compared, because a writer may add details after the
        // system's words.
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    }
    // A disk that is full (here: the file-size limit) fails the write itself.
    for (const Writer* writer : {&replace, &append, &settings}) {
        // Declared before the limit, so the limit is lifted before the folder is cleaned up. Here
        // the message must match in full.
        TempDir dir;
        std::string why;
        FileSizeLimit limit(100);
        EXPECT_FALSE((*writer)(dir.File("f"), &why));
        EXPECT_EQ(why, std::strerror(EFBIG));
    }
}

}  // namespace
