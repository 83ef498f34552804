// CCommPort: one serial port with fixed line settings, raw writes, non-blocking reads,
// modem-line control and purging. CMyUartPort adds the request/response step the boot-loader
// command layer rests on: send one frame, then poll until the reply has arrived or the time-out
// has passed. Ports are named by their device path ("/dev/ttyUSB0") or by the name of an
// in-process device that a test registered (platform/serial_device.h).
#pragma once

#include "platform/serial_device.h"
#include "support/mtimer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CCommPort {
public:
    // The rate a port reports before any rate was applied, so that time-outs computed from the
    // rate never divide by zero.
    static constexpr uint32_t kDefaultBaudRate = 115200;

    CCommPort() = default;
    virtual ~CCommPort();
    CCommPort(const CCommPort&) = delete;
    CCommPort& operator=(const CCommPort&) = delete;

    // Opens the port and applies 8 data bits, one stop bit, no parity at baudRate.
    // 1 opened (also when the driver refuses the line settings), 0 failed.
    int Open(const std::string& name, uint32_t baudRate);
    // Opens the port exclusively and purges it; 1 opened, 0 failed (missing or in use).
    int CreatePort(const std::string& name);
    // Why the last open failed, as the system gives it with the usual remedy ("" after a
    // successful open).
    const std::string& OpenError() const { return m_openError; }
    // Drops what has arrived, applies the line settings, lowers RTS and remembers the rate. A refusal by the
    // driver changes nothing and is not reported. stopBits: 1 or 2, other values keep the
    // current setting; parity: kParity... from platform/serial_device.h.
    void Configure(uint32_t baudRate, uint8_t byteSize, int stopBits, uint8_t parity);
    // Lowers DTR, purges and closes. 0, or -1 when the port was not open.
    int Close();
    // Writes the bytes. 0, or -1 when the write failed at once.
    int Write(const uint8_t* data, uint32_t count);
    // Zero-fills the buffer over count, then takes at most count bytes of what has already
    // arrived. Returns the number of bytes taken; a device error gives 0.
    uint32_t Read(uint8_t* buffer, uint32_t count);
    // Modem lines: 0 when the driver changed the line, 1 when it refused (or the port is closed).
    int SetRTS();
    int ClrRTS();
    int ClrDTR();
    // Empties both queues: 1 done, 0 refused.
    int Purge();
    // The rate last applied successfully.
    uint32_t GetBaudRate() const { return m_baudRate; }
    bool IsOpen() const { return m_device != nullptr; }
    // Blocks until bytes can be read or seconds have passed. 1 bytes waiting, 0 time passed,
    // -1 the device failed (or the port is closed).
    int WaitReadable(double seconds);

private:
    std::shared_ptr<CSerialDevice> m_device;
    std::string m_openError;
    uint32_t m_baudRate = kDefaultBaudRate;
};

class CMyUartPort : public CCommPort {
public:
    // Bytes taken from the port in one poll step.
    static constexpr uint32_t kReceiveAreaSize = 8096;
    // The first byte of every boot-loader reply; the reply is counted from it.
    static constexpr uint8_t kReplyHeaderByte = 0x04;

    CMyUartPort() = default;
    ~CMyUartPort() override;

    // Starts the stopwatch, records the transaction and writes the frame (its result is not
    // looked at: a failed write shows as a time-out). Bytes still queued from an earlier
    // exchange take part in this one, except whole link-check replies ahead of the reply of any
    // other command: a capture fires link checks faster than a slow adapter answers them, and
    // their late answers must not be taken for the next command's reply. reply must hold
    // expectedLen bytes. Returns 0.
    int StartTransaction(const uint8_t* frame, uint32_t frameLen, uint32_t expectedLen,
                         float timeoutSeconds, uint8_t* reply);
    // One step of waiting for the reply: 0 not complete yet, 1 complete, -1 time-out. The step
    // blocks until bytes arrive or the time-out passes, so a caller that repeats it does not spin.
    // A reply that has arrived completes the transaction even when the caller looks after the
    // time-out (a host descheduled on a loaded machine has not lost the reply).
    int Poll();

private:
    // Drops whole link-check replies at the start of the reply area (see StartTransaction).
    void DropStaleLinkCheckReplies();

    uint32_t m_expected = 0;
    bool m_skipLinkCheckReplies = false;
    uint32_t m_received = 0;
    uint8_t* m_reply = nullptr;
    float m_timeout = 0.0f;
    MTimer m_timer;

    // Set once a reply's first 0x04 byte was seen; one flag for the whole process, so at most
    // one transaction may be in progress at a time.
    static std::atomic<bool> s_headerSeen;
};
