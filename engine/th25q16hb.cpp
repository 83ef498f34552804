/*
 * Tests a flash by erasing a small area, writing a pattern and reading it back, and can also
 * rewrite two of the flash's internal bytes. Small helpers turn byte lists into raw transfers, and
 * InMakerMode sets a group of them between the opening and closing bytes; the pattern test uses
 * the boot interface's ordinary erase, write and read calls. In the transfer helpers 1 means go
 * on, and the first other code ends the sequence and is handed up. The pattern test destroys what
 * its area held, so it has to come before the image is written.
 */
#include "engine/th25q16hb.h"

#include "engine/view_core.h"
#include "link/boot_frames.h"
#include "link/boot_intf.h"
#include "settings/settings_record.h"
#include "support/mtimer.h"

#include <array>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <vector>

namespace {

constexpr uint32_t kSector = 4096;
constexpr uint32_t kBlock64K = 0x10000;
constexpr uint32_t kQuarter = 1024;
constexpr uint8_t kErase4K = 0x20;
constexpr uint8_t kErase64K = 0xD8;

// The maker's sequences.
constexpr uint8_t kUniqueIdRead = 0x4B;
constexpr uint32_t kUniqueIdReadLength = 21;
constexpr std::array<uint8_t, 3> kEnterMakerMode = {0x33, 0xCC, 0xAA};
constexpr std::array<uint8_t, 2> kExitMakerMode = {0x55, 0x88};
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kMakerRead = 0x48;
constexpr uint8_t kMakerWrite = 0x42;
constexpr uint32_t kMakerReadLength = 6;
constexpr uint32_t kMakerValueIndex = 5;
constexpr uint16_t kReg050C = 0x050C;
constexpr uint16_t kReg050D = 0x050D;
constexpr uint16_t kReg0507 = 0x0507;
constexpr uint8_t k050DWrite = 0x3F;
constexpr uint8_t k050DWanted = 0x3C;
constexpr uint8_t k0507Write = 0x8F;
constexpr uint8_t k0507Mask = 0x70;
constexpr int k050DPasses = 5;
constexpr int k0507Passes = 11;
constexpr int kStep5Repeats = 2;
constexpr uint32_t kPauseAfterExitMs = 5;
constexpr uint32_t k050DPauseMs = 10;
constexpr uint32_t k0507PauseMs = 1;

// Read-back of the pattern test.
constexpr uint32_t kChunkedReadAbove = 2000000;
constexpr uint32_t kChunkSlowConfigured = 128;
constexpr uint32_t kChunkFastConfigured = 64;
constexpr int kChunkTries = 10;
constexpr int kSectorTries = 16;
constexpr int kPatternWrites = 4;
constexpr int kEraseBudget = 3;

// One quarter of a test sector: A and B in runs of `run` bytes (A alone when equal), the first
// run of A halved with `shift`.
struct Quarter {
    uint8_t a, b;
    uint32_t run;
    bool shift;
};

// Erased NOR flash reads 0xFF, so the first half of sector 0 checks the erase alone. A quarter
// with equal a and b is a plain fill whatever its run, but run must not be 0 because MakePattern
// divides by it.
constexpr Quarter kQuarters[kTh25TestSectors][4] = {
    {{0xFF, 0xFF, 1, false}, {0xFF, 0xFF, 1, false}, {0xAA, 0x55, 32, true}, {0x55, 0xAA, 32, true}},
    {{0x55, 0xAA, 32, false}, {0xAA, 0x55, 32, false}, {0xAA, 0xAA, 1, false}, {0x55, 0x55, 1, false}},
    {{0x3C, 0xC3, 32, false}, {0x3C, 0xC3, 16, false}, {0x00, 0xFF, 32, false}, {0xFF, 0x00, 32, false}},
};

std::vector<uint8_t> MakePattern()
{
    std::vector<uint8_t> pattern(kTh25TestAreaSize);
    for (uint32_t s = 0; s < kTh25TestSectors; ++s) {
        for (uint32_t q = 0; q < 4; ++q) {
            const Quarter& quarter = kQuarters[s][q];
            uint8_t* out = pattern.data() + s * kSector + q * kQuarter;
            for (uint32_t i = 0; i < kQuarter; ++i) {
                // With run 32 and shift, position starts at 16: bytes 0-15 are a, 16-47 are b,
                // 48-79 are a again, and the last 16 bytes of the quarter are a.
                const uint32_t position = quarter.shift ? i + quarter.run / 2 : i;
                out[i] = (position / quarter.run) % 2 == 0 ? quarter.a : quarter.b;
            }
        }
    }
    return pattern;
}

// The check's listings go to the run's console text.
void Print(const CViewCore& view, const char* text)
{
    view.Report().Print(text);
}

// One raw transfer of the given bytes; the bytes clocked back go to out (when given).
int Transfer(CBootIntf& boot, std::initializer_list<uint8_t> bytes, uint8_t* out = nullptr)
{
    // SPI clocks one byte back for each byte sent, so both buffers have one length and a caller
    // pads its command with zeros to make room for the answer. out must hold that many bytes and
    // stays untouched unless the result is 1.
    std::vector<uint8_t> in(bytes), back(in.size());
    const int r = boot.FlashCmd(in.data(), back.data(), static_cast<uint32_t>(in.size()));
    if (out && r == 1)
        std::copy(back.begin(), back.end(), out);
    return r;
}

// Each byte as its own transfer; the first result other than 1 ends it.
template <size_t N>
int TransferEach(CBootIntf& boot, const std::array<uint8_t, N>& bytes)
{
    for (uint8_t byte : bytes) {
        if (int r = Transfer(boot, {byte}); r != 1)
            return r;
    }
    return 1;
}

// Runs body between the maker's opening and closing sequence. The closing sequence is sent
// whatever happened before it; the first failure is the result.
int InMakerMode(CBootIntf& boot, const std::function<int()>& body)
{
    // A failed opening skips body but not the closing bytes, since part of the opening may already
    // have reached the flash.
    int r = TransferEach(boot, kEnterMakerMode);
    if (r == 1)
        r = body();
    const int closed = TransferEach(boot, kExitMakerMode);
    // A failed close turns success into failure but does not hide an earlier code: body -2 with a
    // good close gives -2, body 1 with a close of 0 gives 0.
    return r == 1 ? closed : r;
}

// The maker's read of one internal byte: 1 and *value, or the command's code.
int MakerRead(CBootIntf& boot, uint16_t address, uint8_t* value)
{
    std::array<uint8_t, kMakerReadLength> reply{};
    // For 0x050C the bytes sent are 48 00 05 0C 00 00; the value comes back during the last one,
    // hence index 5 of the reply.
    const int r = Transfer(boot, {kMakerRead, 0x00, static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address), 0x00, 0x00}, reply.data());
    if (r == 1)
        *value = reply[kMakerValueIndex];
    return r;
}

// A result of 1 says only that both transfers went through. Whether the value took is known only
// after a MakerRead.
int MakerWrite(CBootIntf& boot, uint16_t address, uint8_t value)
{
    // Flash chips drop their write enable once a write is done, so it is sent anew before each
    // one.
    if (int r = Transfer(boot, {kWriteEnable}); r != 1)
        return r;
    return Transfer(boot, {kMakerWrite, 0x00, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                           value});
}

// The two frames of step 5 of the check, each answer listed on the console.
int Step5Frames(CBootIntf& boot)
{
    for (int i = 0; i < kStep5Repeats; ++i) {
        // The answer to this first frame is dropped; only the second frame's six bytes are listed.
        if (int r = Transfer(boot, {0xFA, 0x03, 0x02, 0x00, 0xC7, 0xFD, 0x00, 0x00}); r != 1)
            return r;
        std::array<uint8_t, 6> reply{};
        if (int r = Transfer(boot, {0xFA, 0x04, 0x02, 0x00, 0x38, 0x02}, reply.data()); r != 1)
            return r;
        DumpFrame("STEP5 RX", reply.data(), static_cast<uint32_t>(reply.size()));
    }
    return 1;
}

// Brings the byte at 0x050D to 0x3C when it is not (no failure when it does not take).
int Adjust050D(CBootIntf& boot)
{
    uint8_t value = 0;
    // This value is overwritten by the next read, so only a failed transfer matters here.
    if (int r = MakerRead(boot, kReg050C, &value); r != 1)
        return r;
    if (int r = MakerRead(boot, kReg050D, &value); r != 1)
        return r;
    // The value written (0x3F) differs from the one waited for (0x3C), so the loop tests the
    // read-back and not the written byte. A byte that already reads 0x3C is not written at all.
    for (int pass = 0; value != k050DWanted && pass < k050DPasses; ++pass) {
        if (int r = MakerWrite(boot, kReg050D, k050DWrite); r != 1)
            return r;
        SleepMs(k050DPauseMs);
        if (int r = MakerRead(boot, kReg050D, &value); r != 1)
            return r;
        // The second pause applies only when another try may follow; five failed passes take about
        // 100 ms in pauses.
        if (value != k050DWanted)
            SleepMs(k050DPauseMs);
    }
    return 1;
}

// Writes the byte at 0x0507 until bits 4-6 read clear; *adjusted tells whether they did.
int Adjust0507(CBootIntf& boot, bool* adjusted)
{
    // Unlike Adjust050D this writes before its first test, so the byte is written at least once
    // even when its bits are already clear.
    for (int pass = 0; pass < k0507Passes; ++pass) {
        if (int r = MakerWrite(boot, kReg0507, k0507Write); r != 1)
            return r;
        SleepMs(k0507PauseMs);
        uint8_t value = 0;
        if (int r = MakerRead(boot, kReg0507, &value); r != 1)
            return r;
        // A read-back of 0x9F gives 0x10 and costs another pass; 0x8F gives 0 and ends the loop.
        if ((value & k0507Mask) == 0) {
            *adjusted = true;
            return 1;
        }
    }
    // Running out of passes is still 1, as no command failed. *adjusted is left as the caller set
    // it, so the caller must start it at false.
    return 1;
}

// Writes the three test sectors at start, each four times (the read-back judges them).
void WritePatterns(CBootIntf& boot, uint32_t start)
{
    const uint8_t* pattern = Th25TestPattern();
    // Writing the same bytes again asks no bit to go from 0 back to 1, so the repeats need no
    // erase between them.
    for (uint32_t k = 0; k < kTh25TestSectors; ++k)
        for (int i = 0; i < kPatternWrites; ++i)
            boot.FlashWrite4K(start + k * kSector, pattern + k * kSector);
}

// Reads one test sector back in chunks (fast rates): 1 all matched, kTh25ChunkUnreadable.
int ReadBackInChunks(CBootIntf& boot, CViewCore& view, uint32_t address, const uint8_t* expected)
{
    // The choice follows the configured rate, while the caller chose chunked reading by the port's
    // actual rate. Both sizes divide 4096 evenly (32 or 64 chunks), so no chunk passes the
    // sector's end, and both fit the uint8_t length of FlashRead.
    const uint32_t chunk = view.m_nBaud < kChunkedReadAbove ? kChunkSlowConfigured : kChunkFastConfigured;
    std::array<uint8_t, kChunkSlowConfigured> read{};
    for (uint32_t offset = 0; offset < kSector; offset += chunk) {
        bool matched = false;
        for (int t = 0; t < kChunkTries && !matched; ++t) {
            // Bytes left over from a failed try would otherwise be taken for part of the next
            // answer.
            view.m_port.Purge();
            matched = boot.FlashRead(address + offset, read.data(), static_cast<uint8_t>(chunk)) >= 1 &&
                      CompareWrittenRead(view, expected + offset, read.data(), chunk, address + offset) == 1;
        }
        // This is a code of its own and not 0, so trouble reading at a fast rate is reported as an
        // error and not as a bad flash.
        if (!matched)
            return kTh25ChunkUnreadable;
    }
    return 1;
}

// Reads one test sector back whole: 1 matched, 0 not within the tries.
int ReadBackWhole(CBootIntf& boot, CViewCore& view, uint32_t address, const uint8_t* expected)
{
    std::vector<uint8_t> read(kSector);
    for (int t = 0; t < kSectorTries; ++t) {
        view.m_port.Purge();
        // The comparison runs only after a successful read, so a failed read uses up a try without
        // printing a difference.
        if (boot.FlashRead4K(address, read.data()) >= 1 &&
            CompareWrittenRead(view, expected, read.data(), kSector, address) == 1)
            return 1;
    }
    return 0;
}

}  // namespace

const uint8_t* Th25TestPattern()
{
    // Built on the first call and kept until the program ends, so callers may hold the pointer and
    // must not free it.
    static const std::vector<uint8_t> pattern = MakePattern();
    return pattern.data();
}

bool Th25TestArea(const SettingsRecord& record, uint32_t* start)
{
    if (!(record.progFlag & PF_MAIN_BIN))
        return false;
    const uint64_t s = record.startAddr;
    // Computed in 64 bits so that rounding up and adding lengths cannot wrap. A startAddr of
    // 0x1234 gives 0x2000, and the image must then reach at least 0x5000.
    const uint64_t a = (s + kSector - 1) / kSector * kSector;
    if (a + kTh25TestAreaSize > s + record.fileLen)
        return false;
    *start = static_cast<uint32_t>(a);
    return true;
}

int CompareWrittenRead(const CViewCore& view, const uint8_t* written, const uint8_t* read, uint32_t count, uint32_t address)
{
    // address belongs to the first byte of both buffers, so the printed line names the place in
    // the flash. Each mismatching retry of a read-back adds one such line.
    for (uint32_t i = 0; i < count; ++i) {
        if (written[i] != read[i]) {
            char line[96];
            std::snprintf(line, sizeof line, "addr:0x%08x: write:0x%02x, read:0x%02x, not equal\n", address + i,
                          written[i], read[i]);
            Print(view, line);
            return 0;
        }
    }
    return 1;
}

int EraseFlashBySize(CBootIntf& boot, uint32_t start, uint32_t end, int failureBudget)
{
    if (start % kSector || end % kSector)
        return -1;
    uint64_t a = start;
    int failures = 0;
    // One phase: units of `unit` bytes while a is below limit.
    auto phase = [&](uint8_t opcode, uint32_t unit, uint64_t limit) {
        // The count starts again in each phase, while a carries on from where the last phase
        // stopped. A failed unit is counted and passed over, not tried again; with a budget of 3
        // the fourth failure ends the erase.
        failures = 0;
        for (; a < limit; a += unit) {
            if (boot.FlashErase(opcode, static_cast<uint32_t>(a)) < 1 && ++failures > failureBudget)
                return false;
        }
        return true;
    };
    if (a % kBlock64K != 0) {
        // From 0x1F000 to 0x22000 the boundary is 0x20000: one 4 KB unit leads up to it, no whole
        // 64 KB block fits, and two 4 KB units finish. The smaller of boundary and end keeps a
        // short range from being erased past its end.
        const uint64_t boundary = (a / kBlock64K + 1) * kBlock64K;
        if (!phase(kErase4K, kSector, std::min<uint64_t>(boundary, end)))
            return -1;
    }
    if (a < end) {
        if (!phase(kErase64K, kBlock64K, end & ~uint64_t(kBlock64K - 1)))
            return -1;
        if (!phase(kErase4K, kSector, end))
            return -1;
    }
    return 0;
}

int th25Q16_write_read_4K_verify(CBootIntf& boot, CViewCore& view)
{
    uint32_t start = 0;
    // The skip comes before the first flash command and counts as a pass, so the caller carries
    // on.
    if (!Th25TestArea(*view.m_pSettings, &start)) {
        Print(view, "TH25Q_16HB pattern test skipped: the image does not cover a 4 KB-aligned 12 KB area\n");
        return 1;
    }
    uint32_t id = 0;
    boot.FlashGetMID(&id);
    if (boot.SetFlashProtect(id, 0) < 1)
        return kTh25ProtectFailed;
    if (EraseFlashBySize(boot, start, start + kTh25TestAreaSize, kEraseBudget) != 0) {
        // Protection is set again before leaving, but its result is dropped so that the erase
        // failure stays the answer.
        boot.SetFlashProtect(id, 1);
        return kTh25EraseFailed;
    }
    WritePatterns(boot, start);
    if (boot.SetFlashProtect(id, 1) < 1)
        return kTh25ProtectFailed;

    const uint32_t rate = view.m_port.GetBaudRate();
    char line[64];
    std::snprintf(line, sizeof line, "max baudrate for read %u\n", rate);
    Print(view, line);
    const uint8_t* pattern = Th25TestPattern();
    for (uint32_t k = 0; k < kTh25TestSectors; ++k) {
        const uint32_t address = start + k * kSector;
        // Sectors are judged in order and the first bad one ends the test; by then protection is
        // already on again.
        const int r = rate > kChunkedReadAbove ? ReadBackInChunks(boot, view, address, pattern + k * kSector)
                                               : ReadBackWhole(boot, view, address, pattern + k * kSector);
        if (r != 1)
            return r;
    }
    // Protection is switched off and on once more, so a flash that matched the pattern still fails
    // when either switch does not work.
    if (boot.SetFlashProtect(id, 0) < 1 || boot.SetFlashProtect(id, 1) < 1)
        return kTh25ProtectFailed;
    return 1;
}

int th25q16hb_detect_bad_flash(CBootIntf& boot, CViewCore& view)
{
    Print(view, "Detecting Bad TH25Q_16HB    \r");
    std::array<uint8_t, kUniqueIdReadLength> uniqueId{};
    uniqueId[0] = kUniqueIdRead;
    std::array<uint8_t, kUniqueIdReadLength> reply{};
    boot.FlashCmd(uniqueId.data(), reply.data(), kUniqueIdReadLength);  // the id is not used further

    // The maker's mode is closed before the pattern test starts, so the ordinary flash commands
    // never run inside it.
    int r = InMakerMode(boot, [&] {
        Print(view, "\n");
        return Step5Frames(boot);
    });
    SleepMs(kPauseAfterExitMs);
    if (r == 1)
        r = th25Q16_write_read_4K_verify(boot, view);

    char verdict[48];
    if (r == 0)
        std::snprintf(verdict, sizeof verdict, "Detected Bad TH25Q_16HB       \n");
    else if (r == 1)
        std::snprintf(verdict, sizeof verdict, "pass\n");
    else
        std::snprintf(verdict, sizeof verdict, "other err:%d\n", r);
    Print(view, verdict);
    return r;
}

int th25q16hb_patch(CBootIntf& boot)
{
    bool adjusted = false;
    int r = InMakerMode(boot, [&] { return Adjust050D(boot); });
    // Each adjustment gets its own opening and closing sequence, and the second runs only when the
    // first one and its close succeeded.
    if (r == 1)
        r = InMakerMode(boot, [&] { return Adjust0507(boot, &adjusted); });
    SleepMs(kPauseAfterExitMs);
    // Both parts are needed: r alone is also 1 when the passes ran out, and adjusted can be true
    // although the closing sequence failed.
    return r == 1 && adjusted ? 1 : 0;
}
