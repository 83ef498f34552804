// CQtWindowHost: the Qt window host. Open connects to the display (never without one: it checks
// first and reports the reason, so a machine without a display gets a message instead of an
// abort), creates the Qt application with the Fusion style and a font that has the Chinese
// glyphs, and installs Qt dialogs behind the form's replaceable message boxes, file and folder
// dialogs and modal dialogs. The main window shows the form with its title, its menu bar and a
// status bar; the form scrolls when the window is smaller than it, and Qt's own texts (standard
// buttons, file dialogs) speak the form's language where Qt's translations are installed. Qt's
// event loop drives the form's message loop.
#pragma once

#include "platform/ui/window_host.h"

#include <memory>
#include <string>

class QApplication;
class QMainWindow;
class QScrollArea;
class CQtFormWidget;

// Whether a window can be opened with the Qt platform that QT_QPA_PLATFORM names (xcb, the
// default, needs DISPLAY; wayland needs WAYLAND_DISPLAY; offscreen and the other platforms
// without a display server need nothing). False with the reason otherwise.
bool QtDisplayAvailable(std::string* reason);

// The font family the window uses: the first installed of a list that covers Chinese.
std::string QtFormFontFamily();

class CQtWindowHost : public CUiWindowHost {
public:
    CQtWindowHost();
    ~CQtWindowHost() override;

    bool Open(std::string* reason) override;
    void ShowMainWindow(CForm& form, std::function<void()> onClose) override;
    int Run(CForm& form) override;
    void CloseMainWindow() override;

    // The main window and the form it shows (null before ShowMainWindow), for tests.
    QMainWindow* MainWindow() const;
    CQtFormWidget* FormWidget() const;
    // The scroll area that shows the form (null before ShowMainWindow).
    QScrollArea* FormView() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
