// A warning about a step that does not change the operation's result (a factory record line or
// the next device ID that could not be saved), which must still not go unnoticed.
#pragma once

#include <string>

class CViewCore;

// The caption of the English warning boxes.
constexpr const char* kWarningCaption = "Warning";
// The warning of a run whose next device ID could not be saved.
constexpr const char* kIdNotSavedEn = "The next device ID could not be saved to the settings file.";
constexpr const char* kIdNotSavedCn = "下一个设备ID无法保存到设置文件。";

// A "Warning" box in form mode; on the command line the text as a line on standard error.
void ShowRunWarning(const CViewCore& view, const std::string& text);
