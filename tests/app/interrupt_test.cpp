// The line an interrupt leaves on standard error: during a run its stage and, where the stage
// works through the flash, the address it had reached; outside a run where the program was, and
// that no device was being programmed.
#include "app/interrupt.h"
#include "engine/op_result.h"
#include "engine/view_core.h"
#include "settings/chip_types.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(Interrupt, TheMessageNamesTheStageAndTheAddress)
{
    struct Case {
        uint32_t stage, address;
        std::string text;
    };
    const Case cases[] = {
        {STAGE_ERASE, 0x12000,
         "pyxler: interrupted during the erase at address 0x00012000; the device may be half-programmed: program "
         "it again\n"},
        {STAGE_WRITE, 0x1E1000,
         "pyxler: interrupted during the write at address 0x001E1000; the device may be half-programmed: program "
         "it again\n"},
        {STAGE_CRC_CHECK, 0x12000,
         "pyxler: interrupted during the CRC check; the device may be half-programmed: program it again\n"},
        {77, 0, "pyxler: interrupted during an unknown stage; the device may be half-programmed: program it "
                "again\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        EXPECT_EQ(InterruptMessage(c.stage, c.address), c.text);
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

} // namespace
