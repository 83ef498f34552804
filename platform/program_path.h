// Where the running program lives.
#pragma once

#include <string>

// Full path of the running program file (from /proc/self/exe), or an empty text when the
// system cannot tell.
std::string GetProgramFilePath();
