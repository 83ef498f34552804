/*
 * Builds a pretend sysfs tree of serial devices and checks how it turns into port lists, friendly
 * names and combo box items. The plain tests read the tree directly, while the fixture tests push
 * it through RefreshComPortList, which updates a combo box and a name map together. Both live on
 * between the refreshes of one test, because what a refresh selects depends on what the previous
 * one left.
 */
#include "platform/port_list.h"
#include "support/com_ports.h"
#include "tests/common/fake_sysfs.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

// The devices are added out of order, so the expected order has to come from sorting. ttyS1, added
// with 0 where ttyS0 has 4, and the virtual tty1 and ptmx must not be listed, which leaves four
// ports from seven entries.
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
    // An empty manufacturer drops the " - " part: ttyUSB2 shows only its product and driver, while
    // ttyUSB10 shows both texts.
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
    // The letters decide before any digits are reached: A sorts before U, so the larger number 9
    // does not matter.
    EXPECT_TRUE(PortPathLess("/dev/ttyACM9", "/dev/ttyUSB0"));
    EXPECT_FALSE(PortPathLess("/dev/ttyUSB1", "/dev/ttyUSB1"));
    EXPECT_TRUE(PortPathLess("/dev/ttyUSB1", "/dev/ttyUSB1a"));
}

class ComPortCombo : public ::testing::Test {
protected:
    // Creates the control in the form before attaching the combo box to it by the same id. The
    // ASSERT stops the test when the control cannot be added, so no test body runs on an
    // unattached combo box.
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
    // An empty string stands for no selection, so a negative index is never passed to GetLBText.
    std::string Selected() const { return combo.GetCurSel() < 0 ? "" : combo.GetLBText(combo.GetCurSel()); }
    void Refresh() { RefreshComPortList(combo, names, sys.ClassDir()); }

    // combo is given the address of form, so form is declared first and outlives it.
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
    // ttyACM0 sorts first, so ttyUSB0 sits at index 1 here and at index 0 after the removal.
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

// The count drops from two to one, yet the remaining port is not picked: a lost selection must not
// silently move to another device.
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

// Going from no ports to one selects ttyUSB0. The second refresh finds the same single port, so
// the cleared selection stays cleared.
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

// /dev/ttyUSB1 is a prefix of /dev/ttyUSB10, so a partial comparison could return the wrong
// adapter. A name without /dev/ is accepted too, while the bare prefix, an empty name or an absent
// port matches nothing.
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
