// CSerialDevice: one open byte-stream port as the serial layer drives it. Two kinds exist: the
// termios device (serial_termios.h), opened by its path, and in-process devices that tests
// register under a name (SerialRegisterPort), so that a simulated target can answer behind the
// same port interface. SerialOpen picks the right one by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The two modem-control lines the program drives.
enum class SerialLine { Dtr, Rts };

// Parity values as the port's callers pass them.
constexpr uint8_t kParityNone = 0;
constexpr uint8_t kParityOdd = 1;
constexpr uint8_t kParityEven = 2;
constexpr uint8_t kParityMark = 3;
constexpr uint8_t kParitySpace = 4;

class CSerialDevice {
public:
    virtual ~CSerialDevice() = default;

    // Line settings: baud rate (any value the driver takes), data bits 5..8, stop bits 1 or 2
    // (another value keeps the current setting), parity (kParity...). Raw mode, no flow control.
    // False when the driver refuses them; the device then keeps its previous settings.
    virtual bool Configure(uint32_t baudRate, uint8_t byteSize, int stopBits, uint8_t parity) = 0;
    // Writes all bytes, waiting while the output queue is full, for at most
    // kWriteTimeoutPerByteMs per byte plus kWriteTimeoutMs. Returns the number of bytes written
    // (fewer when the time ran out or a later write failed), or -1 when the first write failed.
    virtual long Write(const uint8_t* data, size_t count) = 0;
    // Takes at most count bytes of what has already arrived, without waiting. Returns the
    // number taken (0 when none), or -1 on a device error.
    virtual long Read(uint8_t* buffer, size_t count) = 0;
    // Blocks until bytes can be read or the time has passed (no spinning). Returns 1 when bytes
    // are waiting, 0 when the time passed, -1 when the device failed or hung up.
    virtual int WaitReadable(double seconds) = 0;
    // Drops what is queued in both directions. False when the driver refuses.
    virtual bool Purge() = 0;
    // Drops only what has arrived and was not read; bytes written still go out (a request just
    // written must not be lost when the line is reconfigured for its answer). False when the
    // driver refuses.
    virtual bool PurgeInput() { return Purge(); }
    // Raises or lowers one modem line. False when the driver refuses (a pseudo-terminal does).
    virtual bool SetLine(SerialLine line, bool raised) = 0;
    // Ends the use by a port: a termios device closes its file, an in-process one becomes free
    // for the next open. The object is not used again by that port afterwards.
    virtual void Release() = 0;
    // Why the device stopped working, once a read, write or wait has failed: "hung up (...)"
    // when the other end went away (the target, or the USB adapter pulled out), else "failed: "
    // and the system's reason ("failed: Input/output error"). Empty while it works (also for a
    // device that merely cannot be waited on).
    virtual std::string Failure() const { return {}; }

    static constexpr uint32_t kWriteTimeoutPerByteMs = 10;
    static constexpr uint32_t kWriteTimeoutMs = 10;
};

// An in-process device that can be registered under a name. Claim is called by SerialOpen and
// fails while another port holds the device, as a second open of a real port fails.
class CSerialDeviceShared : public CSerialDevice {
public:
    virtual bool Claim() = 0;
};

// Opens the port called name: a device registered with SerialRegisterPort, otherwise the
// termios device at that path. Null when it does not exist, is in use or cannot be opened;
// *error (when given) then holds the system's reason as text, *errorNumber (when given) its
// error number (EBUSY or EWOULDBLOCK: another program holds the port).
std::shared_ptr<CSerialDevice> SerialOpen(const std::string& name, std::string* error = nullptr,
                                          int* errorNumber = nullptr);

// Test support: makes an in-process device openable under name (replacing one registered under
// the same name before); unregistering removes it. Thread-safe.
void SerialRegisterPort(const std::string& name, std::shared_ptr<CSerialDeviceShared> device);
void SerialUnregisterPort(const std::string& name);
