// A port that does not open says why, with the usual remedy: real opens of a missing device, a
// device the user may not open and a device another program holds.
#include "platform/serial_device.h"
#include "tests/common/test_pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

// The reason SerialOpen gives for path, opened by a user who is not its owner. Root may open
// anything, so then the open runs in a child that has given up root.
std::string ReasonAsAnotherUser(const std::string& path)
{
    if (geteuid() != 0) {
        std::string error;
        EXPECT_FALSE(SerialOpen(path, &error));
        return error;
    }
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        std::string error = "still root";
        if (setgid(kNobody) == 0 && setuid(kNobody) == 0 && !SerialOpen(path, &error))
            error = error.empty() ? "no reason" : error;
        [[maybe_unused]] auto written = write(out[1], error.data(), error.size());
        _exit(0);
    }
    close(out[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

TEST(SerialOpenError, TheReasonNamesTheCauseAndTheRemedy)
{
    TestPty restricted, held;
    ASSERT_FALSE(restricted.path.empty());
    ASSERT_FALSE(held.path.empty());
    ASSERT_EQ(chmod(restricted.path.c_str(), geteuid() == 0 ? 0660 : 0000), 0);
    // As root the device is given to a group of the system's, which the remedy must name.
    std::string group = "";
    if (geteuid() == 0) {
        const struct group* g = getgrnam("dialout") ? getgrnam("dialout") : getgrnam("tty");
        ASSERT_TRUE(g);
        ASSERT_EQ(chown(restricted.path.c_str(), 0, g->gr_gid), 0);
        group = std::string("(\"") + g->gr_name + "\"): sudo usermod -aG " + g->gr_name + " $USER";
    }
    std::string error;
    auto holder = SerialOpen(held.path, &error);
    ASSERT_TRUE(holder) << error;

    struct Case {
        const char* what;
        std::string reason;
        std::string cause, remedy;
    };
    std::string missing;
    EXPECT_FALSE(SerialOpen("/dev/ttyUSB-pyxler-missing", &missing));
    std::string busy;
    EXPECT_FALSE(SerialOpen(held.path, &busy));
    std::string notSerial;
    EXPECT_FALSE(SerialOpen("/dev/null", &notSerial));
    const Case cases[] = {
        {"missing device", missing, "No such file or directory", "no such device: is the adapter plugged in?"},
        {"may not open", ReasonAsAnotherUser(restricted.path), "Permission denied",
         "the user must be in the group that owns the device " + group},
        {"busy device", busy, "", "another program holds it"},
        {"not a serial port", notSerial, "", "it is not a serial port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.reason.rfind(c.cause, 0), 0u) << c.reason;
        EXPECT_NE(c.reason.find(c.remedy), std::string::npos) << c.reason;
    }
}

} // namespace
