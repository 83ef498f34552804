#include "gui/qt_window_host.h"

#include "gui/qt_dialogs.h"
#include "gui/qt_form_widget.h"
#include "gui/qt_loop_driver.h"
#include "gui/qt_translations.h"
#include "platform/ui/message_box.h"
#include "res/bitmaps.h"
#include "res/resource_ids.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// The form's font size in pixels (9 points at the form's 96 dots per inch).
constexpr int kFormFontPixels = 12;
constexpr const char* kFontFamilies[] = {"Noto Sans CJK SC", "Noto Sans CJK JP", "Noto Sans SC",
                                         "WenQuanYi Micro Hei", "Droid Sans Fallback"};
// The exit status of a form-mode start that cannot open its window.
constexpr int kNoWindowStatus = 255;

std::string EnvText(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A platform that draws without a display server.
bool NeedsNoDisplay(const std::string& platform)
{
    return platform == "offscreen" || platform == "minimal" || platform == "vnc" || platform == "linuxfb" ||
           platform == "eglfs" || platform == "vkkhrdisplay";
}

bool PlatformAvailable(const std::string& platform)
{
    if (platform == "xcb")
        return !EnvText("DISPLAY").empty();
    if (platform.rfind("wayland", 0) == 0)
        return !EnvText("WAYLAND_DISPLAY").empty();
    return NeedsNoDisplay(platform);
}

// Qt ends the process when its platform cannot start (a display that does not answer): say why
// and end with the status of a window that cannot open instead of aborting.
QtMessageHandler g_previousHandler = nullptr;
void ExitOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        if (g_previousHandler)
            g_previousHandler(type, context, message);
        return;
    }
    std::fprintf(stderr, "pyxler: the window cannot open: %s\n", message.toUtf8().constData());
    std::fflush(stderr);
    _exit(kNoWindowStatus);
}

QString ToQt(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The form view: the form in a scroll area, with scroll bars when the window is smaller than the
// form. It asks for room for the whole form (a plain scroll area asks for at most 36 x 24 lines).
class CQtFormScrollArea : public QScrollArea {
public:
    explicit CQtFormScrollArea(QWidget* parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(false);
    }
    QSize sizeHint() const override { return widget() ? widget()->size() : QScrollArea::sizeHint(); }
};

// The room a window's frame takes around its client area: the window system's, once it has told
// it, otherwise a title bar's height above and a thin border at the other sides.
QMargins FrameMarginsOf(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    const QMargins known(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                         frame.bottom() - client.bottom());
    if (!known.isNull())
        return known;
    const int border = window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window);
    const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    return QMargins(border, title + border, border, border);
}

// The main frame: the form view in the middle, its menu bar and a status bar with the message
// pane and the CAP, NUM and SCRL indicators. It opens as large as the form, within the screen's
// free area with its frame on the screen, and can be made smaller. The close button asks the
// form (onClose); the window closes only when the host closes it.
class CQtMainWindow : public QMainWindow {
public:
    CQtMainWindow(CForm& form, std::function<void()> onClose) : m_form(form), m_onClose(std::move(onClose))
    {
        m_formWidget = new CQtFormWidget(form);
        m_view = new CQtFormScrollArea(this);
        m_view->setWidget(m_formWidget);
        setCentralWidget(m_view);
        auto* message = new QLabel(QStringLiteral("Ready"), this);
        statusBar()->addWidget(message, 1);
        for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
            auto* pane = new QLabel(QString::fromLatin1(indicator), this);
            pane->setEnabled(false);  // the lock keys' state is not known here: shown inactive
            pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            statusBar()->addPermanentWidget(pane);
        }
        if (const char* const* icon = FindBitmapXpm(IDR_MAINFRAME))
            setWindowIcon(QPixmap(icon));
        m_formWidget->SetFrameHook([this] { SyncFrame(); });
        SyncFrame();
    }
    CQtFormWidget* FormWidget() const { return m_formWidget; }
    QScrollArea* FormView() const { return m_view; }
    void AllowClose() { m_closing = true; }

    // Sizes the window for the whole form, as far as the screen's free area allows with the
    // frame around it, and moves it where its frame lies on that area.
    void FitToScreen()
    {
        const QScreen* screen = this->screen();
        if (!screen)
            return;
        if (layout())
            layout()->activate();
        const QRect area = screen->availableGeometry();
        const QMargins frame = FrameMarginsOf(this);
        const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
        // A form cut in one direction gets a scroll bar across the other: room for it too.
        QSize want = sizeHint();
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_view);
        if (want.height() > room.height())
            want.rwidth() += bar;
        if (want.width() > room.width())
            want.rheight() += bar;
        resize(want.boundedTo(room).expandedTo(minimumSizeHint()));
        const QSize outer = size().grownBy(frame);
        QPoint at = pos();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
        if (at != pos())
            move(at);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (m_closing) {
            event->accept();
            return;
        }
        event->ignore();
        if (m_onClose)
            m_form.Loop().Post(m_onClose);
    }
    void showEvent(QShowEvent* event) override
    {
        QMainWindow::showEvent(event);
        // Once shown, the window system knows the frame's size: fit again with it.
        if (!m_shownOnce) {
            m_shownOnce = true;
            QTimer::singleShot(0, this, [this] { FitToScreen(); });
        }
    }

private:
    void SyncFrame()
    {
        setWindowTitle(ToQt(m_form.GetTitle()));
        const std::vector<UiMenu> menus = m_form.GetMenu();
        if (menus != m_menus) {
            m_menus = menus;
            menuBar()->clear();
            for (const UiMenu& menu : menus) {
                QMenu* popup = menuBar()->addMenu(ToQt(menu.title));
                for (const UiMenuItem& item : menu.items) {
                    if (item.command == 0) {
                        popup->addSeparator();
                        continue;
                    }
                    const int command = item.command;
                    QAction* action = popup->addAction(ToQt(item.text));
                    connect(action, &QAction::triggered, this, [this, command] {
                        m_form.UserMenu(command);
                        m_formWidget->SyncAll();
                    });
                }
            }
        }
        // A new form size (the factory layout) sizes the window anew; a title does not.
        if (m_formWidget->size() != m_fittedFormSize) {
            m_fittedFormSize = m_formWidget->size();
            FitToScreen();
        }
    }

    CForm& m_form;
    std::function<void()> m_onClose;
    CQtFormWidget* m_formWidget = nullptr;
    CQtFormScrollArea* m_view = nullptr;
    std::vector<UiMenu> m_menus;
    QSize m_fittedFormSize;
    bool m_closing = false;
    bool m_shownOnce = false;
};

}  // namespace

bool QtDisplayAvailable(std::string* reason)
{
    std::string platforms = EnvText("QT_QPA_PLATFORM");
    if (platforms.empty()) {
        if (!EnvText("DISPLAY").empty() || !EnvText("WAYLAND_DISPLAY").empty())
            return true;
        if (reason)
            *reason = "there is no display (DISPLAY is not set)";
        return false;
    }
    // "xcb;offscreen", "offscreen:size=…": each name up to its options.
    size_t start = 0;
    while (start <= platforms.size()) {
        const size_t end = std::min(platforms.find(';', start), platforms.size());
        const std::string entry = platforms.substr(start, end - start);
        if (PlatformAvailable(entry.substr(0, entry.find(':'))))
            return true;
        start = end + 1;
    }
    if (reason)
        *reason = "there is no display for the Qt platform \"" + platforms + "\" (DISPLAY or WAYLAND_DISPLAY is not set)";
    return false;
}

std::string QtFormFontFamily()
{
    const QStringList installed = QFontDatabase::families();
    for (const char* family : kFontFamilies)
        if (installed.contains(QString::fromUtf8(family)))
            return family;
    return QApplication::font().family().toStdString();
}

struct CQtWindowHost::Impl {
    int argc = 1;
    char programName[8] = "pyxler";
    char* argv[2] = {programName, nullptr};
    std::unique_ptr<QApplication> app;
    std::unique_ptr<CQtMainWindow> window;
    std::unique_ptr<CQtLoopDriver> driver;
    std::unique_ptr<CQtDialogs> dialogs;
    CQtTranslations translations;
};

CQtWindowHost::CQtWindowHost() : m_impl(std::make_unique<Impl>()) {}

CQtWindowHost::~CQtWindowHost()
{
    CloseMainWindow();
    m_impl->dialogs.reset();
    m_impl->app.reset();
}

bool CQtWindowHost::Open(std::string* reason)
{
    if (!QApplication::instance()) {
        if (!QtDisplayAvailable(reason))
            return false;
        g_previousHandler = qInstallMessageHandler(ExitOnFatal);
        m_impl->app = std::make_unique<QApplication>(m_impl->argc, m_impl->argv);
        qInstallMessageHandler(g_previousHandler);
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(QString::fromStdString(QtFormFontFamily()));
    font.setPixelSize(kFormFontPixels);
    QApplication::setFont(font);
    if (!m_impl->dialogs)
        m_impl->dialogs = std::make_unique<CQtDialogs>();
    return true;
}

void CQtWindowHost::ShowMainWindow(CForm& form, std::function<void()> onClose)
{
    form.Loop().SetOwnerThread();
    if (!m_impl->translations.Use(form.GetLanguage()))
        std::fprintf(stderr, "pyxler: Qt's translations are not installed in %s: standard buttons and file dialogs "
                             "show English texts\n", QtTranslationsFolder().toUtf8().constData());
    m_impl->window = std::make_unique<CQtMainWindow>(form, std::move(onClose));
    m_impl->driver = std::make_unique<CQtLoopDriver>(form.Loop(), true);
    m_impl->dialogs->SetMainWindow(m_impl->window.get(), &form.Loop());
    m_impl->window->show();
}

int CQtWindowHost::Run(CForm& form)
{
    if (form.Loop().QuitRequested())
        return form.Loop().QuitCode();
    QMetaObject::invokeMethod(m_impl->driver.get(), [this] { m_impl->driver->Pump(); }, Qt::QueuedConnection);
    return QApplication::exec();
}

void CQtWindowHost::CloseMainWindow()
{
    if (m_impl->dialogs)
        m_impl->dialogs->SetMainWindow(nullptr, nullptr);
    m_impl->driver.reset();
    if (m_impl->window) {
        m_impl->window->AllowClose();
        m_impl->window->close();
        m_impl->window.reset();
        m_impl->translations.Use(kUiLanguageUsEnglish);  // the window's language goes with it
    }
}

QMainWindow* CQtWindowHost::MainWindow() const
{
    return m_impl->window.get();
}

CQtFormWidget* CQtWindowHost::FormWidget() const
{
    return m_impl->window ? m_impl->window->FormWidget() : nullptr;
}

QScrollArea* CQtWindowHost::FormView() const
{
    return m_impl->window ? m_impl->window->FormView() : nullptr;
}
