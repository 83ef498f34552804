// Log lines and console lines of command-line runs.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

// ---- Log ----
// The log stream is closed unless a build opens one; lines written while it is closed are
// dropped.
bool LogOpen(const std::string& path);  // appends to the file; false when it cannot be opened
void LogClose();
bool LogIsOpen();
// One log line: "[%d-%02d-%02d %02d:%02d:%02d.%03d] " with the local date and time, then the
// formatted message; at most kLogLineMax bytes in all, no line end added. Any thread.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline constexpr size_t kLogLineMax = 512;
// The line LogPrintf writes, for a given time.
std::string FormatLogLine(const std::tm& local, int milliseconds, const char* format, va_list args);

// ---- Console ----
// The stream console lines go to (standard output unless set; null sets it back).
void SetConsoleStream(FILE* stream);
FILE* ConsoleStream();
// Writes the text as it is to the console stream and flushes it (no test of any option, no line
// end added). Any thread; console writes never interleave.
void ConsoleWrite(const std::string& text);
// Clears the line (46 blanks and "\r"), then prints the text, " ...", a blank, tenths x 10, "%"
// and "\r".
void ConsoleProgress(const char* text, int tenths);
// The console line of the view: nothing in form mode; in command-line mode with CLI_CONSOLE the
// text as it is (not as a format), then "\r" with CLI_LINE_END_CR, else "\r\n".
void ConsolePrintLine(const std::string& text, bool guiMode, uint32_t cliOptions);
