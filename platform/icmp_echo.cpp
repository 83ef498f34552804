/*
 * Sends an ICMP echo request over a socket opened for that one call, then polls until the matching
 * reply arrives or a deadline passes. The kind of socket decides how a reply is checked: raw
 * packets carry the IP header, so source address and id are compared inside the packet, while for
 * a datagram socket the address comes from recvfrom and the id is left to the system. Calls share
 * no state but the sequence counter.
 */
#include "platform/icmp_echo.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReply = 0;
constexpr size_t kIcmpHeaderSize = 8;
constexpr size_t kMinIpHeaderSize = 20;
constexpr size_t kReceiveAreaSize = 2048;

// Atomic, so echoes sent from several threads at once take different numbers; after 65535 it wraps
// to 0.
std::atomic<uint16_t> g_sequence{1};

// Sets kind to fit the result, None going with a negative descriptor; the caller closes an open
// one.
int OpenIcmpSocket(IcmpSocketKind& kind)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        kind = IcmpSocketKind::Datagram;
        return fd;
    }
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    kind = fd >= 0 ? IcmpSocketKind::Raw : IcmpSocketKind::None;
    return fd;
}

uint16_t ReadBe16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace

uint16_t InternetChecksum(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += ReadBe16(data + i);
    // An odd last byte is the high half of a word padded with zero: 0x12 adds 0x1200.
    if (length & 1)
        sum += uint32_t(data[length - 1]) << 8;
    // Adds the carries back into the low 16 bits, repeatedly because a fold can carry again:
    // 0x1FFFF becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

IcmpSocketKind IcmpAvailable()
{
    IcmpSocketKind kind;
    const int fd = OpenIcmpSocket(kind);
    if (fd >= 0)
        ::close(fd);
    return kind;
}

bool IsEchoReplyFor(const uint8_t* packet, size_t length, bool withIpHeader, uint16_t id, uint16_t sequence,
                    uint32_t addressBe)
{
    size_t offset = 0;
    if (withIpHeader) {
        if (length < kMinIpHeaderSize || (packet[0] >> 4) != 4)
            return false;
        // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, and IP options move
        // the ICMP part further back.
        offset = size_t(packet[0] & 0x0F) * 4;
        uint32_t source;
        std::memcpy(&source, packet + 12, sizeof source);
        if (offset < kMinIpHeaderSize || source != addressBe)
            return false;
    }
    if (length < offset + kIcmpHeaderSize)
        return false;
    const uint8_t* icmp = packet + offset;
    if (icmp[0] != kEchoReply || icmp[1] != 0)
        return false;
    // Skipped for a datagram socket, where the id on the wire is not the one the caller put in the
    // request.
    if (withIpHeader && ReadBe16(icmp + 4) != id)
        return false;
    return ReadBe16(icmp + 6) == sequence;
}

int IcmpEcho(uint32_t addressBe, const uint8_t* payload, size_t size, int ttl, int timeoutMs)
{
    IcmpSocketKind kind;
    const int fd = OpenIcmpSocket(kind);
    if (fd < 0)
        return 0;
    ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);

    const uint16_t id = uint16_t(::getpid());  // a datagram socket puts its own id in its place
    const uint16_t sequence = g_sequence++;
    std::vector<uint8_t> request(kIcmpHeaderSize + size, 0);
    request[0] = kEchoRequest;
    request[4] = uint8_t(id >> 8);
    request[5] = uint8_t(id);
    request[6] = uint8_t(sequence >> 8);
    request[7] = uint8_t(sequence);
    if (size)
        std::memcpy(request.data() + kIcmpHeaderSize, payload, size);
    // Computed once the payload is in place and while bytes 2 and 3 are still zero, since the sum
    // covers both.
    const uint16_t sum = InternetChecksum(request.data(), request.size());
    request[2] = uint8_t(sum >> 8);
    request[3] = uint8_t(sum);

    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addressBe;
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        ::close(fd);
        return 0;
    }

    using Clock = std::chrono::steady_clock;
    // Fixed once before the loop, so unrelated packets and interrupted polls use up the wait
    // instead of restarting it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t packet[kReceiveAreaSize];
    int answered = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        sockaddr_in from {};
        socklen_t fromLen = sizeof from;
        const ssize_t got =
            ::recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got < 0)
            continue;
        if (kind == IcmpSocketKind::Datagram && from.sin_addr.s_addr != addressBe)
            continue;
        if (IsEchoReplyFor(packet, size_t(got), kind == IcmpSocketKind::Raw, id, sequence, addressBe)) {
            answered = 1;
            break;
        }
    }
    ::close(fd);
    return answered;
}
