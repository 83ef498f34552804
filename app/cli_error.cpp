/*
 * Formats a message into one prefixed line for standard error; errors pass it through LastWord
 * with an exit status, while warnings write it directly and return to the caller.
 */
#include "app/cli_error.h"

#include "app/interrupt.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// "pyxler: ", the formatted text and a line feed.
std::string ErrorLine(const char* format, va_list args)
{
    // Measuring uses up an argument list, so it works on a copy and args stays fresh for the
    // second pass.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A formatting failure gives a negative length, which leaves the text empty, so just the
    // prefix is printed.
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    return "pyxler: " + text + "\n";
}

void WriteLine(const std::string& line)
{
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void SayLastWord(int status, const char* format, va_list args)
{
    const std::string line = ErrorLine(format, args);
    LastWord().Program(status, [&line] { WriteLine(line); });
}

} // namespace

void CliError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SayLastWord(kCliRefusedStatus, format, args);
    va_end(args);
}

void CliErrorWithStatus(int status, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SayLastWord(status, format, args);
    va_end(args);
}

void CliWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLine(ErrorLine(format, args));
    va_end(args);
}
