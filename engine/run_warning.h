// Warnings and refusals of a run, told through its report (engine/run_report.h): a warning about
// a step that does not change the run's result (a factory record line, the settings or the next
// device ID that could not be saved), and the reason a run is refused or fails, which the
// operator must see.
#pragma once

#include "platform/ui/message_box.h"

#include <string>

class CViewCore;

// The caption of the English warning boxes.
constexpr const char* kWarningCaption = "Warning";
// The warning of a run whose next device ID could not be saved.
constexpr const char* kIdNotSavedEn = "The next device ID could not be saved to the settings file.";
constexpr const char* kIdNotSavedCn = "下一个设备ID无法保存到设置文件。";

// The report's warning: a "Warning" box in the form, a line on standard error on the command line.
void ShowRunWarning(const CViewCore& view, const std::string& text);

// The text of settings that could not be saved to the settings file, with the file's path and why
// (the system's reason): "The settings could not be saved to the settings file PATH: WHY."
std::string SettingsNotSavedText(bool chinese, const std::string& why);
// The warning of a run whose chip settings could not be saved: SettingsNotSavedText.
void ShowSettingsNotSaved(const CViewCore& view, const std::string& why);

// The run is refused or fails for this reason: it is noted for the run's end (the command line's
// failure line) and told as the report's refusal (a "Warning" box in the form). Returns code.
int RefuseRunWith(CViewCore& view, int code, const std::string& reason);
// The same with a box of its own (a system text with its caption and buttons) for the form.
int RefuseRunWith(CViewCore& view, int code, const std::string& reason, const UiMessageBoxRequest& box);
