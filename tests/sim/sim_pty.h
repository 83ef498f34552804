// CSimPtyServer: serves a CSimTarget on a pseudo-terminal, for end-to-end runs of the program
// (pyxler-sim) and for tests and benchmarks of the termios port. The host opens SlavePath() like
// any serial port.
//
// The server keeps a descriptor of the slave open itself, so the host may close and reopen the
// port. It reads the host's baud rate from the master side (a pty shows the slave's settings
// there), passes it with every byte to the target (the rate before the bytes came when that is
// the target's rate: the host may have switched after writing them, as it does right after a
// baud-switch request, before the server was scheduled), and sends a reply only when the host listens
// at the rate the reply was sent at; otherwise the reply is lost (and logged), as garbage would
// be on a real line. Once the target has hung up (a HangUp fault) the server closes the terminal,
// so the host's port hangs up as it does when a USB adapter is pulled. A pseudo-terminal carries
// no modem lines, so the target never sees a reset over the lines here. Replies leave at the times the target gives (latency, modelled time). An
// incomplete frame is dropped only after a long pause: a pty delivers a long frame in pieces.
#pragma once

#include "tests/sim/sim_target.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class CSimPtyServer {
public:
    explicit CSimPtyServer(CSimTarget& target);
    ~CSimPtyServer();
    CSimPtyServer(const CSimPtyServer&) = delete;
    CSimPtyServer& operator=(const CSimPtyServer&) = delete;

    // Creates the pseudo-terminal (raw, 115200 baud) and serves it on a thread of its own.
    // False, with the reason in *error, when the terminal cannot be created.
    bool Start(std::string* error = nullptr);
    // Stops serving and closes the terminal. Idempotent.
    void Stop();
    // The path the host opens ("/dev/pts/N").
    const std::string& SlavePath() const { return m_slavePath; }
    // The rate the host has set on its end; 0 when it cannot be read.
    uint32_t HostBaudRate() const;
    // Replies lost because the host still listened at another rate 2 s after they were due.
    int LostReplies() const { return m_lostReplies.load(); }

private:
    void Serve();

    CSimTarget& m_target;
    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    std::string m_slavePath;
    uint32_t m_startRate = 0;
    std::thread m_thread;
    std::atomic<int> m_lostReplies{0};
};
