// Modal dialogs of the form model. A CUiDialog holds a form of its own (built from a dialog
// template by its owner, with its handlers) and runs modally through a replaceable function,
// like the message boxes: the window shows it and returns when a handler ends it; a test's
// handler drives it through the form model; without a window (the default) it is not shown and
// ends at once with IDCANCEL (a dialog nobody can answer does not go on).
// The buttons with ids 1 (OK) and 2 (Cancel) end the dialog with their id unless the owner
// registered handlers of its own for them; closing the dialog's window ends it with 2.
#pragma once

#include "platform/ui/form.h"

#include <functional>

constexpr int UI_IDC_OK = 1;
constexpr int UI_IDC_CANCEL = 2;

class CUiDialog {
public:
    CUiDialog() = default;
    virtual ~CUiDialog() = default;
    CUiDialog(const CUiDialog&) = delete;
    CUiDialog& operator=(const CUiDialog&) = delete;

    CForm& Form() { return m_form; }

    // Fills the dialog's controls before it shows (the framework's OnInitDialog); true.
    virtual bool OnInitDialog() { return true; }
    // Runs the dialog modally through the installed handler and returns the code it ended with.
    int DoModal();
    // Ends the dialog with code (a handler calls it).
    void EndDialog(int code);
    bool Ended() const { return m_ended; }
    int Result() const { return m_result; }
    // Called by EndDialog, for the window that shows the dialog (null: none).
    void SetEndHook(std::function<void(int code)> hook) { m_endHook = std::move(hook); }

private:
    CForm m_form;
    bool m_ended = false;
    int m_result = UI_IDC_CANCEL;
    std::function<void(int)> m_endHook;
};

// Shows the dialog and returns once it has ended (Ended() holds); runs on the thread that calls
// DoModal.
using UiModalDialogHandler = std::function<void(CUiDialog& dialog)>;
// Installs a handler (null: the no-window default) and returns the one it replaces.
UiModalDialogHandler SetModalDialogHandler(UiModalDialogHandler handler);
