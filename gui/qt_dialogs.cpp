#include "gui/qt_dialogs.h"

#include "gui/qt_form_widget.h"
#include "gui/qt_loop_driver.h"
#include "platform/ui/message_loop.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QThread>
#include <QVBoxLayout>

namespace {

QString ToQt(const std::string& text)
{
    QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

std::string FromQt(const QString& text)
{
    return text.toUtf8().toStdString();
}

// The program's name stands in for an empty caption.
QString CaptionOf(const std::string& caption)
{
    return caption.empty() ? QStringLiteral("pyxler") : ToQt(caption);
}

// What a window manager's title bar takes besides the title: the window's icon and its buttons.
constexpr int kTitleBarDecoration = 160;

// Qt sizes a box by its text and buttons: a short text (a Chinese warning) makes a box so narrow
// that the window manager cuts its title to "p...". A spacer across the box's grid keeps it as
// wide as the whole title needs in the title bar's (bold) font. Call it once the box has its
// icon, which rebuilds the grid.
void MakeRoomForTitle(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    QFont bold = box.font();
    bold.setBold(true);
    const int width = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + kTitleBarDecoration;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

// A box that asks for US English has English buttons, whatever language Qt's texts are in.
void SpeakEnglish(QMessageBox& box)
{
    const struct {
        QMessageBox::StandardButton button;
        const char* text;
    } kEnglish[] = {
        {QMessageBox::Ok, "OK"}, {QMessageBox::Cancel, "Cancel"}, {QMessageBox::Yes, "&Yes"}, {QMessageBox::No, "&No"}};
    for (const auto& entry : kEnglish)
        if (QAbstractButton* button = box.button(entry.button))
            button->setText(QString::fromLatin1(entry.text));
}

int ShowMessageBox(const UiMessageBoxRequest& request, QWidget* parent)
{
    QMessageBox box(parent);
    box.setWindowTitle(CaptionOf(request.caption));
    box.setText(ToQt(request.text));
    switch (request.type & 0xF0) {
    case UI_MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case UI_MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case UI_MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case UI_MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    switch (request.type & UI_MB_BUTTONS_MASK) {
    case UI_MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case UI_MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case UI_MB_YESNOCANCEL: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    if (request.languageId == kUiLanguageUsEnglish)
        SpeakEnglish(box);
    MakeRoomForTitle(box);
    box.exec();
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return UI_IDOK;
    case QMessageBox::Yes: return UI_IDYES;
    case QMessageBox::No: return UI_IDNO;
    case QMessageBox::Cancel: return UI_IDCANCEL;
    default: return UiAnswerThatDoesNotGoOn(request.type);  // closed without a button
    }
}

QString FilterText(const std::vector<UiFileFilter>& filters)
{
    QStringList parts;
    for (const UiFileFilter& f : filters) {
        QString pattern = ToQt(f.pattern);
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        parts << ToQt(f.description) + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    return parts.join(QStringLiteral(";;"));
}

std::optional<std::string> ShowFileDialog(const UiFileDialogRequest& request, QWidget* parent)
{
    QFileDialog dialog(parent, ToQt(request.title), ToQt(request.initialPath), FilterText(request.filters));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(request.open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return FromQt(dialog.selectedFiles().front());
}

std::optional<std::string> ShowFolderDialog(const UiFolderDialogRequest& request, QWidget* parent)
{
    QFileDialog dialog(parent, ToQt(request.windowTitle), ToQt(request.initialFolder));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (!request.instruction.empty())
        dialog.setLabelText(QFileDialog::LookIn, ToQt(request.instruction));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return FromQt(dialog.selectedFiles().front());
}

// A dialog form in a Qt dialog: its controls at their rectangles, its title, ended by the
// dialog's handlers (EndDialog) or by closing it (IDCANCEL).
void ShowModalDialog(CUiDialog& dialog, QWidget* parent)
{
    QDialog window(parent);
    window.setWindowTitle(QString::fromStdString(dialog.Form().GetTitle()));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new CQtFormWidget(dialog.Form(), &window);
    layout->addWidget(form);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    CQtLoopDriver driver(dialog.Form().Loop(), false);
    dialog.SetEndHook([&window](int code) { window.done(code); });
    QObject::connect(&window, &QDialog::rejected, [&dialog] { dialog.EndDialog(UI_IDC_CANCEL); });
    if (!dialog.Ended())
        window.exec();
    dialog.SetEndHook(nullptr);
}

}  // namespace

template <typename T, typename F>
T CQtDialogs::OnWindowThread(T fallback, F&& fn)
{
    if (QThread::currentThread() == QApplication::instance()->thread())
        return fn(m_window.load());
    T result = fallback;
    auto task = [&] { result = fn(m_window.load()); };
    if (CMessageLoop* loop = m_loop.load())
        return loop->Send(task) ? result : fallback;
    QMetaObject::invokeMethod(QApplication::instance(), task, Qt::BlockingQueuedConnection);
    return result;
}

// The choosers answer an empty path for a cancelled dialog on their way across threads.
template <typename F>
std::optional<std::string> CQtDialogs::ChoosePath(F&& show)
{
    const std::string path = OnWindowThread(std::string(), [&](QWidget* parent) {
        return show(parent).value_or(std::string());
    });
    if (path.empty())
        return std::nullopt;
    return path;
}

CQtDialogs::CQtDialogs()
{
    m_prevBox = SetMessageBoxHandler([this](const UiMessageBoxRequest& request) {
        return OnWindowThread(UiAnswerThatDoesNotGoOn(request.type),
                              [&](QWidget* parent) { return ShowMessageBox(request, parent); });
    });
    m_prevFile = SetFileDialogHandler([this](const UiFileDialogRequest& request) {
        return ChoosePath([&](QWidget* parent) { return ShowFileDialog(request, parent); });
    });
    m_prevFolder = SetFolderDialogHandler([this](const UiFolderDialogRequest& request) {
        return ChoosePath([&](QWidget* parent) { return ShowFolderDialog(request, parent); });
    });
    m_prevModal = SetModalDialogHandler([this](CUiDialog& dialog) {
        OnWindowThread(0, [&](QWidget* parent) {
            ShowModalDialog(dialog, parent);
            return 0;
        });
    });
}

CQtDialogs::~CQtDialogs()
{
    SetMessageBoxHandler(m_prevBox);
    SetFileDialogHandler(m_prevFile);
    SetFolderDialogHandler(m_prevFolder);
    SetModalDialogHandler(m_prevModal);
}

void CQtDialogs::SetMainWindow(QWidget* window, CMessageLoop* loop)
{
    m_window = window;
    m_loop = loop;
}
