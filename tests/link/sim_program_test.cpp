// The pyxler-sim program end to end: it prints its terminal, serves the protocol, logs the
// commands and writes its flash to a file when it is told to stop.
#include "link/boot_intf.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the simulator program as a child process and drives it through CMyUartPort and CBootIntf,
// as a host would. The child's output goes to files in a temporary directory, and the first line
// there names the terminal to open. After a link check and one 4 KB write, SIGTERM stops the
// child, and only once it has been reaped are the flash dump and log read. A second test checks
// only the exit status for a bad option.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

// Ends the child if the test stops early.
struct Child {
    // Zero means there is no child to end. The test sets it back to 0 after reaping, so the
    // destructor never signals a process id the system may have reused.
    pid_t pid = 0;
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The child is declared after the directory, so on an early return it is killed and reaped before
// the directory object goes.
TEST(SimProgram, ServesAPtyLogsCommandsAndDumpsItsFlash)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string dump = dir.File("flash.bin");
    const std::string log = dir.File("log.txt");
    const std::string out = dir.File("out.txt");
    const std::string program = std::string(PYX_BINARY_DIR) + "/tests/sim/pyxler-sim";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The log is read from this file, so it is what the program writes to standard error.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {program, "--flash-size", "0x10000", "--dump", dump, "--log"};
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, so args must not change until the spawn is
    // done.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Child child;
    ASSERT_EQ(posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The first line of its output is the terminal to open (generous wait for a slow start).
    std::string path;
    // Up to 500 tries 10 ms apart, about 5 seconds. Waiting for the newline keeps a half-written
    // path from being used.
    for (int i = 0; i < 500 && path.empty(); ++i) {
        const std::string text = ReadText(out);
        if (text.find('\n') != std::string::npos)
            path = text.substr(0, text.find('\n'));
        else
            usleep(10000);
    }
    ASSERT_FALSE(path.empty());

    {
        CMyUartPort port;
        ASSERT_EQ(port.Open(path, 115200), 1);
        CBootIntf boot;
        boot.Attach(&port);
        EXPECT_EQ(boot.LinkCheck(0.5f), 1);
        const Bytes data(4096, 0x5A);
        EXPECT_EQ(boot.FlashWrite4K(0x3000, data.data()), 1);
    }
    ASSERT_EQ(kill(child.pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    child.pid = 0;
    // A normal exit with 0 shows that the program handled SIGTERM and was not killed by it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string flash = ReadText(dump);
    ASSERT_EQ(flash.size(), 0x10000u);
    EXPECT_EQ(flash.substr(0x3000, 4096), std::string(4096, '\x5A'));
    // Everything below the written block still reads 0xFF, so the write did not spill downwards.
    EXPECT_EQ(flash.substr(0, 0x3000), std::string(0x3000, '\xFF'));
    const std::string lines = ReadText(log);
    EXPECT_NE(lines.find(" LinkCheck\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" FlashWrite4K 0x00003000 len=4096\n"), std::string::npos) << lines;
}

TEST(SimProgram, RejectsBadOptions)
{
    const std::string program = std::string(PYX_BINARY_DIR) + "/tests/sim/pyxler-sim";
    const std::string command = program + " --fault nonsense:LinkCheck >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so it needs the same macros as
    // waitpid.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

} // namespace
