// Reading a VQ2230 device's address and name from its information sector.
#include "link/device_info.h"
#include "tests/common/vq_images.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr uint32_t kFlashSize = 0x200000;          // the simulated part; size code 0 names it
// With 2 MiB of flash this is 0x1FB000, and the nearer sector below is 0x1FE000.
// ReadDeviceInfoTags gets neither address: the test expects it to work them out from the size code
// in sector 0.
constexpr uint32_t kInfoSector = kFlashSize - 0x5000;
constexpr uint32_t kNearInfoSector = kFlashSize - 0x2000;

const Bytes kAddress = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

// Builds the smallest sector 0 the reader accepts here: the text at 0x100 and the size code at
// 0x109, with 0xFF everywhere else.
Bytes Sector0()
{
    Bytes sector(4096, 0xFF);
    Put(sector, 0x100, Text("VQ2230"));
    sector[0x109] = 0;  // 2 MiB
    return sector;
}

// One flash layout with the result, outputs and read count it must give. An optional left empty
// means that part of the flash is not loaded, or that no read is dropped.
struct InfoCase {
    const char* what;
    std::optional<Bytes> sector0;  // none: left blank
    std::optional<Bytes> info;     // at flash size - 0x5000
    std::optional<uint32_t> dropReadAt;
    int expected;
    Bytes address;  // the outputs afterwards (zero-filled before)
    Bytes name;     // 40 bytes: the 32 of the output and 8 guard bytes behind it
    int sectorReads;
    std::optional<Bytes> nearInfo = std::nullopt;  // at flash size - 0x2000
};

// Copies at most 32 characters and leaves the rest zero, so comparing all 40 bytes also shows that
// nothing was written past the 32-byte output.
Bytes Name(const std::string& text)
{
    Bytes name(40, 0);
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 32), name.begin());
    return name;
}

// On success the result is the full length of the name record, even when the copy is cut: 40 for
// the long name. Failures are -1 for a blank sector 0, -2 for a lost read, -3 for no header and -4
// for no name record.
TEST(ReadDeviceInfoTags, ReadsTheRecordsOrNamesTheStepThatFailed)
{
    const std::string longName(40, 'N');
    // A name record at the end of the sector whose length runs 0x800 bytes past it; a filler
    // record leads the walk there (8 magic + 10 address + 4070 filler bytes).
    Bytes overlong = Block2230({Record2230(0xCF11, kAddress), Record2230(0x1234, Bytes(4066, 0xAA))});
    // The filler ends at 8 + 10 + 4070 = 4088, which is where this record starts. Its type 0xCF10
    // and length 0x0800 are stored low byte first, and only four payload bytes fit before the
    // sector ends at 4096. The address record comes earlier, so the address is still delivered
    // with the -4.
    Put(overlong, 4096 - 8, {0x10, 0xCF, 0x00, 0x08, 'E', 'N', 'D', '!'});

    // The read counts show how far the search went: 1 stops at sector 0, 2 stops at the nearer
    // sector because it held a block or could not be read, and 3 went on to the farther one.
    const std::vector<InfoCase> cases = {
        {"both records", Sector0(), Block2230(Records2230(Text("Lamp-01"), kAddress)), std::nullopt, 7, kAddress,
         Name("Lamp-01"), 3},
        {"a name longer than the output is cut to 32 bytes", Sector0(),
         Block2230(Records2230(Text(longName), kAddress)), std::nullopt, 40, kAddress, Name(longName), 3},
        {"blank device: one sector read", std::nullopt, std::nullopt, std::nullopt, -1, Bytes(6, 0), Name(""), 1},
        {"sector 0 not read", Sector0(), std::nullopt, 0u, -2, Bytes(6, 0), Name(""), 1},
        {"no image header", Bytes(4096, 0x00), std::nullopt, std::nullopt, -3, Bytes(6, 0), Name(""), 1},
        {"information sector not read", Sector0(), Block2230(Records2230(Text("x"), kAddress)), kInfoSector, -2,
         Bytes(6, 0), Name(""), 3},
        {"the nearer sector not read", Sector0(), Block2230(Records2230(Text("x"), kAddress)), kNearInfoSector, -2,
         Bytes(6, 0), Name(""), 2},
        {"no name record", Sector0(), Block2230({Record2230(0xCF11, kAddress)}), std::nullopt, -4, kAddress, Name(""),
         3},
        {"no information block", Sector0(), std::nullopt, std::nullopt, -4, Bytes(6, 0), Name(""), 3},
        {"a record length past the sector is not followed", Sector0(), overlong, std::nullopt, -4, kAddress,
         Name(""), 3},
        {"a block at flash size - 0x2000 is read there and wins", Sector0(),
         Block2230(Records2230(Text("far"), Bytes(6, 0xEE))), std::nullopt, 4, kAddress, Name("near"), 2,
         Block2230(Records2230(Text("near"), kAddress))},
    };

    CVirtualClock clock;
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.what);
        SimConfig config;
        config.flashSize = kFlashSize;
        // A new target for each case keeps flash contents, faults and the command log from
        // carrying over. The port, name and device are declared after it, so they are destroyed
        // before the target the device points to.
        CSimTarget target(config);
        if (c.sector0)
            target.LoadFlash(0, c.sector0->data(), c.sector0->size());
        if (c.info)
            target.LoadFlash(kInfoSector, c.info->data(), c.info->size());
        if (c.nearInfo)
            target.LoadFlash(kNearInfoSector, c.nearInfo->data(), c.nearInfo->size());
        // Address 0 is a real choice here: an optional holding 0 is set, so the sector 0 case does
        // inject its fault.
        if (c.dropReadAt)
            target.InjectFault(SimFault::Drop(SimCmd::FlashRead4K, *c.dropReadAt));
        auto device = std::make_shared<CSimDevice>(&target);
        CSimPortName name("sim0", device);
        CMyUartPort port;
        ASSERT_EQ(port.Open("sim0", 115200), 1);

        Bytes address(6, 0);
        Bytes nameOut(40, 0);
        EXPECT_EQ(ReadDeviceInfoTags(port, address.data(), nameOut.data()), c.expected);
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(nameOut, c.name);
        // A dropped read is logged too, so the count of 1 for an unread sector 0 also shows that
        // the read is not repeated.
        EXPECT_EQ(target.CountLog(SimCmd::FlashRead4K), c.sectorReads);
    }
}

}  // namespace
