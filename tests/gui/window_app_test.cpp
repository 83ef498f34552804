// The program's window end to end (offscreen): the application starts in form mode with the
// Qt window host; screenshots of the main window in English and in Chinese, of the factory
// layout and of the About box go to build/screenshots/; the Chinese texts have their glyphs in
// the window's font; closing during a run against the simulated target stops the run and
// closes; and one test under Xvfb with the xcb platform.
#include "app/about_box.h"
#include "app/form_texts.h"
#include "app/pyxler_app.h"
#include "app/pyxler_view.h"
#include "engine/op_result.h"
#include "gui/qt_form_widget.h"
#include "res/dialog_template.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "tests/common/scoped_ini.h"
#include "tests/gui/gui_fixture.h"
#include "tests/sim/sim_pty.h"
#include "tests/sim/sim_target.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFontDatabase>
#include <QFont>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QRawFont>
#include <QTimer>
#include <QToolTip>

#include <atomic>
#include <unistd.h>

namespace {

// An application in form mode on the test's window host, with its own queue and settings.
class WindowApp : public ::testing::Test {
protected:
    void Start(const std::string& common) { ASSERT_TRUE(m_run.Start(common)); }
    void TearDown() override { m_run.Stop(); }
    CPyxlerView& View() { return m_run.View(); }
    QMainWindow* Window() { return m_run.Window(); }

    TestWindowApp m_run;
    const ScopedIni& m_ini = m_run.Ini();
    CPyxlerApp& m_app = m_run.App();
};

TEST_F(WindowApp, TheMainWindowInEnglish)
{
    Start("language=0\r\ncursel=4\r\n");
    EXPECT_EQ(Window()->windowTitle().toStdString(), "PyxlerV1.7.5 (Build on Mar 16 2023)");
    EXPECT_EQ(View().m_form.GetText(IDC_BTN_PROGRAM), "Programm");
    EXPECT_EQ(View().m_chipCombo.GetCurSel(), CHIP_VQ5120);
    QStringList menus;
    for (QAction* menu : Window()->menuBar()->actions())
        menus << menu->text();
    EXPECT_EQ(menus.join(QLatin1Char(',')).toStdString(), "&System,&Help");
    SaveScreenshot(Window(), "main-english");
}

TEST_F(WindowApp, TheMainWindowInChinese)
{
    Start("language=1\r\ncursel=4\r\n");
    EXPECT_EQ(View().m_form.GetText(IDC_LBL_TARGET_IC), "烧录对象：");
    auto* program = qobject_cast<QAbstractButton*>(TestHost().FormWidget()->ControlWidget(IDC_BTN_PROGRAM));
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->text().toStdString(), "烧录");
    SaveScreenshot(Window(), "main-chinese");
}

TEST_F(WindowApp, TheFactoryLayout)
{
    Start("FactoryMode=1\r\nPanel_Baudrate_3=250000\r\nPanel_Baudrate_2=2000000\r\n");
    CQtFormWidget* form = TestHost().FormWidget();
    EXPECT_FALSE(form->ControlWidget(IDC_BTN_PROGRAM)->isVisible());
    EXPECT_TRUE(form->ControlWidget(PanelStatusId(8))->isVisible());
    EXPECT_EQ(View().m_form.GetText(PanelStatusId(1)), "IDLE");
    EXPECT_EQ(View().m_form.GetText(PanelBaudComboId(3)), "115200");  // not in the list: item 0
    EXPECT_EQ(View().m_form.GetText(PanelBaudComboId(2)), "2000000");
    EXPECT_GT(form->width(), 1400);
    // The menu never offers the layout switch.
    for (QAction* menu : Window()->menuBar()->actions())
        for (QAction* item : menu->menu()->actions())
            EXPECT_EQ(item->text().indexOf(QStringLiteral("Factory")), -1) << item->text().toStdString();
    // An idle status field: light grey on green.
    const QImage status = form->ControlWidget(PanelStatusId(1))->grab().toImage();
    EXPECT_EQ(QColor(status.pixel(3, 3)), QColor(0, 255, 0));
    SaveScreenshot(Window(), "factory-layout");
}

// A panel marked running: "RUNNING" in blue on light grey, its START offered disabled.
TEST_F(WindowApp, AFactoryPanelRunning)
{
    Start("FactoryMode=1\r\n");
    View().OnBtnPanelStart(3);
    CQtFormWidget* form = TestHost().FormWidget();
    QWidget* field = form->ControlWidget(PanelStatusId(3));
    ASSERT_TRUE(WaitFor([&] { return QColor(field->grab().toImage().pixel(3, 3)) == QColor(240, 240, 240); }));
    const QImage status = field->grab().toImage();
    int blue = 0;
    int other = 0;
    for (int y = 0; y < status.height(); ++y) {
        for (int x = 0; x < status.width(); ++x) {
            const QColor c(status.pixel(x, y));
            if (c.blue() > 200 && c.red() < 90 && c.green() < 90)
                ++blue;  // the text
            else if (c != QColor(240, 240, 240) && (c.red() < 150 || c.green() < 150 || c.blue() < 150))
                ++other;  // neither text nor background (the border is grey)
        }
    }
    EXPECT_GT(blue, 20);
    EXPECT_LT(other, status.width() * 2 + status.height() * 2 + 8) << "only the border besides text and background";
    // The idle panel beside it: light grey on green.
    EXPECT_EQ(QColor(form->ControlWidget(PanelStatusId(2))->grab().toImage().pixel(3, 3)), QColor(0, 255, 0));
    EXPECT_FALSE(form->ControlWidget(PanelStartId(3))->isEnabled());
    EXPECT_TRUE(form->ControlWidget(PanelStopId(3))->isEnabled());
    SaveScreenshot(Window(), "factory-panel-running");
    SaveScreenshot(field, "factory-panel-running-status");
}

// The mouse over a disabled START button of the Chinese factory layout (a chip type without the
// start-address hint) shows why it is disabled, in Chinese.
TEST_F(WindowApp, TheFactoryPanelsHintShowsOverADisabledButtonInTheWindowsLanguage)
{
    Start("FactoryMode=1\r\nlanguage=1\r\ncursel=4\r\n");
    QWidget* start = TestHost().FormWidget()->ControlWidget(PanelStartId(2));
    ASSERT_FALSE(start->isEnabled());
    QTest::mouseMove(start);
    ASSERT_TRUE(WaitFor([] { return QToolTip::isVisible(); }));
    EXPECT_TRUE(QToolTip::text().contains(QString::fromUtf8("下载面板不烧录也不擦除设备"))) << QToolTip::text().toStdString();
}

TEST_F(WindowApp, TheAboutBoxShowsTheVersionHistory)
{
    Start("");
    std::string history;
    bool shot = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || shot)
            return;
        shot = true;
        EXPECT_EQ(dialog->windowTitle().toStdString(), "About pyxler");
        SaveScreenshot(dialog, "about-box");
        auto* form = dialog->findChild<CQtFormWidget*>();
        ASSERT_NE(form, nullptr);
        history = form->Form().GetText(IDC_ABOUT_HISTORY);
        QTest::mouseClick(form->ControlWidget(1), Qt::LeftButton);
    });
    driver.start(20);
    // The Help menu's About command, as the menu raises it.
    EXPECT_TRUE(View().m_form.UserMenu(ID_APP_ABOUT));
    driver.stop();
    EXPECT_TRUE(shot);
    EXPECT_EQ(history, VersionHistoryText());
    EXPECT_EQ(history.rfind("Time: 2021-12-14.", 0), 0u);
}

// Every Chinese text the form shows has its glyphs in the window's font.
TEST(WindowFont, EveryChineseTextHasItsGlyphsInTheChosenFont)
{
    TestHost();
    const std::string family = QtFormFontFamily();
    EXPECT_NE(family.find("CJK"), std::string::npos) << family << ": install fonts-noto-cjk";
    QFont font(QString::fromStdString(family));
    font.setPixelSize(12);
    const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
    ASSERT_TRUE(raw.isValid());
    std::vector<std::string> texts;
    for (size_t i = 0; i < kFormTextCount; ++i)
        texts.push_back(kFormTexts[i].chinese);
    for (const char* name : g_chipNamesCn)
        texts.push_back(name);
    for (const DialogItem& item : FindDialogTemplate(IDD_FORM)->items)
        texts.push_back(item.caption);
    for (const char* text : {"烧录", "停止", "正在烧录，是否停止并退出？", "串口被占用或不存在", "没有烧录设备"})
        texts.push_back(text);
    int checked = 0;
    for (const std::string& text : texts) {
        for (const uint ch : QString::fromStdString(text).toUcs4()) {
            if (ch < 0x80)
                continue;
            EXPECT_TRUE(raw.supportsCharacter(ch)) << text << ": U+" << std::hex << ch;
            ++checked;
        }
    }
    EXPECT_GT(checked, 250);
}

// Closing the window while a run waits for its boot loader: the question, then Stop; the run
// ends with its own code and the window closes.
TEST_F(WindowApp, ClosingDuringARunStopsTheRunAndCloses)
{
    SimConfig silent;
    silent.bootLoaderPresent = false;
    CSimTarget target(silent);
    CSimPtyServer server(target);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    WriteText(m_ini.File("app.bin"), std::string(4096, '\x5a'));
    WriteText(m_ini.Path(), "");
    Start("cursel=4\r\ntmrGetBus=600\r\n");
    WriteIniString("VQ5120", "fileName", m_ini.File("app.bin"));
    WriteIniString("VQ5120", "progFlag", "1");
    CPyxlerView& view = View();
    view.LoadChipSettings(CHIP_VQ5120, view.m_pSettings);
    view.m_form.AddString(IDC_PORT_COMBO, server.SlavePath());
    view.m_form.SetCurSel(IDC_PORT_COMBO, view.m_form.FindStringExact(IDC_PORT_COMBO, -1, server.SlavePath()));
    view.StartProgram();
    ASSERT_TRUE(view.IsOperationRunning());

    std::string question;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QMessageBox* box = OpenMessageBox();
        if (box && question.empty()) {
            question = box->text().toStdString();
            box->button(QMessageBox::Yes)->click();
        }
    });
    driver.start(20);
    QTimer::singleShot(0, Window(), [this] { Window()->close(); });
    TestHost().Run(view.m_form);  // returns once the window is to close
    driver.stop();
    EXPECT_EQ(question, "An operation is running. Stop it and close the window?");
    EXPECT_EQ(view.m_bFinished, 1);
    // The finish step's last lines (the result) follow the finished flag on the worker.
    ASSERT_TRUE(WaitFor([&] { return view.m_hWorker.HasEnded(); }));
    EXPECT_EQ(view.m_nResult, OP_NO_BOOT_LOADER);
    EXPECT_FALSE(view.IsOperationRunning());

    m_app.Run();  // the teardown
    server.Stop();
    EXPECT_EQ(m_app.View(), nullptr);
    EXPECT_EQ(TestHost().MainWindow(), nullptr);
    EXPECT_EQ(m_app.ExitInstance(), -1);
}

// Under Xvfb (the test "gui_xcb" runs this program there): the window opens on the xcb platform.
TEST_F(WindowApp, OpensOnTheXcbPlatformUnderXvfb)
{
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QStringLiteral("xcb"))
        GTEST_SKIP() << "runs under Xvfb only (ctest gui_xcb)";
    Start("language=1\r\n");
    EXPECT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    EXPECT_TRUE(Window()->isVisible());
    EXPECT_EQ(View().m_form.GetText(IDC_BTN_PROGRAM), "烧录");
    SaveScreenshot(Window(), "main-xcb");
}

}  // namespace
