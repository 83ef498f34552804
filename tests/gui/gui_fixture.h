// The window tests: one Qt application for the whole test program (the offscreen platform with
// a 1366 x 768 screen unless the environment names another platform), the program's
// application started in form mode on it, and helpers to wait for a condition while Qt's events
// flow and to save screenshots into the build folder.
#pragma once

#include "app/pyxler_app.h"
#include "app/pyxler_view.h"
#include "gui/qt_window_host.h"
#include "tests/common/scoped_ini.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <unistd.h>

// The screen of the offscreen platform: a factory PC's 1366 x 768 pixels.
#define PYX_TEST_PLATFORM "offscreen:configfile=" PYX_SOURCE_DIR "/tests/gui/factory_pc_screen.json"

// The window host shared by the tests; opened on first use.
inline CQtWindowHost& TestHost()
{
    static CQtWindowHost* host = [] {
        setenv("QT_QPA_PLATFORM", PYX_TEST_PLATFORM, 0);
        auto* h = new CQtWindowHost();  // lives until the process ends: Qt wants one application
        std::string reason;
        if (!h->Open(&reason))
            ADD_FAILURE() << reason;
        return h;
    }();
    return *host;
}

// The program's application in form mode on the tests' window host, with its own start-up
// queue and its own "pyxler.ini".
class TestWindowApp {
public:
    // Starts with these lines in section common of the settings; false when no window showed.
    bool Start(const std::string& common);
    // Closes the window and ends the application, as the window's close does.
    void Stop()
    {
        if (m_app.View()) {
            m_app.View()->PostCloseRequest();
            m_app.Run();
        }
        m_app.ExitInstance();
    }
    CPyxlerApp& App() { return m_app; }
    CPyxlerView& View() { return *m_app.View(); }
    QMainWindow* Window() { return TestHost().MainWindow(); }
    const ScopedIni& Ini() const { return m_ini; }

private:
    ScopedIni m_ini;
    CPyxlerApp m_app;
};

// The name of a test of the language (0 English, 1 Chinese) and layout (0 normal, 1 factory)
// parameters, as "EnglishNormal".
inline std::string LanguageAndLayoutName(const ::testing::TestParamInfo<std::tuple<int, int>>& info)
{
    return std::string(std::get<0>(info.param) ? "Chinese" : "English") +
           (std::get<1>(info.param) ? "Factory" : "Normal");
}

// Processes Qt's events until cond holds; generous bound (the machine may be loaded).
inline bool WaitFor(const std::function<bool()>& cond, int boundMs = 60000)
{
    return QTest::qWaitFor(cond, boundMs);
}

// The message box that is open now, or null.
inline QMessageBox* OpenMessageBox()
{
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

// The path of screenshot name, build/screenshots/<name>.png (the folder is made).
inline QString ScreenshotPath(const std::string& name)
{
    const QString folder = QString::fromUtf8(PYX_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
}

// Saves a screenshot of widget to build/screenshots/<name>.png; returns the path.
inline std::string SaveScreenshot(QWidget* widget, const std::string& name)
{
    const QString path = ScreenshotPath(name);
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
    return path.toStdString();
}

inline bool TestWindowApp::Start(const std::string& common)
{
    WriteText(m_ini.Path(), "[common]\r\n" + common);
    m_app.SetWindowHost(&TestHost());
    m_app.SetQueueName("pyxler_gui_test_" + std::to_string(getpid()));
    m_app.SetCommandLine({});
    if (!m_app.InitInstance() || !TestHost().MainWindow())
        return false;
    if (!WaitFor([] { return TestHost().MainWindow()->isVisible(); }))
        return false;
    QTest::qWait(50);  // the first queued updates
    return true;
}
