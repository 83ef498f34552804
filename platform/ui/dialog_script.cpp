/*
 * Replaces the four dialog handlers with ones that record each request and take the next entry
 * from a queue. Queues and records share one mutex, so a test can add answers on one thread while
 * dialogs are asked on another. Entries are used in the order queued, with a separate queue for
 * each kind of dialog.
 */
#include "platform/ui/dialog_script.h"

CUiDialogScript::CUiDialogScript()
{
    m_prevBox = SetMessageBoxHandler([this](const UiMessageBoxRequest& r) {
        std::lock_guard lock(m_mutex);
        m_boxes.push_back(r);
        if (m_answers.empty())
            return UiAnswerThatDoesNotGoOn(r.type);
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    });
    m_prevFile = SetFileDialogHandler([this](const UiFileDialogRequest& r) -> std::optional<std::string> {
        std::lock_guard lock(m_mutex);
        m_fileDialogs.push_back(r);
        if (m_files.empty())
            return std::nullopt;
        auto path = m_files.front();
        m_files.pop_front();
        return path;
    });
    m_prevFolder = SetFolderDialogHandler([this](const UiFolderDialogRequest& r) -> std::optional<std::string> {
        std::lock_guard lock(m_mutex);
        m_folderDialogs.push_back(r);
        if (m_folders.empty())
            return std::nullopt;
        auto path = m_folders.front();
        m_folders.pop_front();
        return path;
    });
    m_prevModal = SetModalDialogHandler([this](CUiDialog& dialog) {
        DialogSteps steps;
        {
            // This lock covers only the record and the queue. The title is recorded even when no
            // steps are left to run.
            std::lock_guard lock(m_mutex);
            m_modalDialogs.push_back(dialog.Form().GetTitle());
            if (m_dialogSteps.empty())
                return;
            steps = std::move(m_dialogSteps.front());
            m_dialogSteps.pop_front();
        }
        // The steps run unlocked: the dialog's handlers may ask boxes and choosers of their own.
        steps(dialog);
    });
}

CUiDialogScript::~CUiDialogScript()
{
    // The handlers capture this, so they must be gone before the object is. Nested scripts have to
    // end in reverse order, or an outer script's handler is put back after that script has died.
    SetMessageBoxHandler(std::move(m_prevBox));
    SetFileDialogHandler(std::move(m_prevFile));
    SetFolderDialogHandler(std::move(m_prevFolder));
    SetModalDialogHandler(std::move(m_prevModal));
}

void CUiDialogScript::QueueDialog(DialogSteps steps)
{
    std::lock_guard lock(m_mutex);
    m_dialogSteps.push_back(std::move(steps));
}

std::vector<std::string> CUiDialogScript::ModalDialogs() const
{
    std::lock_guard lock(m_mutex);
    return m_modalDialogs;
}

void CUiDialogScript::QueueAnswer(int answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

// A queued nullopt scripts a cancel at that place in the order, so a test can cancel the first
// chooser and answer the second.
void CUiDialogScript::QueueFile(std::optional<std::string> path)
{
    std::lock_guard lock(m_mutex);
    m_files.push_back(std::move(path));
}

void CUiDialogScript::QueueFolder(std::optional<std::string> path)
{
    std::lock_guard lock(m_mutex);
    m_folders.push_back(std::move(path));
}

// Returns a copy taken under the lock, so the caller can walk it while further boxes are recorded.
std::vector<UiMessageBoxRequest> CUiDialogScript::Boxes() const
{
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

std::vector<UiFileDialogRequest> CUiDialogScript::FileDialogs() const
{
    std::lock_guard lock(m_mutex);
    return m_fileDialogs;
}

std::vector<UiFolderDialogRequest> CUiDialogScript::FolderDialogs() const
{
    std::lock_guard lock(m_mutex);
    return m_folderDialogs;
}

std::vector<std::string> CUiDialogScript::BoxTexts() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const auto& b : m_boxes)
        texts.push_back(b.text);
    return texts;
}
