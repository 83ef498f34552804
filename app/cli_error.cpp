#include "app/cli_error.h"

#include <cstdarg>
#include <cstdio>

void CliError(const char* format, ...)
{
    std::fputs("pyxler: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
