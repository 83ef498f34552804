/*
 * Asks the kernel which file this process runs, through the /proc link.
 */
#include "platform/program_path.h"

#include <climits>
#include <unistd.h>

std::string GetProgramFilePath()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminating NUL, so the returned length bounds the text.
    return std::string(path, static_cast<size_t>(n));
}
