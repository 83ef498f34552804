// "pyxler.ini" holds the product secret: the settings file and its folder are the user's alone
// when the program makes them, whatever the umask; an existing file keeps its bits.
#include "settings/ini_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "tests/common/temp_dir.h"

namespace {

unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

// Sets the umask and PYXLER_INI for the length of a case, and puts both back.
class ScopedUmaskAndIni {
public:
    ScopedUmaskAndIni(mode_t mask, const std::string& ini) : m_old(umask(mask))
    {
        if (const char* old = std::getenv(kIniPathVariable))
            m_oldIni = old;
        setenv(kIniPathVariable, ini.c_str(), 1);
    }
    ~ScopedUmaskAndIni()
    {
        umask(m_old);
        if (m_oldIni)
            setenv(kIniPathVariable, m_oldIni->c_str(), 1);
        else
            unsetenv(kIniPathVariable);
    }

private:
    mode_t m_old;
    std::optional<std::string> m_oldIni;
};

TEST(IniFileMode, TheSettingsFileAndItsFolderAreTheUsersAlone)
{
    struct Case {
        const char* name;
        mode_t umask;
        std::optional<unsigned> existing;  // the file's bits before the write; none: no file
        unsigned file;
    };
    const Case cases[] = {
        {"made under umask 000", 0000, std::nullopt, 0600},
        {"made under umask 022", 0022, std::nullopt, 0600},
        {"an existing file keeps 0640", 0000, 0640, 0640},
        {"an existing file keeps 0644", 0022, 0644, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string config = dir.File("config");
        std::string ini;
        {
            // The folders of the user's configuration folder are made on the way to the path.
            ScopedUmaskAndIni scope(c.umask, "");
            ini = ChooseIniPath(nullptr, "", config.c_str(), nullptr);
        }
        ASSERT_EQ(ini, config + "/pyxler/pyxler.ini");
        EXPECT_EQ(ModeOf(config), 0700u);
        EXPECT_EQ(ModeOf(config + "/pyxler"), 0700u);
        if (c.existing) {
            WriteText(ini, "[common]\r\n");
            ASSERT_EQ(chmod(ini.c_str(), *c.existing), 0);
        }
        ScopedUmaskAndIni scope(c.umask, ini);
        ASSERT_TRUE(WriteIniString("common", "language", "0"));
        EXPECT_EQ(ModeOf(ini), c.file);
        // A later write keeps the bits.
        ASSERT_TRUE(WriteIniInt("VQ5120", "id0", 7));
        EXPECT_EQ(ModeOf(ini), c.file);
    }
}

}  // namespace
