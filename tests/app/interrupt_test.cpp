// The line an interrupted run leaves on standard error names its stage and, where the stage
// works through the flash, the address it had reached.
#include "app/interrupt.h"
#include "engine/op_result.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(Interrupt, TheMessageNamesTheStageAndTheAddress)
{
    struct Case {
        bool haveRun;
        uint32_t stage, address;
        std::string text;
    };
    const Case cases[] = {
        {true, STAGE_ERASE, 0x12000,
         "pyxler: interrupted during the erase at address 0x00012000; the device may be half-programmed: program "
         "it again\n"},
        {true, STAGE_WRITE, 0x1E1000,
         "pyxler: interrupted during the write at address 0x001E1000; the device may be half-programmed: program "
         "it again\n"},
        {true, STAGE_CRC_CHECK, 0x12000,
         "pyxler: interrupted during the CRC check; the device may be half-programmed: program it again\n"},
        {true, 77, 0, "pyxler: interrupted during an unknown stage; the device may be half-programmed: program it "
                      "again\n"},
        {false, 0, 0,
         "pyxler: interrupted outside a run (in the start-up queue or at the end); no device was being "
         "programmed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        EXPECT_EQ(InterruptMessage(c.haveRun, c.stage, c.address), c.text);
    }
    EXPECT_EQ(InterruptExitStatus(SIGINT), 130);
    EXPECT_EQ(InterruptExitStatus(SIGTERM), 143);
}

} // namespace
