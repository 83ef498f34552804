// Two stations in two windows, as the README says: a window started while another one of the same
// start-up queue is open waits, showing nothing, and says so on standard error; a window with a
// queue of its own (PYXLER_QUEUE) opens beside it at once. The first two are pyxler processes on
// the offscreen platform; the third is the program's application in this process.
#include "app/instance_queue.h"
#include "app/pyxler_app.h"
#include "app/pyxler_view.h"
#include "tests/app/process_runner.h"
#include "tests/common/scoped_ini.h"
#include "tests/common/temp_dir.h"
#include "tests/gui/gui_fixture.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr auto kBound = std::chrono::seconds(60);  // generous: the machine may be loaded
constexpr int kTerminatedStatus = 128 + SIGTERM;

TEST(TwoWindows, AWindowOfItsOwnQueueOpensBesideWhileOneOfTheSameQueueWaits)
{
    TestHost();
    TempDir dir;
    const std::string stamp = std::to_string(getpid());
    const std::string shared = "pyxler_gui_two_" + stamp;
    const std::string own = "pyxler_gui_own_" + stamp;
    const std::string program = BuiltProgram("app/pyxler");
    const auto env = [&](const std::string& name, const std::string& queue) {
        const std::string ini = dir.File(name + ".ini");
        WriteText(ini, "[common]\r\nlanguage=0\r\n");
        return ChildProcess::Env{{"PYXLER_INI", ini}, {kInstanceQueueVariable, queue}};
    };

    // Two windows of one queue, started at once: the one that took its place later waits.
    ChildProcess windows[2];
    for (int i = 0; i < 2; ++i) {
        const std::string name = "window" + std::to_string(i);
        ASSERT_TRUE(windows[i].Start(program, {}, env(name, shared), dir.File(name + ".out"), dir.File(name + ".err")));
    }
    const std::string waits = "pyxler: this window waits in the start-up queue \"" + shared +
                              "\" until the pyxler started before it has ended; a window started with a queue of "
                              "its own (PYXLER_QUEUE=NAME) opens beside it\n";
    const auto waiting = [&](int i) { return windows[i].Err().find(waits) != std::string::npos; };
    ASSERT_TRUE(WaitUntil([&] { return waiting(0) || waiting(1); }, kBound))
        << windows[0].Err() << windows[1].Err();
    ChildProcess& second = waiting(0) ? windows[0] : windows[1];
    ChildProcess& first = waiting(0) ? windows[1] : windows[0];
    EXPECT_EQ(first.Err().find("waits in the start-up queue"), std::string::npos) << first.Err();

    {
        // A third station, with a queue of its own: its window opens while the two others live.
        ScopedIni ini;
        const char* old = std::getenv(kInstanceQueueVariable);
        const std::string saved = old ? old : "";
        setenv(kInstanceQueueVariable, own.c_str(), 1);
        CPyxlerApp third;
        third.SetWindowHost(&TestHost());
        third.SetCommandLine({});
        ASSERT_TRUE(third.InitInstance());
        EXPECT_TRUE(WaitFor([] { return TestHost().MainWindow() && TestHost().MainWindow()->isVisible(); }));
        third.View()->PostCloseRequest();
        third.Run();
        third.ExitInstance();
        if (old)
            setenv(kInstanceQueueVariable, saved.c_str(), 1);
        else
            unsetenv(kInstanceQueueVariable);
    }

    // The second still waits for the first, which is still open.
    EXPECT_TRUE(first.Running());
    second.Signal(SIGTERM);
    EXPECT_EQ(second.Wait(kBound), kTerminatedStatus);
    EXPECT_NE(second.Err().find("pyxler: interrupted while waiting in the start-up queue"), std::string::npos)
        << second.Err();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(kBound), kTerminatedStatus) << first.Err();
}

}  // namespace
