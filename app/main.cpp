// pyxler: programs firmware and per-device data into the target chips through their boot loader.
#include "app/interrupt.h"
#include "app/pyxler_app.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    InstallInterruptWatcher();
    theApp.SetCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    return theApp.Main();
}
