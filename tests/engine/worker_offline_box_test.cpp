// The offline box update against the simulated target standing in for the box's boot loader,
// in-process on a virtual clock: the layout of its flash, and the refusals that must come before
// anything is erased.
#include "engine/worker_offline_box.h"

#include "engine/op_result.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "support/files.h"
#include "tests/common/scoped_ini.h"
#include "tests/engine/view_fixture.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t k8M = 0x800000;

// Builds repeatable test bytes in which neighbouring 256-byte pages differ. i * 13 alone repeats
// every 256 bytes, so i >> 8 shifts each page by one: with seed 1, byte 0 is 1 and byte 256 is
// 3328 + 1 + 1, which is 2 in eight bits. The whole sequence repeats only after 64 KiB, and
// different seeds keep the parts of one card apart.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 8));
    return b;
}

// The id and the size are passed separately and have to agree: the top byte of a JEDEC id is
// commonly the power of two of the capacity, so 0x17 (23) goes with 0x800000 and 0x15 (21) with
// 0x200000.
SimConfig Box(uint32_t jedecId, uint32_t size)
{
    SimConfig c;
    c.startState = SimState::BootLoader;  // the box answers at 115200 from the start
    c.jedecId = jedecId;
    c.flashSize = size;
    return c;
}

// Fixture for one box whose flash is filled with a known pattern, so a test can show both what was
// written and what was left alone. A test calls Card to put the files in place, then Run, then
// compares Flash with the source bytes or with Before.
class OfflineBox : public ViewFixture {
protected:
    // Inside the constructor "config" is the parameter, which hides the member of the same name;
    // the member stays empty until Card fills it.
    explicit OfflineBox(SimConfig config = Box(0x1740C8, k8M)) : ViewFixture(config), before(Pattern(config.flashSize, 7))
    {
        UiControlTemplate t;
        t.id = IDC_PROGRESS;
        t.kind = UiControlKind::ProgressBar;
        view.m_form.AddControl(t);
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(view.AllocateBuffers(0x10000, 0x1000));
        view.m_bGuiMode = 0;
        view.m_nCliChip = CHIP_VQ5120_OFFLINE_WRITER;
        view.m_nBaud = 2000000;
        target.LoadFlash(0, before.data(), before.size());
    }

    // Writes "config.wst" listing the items (tag, name) and the files, and loads it.
    void Card(const std::vector<std::pair<uint16_t, std::string>>& items, const std::vector<std::pair<std::string, Bytes>>& files)
    {
        SettingsRecord r{};
        r.ver = kSettingsVer200;
        // "at" is the write position in the record's list: each PutTlv takes it and hands back the
        // next one, and PutTlvEnd closes the list.
        uint8_t* at = TlvListBegin(r);
        for (const auto& [tag, name] : items)
            at = PutTlv(r, at, name, tag);
        ASSERT_NE(PutTlvEnd(r, at), nullptr);
        // Only the used length of the record is kept, and the same bytes go to the file, so tests
        // can compare them with what lands at 0x7FD000.
        config.assign(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + ConfigWstLength(r));
        WriteFile("config.wst", config);
        for (const auto& [name, bytes] : files)
            WriteFile(name, bytes);
        // A failed ASSERT leaves only Card, not the test that called it.
        ASSERT_GT(view.LoadBinFile(ini.File("config.wst")), 0u);
    }
    void WriteFile(const std::string& name, const Bytes& bytes)
    {
        ASSERT_TRUE(WriteBufferToFile(bytes.data(), static_cast<uint32_t>(bytes.size()), ini.File(name), kWriteReplace));
    }

    // Runs the worker to its end on the calling thread and returns the result it reported, or 0 if
    // it reported none. It does not restart the target, so a fault injected beforehand is still in
    // place.
    int Run()
    {
        // Cleared before the port is opened, so command counts and the empty-log check cover this
        // run alone.
        target.ClearLog();
        view.m_bFinished = 0;
        EXPECT_EQ(view.OpenMainPort(115200, kPortName), 1);
        report.Clear();
        BeginTestRun(view);
        _Thread_offline_writer_5120(&view);
        EXPECT_EQ(view.m_bFinished, 1);
        EXPECT_EQ(report.Ends(), 1);
        return report.Result().value_or(0);
    }

    Bytes Flash(uint32_t address, size_t count) const { return target.ReadFlash(address, static_cast<uint32_t>(count)); }
    // The range must lie inside the flash size given to the constructor, as nothing here checks
    // it.
    Bytes Before(uint32_t address, size_t count) const
    {
        return Bytes(before.begin() + address, before.begin() + address + static_cast<long>(count));
    }

    ScopedIni ini;
    Bytes before;
    Bytes config;
};

TEST_F(OfflineBox, An8MiBBoxGetsEachPartAtItsPlace)
{
    const Bytes image = Pattern(0x3100, 1), licence = Pattern(700, 2), cal = Pattern(216, 3), key = Pattern(90, 4);
    Card({{1, "app.bin"}, {2, "lic.csv"}, {3, "cal.bin"}, {4, "keys.txt"}},
         {{"app.bin", image}, {"lic.csv", licence}, {"cal.bin", cal}, {"keys.txt", key}});
    EXPECT_EQ(Run(), OP_SUCCESS);
    // The image starts at 1 MiB; the bytes below that are compared with the old pattern further
    // down.
    EXPECT_EQ(Flash(0x100000, image.size()), image);
    EXPECT_EQ(Flash(0x500000, licence.size()), licence);
    EXPECT_EQ(Flash(0x7FE000, cal.size()), cal);
    EXPECT_EQ(Flash(0x7FF000, key.size()), key);
    EXPECT_EQ(Flash(0x7FD000, config.size()), config);
    EXPECT_EQ(Flash(0, 0x100000), Before(0, 0x100000));
    // The image ends at 0x103100, which rounds up to the 4 KiB boundary 0x104000. From there
    // 0x3FC000 bytes reach exactly to 0x500000, where the licence file begins.
    EXPECT_EQ(Flash(0x104000, 0x3FC000), Before(0x104000, 0x3FC000));
    EXPECT_EQ(target.CountLog(SimCmd::CheckCRC), 5) << "every part checked, config.wst too";
    EXPECT_EQ(target.CountLog(SimCmd::SetBaudRate), 1);
}

TEST_F(OfflineBox, AListOfTheImageAloneLeavesTheOtherSectorsAsTheyWere)
{
    const Bytes image = Pattern(0x1000, 5);
    // Tag 2 is given an empty name, which must count as no file rather than as an error.
    Card({{1, "app.bin"}, {2, ""}}, {{"app.bin", image}});
    EXPECT_EQ(Run(), OP_SUCCESS);
    EXPECT_EQ(Flash(0x100000, image.size()), image);
    EXPECT_EQ(Flash(0x500000, 0x1000), Before(0x500000, 0x1000));
    // Two sectors in one check: calibration at 0x7FE000 and keys at 0x7FF000.
    EXPECT_EQ(Flash(0x7FE000, 0x2000), Before(0x7FE000, 0x2000));
    EXPECT_EQ(Flash(0x7FD000, config.size()), config);
    // One check for the image and one for config.wst.
    EXPECT_EQ(target.CountLog(SimCmd::CheckCRC), 2);
}

// A corrupt "config.wst" is refused whole before the box hears anything: no command reaches it
// and its flash stays byte for byte as it was; the reason names what is wrong.
TEST_F(OfflineBox, ACorruptConfigurationIsRefusedBeforeTheBoxIsTouched)
{
    auto le16 = [](uint16_t v) { return Bytes{uint8_t(v & 0xFF), uint8_t(v >> 8)}; };
    // The length field is passed apart from the text so that a row can make them disagree, such as
    // length 200 over 8 bytes of text.
    auto item = [&](uint16_t tag, uint16_t length, const std::string& text) {
        Bytes b = le16(tag);
        const Bytes n = le16(length);
        b.insert(b.end(), n.begin(), n.end());
        b.insert(b.end(), text.begin(), text.end());
        return b;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    Bytes head(kSettingsHeadSizeV200, 0);
    head[44] = 0x00;
    head[45] = 0x02;  // version 0x200
    // The explicit count of 8 takes in the closing NUL, which the length field of a valid name
    // includes. The item is 2 + 2 + 8 = 12 bytes.
    const Bytes app = item(1, 8, std::string("app.bin", 8));
    const Bytes lic = item(2, 8, std::string("lic.csv", 8));
    const Bytes end(4, 0);
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    };
    // Each row spoils one thing. Offsets in the reasons count from the start of the file, so with
    // a 126-byte head and the 12-byte app item, the next item is at 138.
    const std::vector<Case> cases = {
        {"a list without its end marker", cat({head, app, lic}), "without the end marker"},
        {"an item longer than the file", cat({head, item(1, 200, std::string("app.bin", 8)), end}),
         "runs past the end"},
        {"a file cut inside its head", Bytes(head.begin(), head.begin() + 100), "cut inside its head"},
        {"an image name without its NUL", cat({head, item(1, 7, "app.bin"), end}), "without its NUL"},
        {"an item of length 0", cat({head, app, item(2, 0, ""), end}), "tag 2 at offset 138 of length 0"},
        {"an empty file", Bytes(), "cannot be read or is empty"},
        {"a repeated tag", cat({head, app, item(1, 8, std::string("lic.csv", 8)), end}), "lists tag 1 twice"},
        {"a name with a NUL inside", cat({head, item(1, 9, std::string("app\0.bin", 9)), end}), "without its NUL"},
        {"an unknown tag", cat({head, app, item(7, 8, std::string("lic.csv", 8)), end}), "unknown tag 7"},
        {"bytes after the end marker", cat({head, app, end, Bytes{1}}), "1 bytes after the end marker"},
        {"no image listed", cat({head, lic, end}), "lists no image"},
        {"version 0x100", cat({Bytes(44, 0), Bytes{0x00, 0x01}, Bytes(80, 0), app, end}), "not of version 0x200"},
    };
    // Both listed files exist, so a refusal can't be put down to a missing file.
    WriteFile("app.bin", Pattern(0x1000, 1));
    WriteFile("lic.csv", Pattern(100, 2));
    ASSERT_EQ(cat({head, app, lic, end}).size(), 126u + 12 + 12 + 4) << "the valid file the rows spoil";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target.Restart(SimState::BootLoader, MTimerCounter());
        WriteFile("config.wst", c.file);
        view.LoadBinFile(ini.File("config.wst"));
        // Set directly, so the worker is given this path whatever LoadBinFile made of the spoiled
        // file.
        view.m_strImageFile = ini.File("config.wst");
        EXPECT_EQ(Run(), OP_READ_FAILED);
        const std::string reason = report.Reason();
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_TRUE(target.Log().empty()) << "the box heard a command";
        EXPECT_TRUE(Flash(0, k8M) == before) << "the box's flash changed";
    }
    // The same file whole is taken.
    WriteFile("config.wst", cat({head, app, lic, end}));
    view.m_strImageFile = ini.File("config.wst");
    EXPECT_EQ(Run(), OP_SUCCESS);
}

// "items" is what config.wst lists and "files" is what is written beside it; they differ on
// purpose where a listed file must be missing.
struct RefusalCase {
    const char* name;
    std::vector<std::pair<uint16_t, std::string>> items;
    std::vector<std::pair<std::string, Bytes>> files;
    int result;
    const char* reason;
};

// Shared by the command line and form tests. Row order matters: files written by one row stay for
// the next, so the row with cal.bin missing must come before the one that writes it. The size rows
// go one byte over: 0x1001 in a 0x1000 sector, and 0x100000 + 0x400001 = 0x500001, past the
// licence file's start.
const std::vector<RefusalCase>& Refusals()
{
    static const std::vector<RefusalCase> cases = {
        {"a name leading out of the folder", {{1, "../app.bin"}}, {{"app.bin", Pattern(16, 1)}}, OP_READ_FAILED,
         "\"../app.bin\", which is not a plain file name"},
        {"a name with a folder", {{1, "app.bin"}, {2, "sub/lic.csv"}}, {{"app.bin", Pattern(16, 1)}}, OP_READ_FAILED,
         "\"sub/lic.csv\", which is not a plain file name"},
        {"the folder above", {{1, "app.bin"}, {2, ".."}}, {{"app.bin", Pattern(16, 1)}}, OP_READ_FAILED,
         "\"..\", which is not a plain file name"},
        {"the card's own folder", {{1, "app.bin"}, {3, "."}}, {{"app.bin", Pattern(16, 1)}}, OP_READ_FAILED,
         "\".\", which is not a plain file name"},
        {"a listed file that is missing", {{1, "app.bin"}, {3, "cal.bin"}}, {{"app.bin", Pattern(16, 1)}},
         OP_READ_FAILED, "cal.bin cannot be read or is empty"},
        {"a calibration file larger than its sector",
         {{1, "app.bin"}, {3, "cal.bin"}},
         {{"app.bin", Pattern(16, 1)}, {"cal.bin", Pattern(0x1001, 1)}},
         OP_FLASH_TOO_SMALL,
         "\"cal.bin\" does not fit its place in the box's flash"},
        {"an image reaching the licence file's place", {{1, "app.bin"}}, {{"app.bin", Pattern(0x400001, 1)}},
         OP_FLASH_TOO_SMALL, "\"app.bin\" does not fit its place in the box's flash"},
    };
    return cases;
}

TEST_F(OfflineBox, RefusalsComeBeforeAnythingIsErasedAndNameTheirReason)
{
    for (const RefusalCase& c : Refusals()) {
        SCOPED_TRACE(c.name);
        target.Restart(SimState::BootLoader, MTimerCounter());  // back at 115200
        Card(c.items, c.files);
        EXPECT_EQ(Run(), c.result);
        const std::string reason = report.Reason();
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // Unlike the corrupt configuration test, this one does not ask for an empty log, only that
        // nothing was erased or written.
        EXPECT_EQ(target.CountLog(SimCmd::EraseRange), 0);
        EXPECT_EQ(target.CountLog(SimCmd::FlashWrite4K), 0);
        EXPECT_TRUE(Flash(0, k8M) == before) << "the box's flash changed";
    }
}

// The form shows each refusal in a Warning box with its reason.
TEST_F(OfflineBox, InTheFormARefusedUpdateShowsABoxNamingTheReason)
{
    view.m_bGuiMode = 1;
    view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ5120_OFFLINE_WRITER);
    view.m_form.SetCurSel(IDC_BAUD_COMBO, 2);  // 2000000
    for (const RefusalCase& c : Refusals()) {
        SCOPED_TRACE(c.name);
        target.Restart(SimState::BootLoader, MTimerCounter());
        Card(c.items, c.files);
        EXPECT_EQ(Run(), c.result);
        const auto boxes = report.Refusals();
        // Fatal, because the next lines index the first box.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Warning");
        EXPECT_NE(boxes[0].text.find(c.reason), std::string::npos) << boxes[0].text;
    }
}

TEST_F(OfflineBox, ACrcMismatchEndsWithMinus7)
{
    Card({{1, "app.bin"}}, {{"app.bin", Pattern(0x1000, 9)}});
    target.InjectFault(SimFault::CrcOffByOne());
    EXPECT_EQ(Run(), OP_CRC_FAILED);
}

// The same fixture with a 2 MiB flash, so "before" is 0x200000 bytes long here.
class SmallBox : public OfflineBox {
protected:
    SmallBox() : OfflineBox(Box(0x1540C8, 0x200000)) {}
};

TEST_F(SmallBox, ABoxFlashBelow4MiBIsRefusedUntouched)
{
    // A 0x100-byte image would end at 0x100100, inside 2 MiB, so the refusal comes from the size
    // of the flash and not of the image.
    Card({{1, "app.bin"}}, {{"app.bin", Pattern(0x100, 1)}});
    EXPECT_EQ(Run(), OP_FLASH_TOO_SMALL);
    EXPECT_EQ(target.CountLog(SimCmd::EraseRange), 0);
    EXPECT_EQ(Flash(0, 0x200000), before);
    EXPECT_NE(report.Reason().find("smaller than 4 MiB"), std::string::npos) << report.Reason();
}

// Calls PlaceBoxParts directly, without a target. The calibration part fills its 0x1000 sector
// exactly and must still fit, while the 147 bytes of config.wst round up to an erase length of
// 0x1000.
TEST(BoxLayout, PartsOfAn8MiBFlash)
{
    std::vector<BoxPart> parts = {
        {"a", 1, 0, 0, Bytes(0x200000)}, {"l", 2, 0, 0, Bytes(10)}, {"c", 3, 0, 0, Bytes(0x1000)},
        {"k", 4, 0, 0, Bytes(1)}, {"config.wst", 0, 0, 0, Bytes(147)}};
    std::string why;
    ASSERT_TRUE(PlaceBoxParts(parts, k8M, &why)) << why;
    EXPECT_EQ(parts[0].address, 0x100000u);
    EXPECT_EQ(parts[1].address, 0x500000u);
    EXPECT_EQ(parts[2].address, 0x7FE000u);
    EXPECT_EQ(parts[3].address, 0x7FF000u);
    EXPECT_EQ(parts[4].address, 0x7FD000u);
    EXPECT_EQ(parts[4].eraseLength, 0x1000u);
    EXPECT_EQ(parts[0].eraseLength, 0x200000u);
    // 0x500000 + 0x2FD001 = 0x7FD001, one byte past the start of that sector.
    parts[1].bytes.resize(0x2FD001);  // licence file into config.wst's sector
    EXPECT_FALSE(PlaceBoxParts(parts, k8M, &why));
}

} // namespace
