#include "engine/run_warning.h"

#include "engine/view_core.h"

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
