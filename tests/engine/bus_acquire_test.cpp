// Bus acquisition against the simulated target, in-process on a virtual clock: the capture
// cadences and console lines, the codes of each way a capture fails, and late link-check
// replies that must not be taken for the reply of the next command.
#include "engine/bus_acquire.h"
#include "link/boot_intf.h"
#include "tests/engine/view_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The tests depend on this number in three places: it must equal entry 2 of the form's baud combo
// box, and its digits are spelled out in the expected console line and in the reason for a failed
// switch.
constexpr uint32_t kWorkingRate = 2000000;

// The target begins in its firmware, where a capture has to reset it before the boot loader can
// answer. LateReplies passes a different configuration to the same fixture.
SimConfig InFirmware()
{
    SimConfig c;
    c.startState = SimState::Firmware;
    return c;
}

class BusAcquire : public ViewFixture {
protected:
    explicit BusAcquire(SimConfig config = InFirmware()) : ViewFixture(config)
    {
        // BeginTestRun comes last, after the mode, chip, rate and port are set. A test that
        // changes the mode or the rate afterwards calls it again before it captures.
        view.m_bGuiMode = 0;
        view.m_nCliChip = CHIP_VQ5120;
        view.m_nBaud = kWorkingRate;
        // The limit is in seconds: a test that sets it to 1 expects the reason to say "within 1
        // s". The text capture takes it from here, while GrabBus gets its limit as an argument.
        view.m_nTmrGetBus = 2;
        view.m_strComPort = kPortName;
        // EXPECT is used because ASSERT returns from the function, which a constructor does not
        // allow.
        EXPECT_EQ(view.m_port.Open(kPortName, kBootBaudRate), 1);
        view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
        BeginTestRun(view);
    }

    // The console text (the capture's lines) the run reported.
    std::string Printed() const
    {
        std::string text;
        for (const std::string& part : report.Printed())
            text += part;
        return text;
    }

    // The texts the target received, in order.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        // The log's detail holds the text quoted and escaped, so callers compare with
        // "\"reboot\\r\\n\"" and not with the raw bytes.
        for (const auto& e : target.Log())
            if (e.cmd == SimCmd::Text)
                out.push_back(e.detail);
        return out;
    }
    // The link checks logged between consecutive entries of command `mark`.
    std::vector<int> LinkChecksBetween(SimCmd mark) const
    {
        std::vector<int> out;
        // -1 means that no mark has been seen yet. Checks before the first mark and after the last
        // one are left out, since those stretches are not closed on both sides: check, mark,
        // check, check, mark, check gives {2}.
        int n = -1;
        for (const auto& e : target.Log()) {
            if (e.cmd == mark) {
                if (n >= 0)
                    out.push_back(n);
                n = 0;
            } else if (e.cmd == SimCmd::LinkCheck && n >= 0) {
                ++n;
            }
        }
        return out;
    }
    // Proves that the link works after a capture. The read goes through the view's own port, so it
    // succeeds only when both ends run at the same rate and the reply belongs to this command, and
    // the data must equal what the target holds at that address.
    bool TargetReadsSector()
    {
        CBootIntf boot;
        boot.Attach(&view.m_port);
        std::vector<uint8_t> sector(4096);
        return boot.FlashRead4K(0x1000, sector.data()) == 1 && sector == target.ReadFlash(0x1000, 4096);
    }
};

TEST_F(BusAcquire, TheTextCaptureOfTheCommandLineSwitchesToTheWorkingRate)
{
    EXPECT_EQ(GrabBusByText(view), 1);
    EXPECT_EQ(Printed(),
              "Resetting....\rGetting Bus...\rGotten Bus...\rSetting UART baudrate...\r"
              "Set UART baudrate=2000000 OK\r");
    EXPECT_EQ(view.m_nStage, 2u);
    EXPECT_EQ(view.m_nResult, 1);
    // Both ends are checked, because a switch made on one side only would leave the port open and
    // every later command unreadable.
    EXPECT_EQ(target.BaudRate(), kWorkingRate);
    EXPECT_EQ(device->HostBaudRate(), kWorkingRate);
    // Comparing the whole list also shows that a single reboot text was enough and that "uartdwld"
    // was not sent.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"\"reboot\\r\\n\""}));
    // The modem-line reset: DTR low, RTS high for 200 ms, RTS low.
    const auto lines = device->LineLog();
    // Finds the first matching line change at or after `from`. When there is none it returns
    // lines.size(), and a search from there returns the same, so a step missing early on carries
    // through to rtsDown and one ASSERT_LT covers all three.
    auto at = [&](size_t from, SerialLine line, bool raised) {
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].line == line && lines[i].raised == raised)
                return i;
        return lines.size();
    };
    const size_t dtrLow = at(0, SerialLine::Dtr, false);
    const size_t rtsUp = at(dtrLow, SerialLine::Rts, true);
    const size_t rtsDown = at(rtsUp, SerialLine::Rts, false);
    ASSERT_LT(rtsDown, lines.size());
    // The clock is virtual, so the pulse can be compared exactly instead of within a tolerance.
    EXPECT_EQ(lines[rtsDown].timeNs - lines[rtsUp].timeNs, 200 * kMs);
    EXPECT_TRUE(TargetReadsSector());
}

TEST_F(BusAcquire, TheCommandLinesReadBackStaysAt115200)
{
    // With the second argument true the capture ends once the bus is gotten: stage 0, no
    // SetBaudRate command and no baud lines on the console.
    BeginTestRun(view, true);
    EXPECT_EQ(GrabBusByText(view), 1);
    EXPECT_EQ(Printed(), "Resetting....\rGetting Bus...\rGotten Bus...\r");
    EXPECT_EQ(view.m_nStage, 0u);
    EXPECT_EQ(target.BaudRate(), kBootBaudRate);
    EXPECT_EQ(target.CountLog(SimCmd::SetBaudRate), 0);
}

TEST_F(BusAcquire, FormModeTakesTheFormsRate)
{
    view.m_bGuiMode = 1;
    view.m_form.SetCurSel(IDC_BAUD_COMBO, 2);  // 2000000
    // The command line's rate is cleared so that 2000000 can come from the form's choice alone.
    view.m_nBaud = 0;
    BeginTestRun(view);
    EXPECT_EQ(GrabBusByText(view), 1);
    EXPECT_EQ(view.m_nStage, 2u);
    EXPECT_EQ(target.BaudRate(), kWorkingRate);
}

TEST_F(BusAcquire, AConfiguredRebootTextTakesTheDefaultsPlace)
{
    // Without a boot loader no link check succeeds, so the capture runs to its limit and sends its
    // texts again and again.
    target.SetBootLoaderPresent(false);
    view.m_nTmrGetBus = 1;
    view.m_strRebootCmd = "AT+BOOT\r\n";
    EXPECT_EQ(GrabBusByText(view), -9);
    EXPECT_EQ(report.Result(), -9);
    EXPECT_EQ(report.Reason(), "the boot loader did not answer within 1 s");
    EXPECT_EQ(view.m_bFinished, 1) << "the capture has finished the operation";
    // The written bytes: the configured text first, then "uartdwld\r\n" and it in turns.
    const std::vector<uint8_t> bytes = device->Written();
    const std::string written(bytes.begin(), bytes.end());
    std::vector<std::string> texts;
    // Both texts start with one of these two letters, and neither letter occurs again inside its
    // text, so each text is counted once. Bytes of link checks that happen to match a letter fail
    // both comparisons and are stepped over one at a time.
    for (size_t at = 0; (at = written.find_first_of("Au", at)) != std::string::npos;) {
        const bool mine = written.compare(at, 9, "AT+BOOT\r\n") == 0;
        const bool other = written.compare(at, 10, "uartdwld\r\n") == 0;
        if (mine || other)
            texts.push_back(mine ? "mine" : "uartdwld");
        at += 1;
    }
    // Without a minimum the loop below would pass on an empty list, or on one too short to show
    // the turns.
    ASSERT_GE(texts.size(), 5u);
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], i % 2 ? "uartdwld" : "mine") << i;
}

TEST_F(BusAcquire, TheDefaultTextAlternatesWithUartdwld)
{
    target.SetBootLoaderPresent(false);
    view.m_nTmrGetBus = 1;
    EXPECT_EQ(GrabBusByText(view), -9);
    const auto texts = Texts();
    ASSERT_GE(texts.size(), 5u);
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], i % 2 ? "\"uartdwld\\r\\n\"" : "\"reboot\\r\\n\"") << i;
    // The five or more texts asserted above give at least four stretches to look at. The checks
    // after the last text are not among them, because the time limit may cut that round short.
    for (int n : LinkChecksBetween(SimCmd::Text))
        EXPECT_EQ(n, 81);
}

TEST_F(BusAcquire, AStopRequestEndsTheTextCaptureAfterAFailedLinkCheck)
{
    target.SetBootLoaderPresent(false);
    view.m_nStop = 1;
    EXPECT_EQ(GrabBusByText(view), -9);
    // The stop was requested before the capture began, yet one link check still goes out: the text
    // capture looks at the stop after a failed check. GrabBus looks before it and sends none.
    EXPECT_EQ(target.CountLog(SimCmd::LinkCheck), 1);
    EXPECT_EQ(report.Reason(), kCaptureStoppedReason);
}

TEST_F(BusAcquire, ABaudSwitchThatFailsFinishesWith10)
{
    // The boot loader is present, so the capture itself succeeds and only the switch after it
    // fails. That is why the code is -10 and not the -9 of a missed capture.
    target.InjectFault(SimFault::Drop(SimCmd::SetBaudRate));
    EXPECT_EQ(GrabBusByText(view), -10);
    EXPECT_EQ(report.Result(), -10);
    EXPECT_EQ(report.Reason(), "the switch to 2000000 baud failed");
}

// ---- GrabBus ----

TEST_F(BusAcquire, GrabBusSendsAResetBurstAfterEvery101Misses)
{
    for (int chip : {CHIP_VQ5120NM, CHIP_VQ5190}) {
        SCOPED_TRACE(chip);
        target.SetBootLoaderPresent(false);
        target.ClearLog();
        view.m_nCliChip = chip;
        if (!view.m_port.IsOpen()) {  // the failed capture before closed it
            ASSERT_EQ(view.m_port.Open(kPortName, kBootBaudRate), 1);
        }
        // 1.2 s is long enough for one run of 101 misses and a second burst, but too short for a
        // third. A change to the time a link check takes may need another limit here.
        EXPECT_EQ(GrabBus(view, 1.2f), -9);
        EXPECT_EQ(target.CountLog(SimCmd::Reset), 6) << "the first burst and one more";
        std::vector<int> between;
        int n = 0, resets = 0;
        for (const auto& e : target.Log()) {
            // A burst is three resets, so the fourth reset opens the second burst, and n then
            // holds the link checks sent since the capture began. The counter moves on resets
            // alone because && evaluates it last.
            if (e.cmd == SimCmd::Reset && ++resets == 4)
                between.push_back(n);
            if (e.cmd == SimCmd::LinkCheck)
                ++n;
        }
        EXPECT_EQ(between, std::vector<int>{101});
        // The VQ5190 adds a CR LF burst to each repeated reset burst, never to the first.
        EXPECT_EQ(static_cast<int>(Texts().size()), chip == CHIP_VQ5190 ? 3 : 0);
    }
}

TEST_F(BusAcquire, GrabBusStopsBeforeTheFirstLinkCheckAndTimesOutAfterOne)
{
    target.SetBootLoaderPresent(false);
    view.m_nStop = 1;
    EXPECT_EQ(GrabBus(view, 5.0f), -9);
    EXPECT_EQ(target.CountLog(SimCmd::LinkCheck), 0);

    view.m_nStop = 0;
    target.ClearLog();
    ASSERT_EQ(view.m_port.Open(kPortName, kBootBaudRate), 1);
    // A limit of zero still allows one link check, since the time is compared after the check and
    // not before it.
    EXPECT_EQ(GrabBus(view, 0.0f), -9);
    EXPECT_EQ(target.CountLog(SimCmd::LinkCheck), 1);
}

TEST_F(BusAcquire, GrabBusCatchesTheBootLoaderAndSetsTheRate)
{
    EXPECT_EQ(GrabBus(view, 2.0f), 1);
    EXPECT_EQ(view.m_nStage, 2u);
    EXPECT_EQ(target.BaudRate(), kWorkingRate);
    EXPECT_TRUE(TargetReadsSector());
}

// ---- GetBusAndSetBaud and RebootTarget ----

TEST_F(BusAcquire, TheSecondCaptureReopensThePortAndReportsItsCodes)
{
    struct Case {
        const char* name;
        void (*setup)(CViewCore&, CSimTarget&);
        int result;
    };
    const std::vector<Case> cases = {
        {"captured", [](CViewCore&, CSimTarget&) {}, GET_BUS_OK},
        {"port gone", [](CViewCore& v, CSimTarget&) { v.m_run.port = "/dev/pyxler-no-such-port"; }, GET_BUS_PORT_FAILED},
        {"stopped", [](CViewCore& v, CSimTarget& t) { t.SetBootLoaderPresent(false); v.m_nStop = 1; }, GET_BUS_STOPPED},
        {"timed out", [](CViewCore&, CSimTarget& t) { t.SetBootLoaderPresent(false); }, GET_BUS_TIMED_OUT},
        {"baud switch", [](CViewCore&, CSimTarget& t) { t.InjectFault(SimFault::Drop(SimCmd::SetBaudRate)); },
         GET_BUS_BAUD_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a working target, so what the case before it changed is undone
        // here: boot loader, target state, faults, stop request and port name. The setup has to
        // come after these lines or they would undo it too.
        target.SetBootLoaderPresent(true);
        target.Restart(SimState::Firmware, MTimerCounter());
        target.ClearFaults();
        view.m_nStop = 0;
        view.m_run.port = kPortName;
        c.setup(view, target);
        // The port is not opened here, even after a case that failed: the function opens the one
        // named in m_run.port itself, which is how the "port gone" case makes it fail.
        EXPECT_EQ(GetBusAndSetBaud(view), c.result);
        EXPECT_EQ(view.m_bFinished, 0) << "the caller finishes";
        if (c.result == GET_BUS_OK) {
            EXPECT_EQ(target.BaudRate(), kWorkingRate);
            EXPECT_TRUE(TargetReadsSector());
        }
    }
}

TEST_F(BusAcquire, TheSecondCapturesConsoleLines)
{
    EXPECT_EQ(GetBusAndSetBaud(view), 1);
    // The last line does not name the rate, unlike the "Set UART baudrate=2000000 OK" of
    // GrabBusByText.
    EXPECT_EQ(report.Lines(), (std::vector<std::string>{"Getting Bus...", "Gotten Bus...", "Setting UART baudrate...",
                                                        "Set UART baudrate OK"}));
}

TEST_F(BusAcquire, RebootTargetLetsTheTargetRunItsFirmware)
{
    ASSERT_EQ(GrabBusByText(view), 1);
    EXPECT_EQ(RebootTarget(view), 1);
    EXPECT_EQ(target.CountLog(SimCmd::Reboot), 1) << "the later frames come at the old rate";
    // The host writes the reboot frame three times at the working rate, but the target acts on the
    // first and restarts, so its log counts one.
    EXPECT_NE(device->Actions().find("reboot@2000000 x3"), std::string::npos) << device->Actions();
    EXPECT_EQ(target.State(), SimState::Firmware);
}

// ---- Late link-check replies ----

// Every reply takes 16 ms to reach the host, as through a USB adapter's latency timer: the
// link checks of a capture (1.5 ms each) are answered long after their window.
SimConfig SlowAdapter()
{
    SimConfig c;
    // With 1.5 ms for a check, about ten more go out before the first reply arrives (16 / 1.5 =
    // 10.7). The tests therefore ask for more than 5 checks as proof that replies really were
    // late.
    c.replyLatencyNs = 16'000'000;
    return c;
}

class LateReplies : public BusAcquire {
protected:
    LateReplies() : BusAcquire(SlowAdapter())
    {
        // The base constructor has already begun a run with the working rate, so the run is begun
        // anew once the rate is changed.
        view.m_nBaud = kBootBaudRate;
        BeginTestRun(view);
    }
};

TEST_F(LateReplies, ArePassedOverByTheNextCommandEvenWithoutBeingCleared)
{
    // The bare loop, as a capture without the clearing (or a target that answers after the
    // clearing's quiet time, on a loaded machine) leaves the line: late link-check replies
    // still on the way when the next command starts.
    CBootIntf boot;
    boot.Attach(&view.m_port);
    int checks = 1;
    while (boot.LinkCheck(kLinkCheckWindowText) < 1)
        ++checks;
    EXPECT_GT(checks, 5);
    // This is the condition the test is about: with nothing pending, the read below would succeed
    // without having passed over a single late reply.
    EXPECT_GT(device->Pending(), 0u);
    EXPECT_TRUE(TargetReadsSector());
}

TEST_F(LateReplies, AreClearedAfterACapture)
{
    EXPECT_EQ(GrabBusByText(view), 1);
    EXPECT_GT(target.CountLog(SimCmd::LinkCheck), 5);
    EXPECT_EQ(device->Pending(), 0u);
    EXPECT_TRUE(TargetReadsSector());
    // The second read would fail if the first had taken a stale reply for its own and left its
    // real one on the line.
    EXPECT_TRUE(TargetReadsSector());

    // The same port then goes through a reboot and a second capture, which has late replies of its
    // own to clear.
    ASSERT_EQ(RebootTarget(view), 1);
    EXPECT_EQ(GetBusAndSetBaud(view), 1);
    EXPECT_TRUE(TargetReadsSector());
}

TEST_F(LateReplies, AreClearedAfterGrabBus)
{
    EXPECT_EQ(GrabBus(view, 2.0f), 1);
    EXPECT_TRUE(TargetReadsSector());
}

} // namespace
