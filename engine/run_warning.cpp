#include "engine/run_warning.h"

#include "engine/view_core.h"
#include "platform/ui/message_box.h"

#include <cstdio>

void ShowRunWarning(const CViewCore& view, const std::string& text)
{
    if (view.m_bGuiMode)
        UiMessageBox(text, kWarningCaption, UI_MB_OK | UI_MB_ICONWARNING);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}
