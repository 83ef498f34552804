// SIGTERM (or Ctrl-C in the terminal that started it) to a window that is open with no run going
// on: the line it leaves says so, not that a device may be half-programmed.
#include "app/interrupt.h"
#include "app/pyxler_app.h"
#include "app/pyxler_view.h"
#include "tests/common/scoped_ini.h"
#include "tests/gui/gui_fixture.h"

#include <QMainWindow>

#include <unistd.h>

namespace {

TEST(WindowInterrupt, AnIdleWindowSaysNoDeviceWasBeingProgrammed)
{
    ScopedIni ini;
    CPyxlerApp app;
    app.SetWindowHost(&TestHost());
    app.SetQueueName("pyxler_gui_interrupt_" + std::to_string(getpid()));
    app.SetCommandLine({});
    SetInterruptPhase(InterruptPhase::StartUp);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(WaitFor([] { return TestHost().MainWindow() && TestHost().MainWindow()->isVisible(); }));
    // What the interrupt watcher would write now (app/interrupt.cpp).
    EXPECT_EQ(InterruptMessageNow(),
              "pyxler: interrupted with the window open and no run going on; no device was being programmed\n");
    app.View()->PostCloseRequest();
    app.Run();
    app.ExitInstance();
}

}  // namespace
