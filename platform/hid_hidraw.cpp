/*
 * Lists and opens the system's HID interfaces. Enumeration takes hidapi's list and adds a USB port
 * to each entry, worked out from the names in the node's sysfs path. Opening uses the node twice:
 * a descriptor of its own carries the lock and reads the report descriptor, then hidapi opens the
 * same path to move the reports. CHidrawInterface owns both until it is destroyed, and uses the
 * parsed lengths to decide whether incoming reports need an id byte put in front.
 */
#include "platform/hid_hidraw.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <mutex>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// hid_init runs once however many threads call this; a failure is remembered and not tried again.
bool InitHidapi()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = hid_init() == 0; });
    return ok;
}

std::string Reason(const char* what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

// The node's report descriptor, through the hidraw ioctls.
bool ReadDescriptorLengths(int fd, HidReportLengths& lengths)
{
    int size = 0;
    if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE)
        return false;
    hidraw_report_descriptor rd{};
    // The ioctl reads this field to know how many bytes to copy, so it must be set before the
    // call.
    rd.size = static_cast<uint32_t>(size);
    if (ioctl(fd, HIDIOCGRDESC, &rd) < 0)
        return false;
    lengths = ParseHidReportDescriptor(rd.value, rd.size);
    // All zeros is also how the parser reports a descriptor it cannot use. An interface with
    // feature reports alone is refused here too.
    return lengths.input != 0 || lengths.output != 0;
}

// One hidraw interface: the lock holder's descriptor and hidapi's device.
class CHidrawInterface : public CHidInterface {
public:
    CHidrawInterface(int lockFd, hid_device* device, HidReportLengths lengths)
        : m_lockFd(lockFd), m_device(device), m_lengths(lengths)
    {
    }
    ~CHidrawInterface() override
    {
        // The device is closed before the lock ends, so another instance cannot get the lock while
        // this one still has the device open.
        hid_close(m_device);
        close(m_lockFd);  // ends the lock
    }

    HidReportLengths Lengths() const override { return m_lengths; }

    // hidraw writes block in the kernel until the device takes the report or the USB layer's
    // own time-out (5 s) passes; the time-out asked for cannot shorten that.
    int Write(const uint8_t* report, size_t length, int) override
    {
        // hidapi expects the id byte first even for unnumbered reports (0 then), so the report
        // goes out as it is. The result is 1 or -1, never 0 for a time-out.
        return hid_write(m_device, report, length) < 0 ? -1 : 1;
    }

    long Read(uint8_t* buffer, size_t capacity, int timeoutMs) override
    {
        // An unnumbered report needs room for the added id byte and at least one byte of data.
        if (capacity < 2)
            return -1;
        // Unnumbered reports arrive without the id byte: put the 0 in front of them.
        uint8_t* at = m_lengths.numbered ? buffer : buffer + 1;
        const size_t room = m_lengths.numbered ? capacity : capacity - 1;
        const int n = hid_read_timeout(m_device, at, room, timeoutMs);
        if (n <= 0)
            return n < 0 ? -1 : 0;
        if (!m_lengths.numbered)
            buffer[0] = 0;
        // The added byte counts: a 64-byte unnumbered report fills buffer[1] to buffer[64] and
        // returns 65.
        return m_lengths.numbered ? n : n + 1;
    }

    void FlushInput() override
    {
        uint8_t scratch[1024];
        // A time-out of 0 returns at once, so the loop ends when nothing is waiting or the device
        // fails.
        while (hid_read_timeout(m_device, scratch, sizeof scratch, 0) > 0) {
        }
    }

private:
    int m_lockFd;
    hid_device* m_device;
    HidReportLengths m_lengths;
};

// Digits, then any number of ".digits" groups: "1", "1.2.4".
bool DottedNumbers(const std::string& text)
{
    // True while the last character was a digit, which rejects an empty text, ".1", "1..2" and
    // "1.".
    bool digit = false;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = true;
        } else if (c == '.' && digit) {
            digit = false;
        } else {
            return false;
        }
    }
    return digit;
}

// A USB interface's sysfs name: "BUS-PORTS:CONFIG.INTERFACE" ("1-1.2:1.0").
bool IsUsbInterfaceName(const std::string& name)
{
    // "1-1.2:1.0" splits into bus "1", ports "1.2" and config "1.0". A HID device name such as
    // "0003:1234:5678.0001" has no dash and is refused.
    const size_t dash = name.find('-');
    const size_t colon = name.find(':');
    if (dash == std::string::npos || colon == std::string::npos || dash > colon)
        return false;
    const std::string bus = name.substr(0, dash);
    const std::string ports = name.substr(dash + 1, colon - dash - 1);
    const std::string config = name.substr(colon + 1);
    return DottedNumbers(bus) && bus.find('.') == std::string::npos && DottedNumbers(ports) &&
           DottedNumbers(config) && std::count(config.begin(), config.end(), '.') == 1;
}

} // namespace

std::string UsbPortOfSysfsPath(const std::string& devicePath)
{
    std::string path = devicePath;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    // The HID device's folder is the last component; the USB interface holding it the one before.
    const size_t last = path.rfind('/');
    if (last == std::string::npos)
        return {};
    const size_t before = path.rfind('/', last == 0 ? 0 : last - 1);
    // For a path ending in "/1-1.2:1.0/0003:1234:5678.0001" the parent is "1-1.2:1.0" and the
    // result "1-1.2". Without an earlier slash the parent starts at the beginning of the text.
    const std::string parent = path.substr(before == std::string::npos ? 0 : before + 1,
                                           last - (before == std::string::npos ? 0 : before + 1));
    return IsUsbInterfaceName(parent) ? parent.substr(0, parent.find(':')) : std::string();
}

std::string HidrawPortPath(const std::string& node, const std::string& classRoot)
{
    const size_t slash = node.rfind('/');
    const std::string name = slash == std::string::npos ? node : node.substr(slash + 1);
    if (name.empty())
        return {};
    char resolved[PATH_MAX];
    // The class entry's "device" is a link; only its resolved path has the USB interface's folder
    // as a component. If it cannot be resolved, the port stays unknown.
    if (!realpath((classRoot + "/" + name + "/device").c_str(), resolved))
        return {};
    return UsbPortOfSysfsPath(resolved);
}

std::vector<HidInterfaceInfo> HidrawEnumerate()
{
    std::vector<HidInterfaceInfo> list;
    if (!InitHidapi())
        return list;
    // Zero for vendor and product matches any device.
    hid_device_info* all = hid_enumerate(0, 0);
    for (hid_device_info* d = all; d; d = d->next) {
        HidInterfaceInfo info;
        info.path = d->path ? d->path : "";
        info.attributesRead = !info.path.empty();
        info.vendorId = d->vendor_id;
        info.productId = d->product_id;
        info.release = d->release_number;
        info.interfaceNumber = d->interface_number;
        info.portPath = HidrawPortPath(info.path);
        list.push_back(std::move(info));
    }
    hid_free_enumeration(all);
    return list;
}

std::unique_ptr<CHidInterface> HidrawOpen(const std::string& path, std::string* error)
{
    auto fail = [&](std::string reason) -> std::unique_ptr<CHidInterface> {
        if (error)
            *error = std::move(reason);
        return nullptr;
    };
    if (!InitHidapi())
        return fail("the HID library did not start");
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(Reason(path.c_str(), errno));
    // The lock belongs to this open descriptor, so it must stay open as long as the interface is
    // in use.
    if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
        // Saved first because close may change errno.
        const int err = errno;
        close(fd);
        return fail(err == EWOULDBLOCK ? path + ": in use by another instance" : Reason(path.c_str(), err));
    }
    HidReportLengths lengths;
    if (!ReadDescriptorLengths(fd, lengths)) {
        close(fd);
        return fail(path + ": its report descriptor cannot be read");
    }
    hid_device* device = hid_open_path(path.c_str());
    if (!device) {
        const int err = errno;
        close(fd);
        // EIO stands in when errno is 0, so that the reason does not read as success.
        return fail(Reason(path.c_str(), err ? err : EIO));
    }
    return std::make_unique<CHidrawInterface>(fd, device, lengths);
}
