#include "support/files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/common/file_size_limit.h"
#include "tests/common/temp_dir.h"

namespace {

TEST(IsFileExist, RegularReadableFilesOnly)
{
    TempDir dir;
    const std::string file = dir.File("a.bin");
    const std::string fifo = dir.File("pipe");
    WriteText(file, "x");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(IsFileExist(file), 1);
    EXPECT_EQ(IsFileExist(dir.File("missing.bin")), 0);
    EXPECT_EQ(IsFileExist(dir.Path()), 0);
    EXPECT_EQ(IsFileExist(fifo), 0);  // answered at once, without waiting for a writer
    EXPECT_EQ(IsFileExist(""), 0);
}

// An input file that cannot be used says why in the system's words, or names what the path is.
TEST(InputFileProblem, NamesTheSystemsReasonOrWhatThePathIs)
{
    TempDir dir;
    WriteText(dir.File("app.bin"), "12345");
    WriteText(dir.File("empty.bin"), "");
    ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string problem;
        uint64_t length;
    } cases[] = {
        {dir.File("app.bin"), "", 5},
        {dir.File("empty.bin"), "", 0},  // empty is the caller's to refuse
        {dir.File("missing.bin"), "No such file or directory", 99},
        {dir.File("app.bin") + "/x", "Not a directory", 99},
        {dir.Path(), "Is a directory", 99},
        {dir.File("pipe"), "it is a named pipe, not a regular file", 99},  // at once, no writer waited for
        {"/dev/zero", "it is a device, not a regular file", 99},
        {"", "No such file or directory", 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        uint64_t length = 99;
        EXPECT_EQ(InputFileProblem(c.path, &length), c.problem);
        EXPECT_EQ(length, c.length);
    }
    // A file the user may not read (root reads every file).
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(dir.File("app.bin").c_str(), 0), 0);
        EXPECT_EQ(InputFileProblem(dir.File("app.bin")), "Permission denied");
    }
}

TEST(ReadFileAlloc, ANamedPipeOrADeviceIsRefusedAtOnce)
{
    TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    uint32_t length = 7;
    EXPECT_EQ(ReadFileAlloc(&length, fifo), nullptr);  // without waiting for a writer
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(ReadFileAlloc(&length, "/dev/zero"), nullptr);
    uint64_t size = 5;
    EXPECT_FALSE(GetFileLength(fifo, &size));
    EXPECT_EQ(size, 5u);
    WriteText(dir.File("a.bin"), "abc");
    EXPECT_TRUE(GetFileLength(dir.File("a.bin"), &size));
    EXPECT_EQ(size, 3u);
}

TEST(WriteBufferToFile, AReadOnlyFileIsLeftAlone)
{
    TempDir dir;
    const std::string file = dir.File("image.bin");
    WriteText(file, "old");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    EXPECT_FALSE(WriteBufferToFile("new", 3, file, kWriteReplace));
    EXPECT_EQ(ReadText(file), "old");
    EXPECT_EQ(dir.Count(), 1u);
}

TEST(WriteBufferToFile, ReplaceLeavesExactlyTheNewData)
{
    TempDir dir;
    const std::string file = dir.File("dump.bin");
    WriteText(file, std::string(4096, 'o'));
    ASSERT_TRUE(WriteBufferToFile("new data", 8, file, kWriteReplace));
    EXPECT_EQ(ReadText(file), "new data");
    ASSERT_TRUE(WriteBufferToFile("", 0, file, kWriteReplace));
    EXPECT_EQ(ReadText(file), "");
    EXPECT_EQ(dir.Count(), 1u);
}

TEST(WriteBufferToFile, AppendCreatesThenAppends)
{
    TempDir dir;
    const std::string file = dir.File("verify.log");
    ASSERT_TRUE(WriteBufferToFile("a,b\r\n", 5, file, kWriteAppend));
    ASSERT_TRUE(WriteBufferToFile("c,d\r\n", 5, file, kWriteAppend));
    EXPECT_EQ(ReadText(file), "a,b\r\nc,d\r\n");
}

TEST(WriteBufferToFile, FailuresAreReportedAndLoseNothing)
{
    TempDir dir;
    const std::string file = dir.File("record.csv");
    const std::string old(100, 'o');
    WriteText(file, old);
    const std::string more(100, 'n');
    {
        FileSizeLimit limit(150);  // room for half of the new bytes only
        EXPECT_FALSE(WriteBufferToFile(more.data(), 100, file, kWriteAppend));
        EXPECT_EQ(ReadText(file), old);  // the partial append was undone
        EXPECT_FALSE(WriteBufferToFile(std::string(200, 'n').data(), 200, file, kWriteReplace));
        EXPECT_EQ(ReadText(file), old);  // never half-written
    }
    EXPECT_EQ(dir.Count(), 1u);

    EXPECT_FALSE(WriteBufferToFile("x", 1, dir.File("no/such/dir/x.bin"), kWriteReplace));
    EXPECT_FALSE(WriteBufferToFile("x", 1, dir.File("no/such/dir/x.bin"), kWriteAppend));
    EXPECT_FALSE(WriteBufferToFile("x", 1, dir.Path(), kWriteReplace));
    EXPECT_FALSE(WriteBufferToFile("x", 1, dir.Path(), kWriteAppend));
    EXPECT_FALSE(WriteBufferToFile("x", 1, file, 2));
    EXPECT_FALSE(WriteBufferToFile(nullptr, 1, file, kWriteReplace));
    EXPECT_EQ(ReadText(file), old);
}

// A failed first append (a full disk) leaves no empty file behind that a later append would take
// as already started; a file that was there before keeps its length, even an empty one.
TEST(WriteBufferToFile, AFailedAppendRemovesOnlyTheFileItCreated)
{
    TempDir dir;
    const std::string created = dir.File("factory.csv");
    const std::string empty = dir.File("empty.csv");
    WriteText(empty, "");
    const std::string header(200, 'h');
    {
        FileSizeLimit limit(100);
        EXPECT_FALSE(WriteBufferToFile(header.data(), 200, created, kWriteAppend));
        EXPECT_FALSE(WriteBufferToFile(header.data(), 200, empty, kWriteAppend));
    }
    struct stat st {};
    EXPECT_NE(stat(created.c_str(), &st), 0) << "the file the failed append made is gone";
    ASSERT_EQ(stat(empty.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // The next append starts the file anew, with what belongs at its head.
    ASSERT_TRUE(WriteBufferToFile(header.data(), 200, created, kWriteAppend));
    EXPECT_EQ(ReadText(created), header);

    const std::string fifo = dir.File("fifo.csv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(WriteBufferToFile("x", 1, fifo, kWriteAppend)) << "a pipe without reader is refused at once";
}

TEST(Paths, CurrentDirEndsWithSlash)
{
    std::string dir;
    ASSERT_EQ(GetCurrentDir(dir), 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(dir, std::string(cwd) + "/");
}

TEST(Paths, GetDirOfPath)
{
    EXPECT_EQ(GetDirOfPath("/a/b/c.bin"), "/a/b/");
    EXPECT_EQ(GetDirOfPath("/a/b/"), "/a/b/");
    EXPECT_EQ(GetDirOfPath("/c.bin"), "/");
    EXPECT_EQ(GetDirOfPath("c.bin"), "");
}

TEST(Paths, MakeAbsolutePath)
{
    const struct {
        const char* base;
        const char* relative;
        const char* path;
    } cases[] = {
        {"/a/b/", "../c.bin", "/a/c.bin"},
        {"/a/b/", "/x.bin", "/x.bin"},            // an absolute path is used unchanged
        {"/a/b", "c.bin", "/a/b/c.bin"},          // a base without its final '/'
        {"/a/", "./x/./y.bin", "/a/x/y.bin"},
        {"/a/b/c/", "../../d.bin", "/a/d.bin"},
        {"/a/", "x/../../../y.bin", "/../y.bin"},  // folding stops at the root
        {"/a/b/", "", "/a/b/"},
        {"/a/b/", "x/..", "/a/b/x/.."},           // only "/../" between components is folded
    };
    for (const auto& c : cases) {
        std::string path;
        EXPECT_EQ(MakeAbsolutePath(c.base, c.relative, path), 1);
        EXPECT_EQ(path, c.path) << c.base << " + " << c.relative;
    }
    std::string cwd, path;
    ASSERT_EQ(GetCurrentDir(cwd), 1);
    ASSERT_EQ(MakeAbsolutePath("", "f.bin", path), 1);
    EXPECT_EQ(path, cwd + "f.bin");
}

}  // namespace
