// The operation buttons from the window (offscreen) against the simulated target on a
// pseudo-terminal: Program, Erase flash and Read flash of a VQ5120 clicked in the window end with
// the result picture and the status line of the outcome; screenshots of the final state in
// English and in Chinese go to build/screenshots/.
#include "app/pyxler_app.h"
#include "app/pyxler_view.h"
#include "engine/op_result.h"
#include "gui/qt_form_widget.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "tests/common/scoped_ini.h"
#include "tests/gui/gui_fixture.h"
#include "tests/sim/sim_pty.h"
#include "tests/sim/sim_target.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QMainWindow>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

constexpr uint32_t kImageAddress = 0x11000;
constexpr uint32_t kImageBytes = 4096;

// The program in form mode on the test's window host, its port combo on the simulated target.
class OperationWindow : public ::testing::Test {
protected:
    void Start(bool chinese)
    {
        m_server = std::make_unique<CSimPtyServer>(m_target);
        std::string error;
        ASSERT_TRUE(m_server->Start(&error)) << error;
        for (uint32_t i = 0; i < kImageBytes; ++i)
            m_image.push_back(static_cast<uint8_t>(i * 7 + 1));
        WriteText(m_ini.File("app.bin"), std::string(m_image.begin(), m_image.end()));
        const std::string section = GetChipName(CHIP_VQ5120, chinese);
        WriteText(m_ini.Path(), std::string("[common]\r\ncursel=4\r\ntmrGetBus=20\r\nlanguage=") + (chinese ? "1" : "0") +
                                    "\r\n[" + section + "]\r\nfileName=" + m_ini.File("app.bin") +
                                    "\r\nstartAddr=0x11000\r\nprogFlag=1\r\n");
        // The read-back's dump file goes to the current folder.
        m_oldDir = std::filesystem::current_path();
        std::filesystem::current_path(m_ini.Dir().Path());
        m_app.SetWindowHost(&TestHost());
        m_app.SetQueueName("pyxler_opwin_test_" + std::to_string(getpid()));
        m_app.SetCommandLine({});
        ASSERT_TRUE(m_app.InitInstance());
        ASSERT_TRUE(WaitFor([] { return TestHost().MainWindow() && TestHost().MainWindow()->isVisible(); }));
        // The simulated target's pseudo-terminal is no port of the system's list: the port timer
        // would take it out of the combo again.
        View().m_form.KillTimer(TIMER_PORTS);
        // The user chooses the simulated target's port and 115200 (no rate switch over the pty).
        View().m_form.AddString(IDC_PORT_COMBO, m_server->SlavePath());
        ASSERT_TRUE(View().m_form.UserSelect(IDC_PORT_COMBO, View().m_form.FindStringExact(IDC_PORT_COMBO, -1,
                                                                                         m_server->SlavePath())));
        ASSERT_TRUE(View().m_form.UserSelect(IDC_BAUD_COMBO, 0));
        // Boxes the runs show (the read-back's summary) are answered with their first button.
        QObject::connect(&m_answerer, &QTimer::timeout, [this] {
            if (QMessageBox* box = OpenMessageBox()) {
                m_boxes.push_back(box->text().toStdString());
                box->buttons().front()->click();
            }
        });
        m_answerer.start(20);
    }
    void TearDown() override
    {
        m_answerer.stop();
        if (m_app.View()) {
            m_app.View()->PostCloseRequest();
            m_app.Run();
        }
        m_app.ExitInstance();
        if (m_server)
            m_server->Stop();
        if (!m_oldDir.empty())
            std::filesystem::current_path(m_oldDir);
    }
    CPyxlerView& View() { return *m_app.View(); }

    // A click on the button's widget, then Qt's events until the run has finished and its last
    // status has been drawn.
    void ClickAndFinish(int button)
    {
        QWidget* widget = TestHost().FormWidget()->ControlWidget(button);
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isVisible() && widget->isEnabled()) << button;
        // The start sets the result to 1 before the worker runs: a start that failed leaves this.
        constexpr int kNotStarted = 12345;
        View().m_nResult = kNotStarted;
        const size_t boxes = m_boxes.size();
        QTest::mouseClick(widget, Qt::LeftButton);
        ASSERT_NE(View().m_nResult, kNotStarted) << button << (m_boxes.size() > boxes ? m_boxes.back() : "");
        ASSERT_TRUE(WaitFor([this] { return View().m_hWorker.HasEnded(); }, 120000)) << button;
        ASSERT_TRUE(WaitFor([this] { return !View().m_form.Loop().HasTimer(TIMER_STATUS); }));
        QTest::qWait(100);  // the finish step's posted status call and the window's update
    }
    std::string StatusLine()
    {
        const std::string text = View().m_form.GetText(IDC_STATUS_TEXT);
        return text.substr(text.rfind('\n') + 1);
    }
    QImage Picture() { return TestHost().FormWidget()->ControlWidget(IDC_RESULT_PICTURE)->grab().toImage(); }

    CSimTarget m_target{SimConfig{}};
    std::unique_ptr<CSimPtyServer> m_server;
    std::vector<uint8_t> m_image;
    ScopedIni m_ini;
    CPyxlerApp m_app;
    QTimer m_answerer;
    std::vector<std::string> m_boxes;
    std::filesystem::path m_oldDir;
};

// The flash id line as the run read it from the simulated part.
constexpr const char* kFlashIdLine = "Flash ID:0x001540c8\r\n";

TEST_F(OperationWindow, ProgramEraseAndReadOfAVq5120InEnglish)
{
    Start(false);
    CPyxlerView& view = View();

    ClickAndFinish(IDC_BTN_PROGRAM);
    EXPECT_EQ(view.m_nResult, OP_SUCCESS);
    EXPECT_EQ(StatusLine(), "Download Success");
    EXPECT_EQ(view.m_form.GetText(IDC_STATUS_TEXT).rfind(kFlashIdLine, 0), 0u) << view.m_form.GetText(IDC_STATUS_TEXT);
    EXPECT_EQ(view.m_form.GetPicture(IDC_RESULT_PICTURE), IDB_RESULT_OK);
    EXPECT_EQ(m_target.ReadFlash(kImageAddress, kImageBytes), m_image);
    EXPECT_EQ(view.m_form.GetText(IDC_BTN_PROGRAM), "Program");
    EXPECT_TRUE(TestHost().FormWidget()->ControlWidget(IDC_BTN_ERASE_FLASH)->isEnabled());
    const QImage success = Picture();
    SaveScreenshot(TestHost().MainWindow(), "program-done-english");

    ClickAndFinish(IDC_BTN_READ_FLASH);
    EXPECT_EQ(view.m_nResult, OP_SUCCESS);
    EXPECT_EQ(StatusLine(), "Download Success");
    EXPECT_EQ(view.m_form.GetPicture(IDC_RESULT_PICTURE), IDB_RESULT_OK);
    std::vector<std::string> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::current_path()))
        if (entry.path().filename().string().rfind("vq5120s_dump-", 0) == 0)
            dumps.push_back(entry.path().string());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(m_boxes.back(), "Done Successfully");  // the read-back's summary
    const std::string dump = ReadText(dumps[0]);
    ASSERT_GE(dump.size(), kImageBytes);
    EXPECT_EQ(std::vector<uint8_t>(dump.begin(), dump.begin() + kImageBytes), m_image);

    ClickAndFinish(IDC_BTN_ERASE_FLASH);
    EXPECT_EQ(view.m_nResult, OP_SUCCESS);
    // The erase ends in its erase stage: the erase line without "FAILED", and the success picture.
    EXPECT_EQ(StatusLine(), "erasing flash:0x00011000...");
    EXPECT_EQ(view.m_form.GetPicture(IDC_RESULT_PICTURE), IDB_RESULT_OK);
    EXPECT_EQ(m_target.ReadFlash(kImageAddress, kImageBytes), std::vector<uint8_t>(kImageBytes, 0xFF));
    EXPECT_EQ(Picture(), success);  // the window shows the success picture
}

TEST_F(OperationWindow, AFailedProgramShowsTheFailureInChinese)
{
    m_target.InjectFault(SimFault::CrcOffByOne(kSimForever));
    Start(true);
    CPyxlerView& view = View();
    ClickAndFinish(IDC_BTN_PROGRAM);
    EXPECT_EQ(view.m_nResult, OP_CRC_FAILED);
    EXPECT_EQ(StatusLine(), "校验中失败");  // the failing step, with the failure suffix
    EXPECT_EQ(view.m_form.GetPicture(IDC_RESULT_PICTURE), IDB_RESULT_FAIL);
    EXPECT_EQ(view.m_form.GetText(IDC_BTN_PROGRAM), "烧录");
    SaveScreenshot(TestHost().MainWindow(), "program-failed-chinese");
}

TEST_F(OperationWindow, ProgramInChinese)
{
    Start(true);
    ClickAndFinish(IDC_BTN_PROGRAM);
    EXPECT_EQ(View().m_nResult, OP_SUCCESS);
    EXPECT_EQ(StatusLine(), "下载成功");
    EXPECT_EQ(View().m_form.GetPicture(IDC_RESULT_PICTURE), IDB_RESULT_OK);
    SaveScreenshot(TestHost().MainWindow(), "program-done-chinese");
}

}  // namespace
