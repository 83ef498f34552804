/*
 * Exercises the INI settings functions against real files: choice of the path, defaults,
 * byte-exact edits, number parsing, refused writes and counting from two processes. Each test gets
 * a fresh folder and an environment variable pointing at pyxler.ini inside it, so the functions,
 * which take no path, work there. That file is absent until a test creates it, with WriteText for
 * raw content or through the writers under test. Results are checked through the readers and
 * against the file's whole bytes.
 */
#include "settings/ini_store.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "settings/chip_types.h"
#include "tests/common/temp_dir.h"

namespace {

// Points PYXLER_INI at a file in a fresh folder for the length of a test.
class IniStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test works with a path
        // built on an empty folder name.
        ASSERT_FALSE(m_dir.Path().empty());
        m_ini = m_dir.File("pyxler.ini");
        setenv(kIniPathVariable, m_ini.c_str(), 1);
    }
    void TearDown() override { unsetenv(kIniPathVariable); }

    TempDir m_dir;
    std::string m_ini;
};

std::string Fixture(const std::string& name)
{
    return ReadText(std::string(PYX_SOURCE_DIR) + "/tests/settings/data/" + name);
}

TEST_F(IniStore, PathFromVariableOrBesideTheProgramOrTheUsersConfigurationFolder)
{
    EXPECT_EQ(GetIniPath(), m_ini);

    // A program folder with a settings file (a portable install) and one without (a build).
    const std::string portable = m_dir.File("portable") + "/";
    const std::string build = m_dir.File("build") + "/";
    std::filesystem::create_directories(portable);
    std::filesystem::create_directories(build + "pyxler.ini");  // a folder is no settings file
    WriteText(portable + "pyxler.ini", "[common]\r\n");
    const std::string config = m_dir.File("config");
    const std::string home = m_dir.File("home");
    struct Case {
        const char* what;
        const char* variable;
        std::string programDir;
        const char* configHome;
        const char* home;
        std::string path;
    };
    const Case cases[] = {
        {"the variable first", "/srv/line1.ini", portable, config.c_str(), home.c_str(), "/srv/line1.ini"},
        {"an empty variable does not count", "", portable, config.c_str(), home.c_str(), portable + "pyxler.ini"},
        {"beside the program", nullptr, portable, config.c_str(), home.c_str(), portable + "pyxler.ini"},
        {"no file beside the program", nullptr, build, config.c_str(), home.c_str(), config + "/pyxler/pyxler.ini"},
        {"no XDG_CONFIG_HOME", nullptr, build, "", home.c_str(), home + "/.config/pyxler/pyxler.ini"},
        {"a relative XDG_CONFIG_HOME is ignored", nullptr, build, "rel", home.c_str(),
         home + "/.config/pyxler/pyxler.ini"},
        {"nowhere", nullptr, build, nullptr, nullptr, ""},
    };
    // The home folder exists but neither config nor home/.config does, so the parent folders
    // checked below have to come from ChooseIniPath itself.
    std::filesystem::create_directories(home);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ChooseIniPath(c.variable, c.programDir, c.configHome, c.home), c.path);
        if (!c.path.empty() && c.path.rfind(m_dir.Path(), 0) == 0) {
            EXPECT_TRUE(std::filesystem::is_directory(c.path.substr(0, c.path.rfind('/'))));
        }
    }
    // The folder made for the file is the user's alone (it holds the product secret).
    const auto perms = std::filesystem::status(config + "/pyxler").permissions();
    // Masking with all drops the set-ID and sticky bits; the rest must be 0700, so a folder made
    // as 0755 fails.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST_F(IniStore, MissingFileGivesDefaults)
{
    EXPECT_EQ(GetIniString("common", "logFile", "none"), "none");
    EXPECT_EQ(GetIniInt("common", "fileBufSz", 0x800000), 0x800000);
    ASSERT_TRUE(WriteIniInt("common", "language", 0));
    EXPECT_EQ(ReadText(m_ini), "[common]\nlanguage=0\n");
    // A stored 0 is a value and wins over the default 7, while cursel is absent from the same file
    // and gives its default.
    EXPECT_EQ(GetIniInt("common", "language", 7), 0);
    EXPECT_EQ(GetIniInt("common", "cursel", 1), 1);
}

TEST_F(IniStore, WritesIntoHandWrittenFileByteForByte)
{
    WriteText(m_ini, Fixture("ini_before.ini"));
    EXPECT_TRUE(WriteIniString("COMMON", "LogFile", "/home/op/record.csv"));
    EXPECT_TRUE(WriteIniInt("vq5120", "id0", 2));
    // The CRC goes through int as -1 and is cast back to uint32_t when read below, so all 32 bits
    // survive.
    EXPECT_TRUE(WriteIniInt("VQ5120", "fileCRC", static_cast<int>(0xFFFFFFFFu)));
    EXPECT_TRUE(WriteIniString("VQ5120", "devName", "dev-002"));
    EXPECT_TRUE(WriteIniInt("VQ5120", "qty", 1));
    EXPECT_TRUE(WriteIniInt(GetChipName(CHIP_VQ2210_SD, true), "idStep", 1));
    EXPECT_TRUE(WriteIniString("USBsetting", "bootVid", "0x10c4"));
    EXPECT_TRUE(WriteIniInt(GetChipName(CHIP_VQ5160_SAFE_MODE, true), "ver", 0x200));
    EXPECT_EQ(ReadText(m_ini), Fixture("ini_after.ini"));

    // Section and key are matched without regard to case: written as COMMON and LogFile, read as
    // common and LOGFILE.
    EXPECT_EQ(GetIniString("common", "LOGFILE", ""), "/home/op/record.csv");
    EXPECT_EQ(GetIniString("VQ5120", "devname", ""), "dev-002");
    EXPECT_EQ(GetIniInt("VQ2210脱机烧录SD卡", "QTY", 0), 10000);
    EXPECT_EQ(GetIniInt("VQ2210 SD card for offline writer", "qty", 1), 1);  // the other language's section
    EXPECT_EQ(static_cast<uint32_t>(GetIniInt("VQ5120", "fileCRC", 0)), 0xFFFFFFFFu);
}

TEST_F(IniStore, IntegerForms)
{
    WriteText(m_ini,
              "[s]\nneg=-1\nhex=0x11000\ndec=69632\nempty=\nblanks=  12  \ntail=12ab\nupper=0X1f\n"
              "big=0x80000000\nwide=0x100000005\nword=abc\nplus=+7\n");
    // Parsing stops at the first character that does not fit (12ab gives 12, abc gives 0), an
    // empty value counts as missing and gives 99, and 0x100000005 keeps its low 32 bits, 5.
    const struct {
        const char* key;
        uint32_t value;
    } cases[] = {
        {"neg", 0xFFFFFFFF}, {"hex", 69632}, {"dec", 69632},  {"empty", 99},  {"missing", 99},
        {"blanks", 12},      {"tail", 12},   {"upper", 31},   {"big", 0x80000000},
        {"wide", 5},         {"word", 0},    {"plus", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<uint32_t>(GetIniInt("s", c.key, 99)), c.value) << c.key;
    EXPECT_EQ(GetIniInt("s", "big", 0), INT_MIN);
}

TEST_F(IniStore, TextValuesAreReadUpTo259Bytes)
{
    const std::string longValue(300, 'v');
    ASSERT_TRUE(WriteIniString("VQ5120", "fileName", longValue));
    EXPECT_EQ(ReadText(m_ini), "[VQ5120]\nfileName=" + longValue + "\n");  // written whole
    EXPECT_EQ(GetIniString("VQ5120", "fileName", ""), std::string(259, 'v'));
    // The limit applies to the caller's default too: 300 bytes come back as 259.
    EXPECT_EQ(GetIniString("VQ5120", "other", longValue), std::string(259, 'v'));
}

TEST_F(IniStore, RefusedWritesChangeNothing)
{
    WriteText(m_ini, "[s]\nk=1\n");
    // Written as is, this value would end its own line and open a [common] section with a language
    // key.
    EXPECT_FALSE(WriteIniString("s", "devName", "a\r\n[common]\nlanguage=1"));
    EXPECT_FALSE(WriteIniStrings("s", {{"a", "1"}, {"b", "2\n"}}));  // all or nothing
    EXPECT_EQ(ReadText(m_ini), "[s]\nk=1\n");
    // K matches the existing k, which keeps its spelling and place; the new key a goes behind it.
    EXPECT_TRUE(WriteIniStrings("s", {{"a", "1"}, {"K", "2"}}));
    EXPECT_EQ(ReadText(m_ini), "[s]\nk=2\na=1\n");
}

TEST_F(IniStore, AddIniIntCounts)
{
    int value = 0;
    // A missing key counts from 0, so the results are 0 + 1 = 1 and then 1 + 5 = 6. The path
    // serves as an ordinary key.
    ASSERT_TRUE(AddIniInt("VQ5120", "/home/op/lic.csv", 1, &value));
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(AddIniInt("VQ5120", "/home/op/lic.csv", 5, &value));
    EXPECT_EQ(value, 6);
    EXPECT_EQ(GetIniString("VQ5120", "/home/op/lic.csv", ""), "6");
}

TEST_F(IniStore, TwoProcessesIncrementingOneKeyLoseNoCount)
{
    constexpr int kRounds = 200;
    // Creates the file before the fork and leaves a key that both children must keep intact.
    ASSERT_TRUE(WriteIniString("common", "other", "kept"));
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int i = 0; i < kRounds; ++i)
                failures += AddIniInt("VQ5120", "counter", 1) ? 0 : 1;
            // The child reports through its exit status, since its copy of the test state never
            // reaches the parent. _exit skips the destructors and exit handlers copied from the
            // parent.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // If reading and writing back were not one locked step, one child could overwrite the other's
    // count and the total would end below 400.
    EXPECT_EQ(GetIniInt("VQ5120", "counter", 0), 2 * kRounds);
    EXPECT_EQ(GetIniString("common", "other", ""), "kept");
    EXPECT_EQ(m_dir.Count(), 1u);  // no temporary file left behind
}

}  // namespace
