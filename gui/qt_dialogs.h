// CQtDialogs: Qt dialogs behind the form's replaceable message boxes, file and folder dialogs and
// modal dialogs while the object lives (its destructor puts the previous handlers back). A box
// asked on another thread (a worker's question) is shown on the window's thread through the
// main form's loop, as a cross-thread send: the asking thread waits for the answer, the window
// keeps processing its events meanwhile, and a loop that was shut down answers with the button
// that does not go on.
#pragma once

#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/modal_dialog.h"

#include <atomic>

class CMessageLoop;
class QWidget;

class CQtDialogs {
public:
    CQtDialogs();
    ~CQtDialogs();
    CQtDialogs(const CQtDialogs&) = delete;
    CQtDialogs& operator=(const CQtDialogs&) = delete;

    // The window the dialogs belong to and the loop of its form (null, null: none).
    void SetMainWindow(QWidget* window, CMessageLoop* loop);

private:
    template <typename T, typename F>
    T OnWindowThread(T fallback, F&& fn);
    template <typename F>
    std::optional<std::string> ChoosePath(F&& show);

    std::atomic<QWidget*> m_window{nullptr};
    std::atomic<CMessageLoop*> m_loop{nullptr};
    UiMessageBoxHandler m_prevBox;
    UiFileDialogHandler m_prevFile;
    UiFolderDialogHandler m_prevFolder;
    UiModalDialogHandler m_prevModal;
};
