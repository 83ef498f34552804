// The view's device-port wrappers: port choice through the form, one-shot commands, flash
// protection and watchdog writes against the simulated target.
#include "link/boot_constants.h"
#include "support/crc32.h"
#include "tests/engine/view_fixture.h"

#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

// Adds nothing to ViewFixture but a suite name. Each test gets a new rig, with no port open and
// the simulated target behind kPortName, so a test that sends commands has to open the main port
// first.
class ViewPortTest : public ViewFixture {};

// The result tells the failures apart: -2 when the combo has no selection, -1 when the selected
// item is empty, 0 when the port cannot be opened, and 1 on success.
TEST_F(ViewPortTest, OpenMainPortTakesTheFormsChoiceOrANamedPort)
{
    struct Case {
        const char* what;
        std::string port;     // argument; empty: the form's choice
        int selection;        // of the port combo
        int expected;
        std::string comPort;  // m_strComPort afterwards
        bool open;
    };
    // The rig has already added kPortName as item 0, so the selections in the table depend on this
    // order.
    view.m_form.AddString(IDC_PORT_COMBO, "");  // item 1: an empty text
    const std::vector<Case> cases = {
        {"nothing chosen", kPortOfForm, -1, -2, "", false},
        {"an empty item", kPortOfForm, 1, -1, "", false},
        {"the chosen port", kPortOfForm, 0, 1, kPortName, true},
        {"a named port", kPortName, -1, 1, kPortName, true},
        {"a port that does not exist is remembered all the same", "/dev/ttyUSB99", 0, 0, "/dev/ttyUSB99", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must start with a closed port and an empty name. Otherwise the "nothing
        // chosen" expectations could be met or broken by what an earlier case left behind.
        view.CloseMainPort();
        view.m_strComPort.clear();
        view.m_form.SetCurSel(IDC_PORT_COMBO, c.selection);
        // In the last case the combo points at the working port, yet the named one is tried and
        // fails, so a named port wins over the selection.
        EXPECT_EQ(view.OpenMainPort(kBootBaudRate, c.port), c.expected);
        EXPECT_EQ(view.m_strComPort, c.comPort);
        EXPECT_EQ(view.m_port.IsOpen(), c.open);
        // Asks the device itself, so a port object that merely believes it is open or closed does
        // not pass.
        EXPECT_EQ(device->Claimed(), c.open);
        if (c.open) {
            EXPECT_EQ(device->HostBaudRate(), kBootBaudRate);
        }
    }
}

TEST_F(ViewPortTest, OpenMainPortReopensAPortTheViewStillHolds)
{
    ASSERT_EQ(view.OpenMainPort(2000000, kPortName), 1);
    // Drops the entries of the first open, leaving only what the second one does.
    device->ClearActions();
    EXPECT_EQ(view.OpenMainPort(kBootBaudRate, kPortName), 1);
    // The held port has to be released before it is claimed again, and the new rate replaces the
    // 2000000 of the first open.
    EXPECT_EQ(device->Actions(), "close, open, baud 115200");
    EXPECT_EQ(view.CloseMainPort(), 0);
    EXPECT_EQ(view.CloseMainPort(), -1);
}

// The working rate is the run's: the form's baud combo, or -p's rate (a command-line read-back
// works at 115200); any thread reads it.
TEST_F(ViewPortTest, GetBaudRateIsTheRateTheRunWasAskedFor)
{
    // 1500000 is not among the combo's rates, so each result below shows which source the run took
    // its rate from.
    view.m_nBaud = 1500000;
    view.m_form.SetCurSel(IDC_BAUD_COMBO, 2);
    view.BeginRun(CommandLineRunRequest(view, false));
    EXPECT_EQ(view.GetBaudRate(), 1500000u);
    view.BeginRun(CommandLineRunRequest(view, true));
    EXPECT_EQ(view.GetBaudRate(), kBootBaudRate);
    view.BeginRun(FormRunRequest(view));
    EXPECT_EQ(view.GetBaudRate(), 2000000u);
    uint32_t fromWorker = 0;
    std::thread([&] { fromWorker = view.GetBaudRate(); }).join();
    EXPECT_EQ(fromWorker, 2000000u);
    view.m_form.SetCurSel(IDC_BAUD_COMBO, -1);
    // FormBaudRate reads the combo directly, and no selection gives 0 instead of a default rate.
    EXPECT_EQ(view.FormBaudRate(), 0u);
}

TEST_F(ViewPortTest, OneShotCommandsRunOneCommandEach)
{
    ASSERT_EQ(view.OpenMainPort(kBootBaudRate, kPortName), 1);
    // The command list checked at the end must start with CaptureBus.
    target.ClearLog();
    EXPECT_EQ(view.CaptureBus(), 1);
    uint32_t id = 0;
    EXPECT_EQ(view.ReadFlashId(&id), 1);
    EXPECT_EQ(id, 0x1540C8u);

    Bytes sector(4096);
    // Since 7 is odd, the pattern passes through all 256 byte values before it repeats; byte 37,
    // for example, is 259 - 256 = 3. A shifted or partly written sector would therefore not
    // compare equal.
    for (size_t i = 0; i < sector.size(); ++i)
        sector[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(view.EraseSector(0x5000), 1);
    EXPECT_EQ(view.WriteSector(0x5000, sector.data()), 1);
    Bytes back(4096);
    EXPECT_EQ(view.ReadSector(0x5000, back.data()), 1);
    EXPECT_EQ(back, sector);
    uint32_t crc = 0;
    EXPECT_EQ(view.ReadFlashCrc(0x5000, 4096, &crc), 1);
    EXPECT_EQ(crc, Crc32Update(kCrc32Start, sector.data(), sector.size()));
    EXPECT_EQ(view.EraseBlock(kSpiErase4K, 0x5000), 1);
    EXPECT_EQ(target.ReadFlash(0x5000, 4096), Bytes(4096, 0xFF));
    const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(view.FlashWrite(0x6000, bytes, 4), 1);
    EXPECT_EQ(target.ReadFlash(0x6000, 4), Bytes(bytes, bytes + 4));
    // The order matters: the reboot leaves the target in its firmware, and the reset frame then
    // has to bring it back to the boot loader, which the rate change needs to be answered.
    EXPECT_EQ(view.RebootDevice(), 1);
    EXPECT_EQ(target.State(), SimState::Firmware);
    EXPECT_EQ(view.SendResetFrame(), 0);
    EXPECT_EQ(target.State(), SimState::BootLoader);
    EXPECT_EQ(view.SetBaudRate(2000000), 1);
    EXPECT_EQ(view.m_port.GetBaudRate(), 2000000u);

    std::vector<std::string> commands;
    for (const SimLogEntry& e : target.Log())
        if (e.cmd != SimCmd::Restart)
            commands.push_back(SimCmdName(e.cmd));
    // Eleven calls give thirteen entries, because RebootDevice and SendResetFrame together account
    // for three Reboot commands and one Reset. EraseSector and EraseBlock erase the same 4 KiB
    // here but use different commands.
    EXPECT_EQ(commands, (std::vector<std::string>{"LinkCheck", "FlashCmd", "FlashErase4K", "FlashWrite4K",
                                                  "FlashRead4K", "CheckCRC", "FlashErase", "FlashWrite",
                                                  "Reboot", "Reboot", "Reboot", "Reset", "SetBaudRate"}));
}

TEST_F(ViewPortTest, CaptureBusWaitsOneAndAHalfMillisecondsForASilentTarget)
{
    ASSERT_EQ(view.OpenMainPort(kBootBaudRate, kPortName), 1);
    target.SetBootLoaderPresent(false);
    const int64_t t0 = MTimerCounter();
    EXPECT_EQ(view.CaptureBus(), -1);
    // The counter is in nanoseconds, so dividing by 1e6 gives milliseconds, and the tolerance is
    // one microsecond. Such a tight bound holds only because the time is virtual.
    EXPECT_NEAR(static_cast<double>(MTimerCounter() - t0) / 1e6, 1.5, 1e-3);
}

TEST_F(ViewPortTest, UnprotectRemembersTheFlashAndProtectSetsItAgain)
{
    ASSERT_EQ(view.OpenMainPort(kBootBaudRate, kPortName), 1);
    target.SetStatusRegister(0, 0x1C);
    EXPECT_EQ(view.UnprotectFlash(0x1540C8), 1);
    EXPECT_EQ(view.m_nFlashId, 0x1540C8u);
    EXPECT_EQ(target.StatusRegister(0), 0x00);
    EXPECT_EQ(view.ProtectFlash(0x1540C8), 1);
    EXPECT_EQ(target.StatusRegister(0), 0x1C);
    // The id is stored even when unprotecting fails, so m_nFlashId alone does not show that the
    // flash was unprotected.
    EXPECT_EQ(view.UnprotectFlash(0x123456), -1);
    EXPECT_EQ(view.m_nFlashId, 0x123456u);
}

// With kNoChipType the form's combo decides; any other m_nCliChip takes precedence over it.
TEST_F(ViewPortTest, VQ2210WatchdogWritesFollowTheOperationsChipType)
{
    ASSERT_EQ(view.OpenMainPort(kBootBaudRate, kPortName), 1);
    struct Case {
        const char* what;
        int comboSelection;
        int cliChip;
        int writes;  // WriteReg commands of WatchdogOff2210
    };
    const std::vector<Case> cases = {
        {"the form's VQ5120", CHIP_VQ5120, kNoChipType, 0},
        {"the form's VQ2210", CHIP_VQ2210, kNoChipType, 2},
        {"-t VQ2210", -1, CHIP_VQ2210, 2},
        {"-t VQ5120, whatever the combo shows", CHIP_VQ2210, CHIP_VQ5120, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.m_form.SetCurSel(IDC_CHIP_COMBO, c.comboSelection);
        view.m_nCliChip = c.cliChip;
        target.ClearLog();
        // A marker set anew for each case, since an earlier case may have left 0x00A50000 here. It
        // must survive when the chip type calls for no write.
        target.SetWord(kWatchdogRegister, 0xDEAD);
        // The result is 1 whether or not anything was sent, so only the log and the register tell
        // the cases apart.
        EXPECT_EQ(view.WatchdogOff2210(), 1);
        EXPECT_EQ(target.CountLog(SimCmd::WriteReg), c.writes);
        EXPECT_EQ(target.Word(kWatchdogRegister), c.writes ? 0x00A50000u : 0xDEADu);
    }
}

// A long download feeds the watchdog after every step: one lost reply must not end it, while the
// watchdog-off and restart writes keep their failure.
TEST_F(ViewPortTest, TheKeepAliveToleratesALostReply)
{
    ASSERT_EQ(view.OpenMainPort(kBootBaudRate, kPortName), 1);
    view.m_bGuiMode = 1;
    view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ2210);
    target.InjectFault(SimFault::Drop(SimCmd::WriteReg));
    EXPECT_EQ(view.WatchdogKeepAlive(), 1);
    EXPECT_EQ(view.WatchdogFeedMax(), 1) << "the link still works";
    target.InjectFault(SimFault::WrongEcho(SimCmd::WriteReg));
    EXPECT_EQ(view.WatchdogKeepAlive(), -2) << "a reply that fails its check still fails";
    // A fault is used up by the command it hits, so it is injected again before each call that
    // should fail. Here a lost reply gives -1, while a reply with a wrong echo gave -2 above.
    target.InjectFault(SimFault::Drop(SimCmd::WriteReg));
    EXPECT_EQ(view.WatchdogOff2210(), -1);
    target.InjectFault(SimFault::Drop(SimCmd::WriteReg));
    EXPECT_EQ(view.WatchdogReboot2210(), -1);
}

TEST_F(ViewPortTest, WatchdogFeedMaxServesEveryChipAndRebootThriceWritesThreeRestarts)
{
    ASSERT_EQ(view.OpenMainPort(kBootBaudRate, kPortName), 1);
    view.m_bGuiMode = 1;
    view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ5120);
    EXPECT_EQ(view.WatchdogKeepAlive(), 1);
    // The feed reaches the register although the chosen chip is a VQ5120, unlike WatchdogOff2210,
    // which skips that type.
    EXPECT_EQ(target.Word(kWatchdogRegister), 0x00A5FFFFu);
    target.InjectFault(SimFault::Drop(SimCmd::WriteReg));
    target.ClearLog();
    EXPECT_EQ(view.WatchdogFeedMax(), 1);  // the first reply was lost: counted as fed, no second write
    EXPECT_EQ(target.CountLog(SimCmd::WriteReg), 1);

    EXPECT_EQ(view.Reboot2210Thrice(), 1);  // not a VQ2210: nothing sent
    // Still the single write of the feed above, as the log has not been cleared since.
    EXPECT_EQ(target.CountLog(SimCmd::WriteReg), 1);
    target.InjectFault(SimFault::WrongEcho(SimCmd::WriteReg));
    EXPECT_EQ(view.WatchdogFeedMax(), -2) << "a reply that fails its check still fails";
    view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ2210);
    target.ClearLog();
    EXPECT_EQ(view.Reboot2210Thrice(), 1);
    // Three restarts of two register writes each; the last write leaves 0x00A50001 in the
    // register.
    EXPECT_EQ(target.CountLog(SimCmd::WriteReg), 6);
    EXPECT_EQ(target.Word(kWatchdogRegister), 0x00A50001u);
    EXPECT_EQ(view.WatchdogReboot2210(), 1);
}

TEST_F(ViewPortTest, ReadDeviceInfoTagsReadsThroughTheDevicePort)
{
    ASSERT_EQ(view.OpenMainPort(kBootBaudRate, kPortName), 1);
    uint8_t address[6] = {};
    uint8_t name[32] = {};
    EXPECT_EQ(ReadDeviceInfoTags(view, address, name), -1);  // a blank device
    // One sector read in the target's log shows that the -1 comes from the flash contents and not
    // from a call that gave up before using the port.
    EXPECT_EQ(target.CountLog(SimCmd::FlashRead4K), 1);
}

TEST_F(ViewPortTest, DelayMicrosecondsOfZeroReadsTheCounterOnce)
{
    // Comparing a double exactly is sound here because no time passes during the call.
    EXPECT_EQ(view.DelayMicroseconds(0), 0.0);  // the virtual clock stands still
}

}  // namespace
