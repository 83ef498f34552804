// Error lines of the program on standard error: "pyxler: " and the formatted reason.
#pragma once

// Writes "pyxler: ", the text formatted as printf does and a line feed to standard error, and
// flushes it, so that a script sees the reason at once.
void CliError(const char* format, ...) __attribute__((format(printf, 1, 2)));
