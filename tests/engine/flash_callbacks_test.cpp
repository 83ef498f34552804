// The block engine's two callback sets against the simulated target, in-process on a virtual
// clock: the erase commands each set sends, the flash they leave, and the progress lines.
#include "engine/flash_callbacks.h"
#include "engine/view_core.h"
#include "tests/common/recording_report.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 9));
    return b;
}

class FlashCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.SetReport(report);
        ASSERT_EQ(view.m_port.Open("sim0", 115200), 1);
        target.LoadFlash(0, before.data(), before.size());
        target.ClearLog();
    }

    // (address, length) of every erase command the target saw.
    std::vector<std::pair<uint32_t, uint32_t>> Erases() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& e : target.Log())
            if (e.cmd == SimCmd::FlashErase)
                out.emplace_back(e.address, e.length);
        return out;
    }

    CVirtualClock clock;
    CSimTarget target;
    std::shared_ptr<CSimDevice> device = std::make_shared<CSimDevice>(&target);
    CSimPortName name{"sim0", device};
    CRecordingReport report;
    CViewCore view;
    const Bytes before = Pattern(0x40000, 3);
};

TEST_F(FlashCallbacksTest, TheVq5120SetErasesThe32KStepAsEightSectors)
{
    ASSERT_EQ(EraseFlashRegion(&view, 0x2000, 0xE000, Flash5120Callbacks(view)), 1);
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (uint32_t a = 0x2000; a < 0x10000; a += 0x1000)
        expected.emplace_back(a, 0x1000);
    EXPECT_EQ(Erases(), expected);
    Bytes flash = target.ReadFlash(0, 0x40000);
    Bytes want = before;
    std::fill(want.begin() + 0x2000, want.begin() + 0x10000, 0xFF);
    EXPECT_TRUE(flash == want);
}

TEST_F(FlashCallbacksTest, TheGeneralSetSendsEachUnitsOwnOpcode)
{
    ASSERT_EQ(EraseFlashRegion(&view, 0x11000, 0x20000, GeneralFlashCallbacks(view)), 1);
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (uint32_t a = 0x11000; a < 0x18000; a += 0x1000)
        expected.emplace_back(a, 0x1000);
    expected.emplace_back(0x18000, 0x8000);
    expected.emplace_back(0x20000, 0x10000);
    expected.emplace_back(0x30000, 0x1000);
    EXPECT_EQ(Erases(), expected);
    Bytes want = before;
    std::fill(want.begin() + 0x11000, want.begin() + 0x31000, 0xFF);
    EXPECT_TRUE(target.ReadFlash(0, 0x40000) == want);
}

TEST_F(FlashCallbacksTest, EraseThenWriteLeavesTheDataAndTheSectorsNeighbours)
{
    const Bytes data = Pattern(0x1801, 77);
    for (auto cb : {Flash5120Callbacks(view), GeneralFlashCallbacks(view)}) {
        target.LoadFlash(0, before.data(), before.size());
        ASSERT_EQ(EraseFlashRegion(&view, 0x10800, 0x1801, cb), 1);
        ASSERT_EQ(WriteFlashRegion(&view, 0x10800, data.data(), 0x1801, cb), 1);
        Bytes want = before;
        std::copy(data.begin(), data.end(), want.begin() + 0x10800);
        std::fill(want.begin() + 0x12001, want.begin() + 0x13000, 0xFF);  // rest of the last sector
        EXPECT_TRUE(target.ReadFlash(0, 0x40000) == want);
    }
}

TEST_F(FlashCallbacksTest, PatchFailuresOfTheLinkAndOfTheFlashHaveTheirCodes)
{
    const Bytes item = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
    const auto cb = Flash5120Callbacks(view);
    EXPECT_EQ(PatchFlashSector(&view, 0x1E1000, item.data(), 6, cb), 1);
    EXPECT_TRUE(target.ReadFlash(0x1E1000, 6) == item);

    target.InjectFault(SimFault::Drop(SimCmd::FlashRead4K));
    EXPECT_EQ(PatchFlashSector(&view, 0x1E1000, item.data(), 6, cb), PATCH_SECTOR_READ_FAILED);
    target.InjectFault(SimFault::Drop(SimCmd::FlashErase));
    EXPECT_EQ(PatchFlashSector(&view, 0x1E1000, item.data(), 6, cb), PATCH_SECTOR_ERASE_FAILED);
    target.InjectFault(SimFault::Drop(SimCmd::FlashWrite4K));
    EXPECT_EQ(PatchFlashSector(&view, 0x1E1000, item.data(), 6, cb), PATCH_SECTOR_WRITE_FAILED);
    // A write whose reply reports that it did not take fails as a write.
    target.InjectFault(SimFault::Fail(SimCmd::FlashWrite4K, 0x1E1000, 1));
    EXPECT_EQ(PatchFlashSector(&view, 0x1E1000, item.data(), 6, cb), PATCH_SECTOR_WRITE_FAILED);
    // A byte changed on the line is caught by the read-back.
    target.InjectFault(SimFault::FlipDataByte(SimCmd::FlashWrite4K, 0x1E1002));
    EXPECT_EQ(PatchFlashSector(&view, 0x1E1000, item.data(), 6, cb), PATCH_SECTOR_DIFFERS);
}

// An erase or write the flash did not take (its reply's status says so) fails, whichever set
// runs it, and the run's reason names the command, its address and the status.
TEST_F(FlashCallbacksTest, AnEraseOrWriteReportedAsFailedFailsWithItsReason)
{
    const Bytes data = Pattern(0x2000, 5);
    for (auto cb : {Flash5120Callbacks(view), GeneralFlashCallbacks(view)}) {
        target.InjectFault(SimFault::Fail(SimCmd::FlashErase, 0x12000, 1));
        EXPECT_LT(EraseFlashRegion(&view, 0x11000, 0x2000, cb), 1);
        EXPECT_EQ(view.m_strRunFailure, "the erase at 0x00012000 reported failure (status 1)");
        target.InjectFault(SimFault::Fail(SimCmd::FlashWrite4K, 0x12000, 1));
        EXPECT_LT(WriteFlashRegion(&view, 0x11000, data.data(), 0x2000, cb), 1);
        EXPECT_EQ(view.m_strRunFailure, "the write at 0x00012000 reported failure (status 1)");
    }
}

TEST_F(FlashCallbacksTest, ANullContextFailsWithoutACommand)
{
    uint8_t buffer[4096] = {};
    EXPECT_EQ(EraseBlockCb(nullptr, 0, ERASE_KIND_4K), -1);
    EXPECT_EQ(EraseBlockCb5120(nullptr, 0, ERASE_KIND_32K), -1);
    EXPECT_EQ(ReadSectorCb(nullptr, buffer, 0), -1);
    EXPECT_EQ(WriteSectorCbFwd(nullptr, buffer, 0), -1);
    EXPECT_EQ(EraseBlockCb(&view, 0, static_cast<EraseKind>(7)), -1);
    EXPECT_TRUE(target.Log().empty());
}

TEST_F(FlashCallbacksTest, TheVq5120SetStopsItsEightErasesAtTheFirstFailure)
{
    target.InjectFault(SimFault::Drop(SimCmd::FlashErase, 0x1A000));
    EXPECT_EQ(EraseBlockCb5120(&view, 0x18000, ERASE_KIND_32K), -1);
    EXPECT_EQ(Erases().size(), 3u);  // 0x18000, 0x19000 and the one that failed
}

// Both sets report each step of an erase and a write, with its address, to the run's report.
TEST_F(FlashCallbacksTest, EachStepIsReportedWithItsAddress)
{
    const Bytes data = Pattern(0x3000, 9);
    for (auto cb : {Flash5120Callbacks(view), GeneralFlashCallbacks(view)}) {
        report.Clear();
        ASSERT_EQ(EraseFlashRegion(&view, 0x18000, 0x9000, cb), 1);
        EXPECT_EQ(report.Steps(), (std::vector<uint32_t>{0x18000, 0x20000}));
        report.Clear();
        ASSERT_EQ(WriteFlashRegion(&view, 0x11000, data.data(), 0x3000, cb), 1);
        EXPECT_EQ(report.Steps(), (std::vector<uint32_t>{0x11000, 0x12000, 0x13000}));
    }
    EXPECT_EQ(ReportStepCb(nullptr, 0x1000), 1);
}

} // namespace
