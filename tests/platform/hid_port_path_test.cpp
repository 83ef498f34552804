// The USB port of a hidraw node, from its sysfs device: what tells two targets on one host apart.
#include "platform/hid_hidraw.h"

#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(HidPortPath, TheUsbDeviceNameOfTheInterfaceHoldingTheHidDevice)
{
    struct Case {
        const char* path;
        const char* port;
    };
    const std::vector<Case> cases = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0/0003:10C4:0033.0007", "1-1.2"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-4/3-4:1.3/0003:0416:0602.0001", "3-4"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4.1/1-1.4.1:1.0/0003:1A86:E010.0002/", "1-1.4.1"},
        // A Bluetooth HID device (behind a USB adapter) and a virtual one sit on no USB interface.
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-9/1-9:1.0/bluetooth/hci0/hci0:256/0005:046D:B342.0003", ""},
        {"/sys/devices/virtual/misc/uhid/0003:10C4:0033.0009", ""},
        {"/sys/devices/platform/i8042/serio0/0011:0001:0001.0004", ""},
        {"", ""},
        // Look-alikes that are no USB interface.
        {"/sys/devices/x/1-1.2/1-1.2:1/0003:10C4:0033.0007", ""},
        {"/sys/devices/x/a-1:1.0/0003:10C4:0033.0007", ""},
        {"/sys/devices/x/1.1-2:1.0/0003:10C4:0033.0007", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsbPortOfSysfsPath(c.path), c.port) << c.path;
}

TEST(HidPortPath, TheNodesClassEntryLeadsToItsUsbPort)
{
    TempDir sysfs;
    const std::string device = sysfs.File("devices/pci0000:00/usb2/2-3/2-3.1/2-3.1:1.0/0003:10C4:0033.0005");
    std::filesystem::create_directories(device);
    std::filesystem::create_directories(sysfs.File("class/hidraw/hidraw4"));
    std::filesystem::create_directory_symlink("../../../devices/pci0000:00/usb2/2-3/2-3.1/2-3.1:1.0/0003:10C4:0033.0005",
                                              sysfs.File("class/hidraw/hidraw4/device"));
    EXPECT_EQ(HidrawPortPath("/dev/hidraw4", sysfs.File("class/hidraw")), "2-3.1");
    EXPECT_EQ(HidrawPortPath("/dev/hidraw5", sysfs.File("class/hidraw")), "") << "a node without a class entry";
    EXPECT_EQ(HidrawPortPath("/dev/", sysfs.File("class/hidraw")), "");
}

} // namespace
