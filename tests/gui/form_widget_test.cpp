// The form drawn by the window (offscreen): every control of dialog 101 at its rectangle with
// its text, a click passing OnCommand before the button's handler, a worker's message box
// answered while the window keeps processing events, and a coloured static's pixels.
#include "app/color_static.h"
#include "app/form_template.h"
#include "gui/qt_colors.h"
#include "gui/qt_form_widget.h"
#include "gui/qt_loop_driver.h"
#include "platform/ui/message_box.h"
#include "res/dialog_template.h"
#include "res/resource_ids.h"
#include "tests/gui/gui_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The text a widget shows, whatever its kind.
QString ShownText(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->title();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* text = qobject_cast<QPlainTextEdit*>(w))
        return text->toPlainText();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentText();
    return QString();
}

class FormWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestHost();
        CreateFormControls(m_form, *FindDialogTemplate(IDD_FORM));
    }
    CForm m_form;
};

TEST_F(FormWidget, EveryControlOfTheTemplateStandsAtItsRectangleWithItsText)
{
    CQtFormWidget widget(m_form);
    const DialogTemplate& dialog = *FindDialogTemplate(IDD_FORM);
    EXPECT_EQ(widget.size(), QSize(dialog.cx, dialog.cy));
    for (const DialogItem& item : dialog.items) {
        SCOPED_TRACE(item.id);
        QWidget* w = widget.ControlWidget(item.id);
        ASSERT_NE(w, nullptr);
        const bool combo = item.kind == DialogItemKind::ComboBox || item.kind == DialogItemKind::ComboBoxEdit;
        const QRect expected(item.x, item.y, item.cx, combo ? std::min(item.cy, 24) : item.cy);
        EXPECT_EQ(w->geometry(), expected);
        EXPECT_EQ(w->isVisibleTo(&widget), item.visible);
        QString caption = QString::fromUtf8(item.caption);
        if (item.kind == DialogItemKind::ComboBox)
            caption.clear();  // a drop-down list shows its selection only
        if (item.style & DLG_MULTILINE)
            caption = caption.simplified();
        QString shown = ShownText(w);
        if (item.style & DLG_MULTILINE)
            shown = shown.simplified();
        if (item.kind == DialogItemKind::Label)
            caption.remove(QLatin1Char('&'));
        EXPECT_EQ(shown.toStdString(), caption.toStdString());
    }
}

TEST_F(FormWidget, StateSetOnAnyThreadReachesTheWidgets)
{
    CQtFormWidget widget(m_form);
    CQtLoopDriver driver(m_form.Loop(), false);  // the edit's change notification is sent to this thread
    std::atomic<bool> done{false};
    std::thread worker([this, &done] {
        m_form.SetText(IDC_STATUS_TEXT, "line 1\r\nline 2");
        m_form.Show(IDC_BTN_ERASE_FLASH, true);
        m_form.Enable(IDC_BTN_READ_FLASH, false);
        m_form.AddString(IDC_PORT_COMBO, "/dev/ttyUSB0");
        m_form.SetCurSel(IDC_PORT_COMBO, 0);
        m_form.SetRect(IDC_BTN_COMPARE, UiRect{400, 600, 90, 30});
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return ShownText(widget.ControlWidget(IDC_PORT_COMBO)) == "/dev/ttyUSB0"; }));
    EXPECT_EQ(ShownText(widget.ControlWidget(IDC_STATUS_TEXT)).toStdString(), "line 1\nline 2");
    EXPECT_TRUE(widget.ControlWidget(IDC_BTN_ERASE_FLASH)->isVisibleTo(&widget));
    EXPECT_FALSE(widget.ControlWidget(IDC_BTN_READ_FLASH)->isEnabled());
    EXPECT_EQ(widget.ControlWidget(IDC_BTN_COMPARE)->geometry(), QRect(400, 600, 90, 30));
}

// The user's input reaches the model with the model's notification rules: OnCommand first,
// then the control's handler; a check box ticks; typing raises the change notification and a
// focus change the focus loss of the edit left.
TEST_F(FormWidget, TheUsersInputPassesOnCommandBeforeTheHandler)
{
    std::vector<std::string> seen;
    m_form.SetOnCommand([&](int id, int code) { seen.push_back("OnCommand " + std::to_string(id) + "/" + std::to_string(code)); });
    m_form.OnNotify(IDC_BTN_PROGRAM, UI_BN_CLICKED, [&] { seen.push_back("OnBtnProgram"); });
    CQtFormWidget widget(m_form);
    widget.show();
    QApplication::setActiveWindow(&widget);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
    m_form.UserFocus(0);  // no control holds the focus: the click raises no focus loss
    seen.clear();

    QTest::mouseClick(widget.ControlWidget(IDC_BTN_PROGRAM), Qt::LeftButton);
    EXPECT_EQ(seen, (std::vector<std::string>{"OnCommand 1034/0", "OnBtnProgram"}));

    seen.clear();
    QTest::mouseClick(widget.ControlWidget(IDC_CHK_MAIN_BIN), Qt::LeftButton);
    EXPECT_EQ(m_form.GetCheck(IDC_CHK_MAIN_BIN), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"OnCommand 1042/0"}));

    seen.clear();
    QWidget* quantity = widget.ControlWidget(IDC_QUANTITY);
    quantity->setFocus();
    QTest::keyClicks(quantity, "7");
    EXPECT_EQ(m_form.GetText(IDC_QUANTITY), "7");
    widget.ControlWidget(IDC_ID_STEP)->setFocus();
    EXPECT_EQ(seen, (std::vector<std::string>{"OnCommand 1006/256", "OnCommand 1006/768", "OnCommand 1006/512",
                                              "OnCommand 1040/256"}));
}

// A click the model refuses (the pre-translation hook consumes it) leaves the box as it was.
TEST_F(FormWidget, AClickTheModelRefusesLeavesNoTrace)
{
    m_form.SetPreTranslate([](const UiInputEvent& ev) { return ev.type == UiInputType::LButtonDown; });
    CQtFormWidget widget(m_form);
    widget.show();
    QTest::mouseClick(widget.ControlWidget(IDC_CHK_MAIN_BIN), Qt::LeftButton);
    EXPECT_EQ(m_form.GetCheck(IDC_CHK_MAIN_BIN), 0);
    EXPECT_FALSE(static_cast<QAbstractButton*>(widget.ControlWidget(IDC_CHK_MAIN_BIN))->isChecked());
}

// Colours are 0x00BBGGRR in the model: red stays red on the screen, blue stays blue.
TEST_F(FormWidget, AColouredStaticShowsItsColoursAsTheyAre)
{
    EXPECT_EQ(ToQColor(UiRgb(255, 0, 0)), QColor(255, 0, 0));
    EXPECT_EQ(ToQColor(0xFF0000), QColor(0, 0, 255));

    const int id = PanelStatusId(1);
    m_form.Show(id, true);
    CXColorStatic field;
    field.Attach(&m_form, id);
    field.PreSubclassWindow();
    field.SetWindowText("");
    field.SetBackgroundColor(UiRgb(255, 0, 0));
    CQtFormWidget widget(m_form);
    QWidget* w = widget.ControlWidget(id);
    const QImage image = w->grab().toImage();
    EXPECT_EQ(QColor(image.pixel(image.width() / 2, image.height() / 2)), QColor(255, 0, 0));

    // Without redraw the colour waits for the next redraw.
    field.SetBackgroundColor(0xFF0000, false);
    ASSERT_TRUE(WaitFor([&] { return true; }, 10));
    EXPECT_EQ(QColor(w->grab().toImage().pixel(5, 5)), QColor(255, 0, 0));
    field.RedrawWindow();
    ASSERT_TRUE(WaitFor([&] { return QColor(w->grab().toImage().pixel(5, 5)) == QColor(0, 0, 255); }));
}

// A worker's question is shown by the window and answered there, while the window goes on
// handling the form's events: another thread's control updates and posted work still arrive.
TEST_F(FormWidget, AWorkersMessageBoxIsAnsweredWhileTheWindowKeepsProcessingEvents)
{
    CForm& form = m_form;
    form.Loop().SetOwnerThread();
    CQtWindowHost& host = TestHost();
    host.ShowMainWindow(form, [] {});

    // The box runs its own event loop: the test acts from a timer that fires inside it.
    std::atomic<int> answer{0};
    std::atomic<bool> postedRan{false};
    bool askedWhileOpen = false;
    std::string boxText;
    std::thread other;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QMessageBox* box = OpenMessageBox();
        if (!box)
            return;
        if (!other.joinable()) {
            boxText = box->text().toStdString();
            other = std::thread([&] {
                form.SetText(IDC_STATUS_TEXT, "still running");
                form.Loop().Post([&] { postedRan = true; });
            });
            return;
        }
        QWidget* status = host.FormWidget()->ControlWidget(IDC_STATUS_TEXT);
        if (postedRan && ShownText(status) == "still running" && answer == 0) {
            askedWhileOpen = true;
            box->button(QMessageBox::Yes)->click();
        }
    });
    driver.start(20);
    std::thread worker([&] { answer = UiMessageBox("Overwrite the device ID?", "Warning", UI_MB_YESNO); });
    EXPECT_TRUE(WaitFor([&] { return answer != 0; }));
    driver.stop();
    worker.join();
    if (other.joinable())
        other.join();
    EXPECT_EQ(boxText, "Overwrite the device ID?");
    EXPECT_TRUE(askedWhileOpen);
    EXPECT_EQ(answer, UI_IDYES);
    host.CloseMainWindow();
}

}  // namespace
