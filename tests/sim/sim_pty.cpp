#include "tests/sim/sim_pty.h"

#include "platform/serial_termios.h"
#include "support/mtimer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kReadChunk = 65536;
constexpr speed_t kStartRate = B115200;
// A reply sent at a rate the host has not switched to yet waits for the switch this long before
// it counts as lost. A real line would garble it at once; on a loaded test machine the host may
// be scheduled late, and that must not fail a sound run.
constexpr int64_t kRateSwitchGraceNs = 2'000'000'000;
// How often a held reply looks at the host's rate (a rate change wakes no poll).
constexpr int64_t kRateCheckNs = 1'000'000;
// A pseudo-terminal hands a long frame over in pieces when its buffer is full, and a writer on a
// loaded machine may be descheduled between them; a real line carries a frame whole. So only a
// pause this long drops an incomplete frame here.
constexpr int64_t kPtyFrameGapNs = 10'000'000'000;

int64_t NowNs()
{
    return MTimerCounter();
}

struct Pending {
    std::vector<uint8_t> bytes;
    int64_t readyNs;
    uint32_t baud;
};

} // namespace

CSimPtyServer::CSimPtyServer(CSimTarget& target) : m_target(target) {}

CSimPtyServer::~CSimPtyServer()
{
    Stop();
}

bool CSimPtyServer::Start(std::string* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        Stop();
        return false;
    };
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        return fail("posix_openpt");
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        return fail("unlockpt");
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0)
        return fail("ptsname");
    m_slavePath = name;
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0)
        return fail("open slave");
    termios t{};
    if (tcgetattr(m_slave, &t) != 0)
        return fail("tcgetattr");
    cfmakeraw(&t);
    cfsetispeed(&t, kStartRate);
    cfsetospeed(&t, kStartRate);
    if (tcsetattr(m_slave, TCSANOW, &t) != 0)
        return fail("tcsetattr");
    if (fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0)
        return fail("fcntl");
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("pipe");
    m_startRate = HostBaudRate();
    m_target.SetFrameGap(kPtyFrameGapNs);
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void CSimPtyServer::Stop()
{
    if (m_thread.joinable()) {
        const char stop = 1;
        while (::write(m_wake[1], &stop, 1) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
    for (int* fd : {&m_wake[0], &m_wake[1], &m_slave, &m_master}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

uint32_t CSimPtyServer::HostBaudRate() const
{
    return m_master >= 0 ? SerialGetBaudRate(m_master) : 0;
}

void CSimPtyServer::Serve()
{
    std::deque<Pending> queue;  // replies in order of their ready time
    std::vector<uint8_t> out;   // bytes due, not yet taken by the terminal
    std::vector<uint8_t> in(kReadChunk);
    // The host's rate when the input was last drained: bytes read later were written after it.
    uint32_t rateBefore = m_startRate;
    for (;;) {
        for (CSimTarget::Output& o : m_target.TakeOutput()) {
            auto at = std::upper_bound(queue.begin(), queue.end(), o.readyNs,
                                       [](int64_t t, const Pending& p) { return t < p.readyNs; });
            queue.insert(at, Pending{std::move(o.bytes), o.readyNs, o.baud});
        }
        const int64_t now = NowNs();
        bool holding = false;  // the front reply waits for the host's rate switch
        while (!queue.empty() && queue.front().readyNs <= now) {
            // Only a reply at the target's present rate can still be heard once the host switches;
            // one at a rate both ends have left is garbage on a real line, lost at once.
            const uint32_t baud = queue.front().baud;
            if (baud == HostBaudRate()) {
                out.insert(out.end(), queue.front().bytes.begin(), queue.front().bytes.end());
            } else if (baud == m_target.BaudRate() && now - queue.front().readyNs < kRateSwitchGraceNs) {
                holding = true;
                break;
            } else {
                ++m_lostReplies;
            }
            queue.pop_front();
        }
        while (!out.empty()) {
            const ssize_t n = ::write(m_master, out.data(), out.size());
            if (n <= 0)
                break;
            out.erase(out.begin(), out.begin() + n);
        }

        pollfd fds[2] = {{m_master, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0},
                         {m_wake[0], POLLIN, 0}};
        timespec wait{};
        timespec* timeout = nullptr;
        if (!queue.empty()) {
            const int64_t left =
                holding ? kRateCheckNs : std::max<int64_t>(0, queue.front().readyNs - NowNs());
            wait.tv_sec = static_cast<time_t>(left / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(left % 1'000'000'000);
            timeout = &wait;
        }
        if (ppoll(fds, 2, timeout, nullptr) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(m_master, in.data(), in.size());
            if (n > 0) {
                const uint32_t rateNow = HostBaudRate();
                const uint32_t rate = rateBefore == m_target.BaudRate() ? rateBefore : rateNow;
                m_target.Receive(in.data(), static_cast<size_t>(n), rate, NowNs());
                rateBefore = rateNow;
            }
        }
        if (m_target.HungUp()) {
            // Both ends of the terminal go: the host's descriptor sees the hang-up.
            for (int* fd : {&m_slave, &m_master}) {
                ::close(*fd);
                *fd = -1;
            }
            return;
        }
    }
}
