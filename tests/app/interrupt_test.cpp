// The line an interrupt leaves on standard error: during a run its stage and, where the stage
// works through the flash, the address it had reached, and whether the run may have changed the
// device yet; outside a run where the program was, and that no device was being programmed. The
// program's own last line and an interrupt's exclude each other.
#include "app/cli_error.h"
#include "app/interrupt.h"
#include "engine/op_result.h"
#include "engine/view_core.h"
#include "settings/chip_types.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

namespace {

TEST(Interrupt, TheMessageNamesTheStageAndTheAddress)
{
    struct Case {
        uint32_t stage, address;
        bool changeBegun;
        std::string text;
    };
    const Case cases[] = {
        {STAGE_ERASE, 0x12000, true,
         "pyxler: interrupted during the erase at address 0x00012000; the device may be half-programmed: program "
         "it again\n"},
        {STAGE_WRITE, 0x1E1000, true,
         "pyxler: interrupted during the write at address 0x001E1000; the device may be half-programmed: program "
         "it again\n"},
        {STAGE_CRC_CHECK, 0x12000, true,
         "pyxler: interrupted during the CRC check; the device may be half-programmed: program it again\n"},
        {77, 0, true, "pyxler: interrupted during an unknown stage; the device may be half-programmed: program it "
                      "again\n"},
        // Nothing that changes the device has been sent yet.
        {STAGE_INIT, 0, false,
         "pyxler: interrupted during the start and bus capture; nothing was written to the device's flash\n"},
        {STAGE_READ_BACK, 0x13000, false,
         "pyxler: interrupted during the read-back at address 0x00013000; nothing was written to the device's "
         "flash\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        EXPECT_EQ(InterruptMessage(c.stage, c.address, c.changeBegun), c.text);
    }
    EXPECT_EQ(InterruptExitStatus(SIGINT), 130);
    EXPECT_EQ(InterruptExitStatus(SIGTERM), 143);
}

// Outside a run the line says what was interrupted, never that a device may be half-programmed.
TEST(Interrupt, OutsideARunTheMessageSaysWhereTheProgramWas)
{
    struct Case {
        InterruptPhase phase;
        std::string text;
    };
    const Case cases[] = {
        {InterruptPhase::StartUp,
         "pyxler: interrupted during the start-up (settings, command line, form), before any device was touched\n"},
        {InterruptPhase::Queue,
         "pyxler: interrupted while waiting in the start-up queue for the pyxler started before this one; no "
         "device was touched\n"},
        {InterruptPhase::Window,
         "pyxler: interrupted with the window open and no run going on; no device was being programmed\n"},
        {InterruptPhase::RunEnded,
         "pyxler: interrupted after the run had ended, while closing; no device was being programmed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.phase));
        EXPECT_EQ(InterruptMessage(c.phase), c.text);
    }
}

// During a run's finish step (the result line, the -T wait before the exit) a run that finished
// its work is no longer half-programming a device; a run that failed or is still working is.
TEST(Interrupt, ARunThatFinishedItsWorkIsNotCalledHalfProgrammed)
{
    CViewCore view;
    view.m_nRunChip = CHIP_VQ5120;
    view.m_bDeviceChangeBegun = 1;
    SetInterruptPhase(InterruptPhase::RunEnded);
    SetInterruptedView(&view);
    struct Case {
        uint32_t stage;
        uint8_t finished;
        std::string text;
    };
    const Case cases[] = {
        {STAGE_FINISHED, 1, "pyxler: interrupted after the run had ended, while closing; no device was being programmed\n"},
        {STAGE_CRC_CHECK, 1,
         "pyxler: interrupted during the CRC check; the device may be half-programmed: program it again\n"},
        {STAGE_FINISHED, 0, "pyxler: interrupted during the finish; the device may be half-programmed: program it again\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        view.m_nStage = c.stage;
        view.m_bFinished = c.finished;
        EXPECT_EQ(InterruptMessageNow(), c.text);
    }
    SetInterruptedView(nullptr);
    SetInterruptPhase(InterruptPhase::StartUp);
}

// A run's stages as its worker enters them: the capture (and its baud switch) and a read-back
// send nothing that changes the device, so an interrupt there does not call it half-programmed;
// from the first stage that may change it on (the erase, say), also the capture of a second
// take of the bus is. Every run starts afresh.
TEST(Interrupt, TheRunsStagesTellWhetherTheDeviceMayHaveChanged)
{
    CViewCore view;
    view.m_nRunChip = CHIP_VQ5120;
    SetInterruptedView(&view);
    const std::string untouched = "; nothing was written to the device's flash\n";
    const std::string changed = "; the device may be half-programmed: program it again\n";
    struct Step {
        bool newRun;
        uint32_t stage;
        std::string end;
    };
    const Step steps[] = {
        // A program run: the capture, the baud switch and the flash size check, then the erase.
        {true, STAGE_INIT, untouched},
        {false, STAGE_CAPTURE_BUS, untouched},
        {false, STAGE_SET_BAUD, untouched},
        {false, STAGE_FLASH_SIZE, untouched},
        {false, STAGE_ERASE, changed},
        {false, STAGE_WRITE, changed},
        {false, STAGE_CRC_CHECK, changed},
        {false, STAGE_INIT, changed},  // the bus taken again for the items
        // A read-back run.
        {true, STAGE_INIT, untouched},
        {false, STAGE_READ_BACK, untouched},
        // A run that starts with the unprotect.
        {true, STAGE_UNPROTECT, changed},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.stage);
        if (step.newRun)
            view.BeginRun({});
        view.SetStage(step.stage);
        const std::string line = InterruptMessageNow();
        EXPECT_EQ(line.substr(line.find(';')), step.end) << line;
    }
    SetInterruptedView(nullptr);
}

// Of the program's last word (a refusal, a run's failure line) and an interrupt's line only the
// first is written; an interrupt after the program's last word ends with that word's status.
TEST(Interrupt, TheProgramsLastWordAndAnInterruptExcludeEachOther)
{
    {
        CLastWord word;
        std::string written;
        EXPECT_TRUE(word.Program(255, [&] { written += "refused;"; }));
        EXPECT_EQ(word.Interrupt(130, [&] { written += "interrupted;"; }), 255);
        EXPECT_EQ(written, "refused;");
    }
    {
        CLastWord word;
        std::string written;
        EXPECT_EQ(word.Interrupt(143, [&] { written += "interrupted;"; }), 143);
        EXPECT_FALSE(word.Program(248, [&] { written += "failed;"; }));
        EXPECT_EQ(written, "interrupted;");
    }
}

// The race made certain: the signal comes while the program writes its last word (the interrupt
// is answered on another thread from inside the writer). Whichever takes the lock first, the
// output is the program's one line and the status its own.
TEST(Interrupt, ASignalWhileTheLastWordIsWrittenAddsNoLine)
{
    CLastWord word;
    std::string written;
    int status = 0;
    std::thread signal;
    EXPECT_TRUE(word.Program(255, [&] {
        signal = std::thread([&] { status = word.Interrupt(130, [&] { written += "interrupted;"; }); });
        written += "refused;";
    }));
    signal.join();
    EXPECT_EQ(written, "refused;");
    EXPECT_EQ(status, 255);
}

// The program's real path: a refusal line, then the interrupt watcher's answer to SIGINT, which
// writes nothing and ends the process with the refusal's status.
TEST(Interrupt, AnInterruptAfterARefusalLineEndsWithTheRefusalAndItsOneLine)
{
    testing::internal::CaptureStderr();
    CliError("-r: the read-back range has no bytes");
    const int status = AnswerInterrupt(SIGINT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pyxler: -r: the read-back range has no bytes\n");
    EXPECT_EQ(status, 255);
}

} // namespace
