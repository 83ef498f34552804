#include "platform/port_list.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How far above the tty's device folder the USB device folder (the one with idVendor) may lie:
// ttyUSB ports sit two levels below it (port, interface), ttyACM ports one (interface).
constexpr int kMaxUsbAncestorLevels = 4;
// Vendor id of the maker of the CH340 family and its product ids.
constexpr uint16_t kCh340Vendor = 0x1a86;
constexpr uint16_t kCh340Products[] = {0x7523, 0x5523, 0x7522};

std::string ReadFirstLine(const std::string& path)
{
    std::ifstream f(path);
    std::string line;
    if (f)
        std::getline(f, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The name of the driver bound to a device folder ("" when none).
std::string DriverOf(const std::string& deviceDir)
{
    const std::string target = RealPath(deviceDir + "/driver");
    const auto slash = target.rfind('/');
    return slash == std::string::npos ? std::string() : target.substr(slash + 1);
}

std::string Parent(const std::string& dir)
{
    const auto slash = dir.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : dir.substr(0, slash);
}

uint16_t ReadHexId(const std::string& path)
{
    const std::string text = ReadFirstLine(path);
    return text.empty() ? 0 : uint16_t(std::strtoul(text.c_str(), nullptr, 16));
}

// Fills the USB strings and the adapter's driver from the folders above the tty's device.
void FillUsbDetails(const std::string& deviceDir, SerialPortInfo& port)
{
    std::string dir = deviceDir;
    for (int level = 0; level <= kMaxUsbAncestorLevels && !dir.empty(); ++level) {
        if (Exists(dir + "/idVendor")) {
            port.vendorId = ReadHexId(dir + "/idVendor");
            port.productId = ReadHexId(dir + "/idProduct");
            port.manufacturer = ReadFirstLine(dir + "/manufacturer");
            port.product = ReadFirstLine(dir + "/product");
            port.serial = ReadFirstLine(dir + "/serial");
            return;
        }
        // The interface folder (below the USB device) carries the adapter's own driver
        // ("ch341", "cdc_acm"); the port folder of a USB serial converter carries a port
        // driver ("ch341-uart"), which the interface's name replaces.
        if (Exists(dir + "/bInterfaceNumber")) {
            const std::string driver = DriverOf(dir);
            if (!driver.empty())
                port.driver = driver;
        }
        dir = Parent(dir);
    }
}

}  // namespace

bool PortPathLess(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            size_t ie = i;
            size_t je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie])))
                ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je])))
                ++je;
            const std::string na = a.substr(i, ie - i);
            const std::string nb = b.substr(j, je - j);
            const auto sa = na.find_first_not_of('0');
            const auto sb = nb.find_first_not_of('0');
            const std::string va = sa == std::string::npos ? "" : na.substr(sa);
            const std::string vb = sb == std::string::npos ? "" : nb.substr(sb);
            if (va.size() != vb.size())
                return va.size() < vb.size();
            if (va != vb)
                return va < vb;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

std::vector<SerialPortInfo> ListSerialPorts(const std::string& sysfsRoot)
{
    std::vector<SerialPortInfo> ports;
    DIR* dir = ::opendir(sysfsRoot.c_str());
    if (!dir)
        return ports;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        const std::string classDir = sysfsRoot + "/" + name;
        const std::string deviceDir = RealPath(classDir + "/device");
        if (deviceDir.empty())
            continue;  // virtual terminals and pseudo-terminals sit on no device
        SerialPortInfo port;
        port.name = name;
        port.device = "/dev/" + name;
        port.driver = DriverOf(deviceDir);
        // A serial-core slot without hardware reports type 0 (unknown port).
        if (Exists(classDir + "/type") && ReadFirstLine(classDir + "/type") == "0")
            continue;
        FillUsbDetails(deviceDir, port);
        ports.push_back(std::move(port));
    }
    ::closedir(dir);
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo& a, const SerialPortInfo& b) { return PortPathLess(a.device, b.device); });
    return ports;
}

std::string MakeFriendlyName(const SerialPortInfo& port)
{
    std::string text = port.product.empty() ? std::string("Serial port") : port.product;
    if (!port.manufacturer.empty() && port.product.find(port.manufacturer) == std::string::npos)
        text += " - " + port.manufacturer;
    if (!port.driver.empty())
        text += " [" + port.driver + "]";
    text += " (" + port.device + ")";
    return text;
}

bool IsCh340Adapter(const SerialPortInfo& port)
{
    if (port.driver.rfind("ch341", 0) == 0)
        return true;
    if (port.vendorId != kCh340Vendor)
        return false;
    return std::find(std::begin(kCh340Products), std::end(kCh340Products), port.productId) !=
           std::end(kCh340Products);
}
