// A pseudo-terminal for tests: its master side held by the test, its slave side's path to open
// like a serial port.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

struct TestPty {
    TestPty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        char name[128];
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 && ptsname_r(master, name, sizeof name) == 0)
            path = name;
    }
    ~TestPty()
    {
        if (master >= 0)
            close(master);
    }
    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;

    int master = -1;
    std::string path;  // empty when no pseudo-terminal could be had
};
