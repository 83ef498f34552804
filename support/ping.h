// Whether a network host answers an ICMP echo (used to check the host of a network image path
// before a file dialog starts there).
#pragma once

#include <string>

// 1 when this process can send ICMP echo requests (a datagram or a raw ICMP socket opens), else
// 0. Asking again is harmless.
int LoadIcmpApi();

// 1 when the host (a dotted IPv4 address, or a name looked up to its first IPv4 address)
// answered one echo request of 32 bytes 'E' with time to live 128 within 1000 ms, else 0
// (no address, no ICMP, no reply in time).
int PingHost(const std::string& host);
