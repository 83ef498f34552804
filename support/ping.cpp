/*
 * Checks whether a host answers an ICMP echo. PingHost resolves the host to an IPv4 address, then
 * confirms that an ICMP socket is available, and only then sends the request; a failure at either
 * step gives 0.
 */
#include "support/ping.h"

#include "platform/icmp_echo.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr size_t kEchoDataSize = 32;
constexpr uint8_t kEchoDataByte = 'E';
constexpr int kEchoTtl = 128;
constexpr int kEchoTimeoutMs = 1000;

// The host's IPv4 address in network byte order, or false when it has none.
bool ResolveIpv4(const std::string& host, uint32_t& addressBe)
{
    if (host.empty())
        return false;
    in_addr a {};
    // Numeric addresses are settled here without a name lookup, including short forms such as
    // "10.1" for 10.0.0.1.
    if (::inet_aton(host.c_str(), &a)) {
        addressBe = a.s_addr;
        return true;
    }
    addrinfo hints {};
    // Limiting the lookup to IPv4 is what makes the sockaddr_in cast below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    // Copied out before freeaddrinfo releases the list; only the first entry is used.
    addressBe = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(result);
    return true;
}

}  // namespace

int LoadIcmpApi()
{
    return IcmpAvailable() != IcmpSocketKind::None ? 1 : 0;
}

int PingHost(const std::string& host)
{
    uint32_t addressBe = 0;
    if (!ResolveIpv4(host, addressBe))
        return 0;
    if (!LoadIcmpApi())
        return 0;
    uint8_t data[kEchoDataSize];
    for (auto& b : data)
        b = kEchoDataByte;
    return IcmpEcho(addressBe, data, sizeof data, kEchoTtl, kEchoTimeoutMs);
}
