// The block engine on a small NOR-flash emulator behind its callback table: each case is a
// before/after pair of flash contents with the exact sequence of callback calls, then the failure
// codes of every step, the cancel and current cells, and the range checks. A sector the engine
// writes back is read twice (or read and checked by the device's CRC) before it is used.
#include "engine/block_engine.h"
#include "support/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kFlashSize = 0x40000;

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%05X", v);
    return text;
}

// A NOR flash of kFlashSize bytes: erase sets 0xFF, a write ANDs. Every call is logged as
// "E4K 02000", "E32K 08000", "E64K 10000", "R 10000", "W 10000" or "P 10800"; a call may be made
// to fail (every time, or once), and bits may be stuck at 0. Sectors handed to the lost
// callback are kept.
struct FakeFlash {
    Bytes mem = Bytes(kFlashSize);
    std::vector<std::string> log;
    std::optional<std::string> failCall;  // a logged call that returns 0
    bool failOnce = false;                // only the first such call fails
    std::vector<uint32_t> lost;           // sectors a patch could not restore
    int progressResult = 1;
    std::map<uint32_t, uint8_t> stuck;
    std::atomic<uint32_t>* cancelOnProgress = nullptr;  // set to 1 by the first progress call
    std::optional<uint32_t> flipOnRead;  // a read gives this byte with bit 0 flipped: the first,
    std::function<bool(int)> flipWhen;   // or each read whose number (from 0) this names
    int reads = 0;

    FakeFlash()
    {
        for (uint32_t i = 0; i < kFlashSize; ++i)
            mem[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    }

    int Result(const std::string& call)
    {
        log.push_back(call);
        if (!failCall || *failCall != call)
            return 1;
        if (failOnce)
            failCall.reset();
        return 0;
    }

    static FakeFlash& Of(void* context) { return *static_cast<FakeFlash*>(context); }

    static int Erase(void* context, uint32_t address, EraseKind kind)
    {
        FakeFlash& f = Of(context);
        const uint32_t unit = kind == ERASE_KIND_64K ? 0x10000 : kind == ERASE_KIND_32K ? 0x8000 : 0x1000;
        const char* name = kind == ERASE_KIND_64K ? "E64K " : kind == ERASE_KIND_32K ? "E32K " : "E4K ";
        if (!f.Result(name + Hex(address)))
            return 0;
        EXPECT_EQ(address % unit, 0u) << "unaligned erase";
        std::fill_n(f.mem.begin() + address, unit, 0xFF);
        f.ApplyStuck();
        return 1;
    }
    static int Read(void* context, uint8_t* buffer, uint32_t address)
    {
        FakeFlash& f = Of(context);
        if (!f.Result("R " + Hex(address)))
            return 0;
        EXPECT_EQ(address % 4096, 0u);
        std::memcpy(buffer, f.mem.data() + address, 4096);
        const int n = f.reads++;
        if (f.flipOnRead && *f.flipOnRead - address < 4096 && (f.flipWhen ? f.flipWhen(n) : n == 0))
            buffer[*f.flipOnRead - address] ^= 0x01;
        return 1;
    }
    static int Crc(void* context, uint32_t address, uint32_t length, uint32_t* crc)
    {
        FakeFlash& f = Of(context);
        if (!f.Result("C " + Hex(address)))
            return 0;
        *crc = Crc32Update(kCrc32Start, f.mem.data() + address, length);
        return 1;
    }
    static int Write(void* context, const uint8_t* buffer, uint32_t address)
    {
        FakeFlash& f = Of(context);
        if (!f.Result("W " + Hex(address)))
            return 0;
        EXPECT_EQ(address % 4096, 0u);
        for (uint32_t i = 0; i < 4096; ++i)
            f.mem[address + i] &= buffer[i];
        f.ApplyStuck();
        return 1;
    }
    static int Progress(void* context, uint32_t address)
    {
        FakeFlash& f = Of(context);
        f.log.push_back("P " + Hex(address));
        if (f.cancelOnProgress)
            f.cancelOnProgress->store(1);
        return f.progressResult;
    }

    void ApplyStuck()
    {
        for (auto [address, mask] : stuck)
            mem[address] &= static_cast<uint8_t>(~mask);
    }

    FlashCallbacks Table(bool withProgress = false, bool withCrc = false)
    {
        FlashCallbacks cb;
        cb.erase = Erase;
        cb.read4K = Read;
        cb.write4K = Write;
        cb.progress = withProgress ? Progress : nullptr;
        cb.crc = withCrc ? Crc : nullptr;
        cb.lost = [](void* context, uint32_t sector) { Of(context).lost.push_back(sector); };
        return cb;
    }
};

struct Range {
    uint32_t start, end;
};

// The flash expected after setting the ranges to 0xFF.
Bytes Erased(const Bytes& before, const std::vector<Range>& ranges)
{
    Bytes after = before;
    for (auto r : ranges)
        std::fill(after.begin() + r.start, after.begin() + r.end, 0xFF);
    return after;
}

void ExpectSameFlash(const Bytes& actual, const Bytes& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
    EXPECT_TRUE(diff.first == actual.end())
        << "first difference at 0x" << Hex(static_cast<uint32_t>(diff.first - actual.begin()));
}

// ---- Erase: before/after and call sequence ----

struct EraseCase {
    const char* name;
    uint32_t address, length;
    std::vector<std::string> calls;
    std::vector<Range> erased;  // what is 0xFF afterwards, the rest unchanged
};

TEST(BlockEngine, EraseUsesTheLargestAlignedUnitAndKeepsWhatLiesOutside)
{
    const std::vector<EraseCase> cases = {
        {"boot region", 0x2000, 0xE000,
         {"E4K 02000", "E4K 03000", "E4K 04000", "E4K 05000", "E4K 06000", "E4K 07000", "E32K 08000"},
         {{0x2000, 0x10000}}},
        {"mixed units", 0x11000, 0x20000,
         {"E4K 11000", "E4K 12000", "E4K 13000", "E4K 14000", "E4K 15000", "E4K 16000", "E4K 17000",
          "E32K 18000", "E64K 20000", "E4K 30000"},
         {{0x11000, 0x31000}}},
        // Starts inside a sector: its bytes before the start stay; ends inside a sector: the
        // whole last sector is erased.
        {"unaligned both ends", 0x10800, 0x1000,
         {"R 10000", "R 10000", "E4K 10000", "W 10000", "E4K 11000"},
         {{0x10800, 0x12000}}},
        {"inside one sector", 0x10100, 0x100, {"R 10000", "R 10000", "E4K 10000", "W 10000"}, {{0x10100, 0x10200}}},
        {"aligned short tail", 0x20000, 0x10, {"E4K 20000"}, {{0x20000, 0x21000}}},
        {"nothing", 0x20000, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFlash flash;
        const Bytes before = flash.mem;
        EXPECT_EQ(EraseFlashRegion(&flash, c.address, c.length, flash.Table()), ERASE_REGION_OK);
        EXPECT_EQ(flash.log, c.calls);
        ExpectSameFlash(flash.mem, Erased(before, c.erased));
    }
}

// ---- Write: before/after and call sequence ----

struct WriteCase {
    const char* name;
    uint32_t address, length;
    std::vector<std::string> calls;
};

TEST(BlockEngine, WriteMergesAnUnalignedHeadAndPadsTheTailWith0xFF)
{
    const std::vector<WriteCase> cases = {
        {"4097 bytes", 0x10000, 4097, {"W 10000", "W 11000"}},
        {"unaligned start", 0x10800, 0x1000, {"R 10000", "R 10000", "W 10000", "W 11000"}},
        {"inside one sector", 0x10100, 0x80, {"R 10000", "R 10000", "W 10000"}},
        {"whole sectors", 0x20000, 0x3000, {"W 20000", "W 21000", "W 22000"}},
        {"nothing", 0x20000, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFlash flash;
        // The write follows an erase of its range: the sector parts outside it keep their bytes.
        ASSERT_EQ(EraseFlashRegion(&flash, c.address, c.length, flash.Table()), ERASE_REGION_OK);
        const Bytes erased = flash.mem;
        flash.log.clear();
        Bytes data(c.length);
        for (uint32_t i = 0; i < c.length; ++i)
            data[i] = static_cast<uint8_t>(0x5A ^ i ^ (i >> 8));

        EXPECT_EQ(WriteFlashRegion(&flash, c.address, data.data(), c.length, flash.Table()), WRITE_REGION_OK);
        EXPECT_EQ(flash.log, c.calls);
        Bytes expected = erased;
        std::copy(data.begin(), data.end(), expected.begin() + c.address);
        ExpectSameFlash(flash.mem, expected);
    }
}

TEST(BlockEngine, TheTailSectorOfAWriteCarriesTheLastBytesThen0xFF)
{
    // Written on a sector that was not erased, the tail's padding shows as the written bytes
    // ANDed with 0xFF (unchanged) and the data as ANDed with the old bytes.
    FakeFlash flash;
    std::fill(flash.mem.begin() + 0x11000, flash.mem.begin() + 0x12000, 0xFF);
    Bytes data(4097, 0x00);
    data[4096] = 0xA7;
    ASSERT_EQ(WriteFlashRegion(&flash, 0x10000, data.data(), 4097, flash.Table()), WRITE_REGION_OK);
    EXPECT_EQ(flash.mem[0x11000], 0xA7);
    EXPECT_TRUE(std::all_of(flash.mem.begin() + 0x11001, flash.mem.begin() + 0x12000, [](uint8_t b) { return b == 0xFF; }));
}

// ---- Patch ----

TEST(BlockEngine, PatchRewritesOneSectorAndChecksTheReadBack)
{
    FakeFlash flash;
    const Bytes before = flash.mem;
    const Bytes item = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(PatchFlashSector(&flash, 0x21FFA, item.data(), 6, flash.Table()), PATCH_SECTOR_OK);
    EXPECT_EQ(flash.log, (std::vector<std::string>{"R 21000", "R 21000", "E4K 21000", "W 21000", "R 21000"}));
    Bytes expected = before;
    std::copy(item.begin(), item.end(), expected.begin() + 0x21FFA);
    ExpectSameFlash(flash.mem, expected);
}

struct PatchRangeCase {
    uint32_t address, length;
    int result;
    size_t calls;
};

TEST(BlockEngine, APatchThatLeavesItsSectorWritesNothing)
{
    const std::vector<PatchRangeCase> cases = {
        {0x10F00, 0x100, PATCH_SECTOR_OK, 5},              // ends exactly at the sector's end
        {0x10000, 0x1000, PATCH_SECTOR_OK, 5},             // the whole sector
        {0x10F00, 0x101, PATCH_SECTOR_OUTSIDE_SECTOR, 0},  // one byte past
        {0x10FFF, 0xFFFFFFFF, PATCH_SECTOR_OUTSIDE_SECTOR, 0},  // a length that would wrap
        {0x10800, 0, PATCH_SECTOR_OK, 0},                  // nothing to write
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.address) + " +" + std::to_string(c.length));
        FakeFlash flash;
        const Bytes before = flash.mem;
        const Bytes data(std::min<uint32_t>(c.length, 0x1000), 0x3C);
        EXPECT_EQ(PatchFlashSector(&flash, c.address, data.data(), c.length, flash.Table()), c.result);
        EXPECT_EQ(flash.log.size(), c.calls);
        if (c.calls == 0)
            ExpectSameFlash(flash.mem, before);
    }
}

// The item's bytes do not hold (a bit stuck at 0 where the item has a 1): the patch fails and
// the sector gets back what it held, which the stuck bit does not disturb.
TEST(BlockEngine, APatchWhoseReadBackDiffersFailsAndWritesTheSectorBack)
{
    FakeFlash flash;
    const Bytes before = flash.mem;
    ASSERT_EQ(before[0x30010] & 0x01, 0) << "the sector's own byte has the stuck bit at 0";
    flash.stuck[0x30010] = 0x01;  // bit 0 stays 0
    const Bytes item = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(PatchFlashSector(&flash, 0x3000F, item.data(), 3, flash.Table()), PATCH_SECTOR_DIFFERS);
    EXPECT_EQ(flash.log, (std::vector<std::string>{"R 30000", "R 30000", "E4K 30000", "W 30000", "R 30000",
                                                   "R 30000", "E4K 30000", "W 30000", "R 30000"}));
    ExpectSameFlash(flash.mem, before);
    EXPECT_TRUE(flash.lost.empty());
}

// Which reads (numbered from 0) give a byte flipped on the line.
bool FirstRead(int n)
{
    return n == 0;
}
bool EveryRead(int)
{
    return true;
}
bool EverySecondRead(int n)
{
    return n % 2 == 0;
}

struct PatchCheckCase {
    const char* name;
    bool withCrc;
    std::optional<uint32_t> stuckAt;     // a bit that stays 0 after the erase
    std::optional<uint32_t> flipOnRead;  // a byte that reads give wrong
    bool (*flipWhen)(int);               // which reads
    int result;
    std::vector<std::string> log;
    bool changed;  // the sector was rewritten
};

// Every byte of the patched sector is checked, not only the item's: a byte beside the item that
// comes back wrong fails the patch, and a sector read wrong (a byte flipped on the line) is read
// again until the device's CRC, or without one a second read, confirms it; one that is never
// confirmed fails the patch before the erase instead of being written back wrong.
TEST(BlockEngine, APatchChecksTheWholeSectorItRewrote)
{
    const std::vector<std::string> crcFourTimes = {"R 30000", "C 30000", "R 30000", "C 30000",
                                                   "R 30000", "C 30000", "R 30000", "C 30000"};
    const std::vector<std::string> readFiveTimes(5, "R 30000");
    const std::vector<PatchCheckCase> cases = {
        {"sound, confirmed by a second read", false, std::nullopt, std::nullopt, nullptr, PATCH_SECTOR_OK,
         {"R 30000", "R 30000", "E4K 30000", "W 30000", "R 30000"}, true},
        {"sound, confirmed by the device's CRC", true, std::nullopt, std::nullopt, nullptr, PATCH_SECTOR_OK,
         {"R 30000", "C 30000", "E4K 30000", "W 30000", "R 30000"}, true},
        {"a byte beside the item comes back wrong (and again when the sector is written back)", false, 0x30800,
         std::nullopt, nullptr, PATCH_SECTOR_DIFFERS,
         {"R 30000", "R 30000", "E4K 30000", "W 30000", "R 30000", "R 30000", "E4K 30000", "W 30000", "R 30000"},
         true},
        {"a byte beside the item read wrong once: read again", true, std::nullopt, 0x30FFF, FirstRead, PATCH_SECTOR_OK,
         {"R 30000", "C 30000", "R 30000", "C 30000", "E4K 30000", "W 30000", "R 30000"}, true},
        {"read wrong every time: never confirmed by the CRC", true, std::nullopt, 0x30FFF, EveryRead,
         PATCH_SECTOR_READ_FAILED, crcFourTimes, false},
        {"read wrong once, without a CRC: the next two reads agree", false, std::nullopt, 0x30FFF, FirstRead,
         PATCH_SECTOR_OK, {"R 30000", "R 30000", "R 30000", "E4K 30000", "W 30000", "R 30000"}, true},
        {"every second read wrong, without a CRC: no two reads agree", false, std::nullopt, 0x30FFF, EverySecondRead,
         PATCH_SECTOR_READ_FAILED, readFiveTimes, false},
    };
    const Bytes item = {0xA1, 0xB2, 0xC3};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFlash flash;
        const Bytes before = flash.mem;
        if (c.stuckAt)
            flash.stuck[*c.stuckAt] = 0xFF;  // reads 0x00 after the erase
        flash.flipOnRead = c.flipOnRead;
        flash.flipWhen = c.flipWhen;
        EXPECT_EQ(PatchFlashSector(&flash, 0x30010, item.data(), 3, flash.Table(false, c.withCrc)), c.result);
        EXPECT_EQ(flash.log, c.log);
        Bytes expected = before;
        if (c.changed)
            std::copy(item.begin(), item.end(), expected.begin() + 0x30010);
        if (!c.stuckAt)
            ExpectSameFlash(flash.mem, expected);
    }
}

enum class Op { Erase, Write, Patch };

// Every place that writes back a sector it read (the unaligned first sector of an erase and of a
// write, the patch) uses only bytes that were confirmed: a byte flipped on the line once is read
// again, one flipped every time fails the step before anything is erased or written, and the
// sector's bytes outside the range stay as they were either way.
TEST(BlockEngine, ASectorReadOverTheLineIsConfirmedBeforeItIsWrittenBack)
{
    enum class Flip { Once, EveryTime, EverySecond };
    struct Case {
        const char* name;
        Op op;
        Flip flip;
        bool withCrc;
        int failure;  // the step's code when the read is never confirmed
    };
    const std::vector<Case> cases = {
        {"erase, once", Op::Erase, Flip::Once, true, ERASE_REGION_FIRST_READ_FAILED},
        {"erase, every time", Op::Erase, Flip::EveryTime, true, ERASE_REGION_FIRST_READ_FAILED},
        {"erase, once, without a CRC", Op::Erase, Flip::Once, false, ERASE_REGION_FIRST_READ_FAILED},
        {"erase, every second read, without a CRC", Op::Erase, Flip::EverySecond, false,
         ERASE_REGION_FIRST_READ_FAILED},
        {"write, once", Op::Write, Flip::Once, true, WRITE_REGION_FIRST_READ_FAILED},
        {"write, every time", Op::Write, Flip::EveryTime, true, WRITE_REGION_FIRST_READ_FAILED},
        {"write, every second read, without a CRC", Op::Write, Flip::EverySecond, false,
         WRITE_REGION_FIRST_READ_FAILED},
        {"patch, once", Op::Patch, Flip::Once, true, PATCH_SECTOR_READ_FAILED},
        {"patch, every time", Op::Patch, Flip::EveryTime, true, PATCH_SECTOR_READ_FAILED},
    };
    constexpr uint32_t kAt = 0x10800, kLength = 0x100;
    constexpr uint32_t kFlipped = 0x10101;  // outside the range, in its sector; bit 0 is 1 there
    const Bytes data(kLength, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFlash flash;
        if (c.op == Op::Write)  // a write follows the erase of its range
            std::fill_n(flash.mem.begin() + kAt, kLength, 0xFF);
        ASSERT_EQ(flash.mem[kFlipped] & 0x01, 1);
        const Bytes before = flash.mem;
        flash.flipOnRead = kFlipped;
        flash.flipWhen = c.flip == Flip::Once ? FirstRead : c.flip == Flip::EveryTime ? EveryRead : EverySecondRead;
        const FlashCallbacks cb = flash.Table(false, c.withCrc);
        int r = 0;
        switch (c.op) {
        case Op::Erase: r = EraseFlashRegion(&flash, kAt, kLength, cb); break;
        case Op::Write: r = WriteFlashRegion(&flash, kAt, data.data(), kLength, cb); break;
        case Op::Patch: r = PatchFlashSector(&flash, kAt, data.data(), kLength, cb); break;
        }
        if (c.flip == Flip::Once) {
            EXPECT_EQ(r, 1);
            Bytes expected = before;
            if (c.op == Op::Erase)
                std::fill_n(expected.begin() + kAt, kLength, 0xFF);
            else
                std::copy(data.begin(), data.end(), expected.begin() + kAt);
            ExpectSameFlash(flash.mem, expected);
        } else {
            EXPECT_EQ(r, c.failure);
            ExpectSameFlash(flash.mem, before);
            for (const std::string& call : flash.log)
                EXPECT_TRUE(call[0] == 'R' || call[0] == 'C') << call << ": nothing erased or written";
        }
    }
}

// ---- Failure codes: the first failing call decides ----

struct FailureCase {
    const char* name;
    Op op;
    uint32_t address, length;
    std::string failCall;  // empty: the progress callback answers 0
    int result;
    size_t callsMade;  // calls logged up to and including the failing one (and a patch's restore);
                       // a sector read before a write-back is read twice
};

TEST(BlockEngine, EachFailingStepGivesItsOwnCode)
{
    const std::vector<FailureCase> cases = {
        {"erase 64K", Op::Erase, 0x20000, 0x10000, "E64K 20000", ERASE_REGION_64K_FAILED, 1},
        {"erase 32K", Op::Erase, 0x8000, 0x8000, "E32K 08000", ERASE_REGION_32K_FAILED, 1},
        {"erase 4K", Op::Erase, 0x2000, 0x2000, "E4K 03000", ERASE_REGION_4K_FAILED, 2},
        {"erase last sector", Op::Erase, 0x2000, 0x1800, "E4K 03000", ERASE_REGION_LAST_SECTOR_FAILED, 2},
        {"erase first read", Op::Erase, 0x2800, 0x1000, "R 02000", ERASE_REGION_FIRST_READ_FAILED, 1},
        {"erase first erase", Op::Erase, 0x2800, 0x1000, "E4K 02000", ERASE_REGION_FIRST_ERASE_FAILED, 3},
        {"erase first write-back", Op::Erase, 0x2800, 0x1000, "W 02000", ERASE_REGION_FIRST_WRITE_BACK_FAILED, 4},
        {"erase progress", Op::Erase, 0x2000, 0x2000, "", ERASE_REGION_PROGRESS_ABORTED, 2},
        {"write whole sector", Op::Write, 0x2000, 0x2000, "W 03000", WRITE_REGION_SECTOR_FAILED, 2},
        {"write last sector", Op::Write, 0x2000, 0x1800, "W 03000", WRITE_REGION_LAST_SECTOR_FAILED, 2},
        {"write first read", Op::Write, 0x2800, 0x1000, "R 02000", WRITE_REGION_FIRST_READ_FAILED, 1},
        {"write first write", Op::Write, 0x2800, 0x1000, "W 02000", WRITE_REGION_FIRST_WRITE_FAILED, 3},
        {"write progress", Op::Write, 0x2000, 0x2000, "", WRITE_REGION_PROGRESS_ABORTED, 2},
        {"patch read", Op::Patch, 0x2010, 16, "R 02000", PATCH_SECTOR_READ_FAILED, 1},
        {"patch erase", Op::Patch, 0x2010, 16, "E4K 02000", PATCH_SECTOR_ERASE_FAILED, 4},   // + R: unchanged
        {"patch write", Op::Patch, 0x2010, 16, "W 02000", PATCH_SECTOR_WRITE_FAILED, 7},     // + R, E, W fails
        {"patch progress", Op::Patch, 0x2010, 16, "", PATCH_SECTOR_PROGRESS_ABORTED, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFlash flash;
        if (c.failCall.empty())
            flash.progressResult = 0;
        else
            flash.failCall = c.failCall;
        const Bytes data(c.length, 0x11);
        const FlashCallbacks cb = flash.Table(c.failCall.empty());
        int r = 0;
        switch (c.op) {
        case Op::Erase: r = EraseFlashRegion(&flash, c.address, c.length, cb); break;
        case Op::Write: r = WriteFlashRegion(&flash, c.address, data.data(), c.length, cb); break;
        case Op::Patch: r = PatchFlashSector(&flash, c.address, data.data(), c.length, cb); break;
        }
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(flash.log.size(), c.callsMade) << ::testing::PrintToString(flash.log);
    }
}

// A step of a patch that fails after the sector was read: the sector is read again and, unless it
// still holds what it held, erased and written back; a sector that cannot be brought back goes to
// the lost callback. The step's code is the result either way.
TEST(BlockEngine, AFailedPatchStepWritesTheSectorBack)
{
    struct Case {
        const char* name;
        std::string failCall;
        bool failOnce;
        int result;
        std::vector<std::string> log;
        bool lost;
    };
    const std::vector<Case> cases = {
        {"the erase fails: the sector still holds its bytes", "E4K 02000", false, PATCH_SECTOR_ERASE_FAILED,
         {"R 02000", "R 02000", "E4K 02000", "R 02000"}, false},
        {"the write fails once: written back", "W 02000", true, PATCH_SECTOR_WRITE_FAILED,
         {"R 02000", "R 02000", "E4K 02000", "W 02000", "R 02000", "E4K 02000", "W 02000", "R 02000"}, false},
        {"the write fails every time: lost", "W 02000", false, PATCH_SECTOR_WRITE_FAILED,
         {"R 02000", "R 02000", "E4K 02000", "W 02000", "R 02000", "E4K 02000", "W 02000"}, true},
    };
    const Bytes data(16, 0x11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFlash flash;
        const Bytes before = flash.mem;
        flash.failCall = c.failCall;
        flash.failOnce = c.failOnce;
        EXPECT_EQ(PatchFlashSector(&flash, 0x2010, data.data(), 16, flash.Table()), c.result);
        EXPECT_EQ(flash.log, c.log);
        EXPECT_EQ(flash.lost, c.lost ? std::vector<uint32_t>{0x2000} : std::vector<uint32_t>{});
        if (!c.lost)
            ExpectSameFlash(flash.mem, before);
    }
}

TEST(BlockEngine, PatchReadBackFailureIsItsOwnCode)
{
    // The read-back is the third read of the same sector (after the read and the second read that
    // confirms it): fail only that one.
    struct ThirdReadFails : FakeFlash {
        int calls = 0;
        static int Read(void* context, uint8_t* buffer, uint32_t address)
        {
            auto& f = *static_cast<ThirdReadFails*>(context);
            return ++f.calls == 3 ? 0 : FakeFlash::Read(context, buffer, address);
        }
    } flash;
    FlashCallbacks cb = flash.Table();
    cb.read4K = ThirdReadFails::Read;
    const Bytes data(8, 0);
    EXPECT_EQ(PatchFlashSector(static_cast<FakeFlash*>(&flash), 0x4000, data.data(), 8, cb),
              PATCH_SECTOR_READ_BACK_FAILED);
}

// ---- Cancel and current cells ----

TEST(BlockEngine, ACancelIsSeenBeforeTheNextStep)
{
    // The first progress call sets the cancel cell, as a Stop press during that step would.
    for (Op op : {Op::Erase, Op::Write}) {
        FakeFlash flash;
        std::atomic<uint32_t> cancel{0};
        RelaxedField<uint32_t> current{0};
        flash.cancelOnProgress = &cancel;
        FlashCallbacks cb = flash.Table(true);
        cb.cancel = &cancel;
        cb.current = &current;
        const Bytes data(0x3000, 0);
        if (op == Op::Erase) {
            EXPECT_EQ(EraseFlashRegion(&flash, 0x3000, 0x3000, cb), ERASE_REGION_CANCELLED);
            EXPECT_EQ(current.Load(), 0x3000u) << "erase: the last step started";
        } else {
            EXPECT_EQ(WriteFlashRegion(&flash, 0x3000, data.data(), 0x3000, cb), WRITE_REGION_CANCELLED);
            EXPECT_EQ(current.Load(), 0x4000u) << "write: the step about to run";
        }
        EXPECT_EQ(flash.log.size(), 2u) << "one step and its progress call";
    }
}

TEST(BlockEngine, PatchIgnoresTheCancelCellAndPublishesItsAddress)
{
    FakeFlash flash;
    std::atomic<uint32_t> cancel{1};
    RelaxedField<uint32_t> current{0};
    FlashCallbacks cb = flash.Table();
    cb.cancel = &cancel;
    cb.current = &current;
    const Bytes data(4, 0x42);
    EXPECT_EQ(PatchFlashSector(&flash, 0x5123, data.data(), 4, cb), PATCH_SECTOR_OK);
    EXPECT_EQ(current.Load(), 0x5123u);
}

TEST(BlockEngine, TheCurrentCellFollowsTheSteps)
{
    struct Trace : FakeFlash {
        RelaxedField<uint32_t>* current = nullptr;
        std::vector<uint32_t> seen;
        static int Step(void* context, uint32_t)
        {
            auto& t = *static_cast<Trace*>(context);
            t.seen.push_back(t.current->Load());
            return 1;
        }
    } flash;
    RelaxedField<uint32_t> current{0};
    flash.current = &current;
    FlashCallbacks cb = flash.Table();
    cb.progress = Trace::Step;
    cb.current = &current;
    ASSERT_EQ(EraseFlashRegion(static_cast<FakeFlash*>(&flash), 0x7800, 0x19000, cb), ERASE_REGION_OK);
    EXPECT_EQ(flash.seen, (std::vector<uint32_t>{0x7800, 0x8000, 0x10000, 0x20000}));
}

// ---- Ranges past the engine's limit ----

TEST(BlockEngine, RangesPastTheAddressLimitFailWithoutACall)
{
    FakeFlash flash;
    const Bytes data(0x2000, 0);
    EXPECT_EQ(EraseFlashRegion(&flash, 0x7FFFF000, 0x2000, flash.Table()), ERASE_REGION_BAD_RANGE);
    EXPECT_EQ(EraseFlashRegion(&flash, 0xFFFFF000, 0x2000, flash.Table()), ERASE_REGION_BAD_RANGE);
    EXPECT_EQ(WriteFlashRegion(&flash, 0x7FFFF000, data.data(), 0x2000, flash.Table()), WRITE_REGION_BAD_RANGE);
    EXPECT_EQ(WriteFlashRegion(&flash, 0x1000, nullptr, 0x10, flash.Table()), WRITE_REGION_BAD_RANGE);
    EXPECT_TRUE(flash.log.empty());
}

} // namespace
