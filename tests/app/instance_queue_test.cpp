// The start-up queue across real processes: order, early release, killed instances.
#include "app/instance_queue.h"
#include "platform/shared_memory.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobodyUid = 65534;

// Generous bound on any one step of a child; the tests never wait it out when all is well.
constexpr int kStepTimeoutMs = 30000;
// How long a test watches a waiting instance to see that it does not go on too early.
constexpr int kStillWaitingMs = 300;

// A queue name of its own for every test, removed at the end.
class QueueName {
public:
    QueueName()
    {
        static std::atomic<int> serial{0};
        m_name = "pyxler-test-queue-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    }
    ~QueueName() { shm_unlink(("/" + m_name).c_str()); }
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
};

// An instance in a child process: takes a place, reports its index, waits for its predecessor,
// reports 'P', then on 'r' releases its place and on 'x' ends without releasing it.
class Instance {
public:
    explicit Instance(const std::string& queue)
    {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            RunChild(queue, toChild[0], fromChild[1]);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_to = toChild[1];
        m_from = fromChild[0];
    }
    ~Instance()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_to >= 0)
            close(m_to);
        if (m_from >= 0)
            close(m_from);
    }

    // The place index the child took; -1 when it did not report one in time.
    long Index()
    {
        std::string line;
        char c;
        while (Read(c, kStepTimeoutMs) && c != '\n')
            line += c;
        return line.empty() ? -1 : std::stol(line);
    }
    // Whether the child reported, within timeoutMs, that it waits to take its place.
    bool WaitsForItsPlace(int timeoutMs)
    {
        char c;
        return Read(c, timeoutMs) && c == 'W';
    }
    // Whether the child reported that it went on within timeoutMs.
    bool Passed(int timeoutMs)
    {
        char c;
        return Read(c, timeoutMs) && c == 'P';
    }
    void Release() { Send('r'); }
    void Kill()
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    [[noreturn]] static void RunChild(const std::string& queue, int in, int out)
    {
        CInstanceQueue q;
        const auto sayWait = [out] {
            if (write(out, "W", 1) < 0)
                _exit(3);
        };
        if (!q.Acquire(queue, sayWait))
            _exit(2);
        const std::string index = std::to_string(q.Index()) + "\n";
        if (write(out, index.data(), index.size()) < 0)
            _exit(3);
        q.WaitForPrevious();
        if (write(out, "P", 1) < 0)
            _exit(3);
        char command = 0;
        while (read(in, &command, 1) == 1) {
            if (command == 'r')
                q.Release();
            else if (command == 'x')
                _exit(0);
        }
        _exit(0);
    }

    bool Read(char& c, int timeoutMs)
    {
        pollfd p{m_from, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return false;
        return read(m_from, &c, 1) == 1;
    }
    void Send(char c) { ASSERT_EQ(write(m_to, &c, 1), 1); }

    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
};

// An invalid PYXLER_QUEUE is no silent way into the production queue: taking it fails.
TEST(InstanceQueue, AnInvalidQueueNameFromTheEnvironmentIsRefused)
{
    const char* old = std::getenv(kInstanceQueueVariable);
    const std::string saved = old ? old : "";
    setenv(kInstanceQueueVariable, "bad/name", 1);
    EXPECT_EQ(CInstanceQueue::DefaultName(), "bad/name");
    CInstanceQueue q;
    EXPECT_FALSE(q.Acquire(CInstanceQueue::DefaultName()));
    unsetenv(kInstanceQueueVariable);
    EXPECT_EQ(CInstanceQueue::DefaultName(), kInstanceQueueName);
    if (old)
        setenv(kInstanceQueueVariable, saved.c_str(), 1);
}

TEST(InstanceQueue, FirstPlaceIsZeroAndTheBlockStartsAfreshWhenNobodyHoldsIt)
{
    QueueName queue;
    CInstanceQueue a, b, c;
    ASSERT_TRUE(a.Acquire(queue.Name()));
    EXPECT_EQ(a.Index(), 0u);
    a.WaitForPrevious();  // the first place never waits
    ASSERT_TRUE(b.Acquire(queue.Name()));
    EXPECT_EQ(b.Index(), 1u);
    a.Release();
    // b still holds the block: the counter goes on.
    ASSERT_TRUE(c.Acquire(queue.Name()));
    EXPECT_EQ(c.Index(), 2u);
    b.Release();
    c.WaitForPrevious();  // b, just before c, has released its place: no wait
    EXPECT_TRUE(c.IsHeld());
}

TEST(InstanceQueue, ReleaseIsIdempotentAndANewBlockCountsFromZero)
{
    QueueName queue;
    {
        CInstanceQueue a, b;
        ASSERT_TRUE(a.Acquire(queue.Name()));
        ASSERT_TRUE(b.Acquire(queue.Name()));
        b.Release();
        b.Release();
        EXPECT_FALSE(b.IsHeld());
        a.Release();
    }
    CInstanceQueue c;
    ASSERT_TRUE(c.Acquire(queue.Name()));
    EXPECT_EQ(c.Index(), 0u);
}

TEST(InstanceQueue, InvalidNamesAreRefused)
{
    CInstanceQueue q;
    EXPECT_FALSE(q.Acquire(""));
    EXPECT_FALSE(q.Acquire("a/b"));
    EXPECT_FALSE(q.Acquire(".."));
    EXPECT_FALSE(q.IsHeld());
}

TEST(InstanceQueue, PlacesWrapAfter124)
{
    EXPECT_EQ(CInstanceQueue::SlotOffset(0), 4u);
    EXPECT_EQ(CInstanceQueue::SlotOffset(123), 127u);
    EXPECT_EQ(CInstanceQueue::SlotOffset(124), 4u);
    EXPECT_EQ(CInstanceQueue::SlotOffset(0xFFFFFFFFu), 4u + 0xFFFFFFFFu % 124u);
}

// 124 places on, a new instance finds its byte held by a living instance: it waits for that one
// without holding the counter, so other starts are not blocked behind it, and takes the place
// once the byte is free.
TEST(InstanceQueue, ANewInstanceWaitsForItsHeldByteWithoutHoldingTheCounter)
{
    QueueName queue;
    CInstanceQueue first;
    ASSERT_TRUE(first.Acquire(queue.Name()));
    ASSERT_EQ(first.Index(), 0u);
    CSharedMemory view;
    ASSERT_TRUE(view.Open(queue.Name(), kInstanceQueueSize));
    ASSERT_TRUE(view.LockRange(0, 4, true, true));
    *reinterpret_cast<uint32_t*>(view.Data()) = kInstanceQueueSlots;  // the byte of place 0
    ASSERT_TRUE(view.UnlockRange(0, 4));

    Instance late(queue.Name());
    ASSERT_TRUE(late.WaitsForItsPlace(kStepTimeoutMs));
    EXPECT_TRUE(view.LockRange(0, 4, true, false)) << "the counter is held by the waiting instance";
    view.UnlockRange(0, 4);
    EXPECT_FALSE(late.Passed(kStillWaitingMs));
    first.Release();
    EXPECT_EQ(late.Index(), static_cast<long>(kInstanceQueueSlots));
    EXPECT_TRUE(late.Passed(kStepTimeoutMs));
}

// The predecessor took its place but has not reached its own wait yet: the next one still waits.
TEST(InstanceQueue, WaitsForAPredecessorThatHasNotReachedItsStartUp)
{
    QueueName queue;
    CInstanceQueue first;
    ASSERT_TRUE(first.Acquire(queue.Name()));
    Instance second(queue.Name());
    ASSERT_EQ(second.Index(), 1);
    EXPECT_FALSE(second.Passed(kStillWaitingMs));
    first.Release();
    EXPECT_TRUE(second.Passed(kStepTimeoutMs));
}

TEST(InstanceQueue, EarlyReleaseLetsTheNextGoOnWhileTheFirstStillRuns)
{
    QueueName queue;
    Instance first(queue.Name());
    ASSERT_EQ(first.Index(), 0);
    ASSERT_TRUE(first.Passed(kStepTimeoutMs));
    Instance second(queue.Name());
    ASSERT_EQ(second.Index(), 1);
    EXPECT_FALSE(second.Passed(kStillWaitingMs));
    first.Release();  // the process goes on running
    EXPECT_TRUE(second.Passed(kStepTimeoutMs));
}

TEST(InstanceQueue, AKilledPredecessorDoesNotBlock)
{
    QueueName queue;
    Instance first(queue.Name());
    ASSERT_EQ(first.Index(), 0);
    ASSERT_TRUE(first.Passed(kStepTimeoutMs));
    Instance second(queue.Name());
    ASSERT_EQ(second.Index(), 1);
    EXPECT_FALSE(second.Passed(kStillWaitingMs));
    first.Kill();
    EXPECT_TRUE(second.Passed(kStepTimeoutMs));
}

// An instance killed while it waited itself: the one after it waits on for the living one before.
TEST(InstanceQueue, AKilledWaiterHandsTheWaitOnToItsPredecessor)
{
    QueueName queue;
    CInstanceQueue first;
    ASSERT_TRUE(first.Acquire(queue.Name()));
    Instance second(queue.Name());
    ASSERT_EQ(second.Index(), 1);
    Instance third(queue.Name());
    ASSERT_EQ(third.Index(), 2);
    second.Kill();
    EXPECT_FALSE(third.Passed(kStillWaitingMs));
    first.Release();
    EXPECT_TRUE(third.Passed(kStepTimeoutMs));
}

// A queue block that another account made cannot be opened by this one: its owner is named, so
// that the refusal (status 235) can say whose it is.
TEST(InstanceQueue, TheOwnerOfABlockOfAnotherAccountIsNamed)
{
    QueueName queue;
    CInstanceQueue own;
    ASSERT_TRUE(own.Acquire(queue.Name()));
    EXPECT_EQ(CSharedMemory::ForeignOwner(queue.Name()), "") << "the caller's own block";
    EXPECT_EQ(CSharedMemory::ForeignOwner("pyxler-no-such-queue"), "");
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a block to another account needs root";
    ASSERT_EQ(chown(CSharedMemory::PathOf(queue.Name()).c_str(), kNobodyUid, kNobodyUid), 0);
    const passwd* nobody = getpwuid(kNobodyUid);
    ASSERT_TRUE(nobody);
    EXPECT_EQ(CSharedMemory::ForeignOwner(queue.Name()), nobody->pw_name);
}

}  // namespace
