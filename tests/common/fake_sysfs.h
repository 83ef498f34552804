// A sysfs tree of our own for the port-list tests: USB serial converters, CDC ACM modems,
// built-in UARTs and virtual terminals under a temporary folder.
#pragma once

#include "tests/common/temp_dir.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

// A sysfs tree of our own: devices/ with USB devices, interfaces and ports, drivers/, and
// class/tty/ whose entries link to their devices as the kernel's do.
class FakeSysfs {
public:
    FakeSysfs()
    {
        std::filesystem::create_directories(ClassDir());
        std::filesystem::create_directories(root + "/drivers");
    }

    std::string ClassDir() const { return root + "/class/tty"; }

    // A USB serial converter: device / interface (adapter driver) / port (port driver) / tty.
    void AddUsbSerial(const std::string& tty, const std::string& usbDev, uint16_t vid, uint16_t pid,
                      const std::string& manufacturer, const std::string& product, const std::string& driver)
    {
        const std::string dev = UsbDevice(usbDev, vid, pid, manufacturer, product);
        const std::string iface = Interface(dev, usbDev, driver);
        const std::string port = iface + "/" + tty;
        std::filesystem::create_directories(port);
        LinkDriver(port, driver + "-uart");
        AddClassEntry(tty, port);
    }
    // A CDC ACM modem: the tty's device is the interface itself.
    void AddAcm(const std::string& tty, const std::string& usbDev, uint16_t vid, uint16_t pid,
                const std::string& product)
    {
        const std::string dev = UsbDevice(usbDev, vid, pid, "", product);
        AddClassEntry(tty, Interface(dev, usbDev, "cdc_acm"));
    }
    // A built-in UART slot; type 0 means no hardware behind it.
    void AddUart(const std::string& tty, int type)
    {
        const std::string dev = root + "/devices/platform/serial8250";
        std::filesystem::create_directories(dev);
        LinkDriver(dev, "serial8250");
        AddClassEntry(tty, dev);
        Write(ClassDir() + "/" + tty + "/type", std::to_string(type));
    }
    // A virtual terminal: no device at all.
    void AddVirtual(const std::string& tty) { std::filesystem::create_directories(ClassDir() + "/" + tty); }

    void Remove(const std::string& tty) { std::filesystem::remove_all(ClassDir() + "/" + tty); }

    TempDir dir;
    const std::string root = dir.Path();

private:
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text << "\n"; }

    std::string UsbDevice(const std::string& usbDev, uint16_t vid, uint16_t pid, const std::string& manufacturer,
                          const std::string& product)
    {
        const std::string dev = root + "/devices/usb1/" + usbDev;
        std::filesystem::create_directories(dev);
        char id[8];
        std::snprintf(id, sizeof id, "%04x", vid);
        Write(dev + "/idVendor", id);
        std::snprintf(id, sizeof id, "%04x", pid);
        Write(dev + "/idProduct", id);
        if (!manufacturer.empty())
            Write(dev + "/manufacturer", manufacturer);
        if (!product.empty())
            Write(dev + "/product", product);
        return dev;
    }
    std::string Interface(const std::string& dev, const std::string& usbDev, const std::string& driver)
    {
        const std::string iface = dev + "/" + usbDev + ":1.0";
        std::filesystem::create_directories(iface);
        Write(iface + "/bInterfaceNumber", "00");
        LinkDriver(iface, driver);
        return iface;
    }
    void LinkDriver(const std::string& dir, const std::string& driver)
    {
        std::filesystem::create_directories(root + "/drivers/" + driver);
        if (!std::filesystem::exists(std::filesystem::symlink_status(dir + "/driver")))
            std::filesystem::create_directory_symlink(root + "/drivers/" + driver, dir + "/driver");
    }
    void AddClassEntry(const std::string& tty, const std::string& deviceDir)
    {
        std::filesystem::create_directories(ClassDir() + "/" + tty);
        std::filesystem::create_directory_symlink(deviceDir, ClassDir() + "/" + tty + "/device");
    }
};
