// The VQ2210 download worker against the simulated target's VQ2210 side, in-process on a
// virtual clock: a blank and a programmed device, the 2 MiB layout's last-sector copy, the -255
// refusal without a retry, exactly one retry, ranges refused before the device is changed, a
// table of faults after which nothing was booked (licence record, device ID, use counter) and
// the flash is protected again with the watchdog off, the VQ2220 configuration run, and a dead
// target that ends -9 within the bus-acquisition time.
#include "engine/vq2210.h"
#include "engine/vq2210_config.h"
#include "link/boot_constants.h"
#include "link/vq2210_regs.h"
#include "platform/ui/message_box.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "settings/vq2210_image.h"
#include "tests/common/scoped_ini.h"
#include "tests/common/vq_images.h"
#include "tests/engine/flash_steps.h"
#include "tests/engine/view_fixture.h"
#include "tests/sim/sim_vq2210.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Steps = FlashSteps;
constexpr uint32_t kWorkingRate = 2000000;
constexpr uint32_t k1MiB = 0x100000;
constexpr uint32_t k2MiB = 0x200000;
constexpr uint32_t kJedec1MiB = 0x1440C8;
constexpr uint32_t kJedec2MiB = 0x1540C8;
constexpr uint32_t kInfo1MiB = 0xFD000;   // information area of a size-code-0 image
constexpr uint32_t kLicAddr = 0x1F0000;
constexpr uint8_t kProtectedSr1 = 0x1C;   // the protect field (bits 2-4) at 7
constexpr const char* kSection = "VQ2210";

std::string AsString(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 9));
    return b;
}

// A VQ2210 image of the size code (0: 1 MiB, 1: 512 KiB, 2: 2 MiB) with a body of data.
Bytes Image(uint8_t sizeCode, uint32_t fileSize)
{
    static const uint32_t configAddr[] = {0xED800, 0x75000, 0x1DE800};
    Bytes image = Image2210(fileSize, sizeCode, configAddr[sizeCode], Config2210(0, Text("CFG"), Bytes(6, 0)));
    const Bytes body = Pattern(0x30000, 0x5A);
    std::copy(body.begin(), body.end(), image.begin() + 0x2000);
    return image;
}

SimConfig Target(uint32_t jedecId, uint32_t flashSize, SimVq2210Config side = {}, bool bootLoader = true)
{
    SimConfig c;
    c.jedecId = jedecId;
    c.flashSize = flashSize;
    c.bootLoaderPresent = bootLoader;
    c.statusRegs[0] = kProtectedSr1;
    c.protectMask = kProtectedSr1;
    c.chipSide = std::make_shared<CSimVq2210>(side);
    return c;
}

class Worker2210 : public ViewFixture {
protected:
    explicit Worker2210(SimConfig config = Target(kJedec2MiB, k2MiB)) : ViewFixture(config)
    {
        AddEditsAndChecks(view.m_form, {IDC_CHK_AUTO_INCREASE_ID, IDC_LIC_COUNTER, IDC_STATUS_TEXT},
                          {IDC_CHK_AUTO_INCREASE_ID});
        PrepareCommandLineRun(view, CHIP_VQ2210, kWorkingRate, 0x400000, 0x1000, kPortName);
    }

    // Writes the image file and the chip section, then loads the record as the dispatch does.
    void Configure(const Bytes& image, uint32_t progFlag, std::vector<std::pair<std::string, std::string>> keys = {})
    {
        WriteText(imagePath, std::string(image.begin(), image.end()));
        keys.insert(keys.begin(), {{"fileName", imagePath}, {"progFlag", std::to_string(progFlag)},
                                   {"id0", "16"}, {"id5", "170"}, {"devName", "LAMP-7"}, {"idStep", "3"},
                                   {"licAddr", std::to_string(kLicAddr)}});  // the test's keys come after
        ASSERT_TRUE(WriteIniStrings(kSection, keys));
        view.LoadChipSettings(CHIP_VQ2210, view.m_pSettings);
        this->image = image;
    }
    void UseLicence()
    {
        WriteText(licPath, "mac,secret,md5,reason,success\r\na1b2c3d4e5f6,s3cr3t,0123,,1\r\n"
                           "a1b2c3d4e5f7,s3cr3u,4567,,1\r\n");
        ASSERT_TRUE(WriteIniStrings(kSection, {{"manu", "Ali"}, {"liciencefile", licPath}}));
    }
    // A device that holds an earlier image: a pattern with the chip tag in sector 0.
    void Programmed(bool lastSectorBlank = false)
    {
        Bytes old = Pattern(k2MiB, 3);
        std::copy_n("VQ2210", 6, old.begin() + 0x110);
        old[0x117] = 0;
        if (lastSectorBlank)
            std::fill(old.begin() + 0x1FF000, old.end(), 0xFF);
        target.LoadFlash(0, old.data(), old.size());
        before = old;
    }

    int Run()
    {
        target.ClearLog();
        view.m_bFinished = 0;
        view.m_nStop = 0;
        EXPECT_EQ(view.OpenMainPort(kBootBaudRate, kPortName), 1);
        startNs = clock.Now();
        report.Clear();
        BeginTestRun(view);
        _Thread_programm_2210(&view);
        EXPECT_EQ(view.m_bFinished, 1) << "every run ends in the finish step";
        EXPECT_EQ(report.Ends(), 1);
        return report.Result().value_or(0);
    }

    // "E <addr>" erases, "W <addr>" sector writes, "C <addr>+<len>" CRCs, in order.
    Steps Commands(SimCmd only = SimCmd::Any) const { return FlashStepsOf(target, only); }
    // The verify's CRC commands of the normal layout (over [0, information area)); the items'
    // sectors get theirs too, which confirm what was read before the erase.
    int VerifyCrcs() const
    {
        int n = 0;
        for (const SimLogEntry& e : target.Log())
            n += e.cmd == SimCmd::CheckCRC && e.address == 0 ? 1 : 0;
        return n;
    }
    Bytes Flash(uint32_t address, uint32_t count) const { return target.ReadFlash(address, count); }
    Bytes Image(uint32_t offset, uint32_t count) const
    {
        return Bytes(image.begin() + offset, image.begin() + offset + count);
    }
    int IniNumber(const std::string& key) { return GetIniInt(kSection, key, -1); }
    // What a device books: the licence counter and offset, the device ID and the image's use
    // counter, as values (a key given back after it was missing reads as missing: empty).
    std::vector<std::string> Booked()
    {
        std::vector<std::string> values;
        for (const std::string& key : {licPath, licPath + "Offset", imagePath, std::string("id0"), std::string("id1"),
                                       std::string("id2"), std::string("id3"), std::string("id4"), std::string("id5")})
            values.push_back(GetIniString(kSection, key, ""));
        return values;
    }
    bool Protected() const { return (target.StatusRegister(0) & kProtectedSr1) == kProtectedSr1; }
    bool WatchdogOff() const { return target.Word(kWatchdogRegister) == uint32_t(kWatchdogKey2) << 16; }

    ScopedIni ini;
    std::string imagePath = ini.File("vq2210.bin");
    std::string licPath = ini.File("lic.csv");
    Bytes image;
    Bytes before = Bytes(k2MiB, 0xFF);
    int64_t startNs = 0;
};

constexpr uint32_t kMainIdName = PF_MAIN_BIN | PF_DEVICE_ID | PF_DEVICE_NAME;

TEST_F(Worker2210, ABlankDeviceIsWrittenWithoutEraseSectorZeroLast)
{
    Configure(::Image(0, k1MiB), kMainIdName);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(view.m_nStage.Load(), uint32_t(STAGE_FINISHED));
    EXPECT_TRUE(Flash(0, kInfo1MiB) == Image(0, kInfo1MiB));
    EXPECT_EQ(Flash(kInfo1MiB, 6), (Bytes{16, 0, 0, 0, 0, 170}));
    EXPECT_EQ(Flash(kInfo1MiB + 6, 8), (Bytes{'L', 'A', 'M', 'P', '-', '7', 0, 0}));
    const Steps writes = Commands(SimCmd::FlashWrite4K);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), "W 1000");
    EXPECT_EQ(writes[writes.size() - 3], "W 0") << "sector 0 last of the image, then the two items";
    EXPECT_EQ(Commands(SimCmd::FlashErase), (Steps{"E FD000", "E FD000"})) << "only the items' sector";
    EXPECT_EQ(Commands(SimCmd::CheckCRC), (Steps{"C 0+FD000", "C FD000+1000", "C FD000+1000"}))
        << "the verify, then the items' sector before each of its two patches";
    EXPECT_TRUE(Protected());
    EXPECT_TRUE(WatchdogOff());
    // Booked once: the image's use counted. The command line's ID (its -a sets the ID bit there)
    // is the operator's: it advances nothing.
    EXPECT_EQ(IniNumber("id0"), 16);
    EXPECT_EQ(IniNumber(imagePath), 1);
    EXPECT_EQ(view.m_bTakeIdFromImage.load(), 1);
}

TEST_F(Worker2210, AProgrammedDeviceIsErasedUpToItsLastSectorWhichIsKept)
{
    Programmed();
    Configure(::Image(0, k1MiB), PF_MAIN_BIN);
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(Flash(0, kInfo1MiB) == Image(0, kInfo1MiB));
    EXPECT_TRUE(Flash(k1MiB, 0xFF000) == Bytes(0xFF000, 0xFF)) << "erased behind the image";
    EXPECT_TRUE(Flash(0x1FF000, 0x1000) == Bytes(before.begin() + 0x1FF000, before.end())) << "last sector kept";
    const Steps erases = Commands(SimCmd::FlashErase);
    ASSERT_FALSE(erases.empty());
    EXPECT_EQ(erases.front(), "E 0");
    EXPECT_EQ(erases.back(), "E 1FE000");
    EXPECT_EQ(IniNumber(imagePath), -1) << "no ID or name bit: nothing booked";
}

TEST_F(Worker2210, OnA2MiBFlashABlankLastSectorGetsACopyOfTheSectorAt0xFF000)
{
    Programmed(true);
    Configure(::Image(0, k1MiB), PF_MAIN_BIN);
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(Flash(0x1FF000, 0x1000) == Bytes(before.begin() + 0xFF000, before.begin() + 0x100000));
}

TEST_F(Worker2210, ALastSectorCopyThatDoesNotTakeFailsBeforeItsSourceIsErased)
{
    Programmed(true);
    Configure(::Image(0, k1MiB), kMainIdName);
    target.InjectFault(SimFault::Fail(SimCmd::FlashWrite4K, 0x1FF000));
    EXPECT_EQ(Run(), -3);
    EXPECT_TRUE(Commands(SimCmd::FlashErase).empty());
    EXPECT_TRUE(Flash(0, k2MiB) == before) << "nothing lost";
    EXPECT_TRUE(Protected());
    EXPECT_EQ(IniNumber("id0"), 16);
}

// The copy reads back wrong (a data byte flipped on the line): the first try fails before the
// erase and erases the failed copy, which is not the device's own data. The retry makes the copy
// again, or the run fails; the data at 0xFF000 is never lost with a success.
TEST_F(Worker2210, ALastSectorCopyThatReadsBackWrongIsMadeAgainByTheRetry)
{
    for (const int flips : {1, 2}) {
        SCOPED_TRACE(std::to_string(flips) + " copies flipped");
        target.Restart(SimState::BootLoader, MTimerCounter());  // as a new device
        Programmed(true);
        const Bytes source(before.begin() + 0xFF000, before.begin() + 0x100000);
        Configure(::Image(0, k1MiB), PF_MAIN_BIN);
        target.InjectFault(SimFault::FlipDataByte(SimCmd::FlashWrite4K, 0x1FF010, flips));
        const int result = Run();
        if (flips == 1) {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(Flash(0, kInfo1MiB) == Image(0, kInfo1MiB));
            EXPECT_TRUE(Flash(0x1FF000, 0x1000) == source) << "the device's data kept";
            EXPECT_EQ(target.CountLog(SimCmd::FlashErase4K), 1) << "the failed copy erased";
            for (const SimLogEntry& e : target.Log()) {
                if (e.cmd == SimCmd::FlashErase4K) {
                    EXPECT_EQ(e.address, 0x1FF000u);
                }
            }
        } else {
            EXPECT_EQ(result, -3);
            EXPECT_TRUE(Commands(SimCmd::FlashErase).empty()) << "nothing erased behind the copy";
            EXPECT_TRUE(Flash(0xFF000, 0x1000) == source) << "the source kept";
        }
        EXPECT_TRUE(Protected());
    }
}

// What is read over the line for the copy (the last sector's blank test, the source) is confirmed
// by the device's CRC before it is judged or copied, and a copy counts as begun from its write
// on: one that failed is never taken for the device's data. Each case ends with the data of
// 0xFF000 whole in the last sector, and nothing erases 0xFF000 before that copy was written.
TEST_F(Worker2210, TheLastSectorCopyTakesOnlyConfirmedBytesAndNeverTrustsAFailedCopy)
{
    struct Case {
        const char* name;
        std::vector<SimFault> faults;
    };
    const std::vector<Case> cases = {
        {"the source read flipped once: read again", {SimFault::FlipDataByte(SimCmd::FlashRead4K, 0xFF010)}},
        {"the blank last sector read flipped once: read again, and copied",
         {SimFault::FlipDataByte(SimCmd::FlashRead4K, 0x1FF010)}},
        {"the copy's write fails, and so does the first erase of the failed copy",
         {SimFault::Fail(SimCmd::FlashWrite4K, 0x1FF000, 1), SimFault::Fail(SimCmd::FlashErase4K, 0x1FF000, 1)}},
        {"the copy's write lands wrong and loses its reply, and the first erase of the failed copy fails",
         {SimFault::FlipDataDropReply(SimCmd::FlashWrite4K, 0x1FF010), SimFault::Fail(SimCmd::FlashErase4K, 0x1FF000, 1)}},
        {"the copy reads back wrong, and the first erase of the failed copy fails",
         {SimFault::FlipDataByte(SimCmd::FlashWrite4K, 0x1FF010), SimFault::Fail(SimCmd::FlashErase4K, 0x1FF000, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target.ClearFaults();
        target.Restart(SimState::BootLoader, MTimerCounter());  // as a new device
        Programmed(true);
        const Bytes source(before.begin() + 0xFF000, before.begin() + 0x100000);
        Configure(::Image(0, k1MiB), PF_MAIN_BIN);
        for (const SimFault& f : c.faults)
            target.InjectFault(f);
        EXPECT_EQ(Run(), 1) << report.Reason();
        EXPECT_TRUE(Flash(0x1FF000, 0x1000) == source) << "the data of 0xFF000 kept in the last sector";
        EXPECT_TRUE(Flash(0, kInfo1MiB) == Image(0, kInfo1MiB));
        // The last write of the copy comes before the first erase that takes 0xFF000.
        size_t lastCopy = 0, firstSourceErase = SIZE_MAX;
        const std::vector<SimLogEntry> log = target.Log();
        for (size_t i = 0; i < log.size(); ++i) {
            const SimLogEntry& e = log[i];
            if (e.cmd == SimCmd::FlashWrite4K && e.address == 0x1FF000)
                lastCopy = i;
            if (e.cmd == SimCmd::FlashErase && e.address <= 0xFF000 && 0xFF000 < uint64_t(e.address) + e.length)
                firstSourceErase = std::min(firstSourceErase, i);
        }
        EXPECT_LT(lastCopy, firstSourceErase);
    }
}

// A source that never reads right (a bit flipped on the line every time) is neither copied nor
// erased: the run fails with the erase step's code, the reason names the read, the device as it
// was.
TEST_F(Worker2210, ALastSectorCopyWhoseSourceNeverReadsRightCopiesAndErasesNothing)
{
    Programmed(true);
    Configure(::Image(0, k1MiB), PF_MAIN_BIN);
    target.InjectFault(SimFault::FlipDataByte(SimCmd::FlashRead4K, 0xFF010, kSimForever));
    EXPECT_EQ(Run(), -3);
    EXPECT_NE(report.Reason().find("the sector at 0xFF000 could not be read and confirmed"), std::string::npos)
        << report.Reason();
    EXPECT_TRUE(Commands(SimCmd::FlashErase).empty());
    EXPECT_EQ(target.CountLog(SimCmd::FlashErase4K), 0);
    EXPECT_EQ(target.CountLog(SimCmd::FlashWrite4K), 0);
    EXPECT_TRUE(Flash(0, k2MiB) == before);
    EXPECT_TRUE(Protected());
}

// A run whose copies never read back right leaves no copy behind: the next run on the device
// finds the last sector blank, copies the data of 0xFF000 there again and only then erases it.
TEST_F(Worker2210, AFailedCopyIsNotLeftForTheNextRunToTrust)
{
    Programmed(true);
    const Bytes source(before.begin() + 0xFF000, before.begin() + 0x100000);
    Configure(::Image(0, k1MiB), PF_MAIN_BIN);
    target.InjectFault(SimFault::FlipDataByte(SimCmd::FlashWrite4K, 0x1FF010, 2));  // both tries' copies
    EXPECT_EQ(Run(), -3);
    EXPECT_NE(report.Reason().find("the failed copy was erased"), std::string::npos) << report.Reason();
    EXPECT_TRUE(Flash(0x1FF000, 0x1000) == Bytes(0x1000, 0xFF)) << "no failed copy left";
    EXPECT_TRUE(Flash(0xFF000, 0x1000) == source);

    target.ClearFaults();
    target.Restart(SimState::BootLoader, MTimerCounter());
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(Flash(0x1FF000, 0x1000) == source) << "the data of 0xFF000 survives in the last sector";
}

class Worker2210OneMiB : public Worker2210 {
protected:
    Worker2210OneMiB() : Worker2210(Target(kJedec1MiB, k1MiB)) {}
};

TEST_F(Worker2210OneMiB, AnImageLargerThanTheFlashEndsMinus255WithoutASecondTry)
{
    Configure(::Image(2, 0x1E0000), kMainIdName);
    EXPECT_EQ(Run(), -255);
    ASSERT_EQ(report.Refusals().size(), 1u);
    EXPECT_EQ(report.Refusals()[0].text, "bin文件太大，与FLASH不匹配!!");
    EXPECT_NE(report.Reason().find("do not fit the flash"), std::string::npos) << report.Reason();
    EXPECT_EQ(target.CountLog(SimCmd::FlashCmd), 1) << "one flash-id read: no second try";
    EXPECT_EQ(target.CountLog(SimCmd::FlashWriteSR), 0) << "refused before the unprotect";
    EXPECT_TRUE(Protected());
}

class Worker2210UnknownFlash : public Worker2210 {
protected:
    Worker2210UnknownFlash() : Worker2210(Target(0x123456, k2MiB)) {}
};

// A flash part the table lacks is a refusal before the device is changed: told once, not tried
// again.
TEST_F(Worker2210UnknownFlash, IsRefusedOnceWithoutASecondTry)
{
    Configure(::Image(0, k1MiB), kMainIdName);
    const std::vector<std::string> booked = Booked();
    EXPECT_EQ(Run(), -14);
    EXPECT_EQ(report.Refusals().size(), 1u);
    EXPECT_NE(report.Reason().find("not in the flash table"), std::string::npos) << report.Reason();
    EXPECT_EQ(target.CountLog(SimCmd::FlashCmd), 1) << "one flash-id read: no second try";
    EXPECT_EQ(target.CountLog(SimCmd::FlashWriteSR), 0) << "refused before the unprotect";
    EXPECT_EQ(Booked(), booked);
}

TEST_F(Worker2210, AFailedFirstTryIsFollowedByExactlyOneMoreAndTheRecordIsCountedOnce)
{
    UseLicence();
    Configure(::Image(0, k1MiB), kMainIdName | PF_LIC_CODE);
    target.InjectFault(SimFault::CrcOffByOne(1, 0));
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(VerifyCrcs(), 2);
    EXPECT_EQ(AsString(Flash(kLicAddr, 27)), "a1b2c3d4e5f6,s3cr3t,0123,,1");
    EXPECT_EQ(IniNumber(licPath), 1);
    EXPECT_EQ(IniNumber(licPath + "Offset"), 60);
    EXPECT_EQ(IniNumber("id0"), 16);
    EXPECT_EQ(IniNumber(imagePath), 1);
}

// The watchdog feed before the erase loses its reply once: the try goes on (a dead link would
// fail the next command), so sector 0 is looked at once, not again by a second try.
TEST_F(Worker2210, ALostWatchdogReplyDoesNotEndTheTry)
{
    Configure(::Image(0, k1MiB), kMainIdName);
    SimFault lost = SimFault::Drop(SimCmd::WriteReg, kWatchdogRegister);
    lost.pass = 2;  // the connect's two watchdog-off writes pass
    target.InjectFault(lost);
    EXPECT_EQ(Run(), 1);
    int headerReads = 0;
    for (const auto& e : target.Log())
        headerReads += e.cmd == SimCmd::FlashRead4K && e.address == 0 ? 1 : 0;
    EXPECT_EQ(headerReads, 1) << "one try";
    EXPECT_TRUE(Flash(0, kInfo1MiB) == Image(0, kInfo1MiB));
    EXPECT_TRUE(WatchdogOff());
}

TEST_F(Worker2210, TheRetryOfAFailedEraseErasesAgainThoughSector0IsBlankNow)
{
    Programmed();
    Configure(::Image(0, k1MiB), kMainIdName);
    target.InjectFault(SimFault::Drop(SimCmd::FlashErase, 0x40000));  // sector 0 is erased by then
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(Flash(0, kInfo1MiB) == Image(0, kInfo1MiB));
}

TEST_F(Worker2210, ASecondFailureEndsTheRunWithItsCode)
{
    Configure(::Image(0, k1MiB), kMainIdName);
    target.InjectFault(SimFault::CrcOffByOne(2, 0));
    EXPECT_EQ(Run(), -8);
    EXPECT_EQ(VerifyCrcs(), 2);
}

TEST_F(Worker2210, AStartAddressAbove0ErasesOnlyFromThereAndNothingWrapsOntoSector0)
{
    Programmed();
    Configure(::Image(1, 0x80000), PF_MAIN_BIN, {{"startAddr", std::to_string(0x10000)}});
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(Flash(0, 0x10000) == Bytes(before.begin(), before.begin() + 0x10000));
    EXPECT_TRUE(Flash(0x10000, 0x7D000) == Image(0, 0x7D000));
    EXPECT_TRUE(Flash(0x1FF000, 0x1000) == Bytes(before.begin() + 0x1FF000, before.end()));
    EXPECT_EQ(Commands(SimCmd::FlashErase).front(), "E 10000");
}

TEST_F(Worker2210, RangesThatLeaveTheFlashAreRefusedBeforeTheDeviceIsChanged)
{
    Programmed();
    Configure(::Image(0, k1MiB), kMainIdName, {{"startAddr", std::to_string(0x180000)}});
    EXPECT_EQ(Run(), -5);
    target.Restart(SimState::BootLoader, clock.Now());  // back at 115200 for the next run
    Configure(::Image(0, k1MiB), PF_LIC_CODE, {{"startAddr", "0"}, {"licAddr", std::to_string(0x3EF000)}});
    EXPECT_EQ(Run(), -5);
    EXPECT_EQ(target.CountLog(SimCmd::FlashWriteSR), 0);
    EXPECT_TRUE(Flash(0, k2MiB) == before);
}

struct Fault {
    const char* name;
    SimFault fault;
    int result;
    bool licenceSent = false;  // the licence record's sector was erased and written (in the first try)
};

const Fault kFaults[] = {
    {"EraseIsNotAnswered", SimFault::Drop(SimCmd::FlashErase, 0x40000, kSimForever), -3},
    {"EraseReportsFailure", SimFault::Fail(SimCmd::FlashErase, 0x40000), -3},
    {"WriteIsNotAnswered", SimFault::Drop(SimCmd::FlashWrite4K, 0x5000, kSimForever), -5},
    {"CrcDiffers", SimFault::CrcOffByOne(kSimForever, 0), -8},
    {"LicenceReadBackDiffers", SimFault::Fail(SimCmd::FlashWrite4K, kLicAddr), -5, true},
    {"WatchdogWriteIsNotAnswered", SimFault::Drop(SimCmd::WriteReg, kWatchdogRegister, kSimForever), -10},
};

// What "pyxler.ini" books after a failed run (Booked()'s keys): only a licence record that was
// sent, as the record after the one the settings held; the device ID (written after it) and the
// use counter stay.
std::vector<std::string> BookedAfter(std::vector<std::string> before, const Fault& fault)
{
    if (fault.licenceSent) {
        before[0] = "1";
        before[1] = "60";
    }
    return before;
}

class Worker2210Faults : public Worker2210, public ::testing::WithParamInterface<Fault> {};

TEST_P(Worker2210Faults, BookOnlyWhatWasSent)
{
    Programmed();
    UseLicence();
    Configure(::Image(0, k1MiB), kMainIdName | PF_LIC_CODE);
    const std::vector<std::string> booked = Booked();
    target.InjectFault(GetParam().fault);
    EXPECT_EQ(Run(), GetParam().result);
    EXPECT_EQ(Booked(), BookedAfter(booked, GetParam())) << "licence record, device ID and use counter";
    EXPECT_TRUE(Protected());
}

// Form mode with "Auto Increase ID": the device ID is claimed as well as the licence record. A
// failed run gives back what no command wrote, whichever step failed; the ID item, written after
// the licence record, is never reached by these faults.
TEST_P(Worker2210Faults, BookOnlyWhatWasSentInFormModeToo)
{
    Programmed();
    UseLicence();
    view.m_bGuiMode = 1;
    view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ2210);
    view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
    view.m_form.SetCurSel(IDC_BAUD_COMBO, 2);
    Configure(::Image(0, k1MiB), kMainIdName | PF_LIC_CODE);
    view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
    const std::vector<std::string> booked = Booked();
    target.InjectFault(GetParam().fault);
    Run();
    EXPECT_EQ(view.m_nResult.Load(), GetParam().result);
    EXPECT_EQ(Booked(), BookedAfter(booked, GetParam())) << "licence record, device ID and use counter";
    EXPECT_TRUE(Protected());
}

INSTANTIATE_TEST_SUITE_P(Steps, Worker2210Faults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A final protect that fails ends with the download try's own code for it (-9; -8 is its CRC's),
// after the retry. The device holds its licence record by then: the record stays booked (once:
// the retry writes the same record again), the use counter does not count the failed device.
TEST_F(Worker2210, AFinalProtectThatFailsEndsWithTheTrysOwnCode)
{
    Programmed();
    UseLicence();
    Configure(::Image(0, k1MiB), kMainIdName | PF_LIC_CODE);
    const std::vector<std::string> booked = Booked();
    target.InjectFault(SimFault::FailEvery(SimCmd::FlashWriteSR).After(SimCmd::CheckCRC));
    EXPECT_EQ(Run(), kProtectFailed2210);
    EXPECT_EQ(kProtectFailed2210, -9);
    EXPECT_EQ(VerifyCrcs(), 2) << "both tries";
    EXPECT_EQ(report.Reason(), "protecting the flash again failed");
    EXPECT_EQ(Booked(), BookedAfter(booked, {"protect", {}, -9, true}));
    EXPECT_EQ(AsString(Flash(kLicAddr, 27)), "a1b2c3d4e5f6,s3cr3t,0123,,1") << "the same record in both tries";
}

class Worker2210Form : public Worker2210 {
protected:
    Worker2210Form()
    {
        view.m_bGuiMode = 1;
        view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ2210);
        view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
        view.m_form.SetCurSel(IDC_BAUD_COMBO, 2);
    }
    int Run()
    {
        Worker2210::Run();
        return view.m_nResult.Load();
    }
    void Configure(const Bytes& image, uint32_t progFlag, std::vector<std::pair<std::string, std::string>> keys = {})
    {
        Worker2210::Configure(image, progFlag, std::move(keys));
        view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
    }
    // The next case of a table on the same station: no settings file, no faults, the target back
    // in its boot loader.
    void NextCase()
    {
        std::remove(ini.Path().c_str());
        target.ClearFaults();
        target.SetLogSink(nullptr);
        target.Restart(SimState::BootLoader, clock.Now());
    }
    std::string IdText(uint32_t address) const
    {
        std::string text;
        for (uint8_t b : Flash(address, 6))
            text += std::to_string(b) + ".";
        return text;
    }
};

// The first try claims the record and the ID, fails, gives both back; the retry claims them
// again and the run books them once: the device holds the first record and the section's ID.
TEST_F(Worker2210Form, TheRetryClaimsWhatTheFailedTryGaveBackAndTheRunBooksItOnce)
{
    UseLicence();
    Configure(::Image(0, k1MiB), kMainIdName | PF_LIC_CODE);
    target.InjectFault(SimFault::CrcOffByOne(1, 0));
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(VerifyCrcs(), 2);
    EXPECT_EQ(AsString(Flash(kLicAddr, 27)), "a1b2c3d4e5f6,s3cr3t,0123,,1");
    EXPECT_EQ(Flash(kInfo1MiB, 6), (Bytes{16, 0, 0, 0, 0, 170}));
    EXPECT_EQ(IniNumber(licPath), 1);
    EXPECT_EQ(IniNumber(licPath + "Offset"), 60);
    EXPECT_EQ(IniNumber("id0"), 19) << "claimed once: idStep 3";
    EXPECT_EQ(IniNumber("id5"), 170);
    EXPECT_EQ(IniNumber(imagePath), 1);
    EXPECT_EQ(report.RecordChanges(), (std::vector<bool>{false, false})) << "the counter and the record shown";
}

// A first try that fails after its items were sent (the ID's read-back) keeps its claims for the
// retry: the device may hold them already. A retry that succeeds writes the same record and ID
// again and the run books them once; a retry that fails before its items leaves them booked all
// the same (the next device gets the next ones).
TEST_F(Worker2210Form, AFailedTryThatSentItsItemsKeepsItsClaimsThroughTheRetry)
{
    struct Case {
        const char* name;
        bool retryFailsBeforeItems;
        bool lastRecord;  // the file holds no record after the first try's
        bool lastId;      // the ID is the last one the roll of step 3 hands out
    };
    const Case cases[] = {
        {"the retry succeeds", false, false, false},
        {"the retry fails before its items", true, false, false},
        {"the retry writes the file's last record again", false, true, false},
        {"the retry writes the range's last ID again", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        UseLicence();
        if (c.lastRecord)
            WriteText(licPath, "mac,secret,md5,reason,success\r\na1b2c3d4e5f6,s3cr3t,0123,,1\r\n");
        std::vector<std::pair<std::string, std::string>> lastId;
        if (c.lastId)  // FF:FF:FF:FF:FF:FC, whose next ID FF:FF:FF:FF:FF:FF has no next one
            lastId = {{"id0", "252"}, {"id1", "255"}, {"id2", "255"}, {"id3", "255"}, {"id4", "255"}, {"id5", "255"}};
        Configure(::Image(0, k1MiB), PF_DEVICE_ID | PF_LIC_CODE, lastId);  // the items only
        // The first try's read-back of the ID's sector (its second read there) is not answered.
        SimFault readBack = SimFault::Drop(SimCmd::FlashRead4K, kInfo1MiB, 1);
        readBack.pass = 1;
        target.InjectFault(readBack);
        if (c.retryFailsBeforeItems) {
            // The first try reads the licence record's sector twice (before and after its write);
            // the retry's first read there is not answered.
            SimFault read = SimFault::Drop(SimCmd::FlashRead4K, kLicAddr, kSimForever);
            read.pass = 2;
            target.InjectFault(read);
        }
        const int result = Run();
        EXPECT_EQ(result < 1, c.retryFailsBeforeItems);
        EXPECT_EQ(AsString(Flash(kLicAddr, 27)), "a1b2c3d4e5f6,s3cr3t,0123,,1") << "the first try's record";
        const Bytes firstId = c.lastId ? Bytes{252, 255, 255, 255, 255, 255} : Bytes{16, 0, 0, 0, 0, 170};
        const int nextId0 = c.lastId ? 255 : 19;
        if (!c.retryFailsBeforeItems) {
            EXPECT_EQ(Flash(kInfo1MiB, 6), firstId) << "the first try's ID, written again";
        }
        EXPECT_EQ(IniNumber(licPath), 1) << "booked once";
        EXPECT_EQ(IniNumber(licPath + "Offset"), 60);
        EXPECT_EQ(IniNumber("id0"), nextId0) << "booked once: idStep 3";
        EXPECT_EQ(view.m_pSettings->id0, nextId0) << "the form shows the next ID";
    }
}

// Overlapping runs in separate processes (forked, one simulated target each, one settings file
// and one licence file) never program the same licence record or the same device ID, and no
// count is lost.
TEST_F(Worker2210Form, OverlappingRunsInSeparateProcessesShareNoRecordAndNoId)
{
    constexpr int kProcesses = 3;
    constexpr int kRuns = 4;
    std::string licences = "mac,secret,md5,reason,success\r\n";
    for (int i = 0; i < kProcesses * kRuns + 2; ++i)
        licences += "a1b2c3d4e5" + std::to_string(10 + i) + ",s3cr3t,0123,,1\r\n";
    WriteText(licPath, licences);
    ASSERT_TRUE(WriteIniStrings(kSection, {{"manu", "Ali"}, {"liciencefile", licPath}}));
    Configure(::Image(0, k1MiB), PF_DEVICE_ID | PF_LIC_CODE);  // the items only
    const std::string seen = ini.File("seen.txt");

    pid_t children[kProcesses];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int out = open(seen.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            int failures = out < 0 ? 1 : 0;
            for (int run = 0; run < kRuns; ++run) {
                target.Restart(SimState::BootLoader, clock.Now());
                view.LoadChipSettings(CHIP_VQ2210, view.m_pSettings);
                view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
                if (Run() != 1) {
                    ++failures;
                    continue;
                }
                const std::string line = AsString(Flash(kLicAddr, 27)) + " " + IdText(kInfo1MiB) + "\n";
                failures += write(out, line.data(), line.size()) == ssize_t(line.size()) ? 0 : 1;
            }
            _exit(failures == 0 && !::testing::Test::HasFailure() ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    std::set<std::string> records, ids;
    const std::string text = ReadText(seen);
    size_t lines = 0;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
        const std::string line = text.substr(at, end - at);
        records.insert(line.substr(0, line.find(' ')));
        ids.insert(line.substr(line.find(' ') + 1));
    }
    constexpr int kDevices = kProcesses * kRuns;
    EXPECT_EQ(lines, size_t(kDevices));
    EXPECT_EQ(records.size(), size_t(kDevices)) << "no licence record twice";
    EXPECT_EQ(ids.size(), size_t(kDevices)) << "no device ID twice";
    EXPECT_EQ(IniNumber(licPath), kDevices);
    EXPECT_EQ(IniNumber("id0"), 16 + 3 * kDevices);
}

// ---- The compact layout: the image carries the information sector ----

constexpr uint32_t kCompactInfo = 0x4000;
constexpr uint32_t kCompactLength = 0x10000;

// A compact-layout image of kCompactLength bytes whose information sector holds the ID and the
// name the section holds (16:0:0:0:0:170, "LAMP-7"), as the image file carries the identity that
// the next device gets; code before and behind the information sector.
Bytes CompactImage()
{
    Bytes image = Image2210(kCompactLength, kFlagCompact2210, kCompactConfigAddr2210,
                            Config2210(0, Text("CFG"), Bytes(6, 0)));
    const Bytes head = Pattern(kCompactInfo - 0x1000, 0x33);
    std::copy(head.begin(), head.end(), image.begin() + 0x1000);
    const Bytes tail = Pattern(kCompactLength - 0x6000, 0x44);  // behind the configuration block
    std::copy(tail.begin(), tail.end(), image.begin() + 0x6000);
    Put(image, kCompactInfo, {16, 0, 0, 0, 0, 170});
    Bytes name(32, 0);
    Put(name, 0, Text("LAMP-7"));
    Put(image, kCompactInfo + 6, name);
    return image;
}

class Worker2210Compact : public Worker2210Form {
protected:
    // The device's ID in the information sector, id0 first.
    Bytes DeviceId() const { return Flash(kCompactInfo, 6); }
    // Another station has claimed the shown ID (and the two after it) since this one loaded it.
    void ClaimedElsewhere() { ASSERT_TRUE(WriteIniStrings(kSection, {{"id0", "40"}})); }
    // The next device, on a blank target, with what the form shows now (the dispatch loads the
    // settings before each run).
    int RunNextDevice()
    {
        target.ClearFaults();
        target.SetLogSink(nullptr);
        target.Restart(SimState::BootLoader, clock.Now());
        const Bytes blank(k2MiB, 0xFF);
        target.LoadFlash(0, blank.data(), blank.size());
        view.LoadChipSettings(CHIP_VQ2210, view.m_pSettings);
        view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
        return Run();
    }
    // A Stop as the write of the sector at address is answered.
    void StopAfterWriteOf(uint32_t address)
    {
        CViewCore* v = &view;
        target.SetLogSink([v, address](const SimLogEntry& e) {
            if (e.cmd == SimCmd::FlashWrite4K && e.address == address)
                v->m_nStop = 1;
        });
    }
};

// The rolled ID is in the device from the image's write of the information sector on: a run that
// fails after it keeps the ID booked, and the next device gets the next one. A run whose image
// write fails before that sector gives the ID back.
TEST_F(Worker2210Compact, TheRolledIdIsBookedFromTheImagesWriteOfTheInformationSector)
{
    struct Case {
        const char* name;
        SimFault fault;
        bool booked;
    };
    SimFault watchdogOff = SimFault::Drop(SimCmd::WriteReg, kWatchdogRegister, kSimForever).After(SimCmd::FlashWrite4K);
    const Case cases[] = {
        {"the CRC verify fails", SimFault::CrcOffByOne(kSimForever, 0), true},
        {"the watchdog switch-off fails", watchdogOff, true},
        {"a write behind the information sector fails", SimFault::Fail(SimCmd::FlashWrite4K, 0x7000), true},
        {"a write before the information sector fails", SimFault::Fail(SimCmd::FlashWrite4K, 0x2000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        Programmed();
        Configure(CompactImage(), kMainIdName);
        target.InjectFault(c.fault);
        EXPECT_LT(Run(), 1);
        EXPECT_EQ(DeviceId(), (c.booked ? Bytes{16, 0, 0, 0, 0, 170} : Bytes(6, 0xFF)));
        EXPECT_EQ(IniNumber("id0"), c.booked ? 19 : 16) << (c.booked ? "booked" : "given back");
        EXPECT_EQ(view.m_pSettings->id0, c.booked ? 19 : 16) << "the form shows the next ID";
        const std::string file = ReadText(imagePath);
        EXPECT_EQ(file.size(), kCompactLength);
        EXPECT_EQ(file.substr(kCompactInfo, 6), AsString({uint8_t(c.booked ? 19 : 16), 0, 0, 0, 0, 170}))
            << "the image file holds the ID the next device gets";
        EXPECT_TRUE(Protected());

        EXPECT_EQ(RunNextDevice(), 1);
        const uint8_t next = c.booked ? 19 : 16;
        EXPECT_EQ(DeviceId(), (Bytes{next, 0, 0, 0, 0, 170})) << "an ID that may be in a device is not handed out again";
        EXPECT_EQ(IniNumber("id0"), next + 3);
    }
}

// An image written from a start that is not a multiple of 4 KB puts its information sector across
// two device sectors, the ID in the first: a run that fails after the image keeps the rolled ID
// booked, as the device holds it.
TEST_F(Worker2210Compact, FromAnUnalignedStartTheRolledIdStaysBookedAfterAFaultBehindTheImage)
{
    constexpr uint32_t kStart = 0x100;
    const struct {
        const char* name;
        SimFault fault;
    } cases[] = {
        {"the watchdog switch-off fails",
         SimFault::Drop(SimCmd::WriteReg, kWatchdogRegister, kSimForever).After(SimCmd::FlashWrite4K)},
        // The verify's CRC, not the one that confirms the unaligned first sector read before its erase.
        {"the CRC verify fails", SimFault::CrcOffByOne(kSimForever, 0x2000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        Programmed();
        Configure(CompactImage(), kMainIdName, {{"startAddr", std::to_string(kStart)}});
        ASSERT_EQ(view.m_pSettings->startAddr, kStart);
        target.InjectFault(c.fault);
        EXPECT_LT(Run(), 1);
        EXPECT_EQ(Flash(kStart + kCompactInfo, 6), (Bytes{16, 0, 0, 0, 0, 170})) << "the device holds the ID";
        EXPECT_EQ(IniNumber("id0"), 19) << "booked";
        EXPECT_EQ(view.m_pSettings->id0, 19) << "the form shows the next ID";
        EXPECT_EQ(ReadText(imagePath).substr(kCompactInfo, 6), AsString({19, 0, 0, 0, 0, 170}))
            << "the image file holds the ID the next device gets";
        EXPECT_TRUE(Protected());
    }
}

// Another station has claimed the shown ID: this device gets the claimed one, and its
// information sector never holds the shown one, wherever the run stops.
TEST_F(Worker2210Compact, TheInformationSectorHoldsTheClaimedIdWhereverTheRunStops)
{
    struct Case {
        const char* name;
        std::function<void()> arm;
        int result;  // 1, or below 1 for any failure
    };
    const Case cases[] = {
        {"a Stop after the information sector's write", [this] { StopAfterWriteOf(kCompactInfo); }, -1},
        {"a failed write behind it", [this] { target.InjectFault(SimFault::Fail(SimCmd::FlashWrite4K, 0x5000)); }, -1},
        {"a failed CRC verify", [this] { target.InjectFault(SimFault::CrcOffByOne(kSimForever, 0)); }, -1},
        {"a failed read-back of the ID item",
         [this] {
             SimFault readBack = SimFault::Drop(SimCmd::FlashRead4K, kCompactInfo, kSimForever);
             readBack.pass = 3;  // the verify's two reads and the item's read before its erase
             target.InjectFault(readBack);
         },
         -1},
        {"a good run", [] {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        Programmed();
        Configure(CompactImage(), kMainIdName);
        ClaimedElsewhere();
        c.arm();
        const int result = Run();
        EXPECT_EQ(result < 1, c.result < 1) << result;
        EXPECT_EQ(DeviceId(), (Bytes{40, 0, 0, 0, 0, 170})) << "the claimed ID, not the shown 16";
        EXPECT_EQ(IniNumber("id0"), 43) << "booked";
        EXPECT_EQ(Flash(kCompactInfo + 6, 7), Text(std::string("LAMP-7") + '\0'));
        if (c.result == 1) {
            EXPECT_TRUE(Flash(0, kCompactInfo) == Image(0, kCompactInfo));
            EXPECT_TRUE(Flash(0x5000, kCompactLength - 0x5000) == Image(0x5000, kCompactLength - 0x5000));
        }
    }
}

class Worker2210Vq2220 : public Worker2210 {
protected:
    Worker2210Vq2220() : Worker2210(Target(kJedec2MiB, k2MiB, {.chipId = kChipIdVq2220})) {}
};

TEST_F(Worker2210Vq2220, TakesConfigurationRecordsAndAdvancesTheDeviceIdInTheForm)
{
    view.m_bGuiMode = 1;
    view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ2210);
    view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
    view.m_form.SetCurSel(IDC_BAUD_COMBO, 2);
    Configure(::Image(0, k1MiB), PF_DEVICE_ID);
    view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
    Run();
    EXPECT_EQ(view.m_nResult.Load(), 1);
    EXPECT_EQ(view.m_nStage.Load(), uint32_t(STAGE_FINISHED));
    EXPECT_EQ(target.Word(0x1000) & 0xFFFF, 0x4E41u) << "the MAC record in its area";
    EXPECT_EQ(target.CountLog(SimCmd::FlashWrite4K), 0);
    EXPECT_EQ(target.CountLog(SimCmd::SetBaudRate), 0);
    EXPECT_EQ(IniNumber("id0"), 19);
}

// With the ENV and the register file ticked, an image without a configuration block or a register
// file that gives no record refuses the run with its code and reason before anything changes: no
// register set-up, no command 0x70, no record or flash write, and "pyxler.ini" as it was (the
// device ID is not claimed).
struct ConfigRefusal {
    const char* name;
    bool imageWithBlock;
    const char* regFile;  // the register file's text; nullptr: no file there
    int result;
    const char* reason;
};

const ConfigRefusal kConfigRefusals[] = {
    {"RegisterFileMissing", true, nullptr, -5, "is missing or cannot be read"},
    {"RegisterFileWithoutARecognisedLine", true, "NOTHING 1\r\nREG_ANA\r\n", -5, "holds no register line"},
    {"ImageWithoutConfigurationBlock", false, "REG_ANA_1 5\r\n", -4, "no configuration block"},
};

class Worker2220Refusals : public Worker2210Vq2220, public ::testing::WithParamInterface<ConfigRefusal> {
protected:
    // A form run with the ENV, the register file and the device ID ticked; the image of the size
    // code 0 holds its configuration block, or with size code 2 the block lies past its 1 MiB.
    void ConfigureEnvAndRegisterFile(bool imageWithBlock, const char* regFile)
    {
        view.m_bGuiMode = 1;
        view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ2210);
        view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
        view.m_form.SetCurSel(IDC_BAUD_COMBO, 2);
        view.m_form.SetCheck(IDC_CHK_AUTO_INCREASE_ID, 1);
        const std::string regPath = ini.File("regs.txt");
        if (regFile)
            WriteText(regPath, regFile);
        Bytes withBlock = ::Image(0, k1MiB);
        if (!imageWithBlock)
            withBlock[0x117] = 2;
        Configure(withBlock, PF_MAIN_BIN | PF_ADJUST | PF_DEVICE_ID, {{"adjustfile", regPath}});
    }
};

TEST_F(Worker2220Refusals, AGoodImageAndRegisterFileGiveTheirRecords)
{
    ConfigureEnvAndRegisterFile(true, "REG_ANA_1 5\r\n");
    EXPECT_EQ(Run(), 1);
    EXPECT_NE(target.Word(0x0000), kErasedWord) << "the ENV record in its area";
    EXPECT_EQ(target.Word(0x2000), kBtRegMagic) << "the register-file record in its area";
    EXPECT_EQ(target.Word(0x2008), 5u);
    EXPECT_EQ(target.CountLog(SimCmd::Cmd70), 2);
    EXPECT_EQ(IniNumber("id0"), 19);
}

TEST_P(Worker2220Refusals, ComeBeforeTheClaimAndBeforeTheDeviceIsTouched)
{
    const ConfigRefusal& c = GetParam();
    ConfigureEnvAndRegisterFile(c.imageWithBlock, c.regFile);
    const std::string settingsBefore = ReadText(ini.Path());

    EXPECT_EQ(Run(), c.result);
    EXPECT_NE(report.Told().find(c.reason), std::string::npos) << report.Told();
    EXPECT_NE(report.Reason().find(c.reason), std::string::npos) << report.Reason();
    for (SimCmd cmd : {SimCmd::WriteReg, SimCmd::Cmd70, SimCmd::WriteWord, SimCmd::FlashWrite, SimCmd::FlashWrite4K,
                       SimCmd::FlashErase4K, SimCmd::EraseRange})
        EXPECT_EQ(target.CountLog(cmd), 0) << SimCmdName(cmd);
    EXPECT_EQ(target.Word(kBtSetupRegister2210), 0u) << "no register set-up";
    EXPECT_EQ(ReadText(ini.Path()), settingsBefore);
    EXPECT_EQ(IniNumber("id0"), 16);
}

INSTANTIATE_TEST_SUITE_P(Cases, Worker2220Refusals, ::testing::ValuesIn(kConfigRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

class Worker2210Dead : public Worker2210 {
protected:
    Worker2210Dead() : Worker2210(Target(kJedec2MiB, k2MiB, {}, false)) {}
};

TEST_F(Worker2210Dead, EndsMinus9WithinTheBusAcquisitionTime)
{
    Configure(::Image(0, k1MiB), kMainIdName);
    EXPECT_EQ(Run(), -9);
    const double seconds = double(clock.Now() - startNs) / 1e9;
    EXPECT_GT(seconds, 2.0);
    EXPECT_LT(seconds, 2.5);
    EXPECT_EQ(IniNumber("id0"), 16);
}

} // namespace

// A host stalled past a command's time-out (a loaded line PC) makes that command's reply come
// late: the run stays in step with the target's replies, and ends with the flash protected and
// the watchdog off, whether the stall costs the try or not.
TEST_F(Worker2210, AHostStallPastATimeOutLeavesTheFlashProtected)
{
    constexpr int64_t kMs = 1'000'000;
    struct Case {
        const char* what;
        SimFault fault;
    };
    SimFault keepAlive = SimFault::HostStall(SimCmd::WriteReg, 130 * kMs, kWatchdogRegister);
    keepAlive.pass = 8;  // the connect's, the feed before the erase, and some blocks' pass
    const Case cases[] = {
        {"a watchdog keep-alive during the erase", keepAlive},
        {"the read of the information sector", SimFault::HostStall(SimCmd::FlashRead4K, 1100 * kMs, kInfo1MiB)},
        {"a status-register read of the unprotect", SimFault::HostStall(SimCmd::FlashReadSR, 130 * kMs)},
        // The try fails; its way out and the second try pass over the late reply.
        {"the CRC check", SimFault::HostStall(SimCmd::CheckCRC, 10'050 * kMs)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Programmed();
        Configure(::Image(0, k1MiB), kMainIdName);
        target.SetStatusRegister(0, kProtectedSr1);
        target.ClearFaults();
        target.InjectFault(c.fault);
        EXPECT_EQ(Run(), 1);
        EXPECT_TRUE(Flash(0, kInfo1MiB) == Image(0, kInfo1MiB));
        EXPECT_TRUE(Protected());
        EXPECT_TRUE(WatchdogOff());
        target.Restart(SimState::BootLoader, clock.Now());  // back at 115200 for the next case
    }
}
