// The read-back and verify workers of the VQ2210, VQ2260, VQ2280 and offline-writer types against
// the simulated target, in-process on a virtual clock: dumps against the target's flash, the
// refusals made before a sector is read, the verify report beside the image's CRC and its log
// line, and -7 for a device that does not hold the image.
#include "engine/readback_2210.h"

#include "engine/chip_profiles.h"
#include "engine/readback_5120.h"
#include "engine/verify_report.h"
#include "engine/vq2210.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "settings/settings_record.h"
#include "settings/vq2210_image.h"
#include "support/crc32.h"
#include "support/files.h"
#include "tests/common/scoped_ini.h"
#include "tests/common/vq_images.h"
#include "tests/engine/view_fixture.h"
#include "tests/sim/sim_vq2210.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The simulated flash is this long, so the last sector starts at 0x1FF000 and an exclusive end of
// 0x200000 still fits. The range tests sit one byte or one sector either side of it.
constexpr uint32_t k2MiB = 0x200000;
constexpr uint32_t kJedec2MiB = 0x1540C8;  // a 2 MiB part of the flash table
// Three sectors below 1 MiB: 0x100000 - 0x3000 = 0xFD000. It serves both as the address of the
// device information sector and as the length of the CRC range that ends just before it.
constexpr uint32_t kInfo1MiB = 0xFD000;
constexpr uint32_t kReadBufSize = 0x10000;
constexpr uint32_t kImageBufSize = 0x100000;

// The multiplier is odd, so the low term runs through all 256 values before repeating, and i >> 10
// shifts the run by one every 1 KiB. Neighbouring sectors therefore differ by 4 in each byte: with
// seed 5, offset 0x23000 holds 0x91 and 0x24000 holds 0x95, so a dump taken from the next sector
// does not compare equal. The whole pattern repeats after 256 KiB.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 37 + seed + (i >> 10));
    return b;
}

// Precision 8 pads with zeros and keeps lower case, as the report lines do: 0x1F becomes
// 0x0000001f. The ten characters and the terminator fit the 16-byte buffer.
std::string Hex8(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%.8x", v);
    return text;
}

// The JEDEC id and the flash size have to agree, because the workers take the flash end from the
// id while the simulator serves flashSize bytes. A fixture that changes one must consider the
// other.
SimConfig Target(SimState start, bool vq2210Side)
{
    SimConfig c;
    c.jedecId = kJedec2MiB;
    c.flashSize = k2MiB;
    c.startState = start;
    if (vq2210Side)
        c.chipSide = std::make_shared<CSimVq2210>();
    return c;
}

// A view in command-line mode at 115200 on the simulated target; boxes and save dialogs scripted.
class ReadBackRig : public ViewFixture {
protected:
    ReadBackRig(int chip, SimConfig config) : ViewFixture(config), m_chip(chip)
    {
        PrepareCommandLineRun(view, chip, kBootBaudRate, kImageBufSize, kReadBufSize, kPortName);
        view.m_form.SetCurSel(IDC_CHIP_COMBO, chip);
        view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
        view.m_form.SetCurSel(IDC_BAUD_COMBO, 0);
        // The handler stands in for the save dialog: it counts the requests and answers with
        // chosen, where an empty optional is a cancelled dialog. It captures this, so it must not
        // stay installed after the fixture is gone.
        previousDialog = SetFileDialogHandler([this](const UiFileDialogRequest& request) {
            ++dialogs;
            EXPECT_FALSE(request.open) << "a save dialog";
            return chosen;
        });
    }
    // Puts the earlier handler back while the members that the scripted one uses still exist.
    ~ReadBackRig() override { SetFileDialogHandler(previousDialog); }

    SettingsRecord& Record() { return *view.m_pSettings; }

    // Opens the port at 115200 and runs the worker as the dispatch does; its result.
    int Run(void (*worker)(CViewCore*))
    {
        // Clearing the log, boxes and dialog count here makes each count in a test cover the
        // latest run only, so a test can call Run several times without subtracting earlier
        // totals.
        target.ClearLog();
        boxes.clear();
        dialogs = 0;
        // The finish step sets this flag, and the check after the worker would pass on the
        // previous run's value if it were not reset. The stop flag is cleared so that an earlier
        // stop cannot end the new run.
        view.m_bFinished = 0;
        view.m_nStop = 0;
        EXPECT_EQ(view.OpenMainPort(kBootBaudRate, view.m_bGuiMode ? kPortOfForm : kPortName), 1);
        report.Clear();
        BeginTestRun(view);
        worker(&view);
        EXPECT_EQ(view.m_bFinished, 1) << "every run ends in the finish step";
        EXPECT_EQ(report.Ends(), 1);
        // What the run showed the operator: its refusals, warnings and closing reports.
        for (const auto& list : {report.Refusals(), report.Warnings(), report.Notices()})
            boxes.insert(boxes.end(), list.begin(), list.end());
        // 0 means that no result was reported. None of the tests expects 0, so a run that ends
        // without a result fails its comparison.
        return report.Result().value_or(0);
    }
    // The target back in its boot loader after the finish step rebooted it.
    void BackToBootLoader() { target.Restart(SimState::BootLoader, clock.Now()); }

    // Joins the boxes as caption|text lines, for searching and for failure messages. Run collects
    // refusals first, then warnings, then notices, so the order here is by kind and not by time.
    std::string BoxTexts() const
    {
        std::string all;
        for (const auto& b : boxes)
            all += b.caption + "|" + b.text + "\n";
        return all;
    }

    ScopedIni ini;
    // Declaration order matters: ini must exist before dump is built from it, and dump before
    // chosen copies it.
    std::string dump = ini.File("dump.bin");
    // The path the scripted dialog returns. Reset it to cancel the dialog, or assign another path
    // to send the dump elsewhere.
    std::optional<std::string> chosen = dump;
    int dialogs = 0;
    std::vector<UiMessageBoxRequest> boxes;
    int m_chip;
    UiFileDialogHandler previousDialog;
};

// ---- VQ2210 and VQ2280 read-back ----

class Read2210 : public ReadBackRig {
protected:
    explicit Read2210(int chip = CHIP_VQ2210) : ReadBackRig(chip, Target(SimState::BootLoader, true))
    {
        // The const pattern is initialised before this body runs, so the target holds it before
        // any test starts. Tests compare with target.ReadFlash, which reads the same simulated
        // flash that the worker reads through the port.
        target.LoadFlash(0, flash.data(), flash.size());
        view.m_bGuiMode = 1;  // the Read flash button
    }
    const Bytes flash = Pattern(k2MiB, 5);
};

TEST_F(Read2210, TheDumpEqualsTheFlashAndHasTheImageLength)
{
    for (int chip : {CHIP_VQ2210, CHIP_VQ2280}) {
        SCOPED_TRACE(g_chipNamesEn[chip]);
        view.m_form.SetCurSel(IDC_CHIP_COMBO, chip);
        // The finish step of the previous round rebooted the target, so without this the second
        // chip would not find the boot loader in the state the first one did.
        BackToBootLoader();
        Record().startAddr = 0x23000;
        Record().fileLen = 0x1100;  // two sectors read, 0x1100 bytes written
        ASSERT_NE(ChipProfileOf(chip).WorkerFor(OperationKind::ReadBack), nullptr);
        EXPECT_EQ(Run(ChipProfileOf(chip).WorkerFor(OperationKind::ReadBack)), 1);
        const std::string written = ReadText(dump);
        EXPECT_TRUE(Bytes(written.begin(), written.end()) == target.ReadFlash(0x23000, 0x1100));
        EXPECT_EQ(target.CountLog(SimCmd::FlashRead4K), 2);
        // Progress counts whole sectors in bytes: 0x1100 bytes from 0x23000 touch the sectors at
        // 0x23000 and 0x24000, which gives 0x2000, although the file has only 0x1100 bytes.
        EXPECT_EQ(view.m_nCurAddr.Load(), 0x2000u) << "bytes read";
        EXPECT_EQ(view.m_nStage.Load(), STAGE_FINISHED);
        EXPECT_EQ(dialogs, 1);
        // Without the removal the second chip could pass on the dump the first one left.
        std::remove(dump.c_str());
    }
}

// A range inside the flash that starts inside a sector and ends at the flash end is served, read
// in the sectors it touches and nothing past the flash end.
TEST_F(Read2210, ARangeEndingAtTheFlashEndIsServedWhateverItsStart)
{
    // The range starts at 0x1FEF00, 0xF00 into its sector, and ends exactly at 0x200000. Rounding
    // the length up to 0x2000 from that start would give 0x200F00 and refuse a range that fits, so
    // the limit has to be applied to the range itself.
    Record().startAddr = k2MiB - 0x1100;
    Record().fileLen = 0x1100;
    EXPECT_EQ(Run(_Thread_Read_2210), 1) << BoxTexts();
    const std::string written = ReadText(dump);
    EXPECT_TRUE(Bytes(written.begin(), written.end()) == target.ReadFlash(k2MiB - 0x1100, 0x1100));
    std::vector<std::string> reads;
    for (const SimLogEntry& e : target.Log()) {
        if (e.cmd == SimCmd::FlashRead4K)
            reads.push_back(e.Describe());
    }
    EXPECT_EQ(reads, (std::vector<std::string>{"FlashRead4K 0x001FE000 len=4096", "FlashRead4K 0x001FF000 len=4096"}));
    EXPECT_TRUE(boxes.empty()) << BoxTexts();
}

// A refusal reads no sector and writes no file; those made before the connect send nothing.
TEST_F(Read2210, RangesThatDoNotFitAreRefusedBeforeASectorIsRead)
{
    struct Case {
        const char* name;
        uint32_t start, length;
        int result;
        bool connects;
        const char* box;
    };
    // Each row fails one check. 0x10001 is one byte more than the buffer; 0xFFFFF000 + 0x2000 is
    // 0x100001000, which a 32-bit sum would wrap to 0x1000; 0x1FF000 + 0x1001 is 0x200001, one
    // byte past the flash. Only the last needs the device's id, so it alone connects first and
    // ends with -11 instead of -1.
    const Case cases[] = {
        {"longer than the read-back buffer", 0, kReadBufSize + 1, -1, false, "rdFileBufSz"},
        {"past the 32-bit address space", 0xFFFFF000, 0x2000, -1, false, "address space"},
        {"past the end of the flash", k2MiB - 0x1000, 0x1001, -11, true, "0x200000-byte flash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackToBootLoader();
        Record().startAddr = c.start;
        Record().fileLen = c.length;
        EXPECT_EQ(Run(_Thread_Read_2210), c.result);
        EXPECT_EQ(target.CountLog(SimCmd::FlashRead4K), 0);
        EXPECT_EQ(target.CountLog(SimCmd::LinkCheck) > 0, c.connects);
        EXPECT_EQ(dialogs, 0) << "no file asked for";
        EXPECT_NE(BoxTexts().find(c.box), std::string::npos) << BoxTexts();
        EXPECT_FALSE(PathExists(dump));
    }
}

TEST_F(Read2210, ACancelledDialogAndAnUnwritableFileFail)
{
    Record().startAddr = 0x1000;
    Record().fileLen = 0x1000;
    chosen.reset();
    EXPECT_EQ(Run(_Thread_Read_2210), -1);
    // Comparing the whole text also proves that exactly one box was shown and that its caption was
    // empty.
    EXPECT_EQ(BoxTexts(), std::string("|") + kNoSaveFileCn + "\n");
    EXPECT_EQ(target.CountLog(SimCmd::FlashRead4K), 0);

    BackToBootLoader();
    // The dialog succeeds here but the folder does not exist, so the failure comes from writing
    // the file. The box has to carry the path and the system's reason.
    chosen = ini.File("no-such-folder/dump.bin");
    EXPECT_EQ(Run(_Thread_Read_2210), -1) << "no \"Done\" for a dump that is not there";
    EXPECT_NE(BoxTexts().find("no-such-folder/dump.bin cannot be written: No such file or directory"),
              std::string::npos)
        << BoxTexts();
}

TEST_F(Read2210, AnUnreadableSectorFailsAfterFiveTries)
{
    Record().startAddr = 0x3000;
    Record().fileLen = 0x3000;
    // Drops five replies for the sector at 0x4000 only. The one at 0x3000 is read once, 0x4000
    // uses up its five tries, and 0x5000 is not reached, which makes the six reads counted below.
    target.InjectFault(SimFault::Drop(SimCmd::FlashRead4K, 0x4000, 5));
    EXPECT_EQ(Run(_Thread_Read_2210), -1);
    EXPECT_EQ(target.CountLog(SimCmd::FlashRead4K), 6) << "one sector, then five tries";
    EXPECT_FALSE(PathExists(dump));
}

// ---- Offline-writer read-back ----

class ReadBox : public ReadBackRig {
protected:
    ReadBox() : ReadBackRig(CHIP_VQ5120_OFFLINE_WRITER, Target(SimState::BootLoader, false))
    {
        target.LoadFlash(0, flash.data(), flash.size());
        view.m_bGuiMode = 1;  // the box's read-back is a form button
    }
    const Bytes flash = Pattern(k2MiB, 11);
};

TEST_F(ReadBox, TheDumpEqualsTheFlashAtTheSelectedRateAndProgressCountsSectors)
{
    view.m_nBaudSel = 2;
    view.m_nBaud = 1000000;
    Record().startAddr = 0x40000;
    Record().fileLen = 0x1100;
    EXPECT_EQ(Run(_Thread_Read_offline_writer_5120), 1);
    EXPECT_EQ(target.CountLog(SimCmd::SetBaudRate), 1);
    EXPECT_EQ(target.CountLog(SimCmd::LinkCheck), 0) << "the box answers at once: no capture";
    const std::string written = ReadText(dump);
    EXPECT_TRUE(Bytes(written.begin(), written.end()) == target.ReadFlash(0x40000, 0x1100));
    // This worker's progress unit differs from the VQ2210 one, which counts bytes: the same 0x1100
    // bytes from an aligned start show as 2 here and as 0x2000 there.
    EXPECT_EQ(view.m_nCurAddr.Load(), 2u) << "sectors read";
}

TEST_F(ReadBox, FailuresEndWithTheirCodes)
{
    Record().startAddr = 0x40000;
    Record().fileLen = 0x2000;
    // A cancelled dialog in the English form: its own text, caption and buttons.
    chosen.reset();
    EXPECT_EQ(Run(_Thread_Read_offline_writer_5120), -1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kNoSaveFileEn);
    EXPECT_EQ(boxes[0].caption, "Warning");
    // The mask leaves only the button choice of the type, so an icon or another flag in it does
    // not affect the comparison.
    EXPECT_EQ(boxes[0].type & UI_MB_BUTTONS_MASK, unsigned(UI_MB_OKCANCEL));
    EXPECT_EQ(boxes[0].languageId, kUiLanguageUsEnglish);
    // ... and in the Chinese one.
    view.m_bChinese = 1;
    BackToBootLoader();
    EXPECT_EQ(Run(_Thread_Read_offline_writer_5120), -1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kNoSaveFileCn);
    // A baud switch the box does not answer.
    chosen = dump;
    // The dialog answers with a path again, so a cancelled dialog cannot be what ends this run.
    // The result -10 then belongs to the unanswered baud command, and no sector may be read after
    // it.
    view.m_nBaudSel = 1;
    view.m_nBaud = 1000000;
    BackToBootLoader();
    target.InjectFault(SimFault::Drop(SimCmd::SetBaudRate));
    EXPECT_EQ(Run(_Thread_Read_offline_writer_5120), -10);
    EXPECT_EQ(target.CountLog(SimCmd::FlashRead4K), 0);
}

// ---- VQ2260 verify ----

class Verify2260 : public ReadBackRig {
protected:
    Verify2260() : ReadBackRig(CHIP_VQ2260, Target(SimState::BootLoader, false))
    {
        Record().startAddr = 0x1000;
        Record().fileLen = 0x3000;
        Record().infoAddr = 0x7D000;
        // The verify worker takes the expected value from the record, so these tests set fileCRC
        // directly and put nothing into the image buffer.
        Record().fileCRC = Crc32Update(kCrc32Start, image.data(), image.size());
        // Stored least significant byte first: 01 02 03 04 05 06 in flash appears in the report as
        // 0x060504030201.
        const uint8_t id[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
        target.LoadFlash(0x7D000, id, sizeof id);
    }
    const Bytes image = Pattern(0x3000, 77);
};

TEST_F(Verify2260, TheDeviceCrcIsComparedWithTheImageAndTheReportShownEitherWay)
{
    const Bytes erased(0x3000, 0xFF);
    struct Case {
        const char* name;
        // Refers to erased or image, which both outlive the table, so the pattern is not copied.
        const Bytes& flash;
        int result;
    };
    const Case cases[] = {{"unprogrammed device", erased, -7}, {"programmed device", image, 1}};
    const std::string log = VerifyLogPath(CHIP_VQ2260);
    ASSERT_EQ(log, ini.File("2260verify.log"));
    std::string expectedLog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackToBootLoader();
        // Only the compared range changes between rows; the ID sector loaded by the fixture stays,
        // so both reports show the same device address.
        target.LoadFlash(0x1000, c.flash.data(), c.flash.size());
        EXPECT_EQ(Run(_Thread_Verify_2260), c.result);
        const std::string crcs = "src file CRC\t=" + Hex8(Record().fileCRC) + "\r\n2210 CRC\t=" +
                                 Hex8(Crc32Update(kCrc32Start, c.flash.data(), c.flash.size())) + "\r\n";
        ASSERT_EQ(boxes.size(), 1u) << "the report is shown";
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Text after the address line is left open, because the mismatch row adds to it.
        EXPECT_EQ(boxes[0].text.rfind(crcs + "设备地址=0x060504030201\r\n", 0), 0u) << boxes[0].text;
        EXPECT_EQ(boxes[0].text.find("MISMATCH") != std::string::npos, c.result < 0);
        // Grows by one line per row, so the final comparison shows that the second verify appends
        // to the log and does not replace the first line. The log separates its fields by commas
        // where the box uses line breaks.
        expectedLog += "src file CRC\t=" + Hex8(Record().fileCRC) + ",2210 CRC\t=" +
                       Hex8(Crc32Update(kCrc32Start, c.flash.data(), c.flash.size())) + ",设备地址=0x060504030201,\r\n";
    }
    EXPECT_EQ(ReadText(log), expectedLog) << "one line per verify, beside pyxler.ini";
}

TEST_F(Verify2260, AnEmptyRangeIsNeverSentAndFailuresShowNoReport)
{
    Record().fileLen = 0;
    // The CRC over no bytes is still its start value, so an empty range compares equal. An
    // inclusive end of 0x1000 + 0 - 1 would lie below the start, which is why no command may be
    // sent for it.
    Record().fileCRC = kCrc32Start;
    EXPECT_EQ(Run(_Thread_Verify_2260), 1);
    EXPECT_EQ(target.CountLog(SimCmd::CheckCRC), 0) << "no wrapped end address";

    Record().fileLen = 0x3000;
    BackToBootLoader();
    target.InjectFault(SimFault::Drop(SimCmd::CheckCRC));
    // An unanswered command gives the same -7 as a mismatch. The missing box is what tells the two
    // apart.
    EXPECT_EQ(Run(_Thread_Verify_2260), -7);
    EXPECT_TRUE(boxes.empty());
}

// The CRC range and the 4 KB read at infoAddr are checked against the flash the device's JEDEC id
// names before either is sent: a range past the flash end (which the flash would wrap to sector 0,
// where a CRC could match) ends -11 with the reason and no report.
TEST_F(Verify2260, RangesPastTheFlashEndAreRefusedBeforeTheirCommands)
{
    struct Case {
        const char* name;
        uint32_t start, length, infoAddr;
        int result;
        const char* reason;
    };
    // The ends are 0x201000, 0x201000, 0x200800 and 0x200000, and only the last one fits. In the
    // third row the CRC range itself is fine, yet no CRC command may go out, so both ranges have
    // to be checked before either command is sent.
    const Case cases[] = {
        {"CRC range one sector past the end", k2MiB - 0x1000, 0x2000, 0x7D000, -11,
         "The verify range 0x1FF000 + 0x2000 runs past the end of the 0x200000-byte flash"},
        {"CRC range from the flash end", k2MiB, 0x1000, 0x7D000, -11, "runs past the end of the 0x200000-byte flash"},
        {"the 4 KB read at infoAddr past the end", 0x1000, 0x3000, k2MiB - 0x800, -11,
         "The 4 KB read at the device-ID address 0x1FF800 runs past the end of the 0x200000-byte flash"},
        {"CRC range ending at the flash end", k2MiB - 0x2000, 0x2000, 0x7D000, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackToBootLoader();
        Record().startAddr = c.start;
        Record().fileLen = c.length;
        Record().infoAddr = c.infoAddr;
        // The CRC a flash that wraps at its end gives over the range: what a wrapped command matches.
        Bytes wrapped;
        // The 64-bit counter can pass the flash end without wrapping by itself. For the first row
        // it visits 0x1FF000 and then 0x200000, which the modulo turns into sector 0.
        for (uint64_t a = c.start; a < uint64_t(c.start) + c.length; a += 0x1000) {
            const Bytes sector = target.ReadFlash(static_cast<uint32_t>(a % k2MiB), 0x1000);
            wrapped.insert(wrapped.end(), sector.begin(), sector.end());
        }
        // With this CRC in the record, a worker that sent the wrapped range would find a match and
        // return 1. Only the range check can produce -11.
        Record().fileCRC = Crc32Update(kCrc32Start, wrapped.data(), c.length);
        EXPECT_EQ(Run(_Thread_Verify_2260), c.result);
        if (c.reason) {
            EXPECT_NE(report.Reason().find(c.reason), std::string::npos) << report.Reason();
            EXPECT_EQ(target.CountLog(SimCmd::CheckCRC), 0);
            EXPECT_EQ(target.CountLog(SimCmd::FlashRead4K), 0);
            EXPECT_TRUE(report.Notices().empty()) << "no report";
        } else {
            EXPECT_EQ(target.CountLog(SimCmd::CheckCRC), 1);
        }
    }
}

// A part the flash table does not hold leaves the VQ2260's flash end open, as in its program run:
// a range inside the device's flash is compared (an assumed 512 KiB would refuse it), and one
// that passes the address space is refused naming the unknown size.
class Verify2260UnknownPart : public ReadBackRig {
protected:
    Verify2260UnknownPart() : ReadBackRig(CHIP_VQ2260, UnknownPart()) {}
    // Static because it runs while the base class is being constructed, before this object's own
    // part exists.
    static SimConfig UnknownPart()
    {
        SimConfig c = Target(SimState::BootLoader, false);
        c.jedecId = 0x123456;
        return c;
    }
};

TEST_F(Verify2260UnknownPart, HasAnOpenFlashEnd)
{
    // 1 MiB is beyond an assumed 512 KiB end but inside the simulated 2 MiB flash; the information
    // sector at 0x1E1000 is as well. The expected CRC is taken from whatever the flash holds, so
    // the run must match.
    Record().startAddr = 0x100000;
    Record().fileLen = 0x1000;
    Record().infoAddr = 0x1E1000;
    const Bytes flash = target.ReadFlash(0x100000, 0x1000);
    Record().fileCRC = Crc32Update(kCrc32Start, flash.data(), flash.size());
    EXPECT_EQ(Run(_Thread_Verify_2260), 1);
    EXPECT_EQ(target.CountLog(SimCmd::CheckCRC), 1);

    BackToBootLoader();
    Record().startAddr = 0xFFFFF000;
    Record().fileLen = 0x2000;
    EXPECT_EQ(Run(_Thread_Verify_2260), -11);
    EXPECT_NE(report.Reason().find("runs past the end of the address space (the flash size is unknown)"),
              std::string::npos)
        << report.Reason();
    EXPECT_EQ(target.CountLog(SimCmd::CheckCRC), 0);
}

// ---- VQ2210 verify ----

class Verify2210 : public ReadBackRig {
protected:
    Verify2210() : ReadBackRig(CHIP_VQ2210, Target(SimState::BootLoader, true)) {}

    // Loads the image into the image buffer and sets the record as the VQ2210 loader does.
    void UseImage(const Bytes& image, const char* name, int64_t crcLength)
    {
        std::copy(image.begin(), image.end(), view.m_pImageBuf);
        // The rest of the buffer has to look like erased flash, since the CRC range can be longer
        // than the file. A 0x40000-byte image checked over 0xFD000 bytes takes 0xBD000 of them
        // from this filling.
        std::fill(view.m_pImageBuf + image.size(), view.m_pImageBuf + kImageBufSize, 0xFF);
        SettingsRecord& r = Record();
        r.startAddr = 0;
        r.fileLen = static_cast<uint32_t>(image.size());
        std::memset(r.devName, 0, sizeof r.devName);
        // The record was zeroed just before and the copy stops one byte short, so the name stays
        // terminated even when it is cut.
        std::strncpy(r.devName, name, sizeof r.devName - 1);
        uint32_t crc = 0;
        // The record is passed with its name already set because the name is part of the CRC. A
        // failure here leaves only this helper, and the calling test goes on.
        ASSERT_EQ(CalcImageCrc2210(view.m_pImageBuf, kImageBufSize, r.fileLen, crcLength, r, crc), 0);
        r.fileCRC = crc;
    }
    // A device information sector: the ID and the name.
    void PutInfo(uint32_t address, const char* name)
    {
        const uint8_t id[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
        target.LoadFlash(address, id, sizeof id);
        // The name follows the six ID bytes, and the + 1 stores its terminator. Without it, the
        // erased or older bytes behind the name would be read as part of it.
        target.LoadFlash(address + 6, reinterpret_cast<const uint8_t*>(name), std::strlen(name) + 1);
    }
};

TEST_F(Verify2210, ADeviceThatDoesNotHoldTheImageEndsMinus7WithTheReport)
{
    Bytes image = Image2210(0x40000, 0, 0xED800, Config2210(0, Text("CFG"), Bytes(6, 0)));
    const Bytes body = Pattern(0x30000, 3);
    // Starts at 0x1000 so that the first sector keeps the header, with the tag at 0x110 and the
    // flag byte at 0x117 that decide the layout.
    std::copy(body.begin(), body.end(), image.begin() + 0x1000);
    UseImage(image, "LAMP", kInfo1MiB);
    // Unprogrammed: the erased CRC (and an erased name of 32 bytes) beside the image's.
    const Bytes erased(kInfo1MiB + 38, 0xFF);
    // The CRC is carried on from the flash range into the name. An erased name has no terminator,
    // so its full 32 bytes count, whereas LAMP on a programmed device ends at its NUL.
    const uint32_t erasedCrc = Crc32Update(Crc32Update(kCrc32Start, erased.data(), kInfo1MiB), erased.data(), 32);
    EXPECT_EQ(Run(_Thread_Verify_2210), -7);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind("src file CRC\t=" + Hex8(Record().fileCRC) + "\r\n2210 CRC\t=" + Hex8(erasedCrc) +
                                      "\r\n蓝牙设备地址=0xFFFFFFFFFFFF\r\n蓝牙设备名=",
                                  0),
              0u)
        << boxes[0].text;
    // The result also covers the name, yet the device is asked for one range only.
    EXPECT_EQ(target.CountLog(SimCmd::CheckCRC), 1);

    // Programmed with the image and its name: a match, CRC [0, 0xFD000) then the name.
    Bytes flash(kInfo1MiB, 0xFF);
    std::copy(image.begin(), image.end(), flash.begin());
    // Loads the image with the same 0xFF filling as the image buffer, up to but not including the
    // information sector, so both sides of the comparison run over equal bytes.
    target.LoadFlash(0, flash.data(), flash.size());
    PutInfo(kInfo1MiB, "LAMP");
    BackToBootLoader();
    EXPECT_EQ(Run(_Thread_Verify_2210), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "src file CRC\t=" + Hex8(Record().fileCRC) + "\r\n2210 CRC\t=" + Hex8(Record().fileCRC) +
                                 "\r\n蓝牙设备地址=0x605040302010\r\n蓝牙设备名=LAMP");
    EXPECT_EQ(view.m_nStage.Load(), STAGE_FINISHED);

    // Another name on the device: the CRC differs, -7 with the report.
    PutInfo(kInfo1MiB, "LAMQ");
    BackToBootLoader();
    // The flash range still matches, so the single changed letter of the name is enough to fail
    // the verify.
    EXPECT_EQ(Run(_Thread_Verify_2210), -7);
    EXPECT_EQ(boxes.size(), 1u);
    const std::string log = ReadText(ini.File("2210verify.log"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << "one log line per report";
}

TEST_F(Verify2210, TheCompactLayoutComparesBothRangesAndShowsNoReportWhenTheyDiffer)
{
    Bytes image = Image2210(0x9000, kFlagCompact2210, kCompactConfigAddr2210, Config2210(0, Text("CFG"), Bytes(6, 0)));
    const Bytes body = Pattern(0x9000, 8);
    // The two copies leave 0x100 to 0xFFF alone, which holds the tag and the flag byte. The
    // compact flag and the tag are then written explicitly, since the verify plan is chosen from
    // them.
    std::copy(body.begin(), body.begin() + 0x100, image.begin());
    std::copy(body.begin() + 0x1000, body.end(), image.begin() + 0x1000);
    image[0x117] = kFlagCompact2210;
    std::copy_n("VQ2210", 6, image.begin() + 0x110);
    std::fill(image.begin() + 0x4000, image.begin() + 0x5000, 0xFF);
    // Five bytes include the terminator. The name sits 6 bytes into the information sector at
    // 0x4000, the same place PutInfo uses on the device.
    std::memcpy(image.data() + 0x4006, "BAND", 5);
    UseImage(image, "BAND", 0);
    target.LoadFlash(0, image.data(), image.size());
    PutInfo(0x4000, "BAND");
    EXPECT_EQ(Run(_Thread_Verify_2210), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("2210 CRC\t=" + Hex8(Record().fileCRC)), std::string::npos)
        << "both lines show the image's CRC";
    std::vector<std::string> crcs;
    for (const auto& e : target.Log())
        if (e.cmd == SimCmd::CheckCRC)
            crcs.push_back(Hex8(e.address) + "+" + Hex8(e.length));
    // The ranges are [0, 0x2000) and [0x5000, 0x9000), the second ending at the file's end. The
    // sectors from 0x2000 to 0x4FFF are outside both, so the ID that PutInfo adds at 0x4000 does
    // not disturb the comparison.
    EXPECT_EQ(crcs, (std::vector<std::string>{Hex8(0) + "+" + Hex8(0x2000), Hex8(0x5000) + "+" + Hex8(0x4000)}));

    // 0x1234 lies in the first range, and inverting the byte guarantees a difference. Unlike the
    // one-range layout, a mismatch here ends with -7 and no box.
    const uint8_t other = image[0x1234] ^ 0xFF;
    target.LoadFlash(0x1234, &other, 1);
    BackToBootLoader();
    EXPECT_EQ(Run(_Thread_Verify_2210), -7);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Verify2210, FailuresEndWithTheirCodes)
{
    const Bytes image = Image2210(0x40000, 0, 0xED800, Config2210(0, Text("CFG"), Bytes(6, 0)));
    UseImage(image, "LAMP", kInfo1MiB);
    struct Case {
        const char* name;
        SimFault fault;
        int result;
    };
    const Case cases[] = {
        {"information sector unreadable", SimFault::Drop(SimCmd::FlashRead4K, kInfo1MiB, 5), -1},
        {"CRC command unanswered", SimFault::Drop(SimCmd::CheckCRC), -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackToBootLoader();
        // Drops left over from the previous row would otherwise act on this one and give the wrong
        // code.
        target.ClearFaults();
        target.InjectFault(c.fault);
        EXPECT_EQ(Run(_Thread_Verify_2210), c.result);
        // The device is unprogrammed, so a run that got as far as comparing would also end in -7,
        // but with a report. The empty list shows that the failure came earlier.
        EXPECT_TRUE(boxes.empty()) << "no report after a failure";
    }
}

TEST(VerifyPlan2210, TheInformationAddressAndTheCrcLengthFollowTheImage)
{
    struct Case {
        const char* name;
        uint8_t flags;
        bool tagged;
        uint32_t infoAddr, crcLength;
    };
    // For sizes 0, 1 and 2 the information sector lies 0x3000 below the flash end, for example
    // 0x80000 - 0x3000 = 0x7D000; value 3 falls back to the 1 MiB address. Without the tag the
    // flag still picks the address, but the CRC length is the file's 0x3000. The compact row has
    // length 0 because two separate ranges are used.
    const Case cases[] = {
        {"1 MiB", 0, true, 0xFD000, 0xFD000},
        {"512 KiB", 1, true, 0x7D000, 0x7D000},
        {"2 MiB", 2, true, 0x1FD000, 0x1FD000},
        {"no size", 3, true, 0xFD000, 0xFD000},
        {"untagged: the file's length", 1, false, 0x7D000, 0x3000},
        {"compact", kFlagCompact2210, true, 0x4000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image(0x6000, 0xFF);
        if (c.tagged)
            std::copy_n("VQ2210", 6, image.begin() + 0x110);
        image[0x117] = c.flags;
        SettingsRecord r{};
        r.fileLen = 0x3000;
        VerifyPlan2210 plan;
        EXPECT_EQ(PlanVerify2210(image.data(), image.size(), r, plan), "");
        EXPECT_EQ(plan.infoAddr, c.infoAddr);
        EXPECT_EQ(plan.crcLength, c.crcLength);
    }
    // Ranges that do not fit are refused.
    Bytes image(0x6000, 0xFF);
    image[0x117] = 0;
    SettingsRecord r{};
    // With the 1 MiB flag the CRC length is 0xFD000, so the range from this start passes 2^32
    // whatever fileLen is.
    r.startAddr = 0xFFFFF000;
    VerifyPlan2210 plan;
    std::copy_n("VQ2210", 6, image.begin() + 0x110);
    EXPECT_NE(PlanVerify2210(image.data(), image.size(), r, plan), "") << "past the address space";
    image[0x117] = kFlagCompact2210;
    r.startAddr = 0;
    // One sector more than the 0x6000-byte buffer. The plan must refuse it, since the second
    // compact range runs to the file's end and would be read from beyond the image.
    r.fileLen = 0x7000;
    EXPECT_NE(PlanVerify2210(image.data(), image.size(), r, plan), "") << "compact range past the image buffer";
}

TEST(ReadBackProfiles, TheNewWorkersAreInTheirRows)
{
    EXPECT_EQ(ChipProfileOf(CHIP_VQ2260).WorkerFor(OperationKind::Verify), _Thread_Verify_2260);
    EXPECT_EQ(ChipProfileOf(CHIP_VQ2210).WorkerFor(OperationKind::Verify), _Thread_Verify_2210);
    EXPECT_EQ(ChipProfileOf(CHIP_VQ2210).WorkerFor(OperationKind::ReadBack), _Thread_Read_2210);
    EXPECT_EQ(ChipProfileOf(CHIP_VQ2280).WorkerFor(OperationKind::ReadBack), _Thread_Read_2210);
    EXPECT_EQ(ChipProfileOf(CHIP_VQ5120_OFFLINE_WRITER).WorkerFor(OperationKind::ReadBack),
              _Thread_Read_offline_writer_5120);
    // pending is a mask with a bit per operation, so 0 means that none of the operations of these
    // types is still marked as pending.
    for (int chip : {CHIP_VQ2260, CHIP_VQ2210, CHIP_VQ2280, CHIP_VQ5120_OFFLINE_WRITER})
        EXPECT_EQ(ChipProfileOf(chip).pending, 0) << g_chipNamesEn[chip];
}

}  // namespace
