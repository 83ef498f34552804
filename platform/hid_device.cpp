/*
 * Puts two sources of HID interfaces behind one list and one open call: the system's hidraw nodes,
 * and in-process devices kept in a registry by name. The path prefix decides which side
 * HidOpenPath goes to. A mutex guards the registry, while the switch for system devices is atomic
 * and affects the listing only.
 */
#include "platform/hid_device.h"

#include "platform/hid_hidraw.h"

#include <atomic>
#include <map>
#include <mutex>

namespace {

constexpr const char* kFakePrefix = "sim-hid:";

std::mutex g_registryLock;
std::atomic<bool> g_useSystem{true};

std::map<std::string, std::shared_ptr<CHidFakeDevice>>& Registry()
{
    static std::map<std::string, std::shared_ptr<CHidFakeDevice>> registry;
    return registry;
}

} // namespace

std::vector<HidInterfaceInfo> HidEnumerate()
{
    std::vector<HidInterfaceInfo> list;
    if (g_useSystem)
        list = HidrawEnumerate();
    // Present and Info run under this lock, so neither may register or unregister a device: the
    // mutex is not recursive.
    std::lock_guard<std::mutex> lock(g_registryLock);
    for (const auto& [name, device] : Registry()) {
        if (!device->Present())
            continue;
        HidInterfaceInfo info = device->Info();
        info.path = kFakePrefix + name;
        list.push_back(std::move(info));
    }
    return list;
}

std::unique_ptr<CHidInterface> HidOpenPath(const std::string& path, std::string* error)
{
    const std::string prefix = kFakePrefix;
    if (path.compare(0, prefix.size(), prefix) == 0) {
        std::shared_ptr<CHidFakeDevice> device;
        {
            // The shared pointer is copied out so that Open runs without the lock and the device
            // outlives an unregistration that happens meanwhile.
            std::lock_guard<std::mutex> lock(g_registryLock);
            auto it = Registry().find(path.substr(prefix.size()));
            if (it != Registry().end())
                device = it->second;
        }
        if (!device || !device->Present()) {
            if (error)
                *error = "no such device";
            return nullptr;
        }
        return device->Open(error);
    }
    return HidrawOpen(path, error);
}

void HidRegisterDevice(const std::string& name, std::shared_ptr<CHidFakeDevice> device)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    Registry()[name] = std::move(device);
}

void HidUnregisterDevice(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    Registry().erase(name);
}

void HidUseSystemDevices(bool use)
{
    g_useSystem = use;
}
