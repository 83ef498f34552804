// CSimDevice: an in-process serial device for tests, behind the same interface as a termios
// port (platform/serial_device.h). Register it under a name (CSimPortName) and open that name
// with CCommPort::Open, or hand it to code that takes a device.
//
// Host writes go straight to the attached CSimTarget (if any); its replies are queued with the
// time they reach the host and are readable from then on, provided the host listens at the rate
// they were sent at (else they are dropped as garbled). Time is MTimerCounter: with a
// CVirtualClock installed, a wait for a reply advances the clock to the reply (or to the end of
// the wait), so tests run on exact virtual time.
//
// A target that hangs up (SimFaultAction::HangUp) takes the line with it: from then on reads,
// writes and waits fail at once, as a terminal's do when the adapter is pulled out.
//
// The device records every modem-line change with its time (LineLog), which is how tests see a
// reset over the modem lines. Like a Linux driver it raises DTR and RTS when it is opened
// (SimDeviceOptions::raiseLinesOnOpen); a pseudo-terminal's refusal of line changes and a
// driver's refusal of a rate can be modelled too.
//
// Typical use in a test:
//     CVirtualClock clock;                                  // first: outlives the rest
//     CSimTarget target(config);
//     auto device = std::make_shared<CSimDevice>(&target);
//     CSimPortName name("sim0", device);
//     CMyUartPort port;
//     port.Open("sim0", 115200);                            // the code under test may do this
//     ... run the code under test ...
//     EXPECT_EQ(target.LogLines(), expected);  EXPECT_EQ(device->LineLog(), lines);
#pragma once

#include "platform/serial_device.h"
#include "tests/sim/sim_target.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct SimLineEvent {
    int64_t timeNs = 0;
    SerialLine line = SerialLine::Dtr;
    bool raised = false;
    bool operator==(const SimLineEvent&) const = default;
};

struct SimDeviceOptions {
    bool raiseLinesOnOpen = true;
    bool refuseLines = false;                 // every line change is refused, as on a pty
    std::vector<uint32_t> refusedBaudRates;   // Configure with one of these is refused
};

class CSimDevice : public CSerialDeviceShared {
public:
    // target may be null: a bare line whose host bytes are only recorded (Written).
    explicit CSimDevice(CSimTarget* target, SimDeviceOptions options = {});

    bool Claim() override;
    bool Configure(uint32_t baudRate, uint8_t byteSize, int stopBits, uint8_t parity) override;
    long Write(const uint8_t* data, size_t count) override;
    long Read(uint8_t* buffer, size_t count) override;
    int WaitReadable(double seconds) override;
    bool Purge() override;
    bool SetLine(SerialLine line, bool raised) override;
    void Release() override;
    // Once the target has hung up (a HangUp fault), reads, writes and waits fail as a terminal's
    // do when its other end goes away, and this says so.
    std::string Failure() const override;

    // ---- test view ----
    // Queues bytes for the host, readable from readyNs on (e.g. noise, or a reply by hand),
    // sent at baud (0: whatever rate the host listens at).
    void Inject(const std::vector<uint8_t>& bytes, int64_t readyNs, uint32_t baud = 0);
    std::vector<SimLineEvent> LineLog() const;
    void ClearLineLog();
    bool Dtr() const;
    bool Rts() const;
    bool Claimed() const;
    uint32_t HostBaudRate() const;  // 0 until configured
    // Bytes queued for the host that it has not read (arrived or still on the way).
    size_t Pending();
    // Everything the host wrote, in order.
    std::vector<uint8_t> Written() const;
    int PurgeCount() const;

private:
    struct Chunk {
        std::vector<uint8_t> bytes;
        size_t offset = 0;
        int64_t readyNs = 0;
        uint32_t baud = 0;
    };
    void CollectOutput();
    void Queue(Chunk chunk);
    // Drops arrived chunks that were sent at another rate than the host listens at; true when
    // an arrived chunk with bytes for the host is at the front.
    bool FrontReady(int64_t nowNs);
    void ChangeLine(SerialLine line, bool raised, int64_t nowNs);

    mutable std::mutex m_lock;
    CSimTarget* m_target;
    SimDeviceOptions m_options;
    bool m_claimed = false;
    uint32_t m_baud = 0;
    bool m_dtr = false;
    bool m_rts = false;
    std::deque<Chunk> m_queue;
    std::vector<SimLineEvent> m_lineLog;
    std::vector<uint8_t> m_written;
    int m_purges = 0;
};

// Registers a device under a port name for the lifetime of this object, so that
// CCommPort::Open(name, ...) opens it.
class CSimPortName {
public:
    CSimPortName(std::string name, std::shared_ptr<CSimDevice> device);
    ~CSimPortName();
    CSimPortName(const CSimPortName&) = delete;
    CSimPortName& operator=(const CSimPortName&) = delete;
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
};
