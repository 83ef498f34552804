// The 2-D code scanner: the line format, the one way a code starts a write, and the scanned-ID
// writers against the simulated target, in-process on a virtual clock.
#include "engine/scanner.h"

#include "engine/op_result.h"
#include "engine/scan_id_write.h"
#include "platform/ui/message_box.h"
#include "settings/settings_record.h"
#include "tests/engine/view_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- the line format ----

std::vector<ScanEvent> FeedAll(ScanLineReader& reader, const std::string& text, std::vector<std::string>* codes = nullptr)
{
    std::vector<ScanEvent> events;
    for (char c : text) {
        const ScanEvent e = reader.Feed(c);
        if (e == ScanEvent::None)
            continue;
        events.push_back(e);
        if (e == ScanEvent::Code && codes)
            codes->push_back(reader.Code());
    }
    return events;
}

TEST(ScanLineReader, LinesAndTheirVerdicts)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<ScanEvent> events;
        std::vector<std::string> codes;
    };
    using E = ScanEvent;
    // The last row's 700 characters pass the 512 limit by 188. Those leftovers and their CR must
    // give no second event, so one Overflow is followed directly by the good code.
    const std::vector<Case> cases = {
        {"a good code with CR", "0A1B2C3D4E5F\r", {E::Code}, {"0A1B2C3D4E5F"}},
        {"CR LF", "0A1B2C3D4E5F\r\n", {E::Code}, {"0A1B2C3D4E5F"}},
        {"LF inside a line is dropped", "0A1B2C\n3D4E5F\r", {E::Code}, {"0A1B2C3D4E5F"}},
        {"LF alone ends nothing", "0A1B2C3D4E5F\n", {}, {}},
        {"an empty line", "\r", {E::BadLength}, {}},
        {"11 characters", "0A1B2C3D4E5\r", {E::BadLength}, {}},
        {"13 characters", "0A1B2C3D4E5F6\r", {E::BadLength}, {}},
        {"0x and ten digits", "0x1B2C3D4E5F\r", {E::Code}, {"0x1B2C3D4E5F"}},
        {"0X and ten digits", "0X1B2C3D4E5F\r", {E::Code}, {"0X1B2C3D4E5F"}},
        {"lower-case digits", "0a1b2c3d4e5f\r", {E::Code}, {"0a1b2c3d4e5f"}},
        {"a non-hex character", "0A1B2C3D4E5G\r", {E::BadDigits}, {}},
        {"blanks", "0A1B2C 3D4E5\r", {E::BadDigits}, {}},
        {"two lines", "0A1B2C3D4E5F\r112233445566\r", {E::Code, E::Code}, {"0A1B2C3D4E5F", "112233445566"}},
        {"512 characters without CR: one message, dropped up to the next CR, then a good code",
         std::string(700, '7') + "\r0A1B2C3D4E5F\r", {E::Overflow, E::Code}, {"0A1B2C3D4E5F"}},
    };
    // Each row compares events and codes, so a rejected line must give its event and no code. LF
    // does not count towards the length: "0A1B2C\n3D4E5F" has 12 characters and passes, while 11
    // or 13 give BadLength. A 0x prefix takes two of the twelve places and is kept as scanned,
    // like the case of the digits.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader per row keeps an unfinished line, such as the one ended by LF alone, from
        // running into the next row.
        ScanLineReader reader;
        std::vector<std::string> codes;
        EXPECT_EQ(FeedAll(reader, c.text, &codes), c.events);
        EXPECT_EQ(codes, c.codes);
    }
}

// ---- the view, its target and a scanned code ----

SimConfig Target5120()
{
    SimConfig c;
    c.startState = SimState::Firmware;
    c.flashSize = 0x200000;
    return c;
}

// Makes data from a neighbouring sector recognisable. Seven times the offset repeats every 256
// bytes, and the added page number shifts each page: with seed 3, byte 0 is 3, byte 1 is 10 and
// byte 0x100 is 4. At the same offset, adjacent 4 KiB sectors differ by 16.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    return b;
}

// Drives a whole scan: the constructor prepares form, settings and flash, Scan starts the write
// and pumps the loop until the writer ends, and Flash reads the result back for comparison with
// `before`. Derived fixtures pass another target and chip type, and change the flash only after
// this constructor has filled it.
class ScanWrite : public ViewFixture {
protected:
    explicit ScanWrite(SimConfig config = Target5120(), int chip = CHIP_VQ5120) : ViewFixture(config)
    {
        for (int id : {IDC_ID0, IDC_ID1, IDC_ID2, IDC_ID3, IDC_ID4, IDC_ID5, IDC_INFO_ADDR}) {
            UiControlTemplate t;
            t.id = id;
            t.kind = UiControlKind::Edit;
            view.m_form.AddControl(t);
        }
        EXPECT_TRUE(view.AllocateBuffers(0x1000, 0x1000));
        view.m_bGuiMode = 1;
        view.m_nTmrGetBus = 2;
        view.m_form.SetCurSel(IDC_CHIP_COMBO, chip);
        view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
        view.m_form.SetCurSel(IDC_BAUD_COMBO, 0);
        view.m_pSettings->infoAddr = 0x1E1000;
        target.LoadFlash(0, before.data(), before.size());
        // Box texts are kept and answered with OK, so no test waits for a person. The handler
        // captures this fixture, so the former one is saved for the destructor to put back.
        previous = SetMessageBoxHandler([this](const UiMessageBoxRequest& r) {
            boxes.push_back(r.text);
            return UI_IDOK;
        });
    }
    ~ScanWrite() override
    {
        // The writer must end before the handler is put back and the members are destroyed, since
        // it works on the view.
        view.m_hScanWriter.Join();
        SetMessageBoxHandler(previous);
    }

    // Waits for the writer as the user-interface thread does: its control updates run here.
    void WaitForWriter()
    {
        // The pump comes before Join because the writer's control updates run in this loop; a bare
        // Join would run none of them. The 60 s limit bounds the pump, not the Join.
        view.m_form.Loop().PumpUntil([this] { return view.m_hScanWriter.HasEnded(); }, std::chrono::seconds(60));
        view.m_hScanWriter.Join();
    }
    // Starts the write as a scanner does and waits for it; the finish step's result.
    int Scan(const std::string& code)
    {
        EXPECT_EQ(StartScanIdWrite(view, code), ScanStart::Started);
        WaitForWriter();
        return view.m_nResult.Load();
    }

    Bytes Flash(uint32_t a, uint32_t n) const { return target.ReadFlash(a, n); }

    const Bytes before = Pattern(0x200000, 3);
    UiMessageBoxHandler previous;
    std::vector<std::string> boxes;
};

TEST_F(ScanWrite, ACodeIsShownAndWrittenAtInfoAddrKeepingTheSector)
{
    // The first pair of the code is its highest byte: 0A goes to box ID5 and m_scanId[5], 5F to
    // box ID0 and m_scanId[0]. Flash takes the array in index order, so 5F lands at 0x1E1000.
    EXPECT_EQ(Scan("0A1B2C3D4E5F"), OP_SUCCESS);
    EXPECT_EQ(view.m_form.GetText(IDC_ID5), "0A");
    EXPECT_EQ(view.m_form.GetText(IDC_ID0), "5F");
    EXPECT_EQ(Bytes(view.m_scanId, view.m_scanId + 6), Bytes({0x5F, 0x4E, 0x3D, 0x2C, 0x1B, 0x0A}));
    EXPECT_EQ(Flash(0x1E1000, 6), Bytes({0x5F, 0x4E, 0x3D, 0x2C, 0x1B, 0x0A}));
    // 6 + 0xFFA = 0x1000, so this checks the rest of the sector, which an erase without a
    // write-back would leave at 0xFF.
    EXPECT_EQ(Flash(0x1E1006, 0xFFA), Bytes(before.begin() + 0x1E1006, before.begin() + 0x1E2000));
    EXPECT_EQ(view.m_bScanBusy, 0) << "the finish step clears it";
    EXPECT_EQ(view.m_bFinished, 1);
    EXPECT_EQ(view.GetOperationChipType(), CHIP_VQ5120) << "the run's chip type was released";
}

TEST_F(ScanWrite, TheBigEndianBitReversesAndAnOxCodeReadsAsZero)
{
    // The flag changes only the order in flash; m_scanId[5] still belongs to the first pair. That
    // pair, "0x", stays as text in its box but counts as 00, so the flash begins 00 1B.
    view.m_pSettings->progFlag = PF_BIG_ENDIAN_ID;
    EXPECT_EQ(Scan("0x1B2C3D4E5F"), OP_SUCCESS);
    EXPECT_EQ(view.m_form.GetText(IDC_ID5), "0x");
    EXPECT_EQ(view.m_scanId[5], 0);
    EXPECT_EQ(Flash(0x1E1000, 6), Bytes({0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
}

// An ID that crosses its sector's end is an item like any other: patched into both sectors, each
// read back, every other byte kept.
TEST_F(ScanWrite, AnIdCrossingItsSectorIsWrittenIntoBothSectors)
{
    // Five bytes fit at 0x1FFB to 0x1FFF and the sixth, 0A, falls on 0x2000, hence the two erases
    // expected below.
    view.m_pSettings->infoAddr = 0x1FFB;
    EXPECT_EQ(Scan("0A1B2C3D4E5F"), OP_SUCCESS);
    Bytes expected = before;
    const Bytes id = {0x5F, 0x4E, 0x3D, 0x2C, 0x1B, 0x0A};
    std::copy(id.begin(), id.end(), expected.begin() + 0x1FFB);
    EXPECT_TRUE(Flash(0, 0x200000) == expected);
    EXPECT_EQ(target.CountLog(SimCmd::FlashErase), 2);
    EXPECT_EQ(view.m_bScanBusy, 0);
    // The write tells its refusals and warnings through the run's report, not in boxes of its own.
    EXPECT_TRUE(report.Refusals().empty());
    EXPECT_TRUE(report.Warnings().empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ScanWrite, ACodeDuringAnotherOperationIsDroppedWithAMessage)
{
    view.TakeOperationChipType();  // a Program run holds the device port
    // The refusal comes back from the start itself, so there is no writer to wait for. One box
    // tells the user, unlike the silent drop while another scan is being written.
    EXPECT_EQ(StartScanIdWrite(view, "0A1B2C3D4E5F"), ScanStart::RunOn);
    EXPECT_EQ(view.m_bScanBusy, 0);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(target.Log().size(), 0u) << "nothing reached the device";
    view.ReleaseOperationChipType();
}

TEST_F(ScanWrite, ASecondCodeDuringAWriteIsDroppedSilently)
{
    // Only the flag is set; no thread runs. It has to be tested before the code reaches the ID
    // boxes, or the digits of the running write would be replaced on screen.
    view.m_bScanBusy = 1;  // a write runs
    EXPECT_EQ(StartScanIdWrite(view, "0A1B2C3D4E5F"), ScanStart::WriteRunning);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(view.m_form.GetText(IDC_ID5), "") << "not even shown";
}

class ScanWriteProtected : public ScanWrite {
protected:
    static SimConfig Protected()
    {
        SimConfig c = Target5120();
        // 0x1C sets three of the five bits in protectMask 0x7C, so the target begins
        // write-protected.
        c.statusRegs[0] = 0x1C;
        c.protectMask = 0x7C;
        return c;
    }
    ScanWriteProtected() : ScanWrite(Protected()) {}
};

TEST_F(ScanWriteProtected, ProtectedFlashEndsInFailureNeverSuccess)
{
    EXPECT_EQ(Scan("0A1B2C3D4E5F"), OP_ITEM_FAILED);
    EXPECT_EQ(Flash(0x1E1000, 0x1000), Bytes(before.begin() + 0x1E1000, before.begin() + 0x1E2000));
}

// ---- VQ2250: read, modify, write ----

SimConfig Target2250()
{
    SimConfig c;
    c.startState = SimState::BootLoader;
    c.flashSize = 0x200000;
    return c;
}

class ScanWrite2250 : public ScanWrite {
protected:
    ScanWrite2250() : ScanWrite(Target2250(), CHIP_VQ2250) {}
};

TEST_F(ScanWrite2250, TheIdLandsAndTheRestOfItsSectorIsKept)
{
    // An address inside the sector splits it into 0x10 bytes before the ID, 6 of ID and 0xFEA
    // after, together 0x1000; both outer parts are compared.
    view.m_pSettings->infoAddr = 0x1E1010;
    EXPECT_EQ(Scan("112233445566"), OP_SUCCESS);
    EXPECT_EQ(Flash(0x1E1010, 6), Bytes({0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(Flash(0x1E1000, 0x10), Bytes(before.begin() + 0x1E1000, before.begin() + 0x1E1010));
    EXPECT_EQ(Flash(0x1E1016, 0xFEA), Bytes(before.begin() + 0x1E1016, before.begin() + 0x1E2000));
    uint8_t id[6];
    GetDeviceId(*view.m_pSettings, id);
    EXPECT_EQ(Bytes(id, id + 6), Bytes({0x66, 0x55, 0x44, 0x33, 0x22, 0x11})) << "the record holds it (not saved)";
}

TEST_F(ScanWrite2250, AStopRequestEndsTheCapture)
{
    target.SetBootLoaderPresent(false);
    target.Restart(SimState::Firmware, MTimerCounter());
    // The stop flag is up before the scan begins, and with no boot loader to answer, the ended
    // capture reports OP_NO_BOOT_LOADER rather than a code for the stop.
    view.m_nStop = 1;
    EXPECT_EQ(Scan("112233445566"), OP_NO_BOOT_LOADER);
}

// ---- VQ2210: the ID sector from sector 0, protection restored on every way out ----

SimConfig Target2210()
{
    SimConfig c;
    c.startState = SimState::BootLoader;
    c.flashSize = 0x200000;
    c.protectMask = 0x7C;
    c.statusRegs[0] = 0x1C;
    return c;
}

class ScanWrite2210 : public ScanWrite {
protected:
    ScanWrite2210() : ScanWrite(Target2210(), CHIP_VQ2210)
    {
        // Lays 0x200 zeroed bytes over the pattern that the base constructor loaded. The tag fills
        // 0x110 to 0x115, and the flag byte at 0x117 begins as 0.
        Bytes sector0(0x200, 0);
        std::memcpy(sector0.data() + 0x110, "VQ2210", 6);
        target.LoadFlash(0, sector0.data(), sector0.size());
        view.m_form.SetText(IDC_INFO_ADDR, "0xFD000");
    }
    void Flag(uint8_t bits)
    {
        target.LoadFlash(0x117, &bits, 1);
    }
};

TEST_F(ScanWrite2210, FlagBitsChooseTheSectorAndProtectionComesBack)
{
    struct Case {
        uint8_t bits;
        uint32_t sector;
    };
    // Flag values 0 and 3 both lead to 0xFD000, the address in the box; 1 leads to 0x7D000 and 2
    // to 0x1FD000.
    for (const Case& c : {Case{0, 0xFD000}, Case{1, 0x7D000}, Case{2, 0x1FD000}, Case{3, 0xFD000}}) {
        SCOPED_TRACE(c.bits);
        Flag(c.bits);
        target.Restart(SimState::BootLoader, MTimerCounter());
        EXPECT_EQ(Scan("A1A2A3A4A5A6"), OP_SUCCESS);
        EXPECT_EQ(Flash(c.sector, 6), Bytes({0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1}));
        EXPECT_EQ(target.StatusRegister(0) & 0x7C, 0x1C) << "protected again";
    }
}

TEST_F(ScanWrite2210, AFailedWriteStillProtectsTheFlashAgain)
{
    Flag(0);
    // The fault is tied to 0xFD000, the sector that flag 0 selects, so it strikes the write of the
    // ID.
    target.InjectFault(SimFault::Fail(SimCmd::FlashWrite4K, 0xFD000));
    EXPECT_EQ(Scan("A1A2A3A4A5A6"), OP_WRITE_FAILED);
    EXPECT_EQ(target.StatusRegister(0) & 0x7C, 0x1C);
    EXPECT_EQ(view.m_bScanBusy, 0);
}

// An unprotect that fails after its write went through (the reads that confirm it are lost)
// leaves bits cleared: the writer protects the flash again on that way out too.
TEST_F(ScanWrite2210, AFailedUnprotectStillProtectsTheFlashAgain)
{
    Flag(0);
    // The drop waits for a status write, so earlier status reads are answered and the register has
    // already changed when its confirmation is lost.
    target.InjectFault(SimFault::Drop(SimCmd::FlashReadSR, std::nullopt, 10).After(SimCmd::FlashWriteSR));
    EXPECT_EQ(Scan("A1A2A3A4A5A6"), OP_BAUD_FAILED);
    EXPECT_EQ(target.CountLog(SimCmd::FlashWrite4K), 0) << "nothing written";
    EXPECT_EQ(target.StatusRegister(0) & 0x7C, 0x1C) << "protected again";
}

TEST_F(ScanWrite2210, ADeviceWithoutTheTagEndsWithMinus1)
{
    const Bytes blank(6, 0xFF);
    // Blanks the six tag bytes and nothing else, so the missing tag alone ends the write.
    target.LoadFlash(0x110, blank.data(), blank.size());
    EXPECT_EQ(Scan("A1A2A3A4A5A6"), OP_READ_FAILED);
    EXPECT_EQ(target.StatusRegister(0) & 0x7C, 0x1C);
}

} // namespace
