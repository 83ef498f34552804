/*
 * DoModal starts from a Cancel result, adds default OK and Cancel handlers and lends the dialog to
 * the installed handler; the first EndDialog call fixes the code DoModal returns.
 */
#include "platform/ui/modal_dialog.h"

#include <mutex>
#include <utility>

namespace {

std::mutex g_handlerMutex;
UiModalDialogHandler g_handler;

}  // namespace

UiModalDialogHandler SetModalDialogHandler(UiModalDialogHandler handler)
{
    std::lock_guard lock(g_handlerMutex);
    return std::exchange(g_handler, std::move(handler));
}

int CUiDialog::DoModal()
{
    m_ended = false;
    m_result = UI_IDC_CANCEL;
    m_form.Loop().SetOwnerThread();
    for (int id : {UI_IDC_OK, UI_IDC_CANCEL}) {
        if (!m_form.HasHandler(id, 0))
            m_form.OnNotify(id, 0, [this, id] { EndDialog(id); });
    }
    if (!OnInitDialog())
        return m_result;
    UiModalDialogHandler handler;
    {
        // Copied so the lock is free while the handler runs; a nested DoModal would otherwise
        // block on this mutex.
        std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
    }
    if (handler)
        handler(*this);
    if (!m_ended)  // no window, or a handler that returned without an answer
        EndDialog(UI_IDC_CANCEL);
    return m_result;
}

void CUiDialog::EndDialog(int code)
{
    if (m_ended)
        return;
    m_ended = true;
    m_result = code;
    if (m_endHook)
        m_endHook(code);
}
