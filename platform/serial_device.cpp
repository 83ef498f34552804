/*
 * Picks the device behind a port name. The registry is asked first, so a registered name hides a
 * terminal at the same path; only an unregistered name reaches the termios open. One mutex guards
 * the registry across threads.
 */
#include "platform/serial_device.h"

#include "platform/serial_open_error.h"
#include "platform/serial_termios.h"

#include <cerrno>

#include <map>
#include <mutex>

namespace {

std::mutex g_registryLock;
// Callers hold g_registryLock while they use the returned map.
std::map<std::string, std::shared_ptr<CSerialDeviceShared>>& Registry()
{
    static std::map<std::string, std::shared_ptr<CSerialDeviceShared>> registry;
    return registry;
}

// Returns its own shared reference, so the device outlives a concurrent unregister and Claim runs
// without the registry locked.
std::shared_ptr<CSerialDeviceShared> FindRegistered(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : it->second;
}

} // namespace

std::shared_ptr<CSerialDevice> SerialOpen(const std::string& name, std::string* error, int* errorNumber)
{
    if (auto shared = FindRegistered(name)) {
        if (shared->Claim())
            return shared;
        if (error)
            *error = SerialOpenReason(EBUSY, name);
        if (errorNumber)
            *errorNumber = EBUSY;
        return nullptr;
    }
    return SerialOpenTermios(name, error, errorNumber);
}

void SerialRegisterPort(const std::string& name, std::shared_ptr<CSerialDeviceShared> device)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    Registry()[name] = std::move(device);
}

void SerialUnregisterPort(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    Registry().erase(name);
}
