// The VQ5120 read-back and verify workers and the range CRC check against the simulated target,
// in-process on a virtual clock: the dump against the target's flash, the summary of the device
// values, the refusals made before the device is touched, and the verify report.
#include "engine/readback_5120.h"

#include "engine/chip_profiles.h"
#include "engine/verify_report.h"
#include "platform/ui/message_box.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "support/crc32.h"
#include "support/files.h"
#include "tests/common/scoped_ini.h"
#include "tests/engine/view_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kFlashSize = 0x200000;
constexpr uint32_t kReadBufSize = 0x10000;
// Held in 64 bits because 2^32 itself does not fit in a uint32_t. It is the exclusive end used
// when no flash size is known yet.
constexpr uint64_t kAddressSpace = uint64_t(1) << 32;

// The i >> 9 term moves the sequence on by one every 512 bytes, so a byte differs by 8 from the
// one a sector later: with seed 3, 0x11000 holds 0x8B and 0x12000 holds 0x93. The pattern repeats
// after 128 KiB.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 29 + seed + (i >> 9));
    return b;
}

// Starts in the running firmware, so a read-back has to get the device into its boot loader first.
// The JEDEC id is left at the simulator's default, which the range tests below rely on to name a 2
// MiB flash.
SimConfig FirmwareTarget()
{
    SimConfig c;
    c.startState = SimState::Firmware;
    c.flashSize = kFlashSize;
    return c;
}

int CountLines(const std::string& text)
{
    // Counts line ends, so a last line without one would be missed; Run adds it to the text it
    // hands out.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class ReadBack5120 : public ViewFixture {
protected:
    // The configuration is a parameter so that derived fixtures can start the target in another
    // state or with a larger flash and still share the record, pattern and Run.
    explicit ReadBack5120(SimConfig config = FirmwareTarget()) : ViewFixture(config)
    {
        PrepareCommandLineRun(view, CHIP_VQ5120, kBootBaudRate, 0x1000, kReadBufSize, kPortName);
        view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ5120);
        view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
        target.LoadFlash(0, flash.data(), flash.size());
    }

    SettingsRecord& Record() { return *view.m_pSettings; }

    // Opens the port and runs the worker as the dispatch does; out gets the closing report's
    // text as lines ("\r\n" as "\n", and a last one).
    int Run(void (*worker)(CViewCore*), std::string* out = nullptr)
    {
        target.ClearLog();
        report.Clear();
        // Reset so that the check after the worker sees this run's finish step and not an earlier
        // one's.
        view.m_bFinished = 0;
        view.m_nStop = 0;
        EXPECT_EQ(view.OpenMainPort(kBootBaudRate, view.m_bGuiMode ? kPortOfForm : kPortName), 1);
        BeginTestRun(view, worker == _Thread_Read_5120);
        worker(&view);
        if (out) {
            const std::vector<UiMessageBoxRequest> notices = report.Notices();
            // Takes the last notice, the closing report; with no notice the text stays empty, and
            // no line end is added to it.
            std::string text = notices.empty() ? "" : notices.back().text;
            for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
                text.erase(at, 1);
            *out = text.empty() || text.back() == '\n' ? text : text + "\n";
        }
        EXPECT_EQ(view.m_bFinished, 1) << "every run ends in the finish step";
        EXPECT_EQ(report.Ends(), 1);
        // 0 stands for a run that reported no result. No test here expects it, so such a run
        // fails.
        return report.Result().value_or(0);
    }
    // The closing reports, as "caption|text".
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> boxes;
        // Only notices are collected. A refusal does not appear here, so tests of refusals look at
        // report.Refusals() and report.Reason().
        for (const UiMessageBoxRequest& box : report.Notices())
            boxes.push_back(box.caption + "|" + box.text);
        return boxes;
    }

    // The flash commands the target saw (link checks, texts and restarts left out).
    int FlashCommands() const
    {
        return target.CountLog(SimCmd::FlashRead4K) + target.CountLog(SimCmd::CheckCRC) +
               target.CountLog(SimCmd::SetBaudRate);
    }

    void Put(uint32_t address, const std::string& text)
    {
        // The length comes from the string and not from a terminator, so text with an embedded NUL
        // is stored whole, and no NUL is added after it. The cut-off tests depend on the second
        // point.
        target.LoadFlash(address, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }

    ScopedIni ini;
    std::string dump = ini.File("dump.bin");
    const Bytes flash = Pattern(kFlashSize, 3);
};

TEST_F(ReadBack5120, TheDumpEqualsTheFlashOverTheRangeAndTheSummaryGoesToStandardOutput)
{
    view.m_strDumpFile = dump;
    Record().startAddr = 0x11000;
    Record().fileLen = 0x2345;  // not a multiple of 4 KB: three sectors read, the length written
    Record().progFlag = PF_MAIN_BIN;
    std::string out;
    EXPECT_EQ(Run(_Thread_Read_5120, &out), 1);
    const std::string written = ReadText(dump);
    EXPECT_TRUE(Bytes(written.begin(), written.end()) == target.ReadFlash(0x11000, 0x2345));
    // The range ends at 0x13345, so it touches the sectors at 0x11000, 0x12000 and 0x13000. The
    // file still gets 0x2345 bytes and not the 0x3000 that were read.
    EXPECT_EQ(target.CountLog(SimCmd::FlashRead4K), 3);
    EXPECT_EQ(target.CountLog(SimCmd::SetBaudRate), 0) << "the command line reads at 115200";
    EXPECT_EQ(out, "Done Successfully\n");
}

struct SummaryCase {
    const char* name;
    uint32_t progFlag;
    std::string summary;
};

TEST_F(ReadBack5120, TheSummaryShowsTheChosenValues)
{
    const uint8_t id[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    target.LoadFlash(0x1E1010, id, sizeof id);
    // The explicit length 13 keeps the NUL and the four bytes after it: 8 + 1 + 4. Built from the
    // literal alone, the string would stop at the NUL and the test would not show that the name
    // ends there.
    Put(0x1E2000, std::string("MyDevice\0rest", 13));
    Put(0x1E3100, "{\"k\":\"v\"}tail");
    view.m_strDumpFile = dump;
    Record().startAddr = 0x11000;
    Record().fileLen = 0x1000;
    Record().infoAddr = 0x1E1010;
    Record().infoNameAddr = 0x1E2000;
    Record().licAddr = 0x1E3100;
    // The range's own text has no line end. An ID line replaces it, while a name is appended
    // straight to it, which is why the fourth row expects both on one line.
    const std::vector<SummaryCase> cases = {
        {"device ID, least significant byte stored first", PF_DEVICE_ID, "MAC:665544332211\n"},
        {"device ID stored most significant byte first", PF_DEVICE_ID | PF_BIG_ENDIAN_ID, "MAC:112233445566\n"},
        {"range and ID: the ID line replaces the range's", PF_MAIN_BIN | PF_DEVICE_ID, "MAC:665544332211\n"},
        {"range and name", PF_MAIN_BIN | PF_DEVICE_NAME, "Done Successfully" "SSID:MyDevice\n"},
        {"licence up to its brace", PF_LIC_CODE, "LIC:{\"k\":\"v\"}\n"},
        {"ID, name and licence", PF_DEVICE_ID | PF_DEVICE_NAME | PF_LIC_CODE,
         "MAC:665544332211\nSSID:MyDevice\nLIC:{\"k\":\"v\"}\n"},
    };
    for (const SummaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The dump of an earlier row would make the file check below meaningless.
        std::remove(dump.c_str());
        Record().progFlag = c.progFlag;
        std::string out;
        EXPECT_EQ(Run(_Thread_Read_5120, &out), 1);
        EXPECT_EQ(out, c.summary);
        EXPECT_EQ(PathExists(dump), (c.progFlag & PF_MAIN_BIN) != 0) << "a dump only when the range is read";
    }
}

TEST_F(ReadBack5120, The216CalibrationBytesShowAs14Lines)
{
    Record().adjAddr = 0x1F0020;
    Record().progFlag = PF_ADJUST;
    std::string out;
    EXPECT_EQ(Run(_Thread_Read_5120, &out), 1);
    ASSERT_EQ(out.rfind("Adjust:\n", 0), 0u) << out;
    // Skips the eight characters of the heading line, so that only the value lines are counted.
    const std::string lines = out.substr(8);
    // 216 = 13 * 16 + 8, so thirteen full lines and one of eight bytes. Each byte is followed by a
    // comma, the last one included.
    EXPECT_EQ(CountLines(lines), 14);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ','), 216);
    char first[8];
    std::snprintf(first, sizeof first, "%.2X,", flash[0x1F0020]);
    EXPECT_EQ(lines.substr(0, 3), first);
    // A byte takes three characters, two digits and a comma, so the first line end stands at 16 *
    // 3 = 48.
    EXPECT_EQ(lines.find('\n'), 16u * 3) << "16 bytes a line";
}

TEST_F(ReadBack5120, ValuesThatReachTheSectorEndAreCutThereAndMarked)
{
    // Four bytes from 0x1E2FFC end exactly at 0x1E3000. The worker reads one sector per value, so
    // it must stop there and mark the value as cut rather than look for the NUL further on.
    Put(0x1E2FFC, "ABCD");  // no NUL before the sector's end
    Put(0x1E3FFD, "{ab");   // no brace before it
    Record().infoNameAddr = 0x1E2FFC;
    Record().licAddr = 0x1E3FFD;
    // 0x1E4FF0 + 16 = 0x1E5000, so the last byte shown is followed by its comma and then the mark.
    Record().adjAddr = 0x1E4FF0;  // 16 of the 216 bytes in the sector
    Record().progFlag = PF_DEVICE_NAME | PF_LIC_CODE | PF_ADJUST;
    std::string out;
    EXPECT_EQ(Run(_Thread_Read_5120, &out), 1);
    EXPECT_NE(out.find(std::string("SSID:ABCD") + kValueCutMark + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("LIC:{ab") + kValueCutMark + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(",") + kValueCutMark + "\n"), std::string::npos) << out;
    EXPECT_EQ(target.CountLog(SimCmd::FlashRead4K), 3) << "one sector each, nothing beyond";
}

TEST_F(ReadBack5120, RangesThatDoNotFitAreRefusedBeforeTheDeviceIsTouched)
{
    struct Case {
        const char* name;
        uint32_t start, length, flags, infoAddr;
    };
    // The third row fits the buffer and fails only because 0xFFFFF000 + 0x2000 passes 2^32. In the
    // fourth, six bytes from 0x1E1FFB end at 0x1E2001, one byte into the next sector, and a device
    // ID is refused there, unlike a name, which is cut.
    const std::vector<Case> cases = {
        {"length beyond the read-back buffer", 0x11000, kReadBufSize + 1, PF_MAIN_BIN, 0},
        {"aligned length beyond the buffer", 0x11000, kReadBufSize + 0x800, PF_MAIN_BIN, 0},
        {"range past the 32-bit address space", 0xFFFFF000, 0x2000, PF_MAIN_BIN, 0},
        {"device ID across its sector's end", 0, 0, PF_DEVICE_ID, 0x1E1FFB},
    };
    view.m_strDumpFile = dump;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record().startAddr = c.start;
        Record().fileLen = c.length;
        Record().progFlag = c.flags;
        Record().infoAddr = c.infoAddr;
        EXPECT_EQ(Run(_Thread_Read_5120), -1);
        EXPECT_EQ(report.Refusals().size(), 1u) << "the refusal says why";
        EXPECT_FALSE(report.Reason().empty());
        // No link check means that the refusal came before the connect, which separates it from
        // the -11 refusals that need the device's id.
        EXPECT_EQ(target.CountLog(SimCmd::LinkCheck), 0);
        EXPECT_EQ(FlashCommands(), 0);
        EXPECT_FALSE(PathExists(dump));
    }
    // Calls the check directly, with the last row's record still in place, so the device ID across
    // the sector end is what it reports.
    EXPECT_EQ(ReadBackRangeProblem(Record(), kReadBufSize, kAddressSpace).empty(), false);
    // Choosing only the range takes the ID's address out of the check; otherwise the ID left from
    // the last row would still be refused.
    Record().progFlag = PF_MAIN_BIN;
    Record().startAddr = 0xFFFFF000;
    Record().fileLen = 0x1000;  // ends exactly at the address space's end
    EXPECT_EQ(ReadBackRangeProblem(Record(), kReadBufSize, kAddressSpace), "");
}

// After the capture the range and the values' sectors are checked against the flash the device's
// JEDEC id names: what leaves it ends -11 with the reason before a sector is read; a range inside
// it is served whatever its start, and no sector read reaches past the flash end.
TEST_F(ReadBack5120, TheRangeIsCheckedAgainstTheDeviceFlashBeforeASectorIsRead)
{
    struct Case {
        const char* name;
        uint32_t start, length, flags, infoAddr;
        int result;
        const char* reason;
    };
    // The ends of the range rows are 0x201000, 0x201000, 0x200000 and 0x200000, so the first two
    // are refused and the last two fit. 0x1FEF00 + 0x1100 fits although its length rounded up to
    // whole sectors would not.
    const std::vector<Case> cases = {
        {"one sector past the flash end", 0x1FF000, 0x2000, PF_MAIN_BIN, 0, -11, "runs past the end of the 0x200000-byte flash"},
        {"starts at the flash end", kFlashSize, 0x1000, PF_MAIN_BIN, 0, -11, "runs past the end of the 0x200000-byte flash"},
        {"the device ID's sector past the flash", 0, 0, PF_DEVICE_ID, kFlashSize + 0x10, -11,
         "The device ID at 0x200010 lies past the end of the 0x200000-byte flash"},
        {"starts inside a sector, ends at the flash end", 0x1FEF00, 0x1100, PF_MAIN_BIN, 0, 1, nullptr},
        {"the last two sectors", 0x1FE000, 0x2000, PF_MAIN_BIN, 0, 1, nullptr},
    };
    view.m_strDumpFile = dump;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dump.c_str());
        Record().startAddr = c.start;
        Record().fileLen = c.length;
        Record().progFlag = c.flags;
        Record().infoAddr = c.infoAddr;
        EXPECT_EQ(Run(_Thread_Read_5120), c.result);
        const std::string err = report.Reason();
        for (const SimLogEntry& e : target.Log()) {
            if (e.cmd == SimCmd::FlashRead4K) {
                // Added in 64 bits, so an address near the top of the 32-bit space cannot wrap to
                // a small sum and pass.
                EXPECT_LE(uint64_t(e.address) + e.length, kFlashSize) << e.Describe();
            }
        }
        if (c.reason) {
            EXPECT_NE(err.find(c.reason), std::string::npos) << err;
            EXPECT_EQ(target.CountLog(SimCmd::FlashRead4K), 0);
            EXPECT_FALSE(PathExists(dump));
        } else {
            const std::string written = ReadText(dump);
            EXPECT_TRUE(Bytes(written.begin(), written.end()) == target.ReadFlash(c.start, c.length));
        }
    }
}

// The read-back buffer's size comes from "rdFileBufSz" and need not be a multiple of 4 KB. The
// sectors a range touches are read through a sector of their own, so a range that fills such a
// buffer is served exactly, and nothing is written past the buffer's end (the sanitizer build
// sees it); a range longer than the buffer is refused before the device is touched.
TEST_F(ReadBack5120, ARangeIsReadIntoABufferOfOddSizeAndNeverPastIt)
{
    // 0x1800 is one and a half sectors, smaller than the two sectors that the served rows touch.
    ASSERT_TRUE(view.AllocateBuffers(0x1000, 0x1800));
    struct Row {
        uint32_t start, length;
        int result;
    };
    // The first row needs 0x2000 bytes of sectors for a 0x1800-byte buffer, so whole sectors
    // cannot be read straight into it. The second covers 0x11800 to 0x13000, half of its first
    // sector and all of the next. The third is one byte too long.
    const Row rows[] = {
        {0x11000, 0x1400, 1},  // two sectors for 0x1400 bytes
        {0x11800, 0x1800, 1},  // a range that starts inside a sector and fills the buffer
        {0x11000, 0x1801, -1},
    };
    view.m_strDumpFile = dump;
    Record().progFlag = PF_MAIN_BIN;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.start << "+" << row.length);
        Record().startAddr = row.start;
        Record().fileLen = row.length;
        EXPECT_EQ(Run(_Thread_Read_5120), row.result);
        const std::string err = report.Reason();
        if (row.result == 1) {
            const std::string written = ReadText(dump);
            EXPECT_TRUE(Bytes(written.begin(), written.end()) == target.ReadFlash(row.start, row.length));
        } else {
            EXPECT_NE(err.find("rdFileBufSz"), std::string::npos) << err;
            EXPECT_EQ(target.CountLog(SimCmd::FlashRead4K), 0);
        }
    }
}

// The failure names the dump file and the system's reason.
TEST_F(ReadBack5120, ADumpFileThatCannotBeWrittenFailsTheReadBack)
{
    // The first path fails because its folder is missing, the second because it is the directory
    // itself. The reasons are taken from strerror, so the comparison follows the system's own
    // wording.
    const struct {
        std::string path, reason;
    } cases[] = {
        {ini.File("no-such-folder/dump.bin"), std::strerror(ENOENT)},
        {ini.File(""), std::strerror(EISDIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        view.m_strDumpFile = c.path;
        Record().startAddr = 0x11000;
        Record().fileLen = 0x1000;
        Record().progFlag = PF_MAIN_BIN;
        std::string out;
        EXPECT_EQ(Run(_Thread_Read_5120, &out), -1);
        const std::string err = report.Reason();
        // Searching from position 0 makes this a test of how the message begins; more text may
        // follow the reason.
        EXPECT_EQ(err.rfind("The read-back dump file " + c.path + " cannot be written: " + c.reason, 0), 0u) << err;
        EXPECT_EQ(out.find("Done Successfully"), std::string::npos);
    }
}

TEST_F(ReadBack5120, ASectorUnreadableAfterFiveTriesFailsAndAStopEndsTheRead)
{
    view.m_strDumpFile = dump;
    Record().startAddr = 0x11000;
    Record().fileLen = 0x3000;
    Record().progFlag = PF_MAIN_BIN;
    // Five dropped replies use up all tries for the second sector. With the one good read of
    // 0x11000 that makes 1 + 5 reads; 0x13000 is not asked for, and no partial dump is left.
    target.InjectFault(SimFault::Make(SimFaultAction::DropReply, SimCmd::FlashRead4K, 0x12000, 5, 0));
    EXPECT_EQ(Run(_Thread_Read_5120), -1);
    EXPECT_EQ(target.CountLog(SimCmd::FlashRead4K), 1 + 5);
    EXPECT_FALSE(PathExists(dump));

    target.ClearFaults();
    // One drop fewer, so the last allowed try is answered and the whole range is written.
    target.InjectFault(SimFault::Make(SimFaultAction::DropReply, SimCmd::FlashRead4K, 0x12000, 4, 0));
    EXPECT_EQ(Run(_Thread_Read_5120), 1) << "the fifth try is taken";
    EXPECT_TRUE(PathExists(dump));
}

TEST_F(ReadBack5120, FormModeShowsTheSummaryInABoxAndAsksForAChoiceWhenNothingIsChosen)
{
    view.m_bGuiMode = 1;
    view.m_form.SetCurSel(IDC_BAUD_COMBO, 0);
    Record().progFlag = 0;
    EXPECT_EQ(Run(_Thread_Read_5120), 1);
    // Choosing nothing is not a failure: the run still ends with 1, and the box asks for a choice.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Alert|Please check the main bin button"});

    const uint8_t id[6] = {1, 2, 3, 4, 5, 6};
    target.LoadFlash(0x1E1000, id, sizeof id);
    Record().infoAddr = 0x1E1000;
    Record().progFlag = PF_DEVICE_ID;
    EXPECT_EQ(Run(_Thread_Read_5120), 1);
    // The box text keeps its \r\n, since Boxes returns it as reported; only the text from Run has
    // it turned into \n.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Warning|MAC:060504030201\r\n"});
}

TEST(ReadBackDumpName, FieldsAfterTheYearArePaddedWithASpace)
{
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so tm_mon 2 is printed as 3. Each field
    // after the year is two characters wide, filled with a space and not a zero.
    t.tm_year = 2023 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 16;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    EXPECT_EQ(ReadBackDumpName(t), "vq5120s_dump-2023- 3-16- 9- 5- 7.bin");
}

TEST(ReadBackProfiles, VQ5120AndTheSafeModeReadBackOnTheCommandLine)
{
    for (ChipType type : {CHIP_VQ5120, CHIP_VQ5160_SAFE_MODE}) {
        const ChipProfile& p = ChipProfileOf(type);
        EXPECT_EQ(p.WorkerFor(OperationKind::ReadBack), _Thread_Read_5120);
        EXPECT_TRUE(p.cliReadBack);
        // pending holds one bit per operation, so only the read-back bit is tested and other
        // operations may still be marked.
        EXPECT_EQ(p.pending & OpBit(OperationKind::ReadBack), 0);
    }
    EXPECT_EQ(ChipProfileOf(CHIP_VQ5120).WorkerFor(OperationKind::Verify), _Thread_Verify_5120);
}

// The size comes from the device: on a 4 MiB part a range across 2 MiB is served.
class ReadBack5120Large : public ReadBack5120 {
protected:
    ReadBack5120Large() : ReadBack5120(LargeTarget()) {}
    // Static because it is called to build the base class, before this object's own part exists.
    static SimConfig LargeTarget()
    {
        SimConfig c = FirmwareTarget();
        // The id and the size change together: the worker takes the flash end from the id, and the
        // simulator must really have the bytes behind it.
        c.jedecId = 0x1640C8;  // a 4 MiB part of the flash table
        c.flashSize = 2 * kFlashSize;
        return c;
    }
};

TEST_F(ReadBack5120Large, ARangeAcrossTwoMebibytesIsServedOnALargerFlash)
{
    view.m_strDumpFile = dump;
    // The range runs from 0x1FF000 to 0x201000. A fixed 2 MiB end would refuse it with -11, as the
    // same range is on the smaller part.
    Record().startAddr = 0x1FF000;
    Record().fileLen = 0x2000;
    Record().progFlag = PF_MAIN_BIN;
    EXPECT_EQ(Run(_Thread_Read_5120), 1);
    const std::string written = ReadText(dump);
    EXPECT_TRUE(Bytes(written.begin(), written.end()) == target.ReadFlash(0x1FF000, 0x2000));
}

// ---- Verify ----

class Verify5120 : public ReadBack5120 {
protected:
    Verify5120() : ReadBack5120(BootLoaderTarget())
    {
        // Form mode makes Run open the form's port and makes the worker use the form's baud
        // selection.
        view.m_bGuiMode = 1;
        Record().startAddr = 0x11000;
        Record().fileLen = 0x4000;
        Record().infoAddr = 0x1E1010;
    }
    static SimConfig BootLoaderTarget()
    {
        SimConfig c = FirmwareTarget();
        // The target already waits in its boot loader, unlike in the read-back tests. A run
        // reboots it, so a test with several runs has to restart it in this state.
        c.startState = SimState::BootLoader;
        return c;
    }
};

TEST_F(Verify5120, AnUnprogrammedDeviceReportsTheErasedCrcBesideTheImageCrcAndSucceeds)
{
    const Bytes image = Pattern(0x4000, 9);
    Record().fileCRC = Crc32Update(kCrc32Start, image.data(), image.size());
    const Bytes erased(0x4000, 0xFF);
    target.LoadFlash(0x11000, erased.data(), erased.size());
    const uint8_t id[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    target.LoadFlash(0x1E1010, id, sizeof id);

    // A mismatch still returns 1 for this chip, whereas the VQ2210 and VQ2260 workers return -7.
    // The operator learns of it only from the report's text.
    EXPECT_EQ(Run(_Thread_Verify_5120), 1);
    const std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    char crcs[96];
    std::snprintf(crcs, sizeof crcs, "src file CRC\t=0x%.8x\r\n2210 CRC\t=0x%.8x\r\n", uint32_t(Record().fileCRC),
                  Crc32Update(kCrc32Start, erased.data(), erased.size()));
    // The bar with nothing before it is an empty caption. The ID was stored as A1 to A6 and is
    // printed with the last byte first.
    EXPECT_EQ(boxes[0].rfind(std::string("|") + crcs + "A6A5A4A3A2A1\r\n", 0), 0u) << boxes[0];
    EXPECT_NE(boxes[0].find("CRC MISMATCH"), std::string::npos) << "the mismatch is shown plainly";
    EXPECT_EQ(target.CountLog(SimCmd::FlashRead4K), 1);
    EXPECT_EQ(view.m_nStage.Load(), STAGE_FINISHED);
}

TEST_F(Verify5120, AProgrammedDeviceMatchesAndTheFormRateIsUsed)
{
    // The expected CRC is taken over the same 0x4000 bytes that the fixture loaded at 0x11000, so
    // the device must match.
    Record().fileCRC = Crc32Update(kCrc32Start, flash.data() + 0x11000, 0x4000);
    view.m_nBaudSel = 2;
    view.m_nBaud = 1000000;
    EXPECT_EQ(Run(_Thread_Verify_5120), 1);
    EXPECT_EQ(target.BaudRate(), 2000000u) << "selection 2 doubles the rate";
    const std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].find("MISMATCH"), std::string::npos);
}

TEST_F(Verify5120, FailuresEndWithTheirCodes)
{
    struct Case {
        const char* name;
        SimFault fault;
        bool noBootLoader;
        int result;
    };
    // The empty address in the faults matches any address. Five drops are needed to use up the
    // sector tries, while one is enough for the CRC command, which is not repeated.
    const std::vector<Case> cases = {
        {"no boot loader", {}, true, -9},
        {"ID sector unreadable", SimFault::Make(SimFaultAction::DropReply, SimCmd::FlashRead4K, {}, 5, 0), false, -1},
        {"CRC command unanswered", SimFault::Make(SimFaultAction::DropReply, SimCmd::CheckCRC, {}, 1, 0), false, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target.ClearFaults();
        target.SetBootLoaderPresent(!c.noBootLoader);
        target.Restart(SimState::BootLoader, clock.Now());  // the finish step rebooted it
        // The first row carries only an empty fault; its failure comes from the missing boot
        // loader, so nothing is injected.
        if (!c.noBootLoader)
            target.InjectFault(c.fault);
        EXPECT_EQ(Run(_Thread_Verify_5120), c.result);
        EXPECT_TRUE(Boxes().empty()) << "no report after a failure";
    }
}

TEST_F(Verify5120, AnEmptyRangeSendsNoCrcCommand)
{
    Record().fileLen = 0;
    // The CRC of no bytes is the start value, so the comparison succeeds without asking the
    // device.
    Record().fileCRC = kCrc32Start;
    EXPECT_EQ(Run(_Thread_Verify_5120), 1);
    EXPECT_EQ(target.CountLog(SimCmd::CheckCRC), 0);
}

// ---- The range CRC check ----

TEST_F(Verify5120, VerifyRangeCrcComparesTheDeviceWithTheBuffer)
{
    // The check is called without a worker here, so the test opens the port itself and has to
    // close it at the end.
    ASSERT_EQ(view.OpenMainPort(kBootBaudRate, kPortName), 1);
    Bytes same(flash.begin() + 0x20000, flash.begin() + 0x23000);
    Bytes other = same;
    // A single changed bit, at device address 0x21234, is enough for -7.
    other[0x1234] ^= 1;
    // The stage is reported through a pointer that may be null; the later calls pass none.
    RelaxedField<uint32_t> stage{0};
    EXPECT_EQ(VerifyRangeCrc(same.data(), 0x3000, view.m_port, 0x20000, &stage), 1);
    EXPECT_EQ(stage.Load(), STAGE_CRC_CHECK);
    EXPECT_EQ(VerifyRangeCrc(other.data(), 0x3000, view.m_port, 0x20000, nullptr), -7);
    target.ClearLog();
    EXPECT_EQ(VerifyRangeCrc(same.data(), 0, view.m_port, 0, nullptr), 1) << "an empty range matches";
    // 0xFFFFF000 + 0x2000 passes 2^32, so the range is turned down with the mismatch code before
    // anything is sent. The log was cleared just before, so the count below covers this call and
    // the empty range.
    EXPECT_EQ(VerifyRangeCrc(same.data(), 0x2000, view.m_port, 0xFFFFF000, nullptr), -7);
    EXPECT_EQ(target.CountLog(SimCmd::CheckCRC), 0) << "neither is sent";
    target.InjectFault(SimFault::Make(SimFaultAction::DropReply, SimCmd::CheckCRC, {}, 1, 0));
    // The buffer equals the flash, so this -7 can come only from the dropped reply.
    EXPECT_EQ(VerifyRangeCrc(same.data(), 0x3000, view.m_port, 0x20000, nullptr), -7);
    view.CloseMainPort();
}

}  // namespace
