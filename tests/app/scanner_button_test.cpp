// The scanner button with a serial scanner in-process: codes read by the reader thread, the
// refusals of its port, and switching off while the reader shows a box.
#include "app/pyxler_view.h"

#include "engine/op_result.h"
#include "platform/ui/message_box.h"
#include "tests/app/form_view.h"
#include "tests/sim/sim_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char* kScannerPort = "/dev/ttyACM9";
constexpr const char* kDevicePort = "/dev/ttyUSB9";

class ScannerButton : public ::testing::Test {
protected:
    ScannerButton()
    {
        PrepareFormView(view, 0x1000, CHIP_VQ5120);
        view.m_form.AddString(IDC_SCANNER_PORT_COMBO, kScannerPort);
        view.m_form.AddString(IDC_SCANNER_PORT_COMBO, kDevicePort);
        view.m_form.SetCurSel(IDC_SCANNER_PORT_COMBO, 0);
        view.m_form.AddString(IDC_PORT_COMBO, kDevicePort);
        view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
        previous = SetMessageBoxHandler([this](const UiMessageBoxRequest& r) {
            // A box is shown by the user-interface thread: the reader waits for it.
            view.m_form.Loop().Send([] {});
            std::lock_guard<std::mutex> lock(m_boxLock);
            boxes.push_back(r.text);
            return UI_IDOK;
        });
    }
    ~ScannerButton() override
    {
        if (!CPyxlerView::ScannerOff())
            view.OnBtnScanner();
        SetMessageBoxHandler(previous);
    }

    size_t BoxCount()
    {
        std::lock_guard<std::mutex> lock(m_boxLock);
        return boxes.size();
    }
    bool PumpUntilBoxes(size_t n)
    {
        return view.m_form.Loop().PumpUntil([&] { return BoxCount() >= n; }, std::chrono::seconds(30));
    }
    void Type(const std::string& text)
    {
        scanner->Inject(std::vector<uint8_t>(text.begin(), text.end()), 0);
    }

    std::shared_ptr<CSimDevice> scanner = std::make_shared<CSimDevice>(nullptr);
    CSimPortName scannerName{kScannerPort, scanner};
    CPyxlerView view;
    UiMessageBoxHandler previous;
    std::mutex m_boxLock;
    std::vector<std::string> boxes;
};

TEST_F(ScannerButton, SwitchingOffWhileTheReaderShowsABoxReturns)
{
    view.OnBtnScanner();
    ASSERT_FALSE(CPyxlerView::ScannerOff());
    EXPECT_EQ(view.m_form.GetText(IDC_BTN_SCANNER), "Stop 2-D code Scanner");
    EXPECT_TRUE(scanner->Claimed());
    Type("0A1B2\r");
    ASSERT_TRUE(PumpUntilBoxes(1));
    EXPECT_EQ(boxes[0], "illegal 2-D code gotten");
    Type("\r");  // the next box: the switch-off below must keep the loop running for it
    view.OnBtnScanner();
    EXPECT_TRUE(CPyxlerView::ScannerOff());
    EXPECT_EQ(view.m_nScanAck, 1u);
    EXPECT_FALSE(scanner->Claimed()) << "the port is closed";
    EXPECT_EQ(view.m_form.GetText(IDC_BTN_SCANNER), "Open 2-D code Scanner");
    // Switching on again gives a fresh reader.
    view.OnBtnScanner();
    EXPECT_EQ(view.m_nScanStop, 0u);
    EXPECT_EQ(view.m_nScanAck, 0u);
    EXPECT_TRUE(scanner->Claimed());
}

TEST_F(ScannerButton, ACodeDuringAProgramRunIsDroppedWithAMessage)
{
    view.TakeOperationChipType();  // a Program run holds the device port
    view.OnBtnScanner();
    Type("0A1B2C3D4E5F\r\n");
    ASSERT_TRUE(PumpUntilBoxes(1));
    EXPECT_EQ(boxes[0], "An operation is running: the scanned code was not written");
    EXPECT_EQ(view.m_bScanBusy, 0);
    EXPECT_EQ(view.GetOperationChipType(), CHIP_VQ5120);
    view.ReleaseOperationChipType();
}

TEST_F(ScannerButton, TheScannerPortIsRefusedWhenItCannotServe)
{
    struct Case {
        const char* name;
        int choose;
        int result;
    };
    for (const Case& c : {Case{"nothing chosen", -1, -2}, Case{"the device port itself", 1, -1}, Case{"the scanner", 0, 1}}) {
        SCOPED_TRACE(c.name);
        view.m_form.SetCurSel(IDC_SCANNER_PORT_COMBO, c.choose);
        EXPECT_EQ(view.OpenScannerPort(9600), c.result);
        view.CloseScannerPort();
    }
}

// A pseudo-terminal stands in for a serial scanner pulled out in the middle of a code: its hang-up
// ends the reader (which never spins on a port that has nothing more to give), the scanner is
// switched off (the button shows "Open" again) and the operator is told.
TEST_F(ScannerButton, AScannerThatHangsUpMidReadIsSwitchedOffAndTheOperatorTold)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string pts = ptsname(master);
    view.m_form.AddString(IDC_SCANNER_PORT_COMBO, pts);
    view.m_form.SetCurSel(IDC_SCANNER_PORT_COMBO, 2);
    view.OnBtnScanner();
    ASSERT_FALSE(CPyxlerView::ScannerOff());
    ASSERT_TRUE(view.m_hScanReader.IsHeld()) << "a reader runs";
    // A line the reader answers shows it reads; then half a code, and the hang-up.
    ASSERT_EQ(write(master, "0A1B2\r", 6), 6);
    ASSERT_TRUE(PumpUntilBoxes(1));
    EXPECT_EQ(boxes[0], "illegal 2-D code gotten");
    ASSERT_EQ(write(master, "0A1B2C", 6), 6);
    close(master);

    // A generous bound: the reader ends as soon as it meets the hang-up.
    EXPECT_TRUE(view.m_form.Loop().PumpUntil([] { return CPyxlerView::ScannerOff(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(view.m_hScanReader.HasEnded()) << "no reader is left to use the processor";
    EXPECT_FALSE(view.m_hScanReader.IsHeld());
    EXPECT_EQ(view.m_nScanAck, 1u);
    EXPECT_EQ(view.m_bScanMode, 0);
    EXPECT_FALSE(view.m_scanPort.IsOpen());
    EXPECT_EQ(view.m_form.GetText(IDC_BTN_SCANNER), "Open 2-D code Scanner");
    ASSERT_EQ(BoxCount(), 2u);
    EXPECT_NE(boxes[1].find("lost"), std::string::npos) << boxes[1];
    EXPECT_NE(boxes[1].find(pts), std::string::npos) << boxes[1];
}

TEST_F(ScannerButton, APortThatFailsLeavesScannerModeOnWithoutAReader)
{
    SerialUnregisterPort(kScannerPort);
    view.m_form.SetCurSel(IDC_SCANNER_PORT_COMBO, 0);
    view.OnBtnScanner();
    ASSERT_EQ(BoxCount(), 1u);
    EXPECT_EQ(boxes[0], "Please connect the scanner correctly");
    EXPECT_EQ(view.m_bScanMode, 1);
    view.OnBtnScanner();  // switching off only closes the (closed) port
    EXPECT_TRUE(CPyxlerView::ScannerOff());
    EXPECT_EQ(view.m_bScanMode, 0);
}

} // namespace
