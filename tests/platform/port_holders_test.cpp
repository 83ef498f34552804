// Which other processes have a port open: a process that holds a pseudo-terminal's slave side
// (a terminal program) counts, by the device and through a link to it; one that serves it (holds
// its master side too) does not; nor does this process itself.
#include "platform/port_holders.h"
#include "tests/common/test_pty.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child that opens path (and, with serve, keeps the master too), says so through a pipe and
// waits to be killed.
class Holder {
public:
    Holder(const TestPty& pty, bool serve)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            const int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
            if (!serve)
                close(pty.master);
            const char ok = fd >= 0 ? '1' : '0';
            [[maybe_unused]] const ssize_t n = write(ready[1], &ok, 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char ok = 0;
        m_opened = read(ready[0], &ok, 1) == 1 && ok == '1';
        close(ready[0]);
    }
    ~Holder()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_pid; }
    bool Opened() const { return m_opened; }

private:
    pid_t m_pid = -1;
    bool m_opened = false;
};

bool Lists(const std::vector<PortHolder>& holders, pid_t pid)
{
    for (const PortHolder& holder : holders)
        if (holder.pid == pid)
            return true;
    return false;
}

TEST(PortHolders, AProgramThatHoldsThePortIsNamedOneThatServesItIsNot)
{
    TestPty pty;
    ASSERT_FALSE(pty.path.empty());
    // This process holds the port too: it is never listed.
    const int own = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    Holder reader(pty, false), server(pty, true);
    ASSERT_TRUE(reader.Opened());
    ASSERT_TRUE(server.Opened());

    const std::string link = ::testing::TempDir() + "port-holders-link-" + std::to_string(getpid());
    unlink(link.c_str());
    ASSERT_EQ(symlink(pty.path.c_str(), link.c_str()), 0);
    for (const std::string& path : {pty.path, link}) {
        SCOPED_TRACE(path);
        const std::vector<PortHolder> holders = PortHolders(path);
        EXPECT_TRUE(Lists(holders, reader.Pid()));
        EXPECT_FALSE(Lists(holders, server.Pid())) << "the other end of the pseudo-terminal";
        EXPECT_FALSE(Lists(holders, getpid()));
        EXPECT_NE(DescribePortHolders(holders).find("(pid " + std::to_string(reader.Pid()) + ")"), std::string::npos);
    }
    unlink(link.c_str());
    close(own);
}

TEST(PortHolders, APathThatIsNoDeviceHasNone)
{
    EXPECT_TRUE(PortHolders("/no/such/port").empty());
    EXPECT_TRUE(PortHolders(::testing::TempDir()).empty());
}

}  // namespace
