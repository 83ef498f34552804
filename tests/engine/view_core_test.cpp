#include "engine/view_core.h"
#include "support/cli_options.h"
#include "support/log_console.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ViewCore, StartValues)
{
    CViewCore v;
    EXPECT_EQ(v.GetSettings(), nullptr);
    EXPECT_EQ(v.GetImageBuffer(), nullptr);
    EXPECT_EQ(v.GetReadBuffer(), nullptr);
    EXPECT_EQ(v.m_nImageBufSize, 0u);
    EXPECT_EQ(v.m_nReadBufSize, 0u);
    EXPECT_EQ(v.m_nCliChip, kNoChipType);  // no chip type chosen
    EXPECT_EQ(v.m_nBaudSel, 0);
    EXPECT_EQ(v.m_nStop, 0u);
    EXPECT_EQ(v.m_bFinished, 0);
    EXPECT_EQ(v.m_nStage, 0u);
    EXPECT_EQ(v.m_nCurAddr, 0u);
    EXPECT_EQ(v.m_nResult, 0);
    EXPECT_EQ(v.m_bGuiMode, 0);
    EXPECT_EQ(v.m_bInitDone, 0u);
    EXPECT_EQ(v.m_bScanBusy, 0);
    EXPECT_EQ(v.m_bScanMode, 0);
    EXPECT_EQ(v.m_nCliOptions, 0u);
    EXPECT_EQ(v.m_nExtraImages, 0u);
    EXPECT_EQ(v.m_extraImages.Get(), nullptr);
    EXPECT_TRUE(v.m_strComPort.empty());
    EXPECT_TRUE(v.m_strRebootCmd.empty());
    for (uint8_t b : v.m_scanId)
        EXPECT_EQ(b, 0);
    EXPECT_FALSE(v.m_port.IsOpen());
    EXPECT_FALSE(v.m_scanPort.IsOpen());
    EXPECT_FALSE(v.m_hWorker.IsHeld());
    EXPECT_TRUE(v.m_form.ControlIds().empty());  // no window yet
}

TEST(ViewCore, ConstructedAndDestroyedWithoutInitialisationClosesNothing)
{
    // Descriptors that exist before: a view that closed a descriptor it never opened (a port
    // whose "no descriptor" value were 0, say) would take one of them away.
    std::vector<int> fds = {0, 1, 2};
    for (int i = 0; i < 4; ++i)
        fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (int round = 0; round < 3; ++round) {
        CViewCore v;
    }
    for (int fd : fds)
        EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " was closed";
    for (size_t i = 3; i < fds.size(); ++i)
        ::close(fds[i]);
}

TEST(ViewCore, BuffersAreAllocatedWithTheirSizesAndFreedToNull)
{
    CViewCore v;
    ASSERT_TRUE(v.AllocateBuffers(0x1000, 0x2000));
    ASSERT_NE(v.GetSettings(), nullptr);
    EXPECT_EQ(v.m_nImageBufSize, 0x1000u);
    EXPECT_EQ(v.m_nReadBufSize, 0x2000u);
    const auto* record = reinterpret_cast<const uint8_t*>(v.GetSettings());
    for (size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(record[i], 0) << "record byte " << i;
    v.m_pImageBuf[0x0FFF] = 0xAB;  // the whole size is usable
    v.m_pReadBuf[0x1FFF] = 0xCD;
    ASSERT_TRUE(v.AllocateBuffers(16, 16));  // again: the first blocks are freed, not leaked
    v.FreeBuffers();
    EXPECT_EQ(v.GetSettings(), nullptr);
    EXPECT_EQ(v.GetImageBuffer(), nullptr);
    EXPECT_EQ(v.GetReadBuffer(), nullptr);
    EXPECT_EQ(v.m_nImageBufSize, 0u);
    EXPECT_EQ(v.m_nReadBufSize, 0u);
    v.FreeBuffers();  // twice is harmless
}

TEST(ViewCore, WorkerPublishesStateThatThePumpingThreadSeesWhenFinished)
{
    CViewCore v;
    v.m_dwWorkerTid = v.m_hWorker.Start([&v] {
        for (uint32_t addr = 0x11000; addr < 0x12000; addr += 0x100)
            v.m_nCurAddr = addr;
        v.m_nStage = 19;
        v.m_nResult = -7;
        v.m_bFinished = 1;  // last, with release order
    });
    EXPECT_NE(v.m_dwWorkerTid, 0u);
    ASSERT_TRUE(v.m_form.Loop().PumpUntil([&] { return v.m_bFinished != 0; }, 20s));
    EXPECT_EQ(v.m_nStage, 19u);
    EXPECT_EQ(v.m_nResult, -7);
    EXPECT_EQ(v.m_nCurAddr, 0x11F00u);
    v.m_hWorker.Join();
    EXPECT_FALSE(v.m_hWorker.IsHeld());
}

TEST(ViewCore, DestroyingTheViewReleasesAWorkerWaitingOnTheForm)
{
    // A worker that sets an edit waits for the user-interface thread to handle the change. When
    // the view goes away first, the worker is released instead of hanging the teardown.
    std::atomic<bool> setReturned{false};
    {
        CViewCore v;
        UiControlTemplate t;
        t.id = 1102;
        t.kind = UiControlKind::MultiLineEdit;
        v.m_form.AddControl(t);
        v.m_hWorker.Start([&] {
            v.m_form.SetText(1102, "erasing flash:0x00011000...");
            setReturned = true;
        });
    }
    EXPECT_TRUE(setReturned);
}

TEST(ThreadHandle, StartingAgainDoesNotWaitForAThreadStillRunning)
{
    // The previous worker still needs the starting thread (here: it waits for a flag that is
    // set only after the second start returned). Waiting for it there would never end.
    CThreadHandle h;
    std::atomic<bool> release{false};
    std::atomic<bool> firstDone{false};
    h.Start([&] {
        while (!release.load())
            std::this_thread::sleep_for(1ms);
        firstDone = true;
    });
    std::atomic<bool> secondRan{false};
    EXPECT_NE(h.Start([&] { secondRan = true; }), 0u);
    release = true;
    h.Join();
    EXPECT_TRUE(firstDone);
    EXPECT_TRUE(secondRan);
    EXPECT_TRUE(h.ReleaseIfEnded());
}

TEST(ThreadHandle, StartingAgainReleasesTheEndedThread)
{
    CThreadHandle h;
    std::atomic<int> runs{0};
    EXPECT_NE(h.Start([&] { ++runs; }), 0u);
    EXPECT_NE(h.Start([&] { ++runs; }), 0u);
    h.Join();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(h.HasEnded());
    EXPECT_TRUE(h.ReleaseIfEnded());
}

}  // namespace

// Tearing the view down while a worker runs asks it to stop first, instead of waiting for a run
// that would go on for minutes.
TEST(ViewCore, StopThreadsRequestsStopBeforeItWaits)
{
    CViewCore view;
    std::atomic<bool> stoppedByRequest{false};
    view.m_hWorker.Start([&] {
        // Bounded, so that a missing stop request fails the test instead of hanging it.
        for (int i = 0; i < 60'000 && view.m_nStop == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stoppedByRequest = view.m_nStop != 0;
    });
    view.StopThreads();
    EXPECT_TRUE(stoppedByRequest);
}
