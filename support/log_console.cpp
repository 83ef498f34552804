/*
 * Writes timestamped lines to an optional log file and plain or progress lines to a console
 * stream. Log and console each have a global stream guarded by its own mutex, so work on one never
 * blocks the other. Each write is flushed before its lock is released, which keeps lines whole
 * between threads.
 */
#include "support/log_console.h"

#include "support/charset.h"
#include "support/cli_options.h"

#include <chrono>
#include <mutex>
#include <sys/time.h>

namespace {

// The line that clears a console progress line: 46 blanks and a carriage return.
constexpr const char* kClearLine = "                                              \r";

std::mutex g_logMutex;
FILE* g_log = nullptr;

std::mutex g_consoleMutex;
FILE* g_console = nullptr;

// Takes no lock itself: callers hold g_consoleMutex, which is not recursive.
FILE* Console() { return g_console ? g_console : stdout; }

}  // namespace

bool LogOpen(const std::string& path)
{
    // The new file is opened before the old one is closed, so a failed open leaves the current log
    // in use.
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f)
        return false;
    std::lock_guard lock(g_logMutex);
    if (g_log)
        std::fclose(g_log);
    g_log = f;
    return true;
}

void LogClose()
{
    std::lock_guard lock(g_logMutex);
    if (g_log)
        std::fclose(g_log);
    g_log = nullptr;
}

bool LogIsOpen()
{
    std::lock_guard lock(g_logMutex);
    return g_log != nullptr;
}

std::string FormatLogLine(const std::tm& local, int milliseconds, const char* format, va_list args)
{
    char head[64];
    std::snprintf(head, sizeof head, "[%d-%02d-%02d %02d:%02d:%02d.%03d] ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    std::string line = head;
    // The measuring pass consumes its argument list, so it runs on a copy and args stays fresh for
    // the second pass.
    va_list copy;
    va_copy(copy, args);
    const int need = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (need > 0) {
        // One byte more than needed, because vsnprintf also writes a terminating NUL; the resize
        // below drops it again.
        std::string message(size_t(need) + 1, '\0');
        std::vsnprintf(message.data(), message.size(), format, args);
        message.resize(size_t(need));
        line += message;
    }
    if (line.size() > kLogLineMax)
        line = TruncateMbcsForUtf8(line, static_cast<int>(kLogLineMax));  // whole characters only
    return line;
}

void LogPrintf(const char* format, ...)
{
    // Held from the open check to the flush, so LogClose cannot close the stream in between.
    std::lock_guard lock(g_logMutex);
    if (!g_log)
        return;
    timeval now {};
    ::gettimeofday(&now, nullptr);
    std::tm local {};
    ::localtime_r(&now.tv_sec, &local);
    va_list args;
    va_start(args, format);
    const std::string line = FormatLogLine(local, int(now.tv_usec / 1000), format, args);
    va_end(args);
    std::fwrite(line.data(), 1, line.size(), g_log);
    std::fflush(g_log);
}

void SetConsoleStream(FILE* stream)
{
    std::lock_guard lock(g_consoleMutex);
    // The previous stream is neither flushed nor closed; it stays the caller's.
    g_console = stream;
}

FILE* ConsoleStream()
{
    std::lock_guard lock(g_consoleMutex);
    return Console();
}

void ConsoleWrite(const std::string& text)
{
    std::lock_guard lock(g_consoleMutex);
    FILE* out = Console();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

void ConsoleProgress(const char* text, int tenths)
{
    std::lock_guard lock(g_consoleMutex);
    FILE* out = Console();
    std::fputs(kClearLine, out);
    const std::string shown = std::string(text ? text : "") + " ...";
    // tenths 7 prints "70%". Ending in a carriage return without a line feed lets the next write
    // start over the same line.
    std::fprintf(out, "%s %d%%\r", shown.c_str(), tenths * 10);
    std::fflush(out);
}

void ConsolePrintLine(const std::string& text, bool guiMode, uint32_t cliOptions)
{
    if (guiMode || !(cliOptions & CLI_CONSOLE))
        return;
    std::lock_guard lock(g_consoleMutex);
    FILE* out = Console();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputs((cliOptions & CLI_LINE_END_CR) ? "\r" : "\r\n", out);
    std::fflush(out);
}
