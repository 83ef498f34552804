// CHidDevice over in-process HID interfaces: which interface the search takes, and how reports
// are copied in and out.
#include "link/hid_device.h"

#include "platform/hid_device.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A scripted interface: fixed ids, report lengths, replies queued by the test, and the reports
// the host wrote.
struct ScriptedHid : CHidFakeDevice {
    HidInterfaceInfo info;
    // Report lengths count the id byte, so 65 stands for one id byte and 64 data bytes, for input
    // and for output alike. There is no feature report, which is written as 0 and not as 1.
    HidReportLengths lengths{65, 65, 0, false};
    // While this is set, Open hands out no port and gives a reason instead. The search then sees
    // an interface that it can list but not take.
    bool heldElsewhere = false;
    std::deque<Bytes> replies;  // whole reports, id byte first
    std::vector<Bytes> written;
    int opens = 0;

    ScriptedHid(uint16_t vid, uint16_t pid, int intf)
    {
        // Info() hands out a copy of these fields as they stand at that moment, so a test may
        // change them after registering the device. The search passes over an interface whose
        // attributesRead is false.
        info.attributesRead = true;
        info.vendorId = vid;
        info.productId = pid;
        info.interfaceNumber = intf;
        // NullIdsMatchAnyAndTheVersionIsHandedOut expects this same number back through the
        // version argument of Open.
        info.release = 0x0210;
    }
    HidInterfaceInfo Info() const override { return info; }

    // The port keeps a plain pointer to its ScriptedHid and reads lengths and replies through it,
    // so the device must outlive every port opened from it. In the tests, the CHidDevice is a
    // local that goes before the fixture unregisters the devices.
    struct Port : CHidInterface {
        ScriptedHid* owner;
        explicit Port(ScriptedHid* o) : owner(o) {}
        HidReportLengths Lengths() const override { return owner->lengths; }
        int Write(const uint8_t* report, size_t length, int) override
        {
            // The whole report is copied, id byte and padding included, because the caller's
            // buffer need not last beyond the call. Tests compare this copy byte for byte.
            owner->written.emplace_back(report, report + length);
            return 1;
        }
        long Read(uint8_t* buffer, size_t capacity, int timeoutMs) override
        {
            if (owner->replies.empty()) {
                // An empty queue uses up the full time-out on the clock before it returns 0. The
                // time-out test relies on this when it expects exactly 250 ms to have passed.
                SleepMs(static_cast<uint32_t>(timeoutMs));
                return 0;
            }
            Bytes r = owner->replies.front();
            owner->replies.pop_front();
            // One read takes one report off the queue. If the buffer is smaller than the report,
            // the rest is lost and does not come with the next read.
            const size_t n = std::min(capacity, r.size());
            std::copy(r.begin(), r.begin() + static_cast<long>(n), buffer);
            return static_cast<long>(n);
        }
        // Replies are queued before the host asks for them, so a flush must leave them in place.
        void FlushInput() override {}
    };
    std::unique_ptr<CHidInterface> Open(std::string* error) override
    {
        if (heldElsewhere) {
            if (error)
                *error = "in use by another instance";
            return nullptr;
        }
        // Only successful opens are counted, so a refused attempt leaves the count at 0.
        ++opens;
        return std::make_unique<Port>(this);
    }
};

class HidDeviceTest : public ::testing::Test {
protected:
    // With the system's devices switched off, the search sees only what a test registers, and
    // hardware plugged into the machine cannot change a result.
    HidDeviceTest() { HidUseSystemDevices(false); }
    ~HidDeviceTest() override
    {
        // The registry outlives a single test, so every name added must be taken out again, or the
        // next test's search would find it.
        for (const auto& name : names)
            HidUnregisterDevice(name);
        HidUseSystemDevices(true);
    }
    std::shared_ptr<ScriptedHid> Add(const std::string& name, uint16_t vid, uint16_t pid, int intf)
    {
        auto d = std::make_shared<ScriptedHid>(vid, pid, intf);
        HidRegisterDevice(name, d);
        names.push_back(name);
        return d;
    }

    CVirtualClock clock;
    std::vector<std::string> names;
};

TEST_F(HidDeviceTest, TheSearchTakesTheFirstMatchingInterface)
{
    struct Case {
        const char* name;
        uint32_t vid, pid, intf;
        const char* opened;  // the name of the device opened, "" none
    };
    // Listed in name order: a-other, b-intf0, c-intf1, d-intf3.
    const std::vector<Case> cases = {
        {"interface 0 takes the first with the ids", 0x0416, 0x0602, 0, "b-intf0"},
        {"interface 1 takes that interface", 0x0416, 0x0602, 1, "c-intf1"},
        {"interface 3", 0x0416, 0x0602, 3, "d-intf3"},
        {"an interface none has", 0x0416, 0x0602, 2, ""},
        {"other product id", 0x0416, 0x9999, 0, ""},
        {"other vendor", 0x10c4, 0x0033, 0, "a-other"},
    };
    std::map<std::string, std::shared_ptr<ScriptedHid>> devices = {
        {"a-other", Add("a-other", 0x10c4, 0x0033, 0)},
        {"b-intf0", Add("b-intf0", 0x0416, 0x0602, 0)},
        {"c-intf1", Add("c-intf1", 0x0416, 0x0602, 1)},
        {"d-intf3", Add("d-intf3", 0x0416, 0x0602, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The devices are shared by all cases, so the counts start again from 0 for each one.
        for (auto& [name, d] : devices)
            d->opens = 0;
        CHidDevice hid;
        // The name is turned into a std::string so that its text is compared with "" and not its
        // address.
        EXPECT_EQ(hid.OpenByVidPid(c.vid, c.pid, c.intf), std::string(c.opened) != "");
        // Every device is checked, not just the expected one, so an interface that was opened and
        // then given up would show too. For interface 1, c-intf1 must count 1 and the other three
        // 0.
        for (auto& [name, d] : devices)
            EXPECT_EQ(d->opens, name == c.opened ? 1 : 0) << name;
    }
}

TEST_F(HidDeviceTest, NullIdsMatchAnyAndTheVersionIsHandedOut)
{
    Add("only", 0x1234, 0x5678, 0);
    CHidDevice hid;
    uint32_t version = 0;
    ASSERT_TRUE(hid.Open(nullptr, nullptr, &version, 0));
    EXPECT_EQ(version, 0x0210u);
    EXPECT_EQ(hid.InputReportLength(), 65u);
}

TEST_F(HidDeviceTest, UnreadableAndHeldInterfacesAreSkippedAndTheSearchGoesOn)
{
    auto unreadable = Add("a", 0x0416, 0x0602, 0);
    unreadable->info.attributesRead = false;
    auto held = Add("b", 0x0416, 0x0602, 0);
    held->heldElsewhere = true;
    auto free = Add("c", 0x0416, 0x0602, 0);
    CHidDevice hid;
    // The search must get past both "a", which is never opened, and "b", whose Open returns null,
    // before it reaches "c".
    ASSERT_TRUE(hid.OpenByVidPid(0x0416, 0x0602, 0));
    EXPECT_EQ(unreadable->opens, 0);
    EXPECT_EQ(free->opens, 1);
    free->heldElsewhere = true;  // every candidate taken: the search ends without one
    CHidDevice second;
    EXPECT_FALSE(second.OpenByVidPid(0x0416, 0x0602, 0));
    // The text comes from the refusing interface's Open, so the caller can tell an interface in
    // use from one that is absent.
    EXPECT_NE(second.LastError().find("another instance"), std::string::npos);
}

TEST_F(HidDeviceTest, OpenByIndexSetsTheEndFlagPastTheList)
{
    Add("a", 1, 2, 0);
    CHidDevice hid;
    std::string path;
    EXPECT_TRUE(hid.OpenByIndex(0, &path));
    EXPECT_EQ(path, "sim-hid:a");
    EXPECT_FALSE(hid.EndOfList());
    // One device is registered, so index 0 is the last valid one and index 1 is past the end. The
    // flag lets a caller that counts upwards know when to stop.
    EXPECT_FALSE(hid.OpenByIndex(1, &path));
    EXPECT_TRUE(hid.EndOfList());
}

TEST_F(HidDeviceTest, ReportsCarryTheIdByteAndCopyOnlyWhatFits)
{
    auto d = Add("a", 1, 2, 0);
    d->lengths = {129, 65, 0, false};  // a device with 128-byte input reports
    CHidDevice hid;
    ASSERT_TRUE(hid.OpenByVidPid(1, 2, 0));

    const Bytes frame = {0x01, 0xE0, 0xFC, 0x01, 0x00};
    EXPECT_EQ(hid.WriteReport(frame.data(), frame.size(), 30), 1);
    ASSERT_EQ(d->written.size(), 1u);
    // The written report has the full output length of 65 whatever the frame's size: id at 0, the
    // five frame bytes at 1 to 5, zeros from 6 to 64. The input length of 129 has no part in it.
    Bytes expected(65, 0);
    std::copy(frame.begin(), frame.end(), expected.begin() + 1);
    EXPECT_EQ(d->written[0], expected) << "id byte 0, the data, zeros behind it";

    Bytes full(129);
    for (size_t i = 0; i < full.size(); ++i)
        full[i] = static_cast<uint8_t>(i);
    d->replies.push_back(full);
    Bytes out(64 + 4, 0xEE);  // room for 64 bytes, then a guard
    // The result is the length of the report read, id byte included, and not the number of bytes
    // copied. Here it is 129 although only 64 bytes reach the buffer, so a caller must not use it
    // as a count of valid output bytes.
    EXPECT_EQ(hid.ReadReport(out.data(), 64, 100), 129);
    // The id byte is dropped on the way out, so out[0] is byte 1 of the report and out[63] is byte
    // 64.
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(out[i], static_cast<uint8_t>(i + 1)) << i;
    EXPECT_EQ(Bytes(out.begin() + 64, out.end()), Bytes(4, 0xEE)) << "nothing past the capacity";
}

TEST_F(HidDeviceTest, AReadThatTimesOutLeavesTheOutputUnchanged)
{
    Add("a", 1, 2, 0);
    CHidDevice hid;
    ASSERT_TRUE(hid.OpenByVidPid(1, 2, 0));
    Bytes out(64, 0x5A);
    const int64_t before = MTimerCounter();
    EXPECT_EQ(hid.ReadReport(out.data(), out.size(), 250), 0);
    EXPECT_EQ(out, Bytes(64, 0x5A));
    EXPECT_EQ(MTimerCounter() - before, 250'000'000) << "waited its time-out";
    hid.CloseHandles();
    EXPECT_FALSE(hid.IsOpen());
    // A closed device also gives 0, the same result as a time-out. IsOpen() is what tells the two
    // apart.
    EXPECT_EQ(hid.ReadReport(out.data(), out.size(), 250), 0);
}

TEST(HidReportDescriptor, LengthsOfTheLargestReportsWithTheIdByte)
{
    // Vendor page: 64 input bytes and 64 output bytes, 8 bits each.
    const Bytes vendor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                          0x75, 0x08, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x95, 0x40, 0x09, 0x01,
                          0x91, 0x02, 0xC0};
    HidReportLengths l = ParseHidReportDescriptor(vendor.data(), vendor.size());
    // 64 fields of 8 bits are 512 bits, or 64 bytes, and the id byte makes 65. It is counted even
    // though this descriptor numbers no reports.
    EXPECT_EQ(l.input, 65u);
    EXPECT_EQ(l.output, 65u);
    EXPECT_EQ(l.feature, 0u);
    EXPECT_FALSE(l.numbered);

    // Two numbered reports: id 1 with 8 input bytes, id 2 with 32; feature 3 bytes.
    const Bytes numbered = {0x85, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x85, 0x02, 0x95, 0x20,
                            0x81, 0x02, 0x95, 0x03, 0xB1, 0x02};
    l = ParseHidReportDescriptor(numbered.data(), numbered.size());
    // The length is that of the largest report, not the sum: id 1 needs 8 + 1 = 9 bytes and id 2
    // needs 32 + 1 = 33, so the result is 33. The feature report gives 3 + 1 = 4.
    EXPECT_EQ(l.input, 33u);
    EXPECT_EQ(l.feature, 4u);
    EXPECT_TRUE(l.numbered);

    // Push and pop keep the sizes; a cut item or a pop without push spoils the whole descriptor.
    const Bytes pushPop = {0x75, 0x08, 0x95, 0x10, 0xA4, 0x95, 0x01, 0xB4, 0x81, 0x02};
    // The count of 16 is pushed, replaced by 1 and popped again, so the input has 16 bytes and the
    // id byte. Had the pop not restored the count, the result would be 2.
    EXPECT_EQ(ParseHidReportDescriptor(pushPop.data(), pushPop.size()).input, 17u);
    const Bytes cut = {0x75, 0x08, 0x96, 0x40};
    EXPECT_EQ(ParseHidReportDescriptor(cut.data(), cut.size()).input, 0u);
    const Bytes popFirst = {0xB4, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02};
    EXPECT_EQ(ParseHidReportDescriptor(popFirst.data(), popFirst.size()).input, 0u);
}

TEST(HidReportDescriptor, AReportLongerThanTheSystemCarriesSpoilsTheDescriptor)
{
    struct Row {
        const char* name;
        Bytes descriptor;
        // The expected input length, where 0 means that the whole descriptor is turned down.
        uint32_t input;
    };
    // In the third row one field has (2^32 - 1)^2 = 2^64 - 2^33 + 1 bits, which still fits in 64
    // bits. Adding the second such field is what wraps, so a check made only on the final sum
    // could miss it.
    const Row rows[] = {
        // 16383 data bytes and the id byte: the longest report hidraw carries.
        {"16384 bytes with the id byte", {0x75, 0x08, 0x96, 0xFF, 0x3F, 0x81, 0x02}, 16384},
        {"16385 bytes with the id byte", {0x75, 0x08, 0x96, 0x00, 0x40, 0x81, 0x02}, 0},
        // Size and count 0xFFFFFFFF: 64-bit sums of bits that wrap round or name 4 GiB.
        {"sums past any report",
         {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0x81, 0x02, 0x81, 0x02}, 0},
        {"one huge field of a short report", {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x95, 0x01, 0x91, 0x02, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HidReportLengths l = ParseHidReportDescriptor(row.descriptor.data(), row.descriptor.size());
        EXPECT_EQ(l.input, row.input);
        if (row.input == 0) {
            // A spoiled descriptor gives no length in either direction. In the last row the huge
            // field is an output and the input after it is an ordinary 64 bytes, yet both lengths
            // must be 0.
            EXPECT_EQ(l.output, 0u);
        }
    }
}

} // namespace
