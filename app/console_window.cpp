/*
 * Sends console output to stdout, opening with a greeting.
 */
#include "app/console_window.h"

#include "support/log_console.h"

#include <cstdio>

void InitConsoleWindow()
{
    SetConsoleStream(stdout);
    std::fputs("InitConsoleWindow OK!\n\n", stdout);
    // A piped stdout is buffered and would delay the greeting.
    std::fflush(stdout);
}
