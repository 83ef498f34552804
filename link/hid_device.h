// CHidDevice: one USB HID interface of a target, found by vendor id, product id and interface
// number, sending and receiving single reports with time-outs in milliseconds (the USB-Boot
// download carries boot-loader frames in them).
//
// The search walks the present interfaces in order: one that cannot be opened (gone, or held
// by another instance on this host) is skipped, as is one whose attributes cannot be read; the
// first that matches is opened and locked for this instance. Which target an interface belongs
// to is not the search's concern: with several targets on one host, a caller lists the matching
// interfaces (Find) and opens the one on its target's USB port (OpenInterface).
#pragma once

#include "platform/hid_device.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CHidDevice {
public:
    CHidDevice() = default;
    ~CHidDevice();
    CHidDevice(const CHidDevice&) = delete;
    CHidDevice& operator=(const CHidDevice&) = delete;

    // Open with both ids and the interface number, without the version.
    bool OpenByVidPid(uint32_t vendorId, uint32_t productId, uint32_t interfaceNumber);
    // A null id matches any id; interface number 0 matches any interface. *version gets the
    // device's version when given.
    bool Open(const uint32_t* vendorId, const uint32_t* productId, uint32_t* version, uint32_t interfaceNumber);
    // Opens the interface at index of the enumeration and stores its path; false when there is
    // none at that index (then EndOfList() is true) or it cannot be opened.
    bool OpenByIndex(size_t index, std::string* path);
    bool EndOfList() const { return m_end; }

    // The present interfaces with readable attributes that match both ids and the interface
    // number (0: any), in the enumeration's order, each with its USB port path.
    static std::vector<HidInterfaceInfo> Find(uint32_t vendorId, uint32_t productId, uint32_t interfaceNumber);
    // Opens one interface that Find listed; false when it is gone or held by another instance
    // (LastError says which).
    bool OpenInterface(const HidInterfaceInfo& info);

    // Sends data as one report: the report-id byte 0, then the first (output length - 1) bytes
    // of data (zeros behind a shorter data). 1 sent, 0 not sent within the time.
    int WriteReport(const uint8_t* data, size_t length, int timeoutMs);
    // Receives one report; its bytes after the id byte, as many as fit, go to out. The number of
    // bytes received (id byte included), 0 when none came in time (out is left unchanged).
    long ReadReport(uint8_t* out, size_t capacity, int timeoutMs);
    void CloseHandles();

    bool IsOpen() const { return m_interface != nullptr; }
    uint32_t InputReportLength() const { return m_lengths.input; }
    uint32_t OutputReportLength() const { return m_lengths.output; }
    uint32_t FeatureReportLength() const { return m_lengths.feature; }
    // Why the last open failed (the last interface tried), for messages.
    const std::string& LastError() const { return m_error; }

private:
    bool OpenEntry(const HidInterfaceInfo& info);

    bool m_end = false;
    std::unique_ptr<CHidInterface> m_interface;
    HidReportLengths m_lengths;
    std::string m_error;
};
