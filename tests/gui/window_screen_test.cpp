// The window on a factory PC's 1366 x 768 screen, in the normal and the factory layout and in
// both languages: it opens with its frame inside the screen's free area, it can be made smaller
// than the form, and every visible control of the form can be scrolled into view. Screenshots
// of the screen (build/screenshots/screen-1366x768-*.png) show the window as it opens and
// scrolled to the form's far corner. Under Xvfb (ctest gui_xcb) the same runs on a real X server.
#include "gui/qt_form_widget.h"
#include "res/dialog_template.h"
#include "res/resource_ids.h"
#include "tests/gui/gui_fixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <string>
#include <tuple>

namespace {

constexpr QSize kFactoryPcScreen(1366, 768);

std::string Text(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

// The screen as the operator sees it, with the window on it.
void SaveScreen(QWidget* window, const std::string& name)
{
    window->repaint();  // what scrolling moved is drawn anew before the picture is taken
    const QString path = ScreenshotPath(name);
    EXPECT_TRUE(window->screen()->grabWindow(0).save(path)) << path.toStdString();
}

class WindowOnScreen : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    void TearDown() override { m_run.Stop(); }
    std::string Name() const
    {
        const auto [chinese, factory] = GetParam();
        return std::string(factory ? "factory-" : "normal-") + (chinese ? "chinese" : "english") +
               (QGuiApplication::platformName() == QStringLiteral("xcb") ? "-xcb" : "");
    }

    TestWindowApp m_run;
};

TEST_P(WindowOnScreen, OpensOnTheScreenShrinksAndScrollsToEveryControl)
{
    const auto [chinese, factory] = GetParam();
    ASSERT_TRUE(m_run.Start("language=" + std::to_string(chinese) + "\r\nFactoryMode=" + std::to_string(factory) +
                            "\r\n"));
    QMainWindow* window = m_run.Window();
    const QRect area = window->screen()->availableGeometry();
    ASSERT_EQ(window->screen()->geometry().size(), kFactoryPcScreen) << "the tests' screen is a factory PC's";
    CQtFormWidget* form = TestHost().FormWidget();

    // The whole frame, title bar and close button included, on the screen's free area.
    EXPECT_TRUE(WaitFor([&] { return area.contains(window->frameGeometry()); }))
        << "frame " << Text(window->frameGeometry()) << ", free area " << Text(area);
    SaveScreen(window, "screen-1366x768-" + Name());

    // Every control of the form can be brought into the view by scrolling.
    QScrollArea* view = TestHost().FormView();
    ASSERT_NE(view, nullptr);
    ASSERT_GT(view->horizontalScrollBar()->maximum() + view->verticalScrollBar()->maximum(), 0)
        << "the form with the window's bars does not fit the screen";
    int reached = 0;
    for (const DialogItem& item : FindDialogTemplate(IDD_FORM)->items) {
        QWidget* control = form->ControlWidget(item.id);
        if (!control || !control->isVisible())
            continue;
        view->ensureWidgetVisible(control, 0, 0);
        const QRect shown(control->mapTo(view->viewport(), QPoint(0, 0)), control->size());
        EXPECT_TRUE(view->viewport()->rect().contains(shown))
            << "control " << item.id << " at " << Text(shown) << ", view " << Text(view->viewport()->rect());
        ++reached;
    }
    EXPECT_GT(reached, factory ? 100 : 50);
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    SaveScreen(window, "screen-1366x768-" + Name() + "-scrolled");

    // The operator can make the window smaller than the form: scroll bars then show the rest.
    const QSize small(640, 480);
    window->resize(small);
    EXPECT_TRUE(WaitFor([&] { return window->size() == small; })) << "window " << Text(window->geometry());
    EXPECT_TRUE(WaitFor(
        [&] { return view->horizontalScrollBar()->isVisible() && view->verticalScrollBar()->isVisible(); }));
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndLayouts, WindowOnScreen,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1)),
                         LanguageAndLayoutName);

}  // namespace
