// The idle message loop sleeps until the next timer, a posted or sent task or a wake: it does
// not wake at short intervals by itself (a form open all day must not wake 200 times a second).
#include "platform/ui/message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs the loop until its first wait (seen through the wait hook) and returns the time by which
// that wait was to end.
CMessageLoop::TimePoint FirstIdleWaitEnd(CMessageLoop& loop)
{
    std::optional<CMessageLoop::TimePoint> until;
    loop.SetWaitHook([&](CMessageLoop::TimePoint t) {
        if (!until)
            until = t;
        loop.Quit(0);
    });
    loop.Run();
    loop.SetWaitHook(nullptr);
    return until.value_or(CMessageLoop::TimePoint::min());
}

TEST(MessageLoopIdle, SleepsUntilTheNextTimerOrWork)
{
    CMessageLoop idle;
    idle.SetOwnerThread();
    EXPECT_EQ(FirstIdleWaitEnd(idle), CMessageLoop::TimePoint::max()) << "no timer: until work comes";

    CMessageLoop timed;
    timed.SetOwnerThread();
    timed.SetTimer(1, 1000);
    const auto due = timed.NextTimerDue();
    ASSERT_TRUE(due.has_value());
    EXPECT_EQ(FirstIdleWaitEnd(timed), *due) << "until the timer falls due";
}

// Work from another thread ends the idle sleep at once.
TEST(MessageLoopIdle, APostedTaskEndsTheSleep)
{
    CMessageLoop loop;
    loop.SetOwnerThread();
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        loop.Post([&] { loop.Quit(7); });
    });
    EXPECT_EQ(loop.Run(), 7);
    poster.join();
}

} // namespace
