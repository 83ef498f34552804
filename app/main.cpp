// pyxler: programs firmware and per-device data into the target chips through their boot loader.
#include "app/interrupt.h"
#include "app/pyxler_app.h"
#include "gui/qt_window_host.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    InstallInterruptWatcher();
    // The window host connects to the display only when the form starts (command-line runs
    // never create the window).
    CQtWindowHost window;
    theApp.SetWindowHost(&window);
    theApp.SetCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    const int status = theApp.Main();
    theApp.SetWindowHost(nullptr);
    return status;
}
