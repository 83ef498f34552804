// The window tests: one Qt application for the whole test program (the offscreen platform
// unless the environment names another), and helpers to wait for a condition while Qt's events
// flow and to save screenshots into the build folder.
#pragma once

#include "gui/qt_window_host.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

// The window host shared by the tests; opened on first use.
inline CQtWindowHost& TestHost()
{
    static CQtWindowHost* host = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* h = new CQtWindowHost();  // lives until the process ends: Qt wants one application
        std::string reason;
        if (!h->Open(&reason))
            ADD_FAILURE() << reason;
        return h;
    }();
    return *host;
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

// Saves a screenshot to build/screenshots/<name>.png; returns the path.
inline std::string SaveScreenshot(QWidget* widget, const std::string& name)
{
    const QString folder = QString::fromUtf8(PYX_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
    return path.toStdString();
}
