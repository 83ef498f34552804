// Points PYXLER_INI at "pyxler.ini" in a fresh temporary folder for the life of the object, and
// puts the variable back as it was afterwards.
#pragma once

#include "settings/ini_store.h"
#include "tests/common/temp_dir.h"

#include <cstdlib>
#include <optional>
#include <string>

class ScopedIni {
public:
    ScopedIni() : m_path(m_dir.File("pyxler.ini"))
    {
        if (const char* old = std::getenv(kIniPathVariable))
            m_old = old;
        setenv(kIniPathVariable, m_path.c_str(), 1);
    }
    ~ScopedIni()
    {
        if (m_old)
            setenv(kIniPathVariable, m_old->c_str(), 1);
        else
            unsetenv(kIniPathVariable);
    }
    ScopedIni(const ScopedIni&) = delete;
    ScopedIni& operator=(const ScopedIni&) = delete;

    const TempDir& Dir() const { return m_dir; }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_dir.File(name); }

private:
    TempDir m_dir;
    std::string m_path;
    std::optional<std::string> m_old;
};
