// The window's message boxes leave room for their whole title: a box with a short text (the
// Chinese warnings of the ID byte edits) is made as wide as its title and a window manager's title
// bar buttons need, so that the title is not cut to "p...".
#include "app/pyxler_view.h"
#include "tests/gui/gui_fixture.h"

#include <QFont>
#include <QFontMetrics>
#include <QTimer>

#include <string>

namespace {

// What a title bar takes besides the title: the window's icon and its three buttons, as wide as
// the common window managers draw them.
constexpr int kTitleBarDecoration = 150;

struct Box {
    std::string text;
    std::string title;
    int width = 0;
    int needed = 0;  // the title's width in the bold title-bar font, with the decoration
};

// The box that typing text into the ID byte edit id0 shows, as the window shows it.
Box BoxOfTyping(CPyxlerView& view, const std::string& text)
{
    Box seen;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QMessageBox* box = OpenMessageBox();
        if (!box || !seen.text.empty() || !box->isVisible())
            return;
        seen.text = box->text().toStdString();
        seen.title = box->windowTitle().toStdString();
        seen.width = box->width();
        QFont bold = box->font();
        bold.setBold(true);
        seen.needed = QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + kTitleBarDecoration;
        SaveScreenshot(box, "edit-warning-" + text);
        box->accept();
    });
    driver.start(10);
    view.m_form.UserType(IDC_ID0, text);
    return seen;
}

class MessageBoxTitle : public ::testing::Test {
protected:
    void TearDown() override { m_run.Stop(); }
    TestWindowApp m_run;
};

TEST_F(MessageBoxTitle, TheChineseEditWarningsLeaveRoomForTheWholeTitle)
{
    ASSERT_TRUE(m_run.Start("language=1\r\ncursel=4\r\n"));
    const struct {
        const char* typed;
        const char* text;
    } cases[] = {{"1g", "请输入16进制数"}, {"1ff", "输入超范围"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Box box = BoxOfTyping(m_run.View(), c.typed);
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.title, "pyxler");
        EXPECT_GE(box.width, box.needed) << "the title bar cuts the title";
    }
}

}  // namespace
