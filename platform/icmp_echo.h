// ICMP echo to an IPv4 address, without any shell command: through an ICMP datagram socket
// where the system lets this user open one (net.ipv4.ping_group_range), else through a raw
// socket (which needs the CAP_NET_RAW capability).
#pragma once

#include <cstddef>
#include <cstdint>

enum class IcmpSocketKind { None, Datagram, Raw };

// The kind of ICMP socket this process can open now (None: it can send no echo at all).
IcmpSocketKind IcmpAvailable();

// Sends one echo request carrying the payload with the given time to live to the address
// (network byte order) and waits at most timeoutMs for its reply. 1 when the echo reply came
// back, 0 otherwise (no socket, send failure, no reply in time).
int IcmpEcho(uint32_t addressBe, const uint8_t* payload, size_t size, int ttl, int timeoutMs);

// Whether a received packet is the echo reply to the request {id, sequence} sent to addressBe.
// Raw sockets deliver the IP header first (withIpHeader); datagram sockets do not, and there
// the system has already matched the id.
bool IsEchoReplyFor(const uint8_t* packet, size_t length, bool withIpHeader, uint16_t id, uint16_t sequence,
                    uint32_t addressBe);

// The Internet checksum (one's complement sum of 16-bit words).
uint16_t InternetChecksum(const uint8_t* data, size_t length);
