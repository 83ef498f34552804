/*
 * Builds a run's warning and refusal boxes and passes them to the view's report, so callers supply
 * only a text. A refusal notes its reason in the view before the report hears of it, then hands
 * the caller's code back unchanged, so a worker can refuse and return in one statement.
 */
#include "engine/run_warning.h"

#include "engine/view_core.h"
#include "settings/ini_store.h"

namespace {

UiMessageBoxRequest WarningBox(const std::string& text)
{
    return {text, kWarningCaption, UI_MB_OK | UI_MB_ICONWARNING, 0};
}

} // namespace

void ShowRunWarning(const CViewCore& view, const std::string& text)
{
    view.Report().Warning(WarningBox(text));
}

std::string SettingsNotSavedText(bool chinese, const std::string& why)
{
    const std::string path = GetIniPath();
    // The leading space belongs to the path, so without a path the sentence still reads "settings
    // file: WHY."
    const std::string file = path.empty() ? std::string() : " " + path;
    if (chinese)
        return "设置无法保存到设置文件" + file + ": " + why + "。";
    return "The settings could not be saved to the settings file" + file + ": " + why + ".";
}

void ShowSettingsNotSaved(const CViewCore& view, const std::string& why)
{
    ShowRunWarning(view, SettingsNotSavedText(view.m_bChinese != 0, why));
}

int RefuseRunWith(CViewCore& view, int code, const std::string& reason)
{
    return RefuseRunWith(view, code, reason, WarningBox(reason));
}

int RefuseRunWith(CViewCore& view, int code, const std::string& reason, const UiMessageBoxRequest& box)
{
    view.NoteFailure(reason);
    view.Report().Refusal(box);
    return code;
}
