#include "platform/port_list.h"
#include "support/com_ports.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// A sysfs tree of our own: devices/ with USB devices, interfaces and ports, drivers/, and
// class/tty/ whose entries link to their devices as the kernel's do.
class FakeSysfs {
public:
    FakeSysfs()
    {
        fs::create_directories(ClassDir());
        fs::create_directories(root + "/drivers");
    }

    std::string ClassDir() const { return root + "/class/tty"; }

    // A USB serial converter: device / interface (adapter driver) / port (port driver) / tty.
    void AddUsbSerial(const std::string& tty, const std::string& usbDev, uint16_t vid, uint16_t pid,
                      const std::string& manufacturer, const std::string& product, const std::string& driver)
    {
        const std::string dev = UsbDevice(usbDev, vid, pid, manufacturer, product);
        const std::string iface = Interface(dev, usbDev, driver);
        const std::string port = iface + "/" + tty;
        fs::create_directories(port);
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
        fs::create_directories(dev);
        LinkDriver(dev, "serial8250");
        AddClassEntry(tty, dev);
        Write(ClassDir() + "/" + tty + "/type", std::to_string(type));
    }
    // A virtual terminal: no device at all.
    void AddVirtual(const std::string& tty) { fs::create_directories(ClassDir() + "/" + tty); }

    void Remove(const std::string& tty) { fs::remove_all(ClassDir() + "/" + tty); }

    TempDir dir;
    const std::string root = dir.Path();

private:
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text << "\n"; }

    std::string UsbDevice(const std::string& usbDev, uint16_t vid, uint16_t pid, const std::string& manufacturer,
                          const std::string& product)
    {
        const std::string dev = root + "/devices/usb1/" + usbDev;
        fs::create_directories(dev);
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
        fs::create_directories(iface);
        Write(iface + "/bInterfaceNumber", "00");
        LinkDriver(iface, driver);
        return iface;
    }
    void LinkDriver(const std::string& dir, const std::string& driver)
    {
        fs::create_directories(root + "/drivers/" + driver);
        if (!fs::exists(fs::symlink_status(dir + "/driver")))
            fs::create_directory_symlink(root + "/drivers/" + driver, dir + "/driver");
    }
    void AddClassEntry(const std::string& tty, const std::string& deviceDir)
    {
        fs::create_directories(ClassDir() + "/" + tty);
        fs::create_directory_symlink(deviceDir, ClassDir() + "/" + tty + "/device");
    }
};

TEST(PortList, ListsDevicesWithFriendlyNamesInNaturalOrder)
{
    FakeSysfs sys;
    sys.AddUsbSerial("ttyUSB10", "1-3", 0x10c4, 0xea60, "Silicon Labs", "CP2102 USB to UART Bridge Controller", "cp210x");
    sys.AddUsbSerial("ttyUSB2", "1-1", 0x1a86, 0x7523, "", "USB Serial", "ch341");
    sys.AddAcm("ttyACM0", "1-2", 0x2e8a, 0x000a, "Pico");
    sys.AddUart("ttyS0", 4);
    sys.AddUart("ttyS1", 0);
    sys.AddVirtual("tty1");
    sys.AddVirtual("ptmx");

    const auto ports = ListSerialPorts(sys.ClassDir());
    std::vector<std::string> names;
    std::vector<std::string> friendly;
    for (const auto& p : ports) {
        names.push_back(p.device);
        friendly.push_back(MakeFriendlyName(p));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyUSB10"}));
    EXPECT_EQ(friendly, (std::vector<std::string>{
                            "Pico [cdc_acm] (/dev/ttyACM0)",
                            "Serial port [serial8250] (/dev/ttyS0)",
                            "USB Serial [ch341] (/dev/ttyUSB2)",
                            "CP2102 USB to UART Bridge Controller - Silicon Labs [cp210x] (/dev/ttyUSB10)",
                        }));
    EXPECT_EQ(ports[2].vendorId, 0x1a86);
    EXPECT_EQ(ports[2].productId, 0x7523);
    EXPECT_TRUE(IsCh340Adapter(ports[2]));
    EXPECT_FALSE(IsCh340Adapter(ports[3]));
    EXPECT_FALSE(IsCh340Adapter(ports[1]));
}

TEST(PortList, MissingFolderListsNothing)
{
    EXPECT_TRUE(ListSerialPorts("/nonexistent/pyxler/tty").empty());
}

TEST(PortList, NaturalOrderComparesDigitRunsByValue)
{
    EXPECT_TRUE(PortPathLess("/dev/ttyUSB2", "/dev/ttyUSB10"));
    EXPECT_FALSE(PortPathLess("/dev/ttyUSB10", "/dev/ttyUSB2"));
    EXPECT_TRUE(PortPathLess("/dev/ttyACM9", "/dev/ttyUSB0"));
    EXPECT_FALSE(PortPathLess("/dev/ttyUSB1", "/dev/ttyUSB1"));
    EXPECT_TRUE(PortPathLess("/dev/ttyUSB1", "/dev/ttyUSB1a"));
}

class ComPortCombo : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiControlTemplate t;
        t.id = 1029;
        t.kind = UiControlKind::ComboBox;
        ASSERT_TRUE(form.AddControl(t));
        combo.Attach(&form, 1029);
    }
    std::vector<std::string> Items() const
    {
        std::vector<std::string> items;
        for (int i = 0; i < combo.GetCount(); ++i)
            items.push_back(combo.GetLBText(i));
        return items;
    }
    std::string Selected() const { return combo.GetCurSel() < 0 ? "" : combo.GetLBText(combo.GetCurSel()); }
    void Refresh() { RefreshComPortList(combo, names, sys.ClassDir()); }

    FakeSysfs sys;
    CForm form;
    CUiComboBox combo;
    ComPortMap names;
};

TEST_F(ComPortCombo, FillsOnceAndKeepsItemsOnTheNextRefresh)
{
    sys.AddUsbSerial("ttyUSB0", "1-1", 0x1a86, 0x7523, "", "USB Serial", "ch341");
    sys.AddUsbSerial("ttyUSB21", "1-2", 0x0403, 0x6001, "FTDI", "FT232R USB UART", "ftdi_sio");
    Refresh();
    EXPECT_EQ(Items(), (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB21"}));
    EXPECT_EQ(Selected(), "");  // two ports: the user chooses
    Refresh();
    EXPECT_EQ(Items(), (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB21"}));
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names.begin()->first, "/dev/ttyUSB0");
}

TEST_F(ComPortCombo, SelectionFollowsThePortNotItsIndex)
{
    sys.AddAcm("ttyACM0", "1-1", 0x2e8a, 0x000a, "Pico");
    sys.AddUsbSerial("ttyUSB0", "1-2", 0x1a86, 0x7523, "", "USB Serial", "ch341");
    sys.AddUsbSerial("ttyUSB1", "1-3", 0x1a86, 0x7523, "", "USB Serial", "ch341");
    Refresh();
    combo.SetCurSel(combo.FindStringExact(-1, "/dev/ttyUSB0"));  // the user picks item 1

    // A port above the selection vanishes and another one arrives: the index that pointed at
    // ttyUSB0 now points at ttyUSB1, a different device. The selection must stay on ttyUSB0.
    sys.Remove("ttyACM0");
    sys.AddUsbSerial("ttyUSB5", "1-4", 0x1a86, 0x7523, "", "USB Serial", "ch341");
    Refresh();
    EXPECT_EQ(Items(), (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB5"}));
    EXPECT_EQ(Selected(), "/dev/ttyUSB0");
    EXPECT_EQ(names.count("/dev/ttyACM0"), 0u);
    EXPECT_EQ(names.count("/dev/ttyUSB5"), 1u);
}

TEST_F(ComPortCombo, VanishedSelectedPortLeavesNothingSelectedEvenWithOnePortLeft)
{
    sys.AddUsbSerial("ttyUSB0", "1-1", 0x1a86, 0x7523, "", "USB Serial", "ch341");
    sys.AddUsbSerial("ttyUSB1", "1-2", 0x1a86, 0x7523, "", "USB Serial", "ch341");
    Refresh();
    combo.SetCurSel(1);
    sys.Remove("ttyUSB1");
    Refresh();
    EXPECT_EQ(Items(), (std::vector<std::string>{"/dev/ttyUSB0"}));
    EXPECT_EQ(combo.GetCurSel(), -1);
    EXPECT_EQ(names.size(), 1u);
}

TEST_F(ComPortCombo, ChangeThatLeavesOnePortSelectsItWhenNothingWasSelected)
{
    sys.AddUsbSerial("ttyUSB0", "1-1", 0x1a86, 0x7523, "", "USB Serial", "ch341");
    Refresh();
    EXPECT_EQ(Selected(), "/dev/ttyUSB0");  // first fill with one adapter plugged in
    combo.SetCurSel(-1);
    Refresh();  // no change in count: nothing is selected behind the user's back
    EXPECT_EQ(combo.GetCurSel(), -1);
}

TEST_F(ComPortCombo, MissingSysfsRemovesEveryPort)
{
    sys.AddUsbSerial("ttyUSB0", "1-1", 0x1a86, 0x7523, "", "USB Serial", "ch341");
    Refresh();
    RefreshComPortList(combo, names, sys.root + "/no-such-folder");
    EXPECT_TRUE(Items().empty());
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(combo.GetCurSel(), -1);
}

TEST(ComPortFriendlyName, MatchesTheWholeDevicePathOnly)
{
    FakeSysfs sys;
    sys.AddUsbSerial("ttyUSB1", "1-1", 0x1a86, 0x7523, "", "USB Serial", "ch341");
    sys.AddUsbSerial("ttyUSB10", "1-2", 0x10c4, 0xea60, "Silicon Labs", "CP2102", "cp210x");
    EXPECT_EQ(GetComPortFriendlyName("/dev/ttyUSB1", sys.ClassDir()), "USB Serial [ch341] (/dev/ttyUSB1)");
    EXPECT_EQ(GetComPortFriendlyName("ttyUSB10", sys.ClassDir()), "CP2102 - Silicon Labs [cp210x] (/dev/ttyUSB10)");
    EXPECT_EQ(GetComPortFriendlyName("/dev/ttyUSB", sys.ClassDir()), "");
    EXPECT_EQ(GetComPortFriendlyName("", sys.ClassDir()), "");
    EXPECT_TRUE(IsCh340Port("/dev/ttyUSB1", sys.ClassDir()));
    EXPECT_FALSE(IsCh340Port("/dev/ttyUSB10", sys.ClassDir()));
    EXPECT_FALSE(IsCh340Port("/dev/ttyUSB7", sys.ClassDir()));
}

}  // namespace
