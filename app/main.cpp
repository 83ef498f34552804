// pyxler: programs firmware and per-device data into the target chips through their boot loader.
//
// Two programs are built from this file. pyxler-window (PYX_WINDOW_PROGRAM) holds the Qt window.
// pyxler does not: a command-line run loads no window library before it takes its place in the
// start-up queue, and a form-mode start hands over to pyxler-window beside it.
#include "app/cli_error.h"
#include "app/interrupt.h"
#include "app/pyxler_app.h"
#include "platform/program_path.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef PYX_WINDOW_PROGRAM
#include "gui/qt_window_host.h"
#endif

namespace {

#ifndef PYX_WINDOW_PROGRAM
// The window program: beside this one (a build tree, or an install).
constexpr const char* kWindowProgram = "pyxler-window";

// Replaces this process with the window program, with the same arguments; returns only when it
// cannot be started, with the reason.
std::string StartWindowProgram(char** argv)
{
    const std::string self = GetProgramFilePath();
    const std::string dir = self.empty() ? std::string(".") : self.substr(0, self.rfind('/'));
    const std::string program = dir + "/" + kWindowProgram;
    execv(program.c_str(), argv);
    return "the window program " + program + " cannot be started (" + std::strerror(errno) + ")";
}
#endif

} // namespace

int main(int argc, char** argv)
{
    InstallInterruptWatcher();
    theApp.SetCommandLine(std::vector<std::string>(argv + 1, argv + argc));
#ifdef PYX_WINDOW_PROGRAM
    // The window host connects to the display only when the form starts.
    CQtWindowHost window;
    theApp.SetWindowHost(&window);
    const int status = theApp.Main();
    theApp.SetWindowHost(nullptr);
    return status;
#else
    if (!theApp.CommandLineMode())
        theApp.SetWindowUnavailableReason(StartWindowProgram(argv));
    return theApp.Main();
#endif
}
