/*
 * Checks the message loop and the form on top of it: posted tasks, timers, calls sent from other
 * threads, shutdown and quitting. Timer tests replace the clock by one they move by hand, so they
 * need no sleeping. Thread tests let the owner pump while a worker waits for it; joining such a
 * worker before pumping would block both sides for good. Results written by a worker are plain
 * variables in places and are read after the join.
 */
#include "platform/ui/dialog_script.h"
#include "platform/ui/form.h"
#include "platform/ui/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A generous bound for waits on other threads; the tests end as soon as the condition holds.
constexpr auto kBound = 20s;

// A clock that moves only when the test moves it.
struct VirtualClock {
    CMessageLoop::TimePoint now{};
    std::function<CMessageLoop::TimePoint()> Fn()
    {
        // The function refers to this object, so the clock must stay in place for as long as a
        // loop may ask it for the time.
        return [this] { return now; };
    }
};

TEST(MessageLoop, PostedTasksRunInOrderOnlyWhenPumped)
{
    CMessageLoop loop;
    std::vector<int> ran;
    loop.Post([&] { ran.push_back(1); });
    loop.Post([&] {
        ran.push_back(2);
        loop.Post([&] { ran.push_back(3); });  // posted while pumping: waits for the next pump
    });
    EXPECT_TRUE(ran.empty());
    // A pump handles what was queued when it began: two tasks, not the third one added meanwhile.
    EXPECT_EQ(loop.PumpPending(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    loop.PumpPending();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(MessageLoop, OnlyTheOwnerThreadRunsQueuedWork)
{
    CMessageLoop loop;
    bool ran = false;
    loop.Post([&] { ran = true; });
    // Starts at 1 so that the expected 0 can only come from the call. The loop belongs to the
    // thread that created it, so the other thread finds nothing to do.
    size_t handledElsewhere = 1;
    std::thread([&] { handledElsewhere = loop.PumpPending(); }).join();
    EXPECT_EQ(handledElsewhere, 0u);
    EXPECT_FALSE(ran);
    loop.PumpPending();
    EXPECT_TRUE(ran);
}

TEST(MessageLoop, TimersFollowTheClockAndFireOnceWhenLate)
{
    CMessageLoop loop;
    VirtualClock clock;
    loop.SetClock(clock.Fn());
    std::vector<int> fired;
    loop.SetTimerHandler([&](int id) { fired.push_back(id); });

    loop.SetTimer(1, 30);
    loop.SetTimer(2, 1000);
    // Timer 1 falls due at 30 ms, so at 29 ms nothing may fire.
    clock.now += 29ms;
    loop.PumpPending();
    EXPECT_TRUE(fired.empty());
    clock.now += 1ms;
    loop.PumpPending();
    EXPECT_EQ(fired, (std::vector<int>{1}));
    clock.now += 300ms;  // ten periods late: one call, not ten
    loop.PumpPending();
    EXPECT_EQ(fired, (std::vector<int>{1, 1}));
    EXPECT_TRUE(loop.KillTimer(1));
    EXPECT_FALSE(loop.KillTimer(1));
    // The clock now stands at 1330 ms. Timer 2 was due at 1000 ms and fires once; timer 1 stays
    // silent because it was killed.
    clock.now += 1000ms;
    loop.PumpPending();
    EXPECT_EQ(fired, (std::vector<int>{1, 1, 2}));
    loop.PostTimer(1);  // one last call after the timer was killed
    loop.PumpPending();
    EXPECT_EQ(fired, (std::vector<int>{1, 1, 2, 1}));
}

TEST(MessageLoop, TimerSetAgainRestartsWithTheNewPeriod)
{
    CMessageLoop loop;
    VirtualClock clock;
    loop.SetClock(clock.Fn());
    int calls = 0;
    loop.SetTimerHandler([&](int) { ++calls; });
    loop.SetTimer(1, 30);
    clock.now += 20ms;
    // Set at 20 ms with a period of 10, the timer is due at 30 ms. The first setting would have
    // been due then too, so a single call shows that it was replaced and not added to.
    loop.SetTimer(1, 10);  // from now on every 10 ms
    clock.now += 10ms;
    loop.PumpPending();
    EXPECT_EQ(calls, 1);
}

TEST(MessageLoop, TimerStartedAndKilledFromAnotherThread)
{
    CMessageLoop loop;
    VirtualClock clock;
    loop.SetClock(clock.Fn());
    int calls = 0;
    loop.SetTimerHandler([&](int) { ++calls; });
    // The thread is joined without any pumping, so setting a timer must not wait for the owner.
    std::thread([&] { loop.SetTimer(7, 10); }).join();
    EXPECT_TRUE(loop.HasTimer(7));
    std::thread([&] { loop.KillTimer(7); }).join();
    clock.now += 100ms;
    loop.PumpPending();
    EXPECT_EQ(calls, 0);
}

TEST(MessageLoop, SendFromAnotherThreadRunsOnTheOwnerAndWaits)
{
    CMessageLoop loop;
    const auto owner = std::this_thread::get_id();
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    bool sendResult = false;
    std::thread worker([&] {
        // Blocks the worker until the owner has run the task, so the flag after it is set only
        // once the task is done.
        sendResult = loop.Send([&] { ranOn = std::this_thread::get_id(); });
        done = true;
    });
    EXPECT_TRUE(loop.PumpUntil([&] { return done.load(); }, kBound));
    worker.join();
    EXPECT_TRUE(sendResult);
    EXPECT_EQ(ranOn, owner);
}

TEST(MessageLoop, ShutdownReleasesSendersAndRefusesWork)
{
    CMessageLoop loop;
    bool ran = false;
    // Starts as true so that the false expected below must come from the send itself.
    bool result = true;
    std::thread worker([&] { result = loop.Send([&] { ran = true; }); });
    loop.Shutdown();  // whether the send came before or after, it is released and never runs
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(loop.Post([] {}));
}

TEST(MessageLoop, RunReturnsTheQuitCodeAfterTheWorkInHand)
{
    CMessageLoop loop;
    int ran = 0;
    loop.Post([&] { ++ran; });
    // Joined before the loop runs, so the quit is already pending when it starts; the task posted
    // earlier is still run first.
    std::thread([&] { loop.Quit(-21); }).join();
    EXPECT_EQ(loop.Run(), -21);
    EXPECT_EQ(ran, 1);
}

TEST(MessageLoop, PumpUntilGivesUpAfterItsBound)
{
    CMessageLoop loop;
    EXPECT_FALSE(loop.PumpUntil([] { return false; }, 1ms));
}

// A worker shows a message box and sets a control while the user-interface thread pumps until
// the worker has ended, as the Stop button does.
TEST(FormThreads, WorkerShowsScriptedBoxWhileLoopIsPumpedUntilItEnds)
{
    CForm form;
    UiControlTemplate status;
    status.id = 1102;
    status.kind = UiControlKind::MultiLineEdit;
    ASSERT_TRUE(form.AddControl(status));
    std::thread::id handlerThread;
    form.OnNotify(1102, UI_EN_CHANGE, [&] { handlerThread = std::this_thread::get_id(); });

    // Created on this thread, yet it also answers the box that the worker opens.
    CUiDialogScript script;
    script.QueueAnswer(UI_IDOK);
    std::atomic<int> answer{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        answer = UiMessageBox("If the erase length is too long", "Warning", UI_MB_OKCANCEL, kUiLanguageUsEnglish);
        form.SetText(1102, "Download FAILED");  // waits until the pumping thread handled the change
        finished.store(true, std::memory_order_release);
    });
    // The acquire here pairs with the worker's release, so once the flag is seen its earlier
    // writes are visible too. Without this pump the worker would stay blocked in its text change.
    EXPECT_TRUE(form.Loop().PumpUntil([&] { return finished.load(std::memory_order_acquire); }, kBound));
    worker.join();

    EXPECT_EQ(answer, UI_IDOK);
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_EQ(script.Boxes()[0].caption, "Warning");
    EXPECT_EQ(script.Boxes()[0].type, unsigned(UI_MB_OKCANCEL));
    EXPECT_EQ(script.Boxes()[0].languageId, kUiLanguageUsEnglish);
    EXPECT_EQ(form.GetText(1102), "Download FAILED");
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST(FormThreads, WorkersSetChecksProgressAndPicturesWithoutThePump)
{
    CForm form;
    // Program changes to these three kinds raise no notification, so their setters have no handler
    // to wait for.
    for (auto [id, kind] : {std::pair{1018, UiControlKind::CheckBox}, std::pair{1027, UiControlKind::ProgressBar},
                            std::pair{1051, UiControlKind::Picture}}) {
        UiControlTemplate t;
        t.id = id;
        t.kind = kind;
        form.AddControl(t);
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&form, i] {
            for (int k = 0; k < 1000; ++k) {
                // The threads interleave freely, but each one ends with k = 999, so the last write
                // of all leaves position 999 and check 999 & 1 = 1. The picture depends on which
                // worker ends last and is therefore not compared.
                form.SetPos(1027, k);
                form.SetCheck(1018, k & 1);
                form.SetPicture(1051, 133 + i % 3);
            }
        });
    }
    // Joined with no pump running: a setter that waited for the owner thread would hang here.
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(form.GetPos(1027), 999);
    EXPECT_EQ(form.GetCheck(1018), 1);
}

}  // namespace
