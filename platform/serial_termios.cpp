// Uses the kernel's termios2 interface directly (any baud rate through BOTHER), so this file
// includes <asm/termbits.h> instead of the C library's <termios.h>; the two cannot be mixed.
#include "platform/serial_termios.h"

#include "platform/serial_open_error.h"

#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

timespec ToTimespec(Clock::duration d)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    if (ns <= 0)
        return timespec{0, 0};
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Waits for events on fd until the deadline, restarting after signals. The revents, 0 when the
// time passed, -1 on error.
int WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const timespec left = ToTimespec(deadline - Clock::now());
        const int r = ppoll(&p, 1, &left, nullptr);
        if (r > 0)
            return p.revents;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

tcflag_t CharacterSizeFlag(uint8_t byteSize)
{
    switch (byteSize) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

class CTermiosDevice final : public CSerialDevice {
public:
    explicit CTermiosDevice(int fd) : m_fd(fd) {}
    ~CTermiosDevice() override { Release(); }

    bool Configure(uint32_t baudRate, uint8_t byteSize, int stopBits, uint8_t parity) override
    {
        if (m_fd < 0 || baudRate == 0 || byteSize < 5 || byteSize > 8 || parity > kParitySpace)
            return false;
        termios2 t{};
        if (ioctl(m_fd, TCGETS2, &t) != 0)
            return false;
        // Raw bytes both ways: no line editing, echo, signals, translation or flow control.
        t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                       IXANY | INPCK | IGNPAR);
        t.c_oflag &= ~OPOST;
        t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CRTSCTS);
        t.c_cflag |= CharacterSizeFlag(byteSize) | CREAD | CLOCAL;
        if (stopBits == 1)
            t.c_cflag &= ~CSTOPB;
        else if (stopBits == 2)
            t.c_cflag |= CSTOPB;
        if (parity != kParityNone) {
            t.c_cflag |= PARENB;
            t.c_iflag |= INPCK;
            if (parity == kParityOdd || parity == kParityMark)
                t.c_cflag |= PARODD;
            if (parity == kParityMark || parity == kParitySpace)
                t.c_cflag |= CMSPAR;
        }
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        // Any rate: the output and the input rate given as numbers.
        t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
        t.c_ispeed = baudRate;
        t.c_ospeed = baudRate;
        return ioctl(m_fd, TCSETS2, &t) == 0;
    }

    std::string Failure() const override { return m_failure; }

    long Write(const uint8_t* data, size_t count) override
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(
                                                 kWriteTimeoutPerByteMs * count + kWriteTimeoutMs);
        size_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(m_fd, data + done, count - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN) {
                NoteError(errno);
                return done == 0 ? -1 : static_cast<long>(done);
            }
            // Output queue full: wait until it takes more, within the write time-out.
            if (WaitFor(m_fd, POLLOUT, deadline) <= 0)
                break;
        }
        return static_cast<long>(done);
    }

    long Read(uint8_t* buffer, size_t count) override
    {
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, count);
            // Without data a raw terminal (no VMIN, no VTIME) reads 0 bytes, and so does one that
            // hung up: the wait has told which.
            if (n == 0 && !m_failure.empty())
                return -1;
            if (n >= 0)
                return static_cast<long>(n);
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return 0;
            NoteError(errno);
            return -1;
        }
    }

    int WaitReadable(double seconds) override
    {
        const auto deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        const int revents = WaitFor(m_fd, POLLIN, deadline);
        if (revents < 0) {
            NoteError(errno);
            return -1;
        }
        if (revents == 0)
            return 0;
        // A hang-up or an error: the other end went away. Bytes that came before it are still
        // read; then reads fail.
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) && m_failure.empty())
            m_failure = (revents & POLLHUP) ? kHungUp : "failed: the device reported an error";
        return (revents & POLLIN) ? 1 : -1;
    }

    bool Purge() override { return ioctl(m_fd, TCFLSH, TCIOFLUSH) == 0; }
    bool PurgeInput() override { return ioctl(m_fd, TCFLSH, TCIFLUSH) == 0; }

    bool SetLine(SerialLine line, bool raised) override
    {
        int bits = line == SerialLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
        return ioctl(m_fd, raised ? TIOCMBIS : TIOCMBIC, &bits) == 0;
    }

    void Release() override
    {
        if (m_fd < 0)
            return;
        // The exclusive mode stays on the terminal while any descriptor of it remains open (the
        // simulated target keeps one), so end it before closing.
        ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);  // also drops the advisory lock
        m_fd = -1;
    }

private:
    static constexpr const char* kHungUp = "hung up (the target or its USB adapter went away)";

    // The first failure is kept: later ones follow from it. A hang-up shows as EIO on Linux.
    void NoteError(int error)
    {
        if (m_failure.empty())
            m_failure = error == EIO ? std::string(kHungUp) + ": " + std::strerror(error)
                                     : std::string("failed: ") + std::strerror(error);
    }

    int m_fd;
    std::string m_failure;
};

} // namespace

std::shared_ptr<CSerialDevice> SerialOpenTermios(const std::string& path, std::string* error, int* errorNumber)
{
    auto fail = [&](int fd) -> std::shared_ptr<CSerialDevice> {
        const int e = errno;
        if (error)
            *error = SerialOpenReason(e, path);
        if (errorNumber)
            *errorNumber = e;
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    };
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(fd);
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)  // not a terminal
        return fail(fd);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(fd);
    if (ioctl(fd, TIOCEXCL) != 0)
        return fail(fd);
    return std::make_shared<CTermiosDevice>(fd);
}

uint32_t SerialGetBaudRate(int fd)
{
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    return t.c_ospeed;
}
