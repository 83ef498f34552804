// A warning about a step that does not change the operation's result (a factory record line or
// the next device ID that could not be saved), which must still not go unnoticed.
#pragma once

#include <string>

class CViewCore;

// A "Warning" box in form mode; on the command line the text as a line on standard error.
void ShowRunWarning(const CViewCore& view, const std::string& text);
