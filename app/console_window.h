// The console of a command-line run (option bit 0x8).
#pragma once

// Prints "InitConsoleWindow OK!\n\n" on the standard output, which the console lines of the run
// use from then on. The program already shares its caller's terminal or pipe, so nothing is
// allocated; every console line is flushed as it is written, so a script sees it at once.
void InitConsoleWindow();
