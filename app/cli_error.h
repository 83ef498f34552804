// Lines of the program on standard error: "pyxler: " and the formatted reason.
#pragma once

// The status of a command line that is refused, or of a program that cannot go on (exit code
// -1).
constexpr int kCliRefusedStatus = 255;

// Writes "pyxler: ", the text formatted as printf does and a line feed to standard error, and
// flushes it, so that a script sees the reason at once. It is the program's last word
// (app/interrupt.h): the program ends with kCliRefusedStatus after it, and an interrupt meanwhile
// adds no line of its own.
void CliError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a program that ends with another status.
void CliErrorWithStatus(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same line for a warning: the program goes on after it.
void CliWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
