/*
 * Finds, opens and exchanges reports with one HID interface. The opening calls drop the interface
 * held before and end in OpenEntry, which stores the handle together with its report lengths;
 * CloseHandles clears both together. Writing and reading size their buffers from those lengths and
 * return 0 while nothing is open. Find only lists matches and touches no object.
 */
#include "link/hid_device.h"

#include <algorithm>
#include <cstring>
#include <vector>

CHidDevice::~CHidDevice()
{
    CloseHandles();
}

bool CHidDevice::OpenByVidPid(uint32_t vendorId, uint32_t productId, uint32_t interfaceNumber)
{
    return Open(&vendorId, &productId, nullptr, interfaceNumber);
}

namespace {

// An unreadable interface never matches: the search skips it and goes on.
bool Matches(const HidInterfaceInfo& info, const uint32_t* vendorId, const uint32_t* productId,
             uint32_t interfaceNumber)
{
    if (!info.attributesRead)
        return false;
    if ((vendorId && info.vendorId != *vendorId) || (productId && info.productId != *productId))
        return false;
    // Since 0 stands for any interface, a caller cannot ask for interface number 0 alone.
    return interfaceNumber == 0 || info.interfaceNumber == static_cast<int>(interfaceNumber);
}

} // namespace

bool CHidDevice::Open(const uint32_t* vendorId, const uint32_t* productId, uint32_t* version,
                      uint32_t interfaceNumber)
{
    CloseHandles();
    for (const HidInterfaceInfo& info : HidEnumerate()) {
        if (!Matches(info, vendorId, productId, interfaceNumber))
            continue;
        if (!OpenInterface(info))
            continue;  // gone, or held by another instance
        if (version)
            *version = info.release;
        return true;
    }
    return false;
}

std::vector<HidInterfaceInfo> CHidDevice::Find(uint32_t vendorId, uint32_t productId, uint32_t interfaceNumber)
{
    std::vector<HidInterfaceInfo> found;
    // The enumeration is a temporary list, so its matching entries can be moved out instead of
    // copied.
    for (HidInterfaceInfo& info : HidEnumerate())
        if (Matches(info, &vendorId, &productId, interfaceNumber))
            found.push_back(std::move(info));
    return found;
}

bool CHidDevice::OpenInterface(const HidInterfaceInfo& info)
{
    CloseHandles();
    if (!OpenEntry(info))
        return false;
    m_interface->FlushInput();
    return true;
}

bool CHidDevice::OpenByIndex(size_t index, std::string* path)
{
    CloseHandles();
    // Cleared on each call so that a caller stepping through the indexes can tell an entry that
    // failed to open, where it may go on, from the end of the list.
    m_end = false;
    const std::vector<HidInterfaceInfo> list = HidEnumerate();
    if (index >= list.size()) {
        m_end = true;
        return false;
    }
    // Stored before the open, so the caller has the path even when opening fails.
    if (path)
        *path = list[index].path;
    return OpenEntry(list[index]);
}

bool CHidDevice::OpenEntry(const HidInterfaceInfo& info)
{
    m_interface = HidOpenPath(info.path, &m_error);
    if (!m_interface)
        return false;
    m_lengths = m_interface->Lengths();
    // The lengths count the report-id byte, so 2 is the least that carries data. WriteReport and
    // ReadReport rely on this when they step past byte 0.
    if (m_lengths.output < 2 || m_lengths.input < 2) {
        m_error = info.path + ": no input or output reports";
        CloseHandles();
        return false;
    }
    return true;
}

int CHidDevice::WriteReport(const uint8_t* data, size_t length, int timeoutMs)
{
    if (!m_interface)
        return 0;
    std::vector<uint8_t> report(m_lengths.output, 0);
    // With an output length of 65, 10 data bytes are followed by 54 zeros, and of 100 data bytes
    // the first 64 go out while the result is still 1.
    std::memcpy(report.data() + 1, data, std::min<size_t>(length, report.size() - 1));
    return m_interface->Write(report.data(), report.size(), timeoutMs) == 1 ? 1 : 0;
}

long CHidDevice::ReadReport(uint8_t* out, size_t capacity, int timeoutMs)
{
    if (!m_interface)
        return 0;
    std::vector<uint8_t> report(m_lengths.input, 0);
    const long n = m_interface->Read(report.data(), report.size(), timeoutMs);
    if (n <= 0)
        return 0;
    // n is at least 1 here, so n - 1 cannot wrap. The result may exceed what was copied: n = 65
    // with capacity 32 copies 32 bytes and returns 65.
    std::memcpy(out, report.data() + 1, std::min<size_t>(static_cast<size_t>(n) - 1, capacity));
    return n;
}

void CHidDevice::CloseHandles()
{
    m_interface.reset();
    m_lengths = {};
}
