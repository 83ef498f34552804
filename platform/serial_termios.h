// The serial device on a POSIX terminal (termios): a USB adapter, a UART or a pseudo-terminal.
#pragma once

#include "platform/serial_device.h"

#include <memory>
#include <string>

// Opens the terminal at path for reading and writing, non-blocking, without making it the
// controlling terminal, and takes it exclusively: a second open of the same port fails, in this
// process or another, also for root (an advisory lock on the device, besides TIOCEXCL). Null on
// failure, with the reason in *error and its error number in *errorNumber when given.
std::shared_ptr<CSerialDevice> SerialOpenTermios(const std::string& path, std::string* error,
                                                 int* errorNumber = nullptr);

// The baud rate set on a terminal, read from any descriptor of it (the master side of a
// pseudo-terminal shows the slave's settings). 0 when it cannot be read.
uint32_t SerialGetBaudRate(int fd);
