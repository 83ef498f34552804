// CUiDialogScript: answers message boxes, file and folder dialogs and modal dialogs from
// scripted queues and records what was asked, for tests and automation. While it lives it replaces the installed
// handlers; its destructor puts the previous ones back. Safe to use from any thread.
// A box asked when no answer is queued gets the answer that does not go on (OK for a notice);
// a dialog asked with an empty queue is cancelled. A modal dialog runs the next queued steps,
// which work its form as a user would (select, type, click OK); steps that leave it open, or
// an empty queue, cancel it.
#pragma once

#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/modal_dialog.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CUiDialogScript {
public:
    CUiDialogScript();
    ~CUiDialogScript();
    CUiDialogScript(const CUiDialogScript&) = delete;
    CUiDialogScript& operator=(const CUiDialogScript&) = delete;

    void QueueAnswer(int answer);
    void QueueFile(std::optional<std::string> path);
    void QueueFolder(std::optional<std::string> path);
    using DialogSteps = std::function<void(CUiDialog& dialog)>;
    void QueueDialog(DialogSteps steps);

    std::vector<UiMessageBoxRequest> Boxes() const;
    std::vector<UiFileDialogRequest> FileDialogs() const;
    std::vector<UiFolderDialogRequest> FolderDialogs() const;
    // The titles of the modal dialogs shown so far, in order.
    std::vector<std::string> ModalDialogs() const;
    // The texts of the boxes shown so far, in order.
    std::vector<std::string> BoxTexts() const;

private:
    mutable std::mutex m_mutex;
    std::deque<int> m_answers;
    std::deque<std::optional<std::string>> m_files;
    std::deque<std::optional<std::string>> m_folders;
    std::deque<DialogSteps> m_dialogSteps;
    std::vector<std::string> m_modalDialogs;
    std::vector<UiMessageBoxRequest> m_boxes;
    std::vector<UiFileDialogRequest> m_fileDialogs;
    std::vector<UiFolderDialogRequest> m_folderDialogs;
    UiMessageBoxHandler m_prevBox;
    UiFileDialogHandler m_prevFile;
    UiFolderDialogHandler m_prevFolder;
    UiModalDialogHandler m_prevModal;
};
