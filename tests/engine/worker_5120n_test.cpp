// The VQ5120N family, VQ2280, VQ2250 and VQ2260 workers end to end against the simulated target,
// in-process on a virtual clock: the flash afterwards, the protect state, the result, and the
// edge cases of each worker.
#include "engine/th25q16hb.h"
#include "engine/vq_family_steps.h"
#include "engine/worker_2250.h"
#include "engine/worker_5120n.h"
#include "engine/device_items.h"
#include "engine/device_plan.h"
#include "engine/security_constants.h"
#include "link/boot_intf.h"
#include "support/files.h"
#include "platform/ui/message_box.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "tests/common/scoped_ini.h"
#include "tests/engine/view_fixture.h"
#include "tests/sim/sim_efuse.h"
#include "tests/sim/sim_th25.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Keys = std::vector<std::pair<std::string, std::string>>;
using Worker = void (*)(CViewCore*);
// Working rate given to PrepareCommandLineRun for each rig; the stuck-bit test later replaces it
// in m_nBaud, because the check's read command and its number of tries depend on the rate.
constexpr uint32_t kWorkingRate = 2000000;
// 0x1C sets bits 2 to 4, while the mask below covers bits 2 to 6. A test for "protected again"
// therefore needs bits 2 to 4 back and bits 5 and 6 clear, and it ignores the flash's busy and
// write-enable bits in the two lowest places.
constexpr uint8_t kProtectedSr1 = 0x1C;
constexpr uint16_t kProtectBits = 0x7C;
constexpr int64_t kSecond = 1'000'000'000;

// Fills n bytes that differ from place to place. The factor 37 alone would repeat every 256 bytes,
// so i >> 8 shifts each page by one: with seed 5, byte 0 is 5, byte 1 is 42 and byte 256 is 6.
// Data written one page or one sector off is thus noticed. Different seeds keep an image apart
// from the flash's old contents.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 37 + seed + (i >> 8));
    return b;
}

// Rounds n up to a multiple of unit, which must not be zero; a multiple stays as it is. With 4096,
// 0x14456 becomes 0x15000 and 0x12000 stays 0x12000. The 64-bit arithmetic keeps an address near
// the end of the 32-bit range from overflowing.
uint64_t Up(uint64_t n, uint64_t unit)
{
    return (n + unit - 1) / unit * unit;
}

// Takes the simulator's description of the part with this JEDEC id. With protectedFlash, the
// status value and the mask are set together, so the run starts with protect bits that its worker
// has to clear first and put back at the end.
SimConfig Part(uint32_t jedecId, bool protectedFlash)
{
    SimConfig c = SimFlashPart(jedecId);
    if (protectedFlash) {
        c.statusRegs[0] = kProtectedSr1;
        c.protectMask = kProtectBits;
    }
    return c;
}

// One target, its port and a view set up as the command-line dispatch leaves it.
struct Rig {
    // The flash is filled with a known pattern, and the same bytes stay in `before`. A test builds
    // its expected flash by editing a copy of them and compares the whole, so a single byte
    // changed outside the intended ranges fails it.
    explicit Rig(const SimConfig& config, int chip) : rig(config), before(Pattern(config.flashSize, 5))
    {
        CViewCore& view = rig.view;
        AddEditsAndChecks(view.m_form, {IDC_CHK_AUTO_INCREASE_ID, IDC_EFUSE_KEY_PATH, IDC_IMAGE_PATH},
                          {IDC_CHK_AUTO_INCREASE_ID});
        PrepareCommandLineRun(view, chip, kWorkingRate, 0x400000, 0x400000, ViewRig::kPortName);
        // The chip number serves as the combo index as well, so the form and the prepared run name
        // the same chip.
        view.m_form.SetCurSel(IDC_CHIP_COMBO, chip);
        view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
        view.m_form.SetCurSel(IDC_BAUD_COMBO, 2);
        rig.target.LoadFlash(0, before.data(), before.size());
    }

    // Opens the port as the dispatch does and runs the worker, its question answered with
    // `answer`; the result it reported.
    int Run(Worker worker)
    {
        CViewCore& view = rig.view;
        // The log and the report start empty, so counts, times and texts belong to this run alone
        // even when a test runs a worker twice on one rig.
        rig.target.ClearLog();
        rig.report.Clear();
        rig.report.Answer({answer});
        // Cleared here because a 1 left from an earlier run on the same view would satisfy the
        // check for the finish step below.
        view.m_bFinished = 0;
        view.m_nStop = 0;
        // In form mode the port comes from the form's selection, which the constructor made;
        // otherwise the port is named directly.
        EXPECT_EQ(view.OpenMainPort(kBootBaudRate, view.m_bGuiMode ? kPortOfForm : ViewRig::kPortName), 1);
        BeginTestRun(view, worker == _Thread_Read_5120N);
        // The worker is called directly and not on a thread of its own, so its run is over when
        // the call returns and the state below can be read without waiting.
        worker(&view);
        console.clear();
        for (const std::string& text : rig.report.Printed())
            console += text;
        EXPECT_EQ(view.m_bFinished, 1) << "every run ends in the finish step";
        // Exactly one end: a worker that reports its result on a failure path and again in its
        // common exit would count two.
        EXPECT_EQ(rig.report.Ends(), 1);
        // A run that reported no result gives 0. Success is 1 and the failure codes are negative,
        // so 0 matches no expectation in these tests.
        return rig.report.Result().value_or(0);
    }
    // The texts the run showed the operator: refusals, questions, warnings and closing reports.
    std::vector<std::string> Boxes() const
    {
        // The texts are grouped by kind and not by time: refusals, then questions, warnings and
        // closing reports. A test that compares the whole list also proves that no further box was
        // shown.
        std::vector<std::string> texts;
        for (const auto& list : {rig.report.Refusals(), rig.report.Questions(), rig.report.Warnings(),
                                 rig.report.Notices()})
            for (const UiMessageBoxRequest& box : list)
                texts.push_back(box.text);
        return texts;
    }

    // Reads as many bytes as `before` holds, from address 0, so the two can be compared directly.
    Bytes Flash() const { return rig.target.ReadFlash(0, static_cast<uint32_t>(before.size())); }
    // The erases in the log, as "op@address" ("20@11000" for a 4 KB erase); with
    // untilFirstWrite, those before the first sector write.
    std::vector<std::string> Erases(bool untilFirstWrite = false) const
    {
        std::vector<std::string> out;
        for (const SimLogEntry& e : rig.target.Log()) {
            // An item written into its own sector is erased after the image has been written.
            // Stopping at the first sector write leaves just the erases that prepare the image's
            // range.
            if (untilFirstWrite && e.cmd == SimCmd::FlashWrite4K)
                break;
            if (e.cmd == SimCmd::FlashErase) {
                char text[32];
                // The first five characters of the detail are skipped, which leaves the erase
                // opcode: 20 for a 4 KB sector, D8 for a 64 KB block. A whole-chip erase is a
                // separate command and does not appear in this list.
                std::snprintf(text, sizeof text, "%s@%X", e.detail.substr(5).c_str(), e.address);
                out.push_back(text);
            }
        }
        return out;
    }
    // Time on the virtual clock of the nth matching command, counted from 0, or -1 if the log has
    // too few. The count goes down only on a match, since the comparison of the command is
    // evaluated first.
    int64_t TimeOf(SimCmd cmd, int nth = 0) const
    {
        for (const SimLogEntry& e : rig.target.Log())
            if (e.cmd == cmd && nth-- == 0)
                return e.timeNs;
        return -1;
    }

    ViewRig rig;
    Bytes before;
    std::string console;  // the run's console text (the flash check's listings)
    // OK unless a test sets another answer before Run. The whole-chip erase is a yes-or-no
    // question, so its tests put UI_IDYES or UI_IDNO here.
    int answer = UI_IDOK;
};

class Vq5120nFamily : public ::testing::Test {
protected:
    // A new target and view; the section's keys with the image file; the record loaded.
    Rig& Make(const SimConfig& config, int chip, const Bytes& image, Keys keys)
    {
        // The old rig goes before the new one is built; assigning alone would construct the new
        // one while the old still lives. References from an earlier Make dangle from here on.
        rig.reset();
        rig = std::make_unique<Rig>(config, chip);
        WriteText(imagePath, std::string(image.begin(), image.end()));
        // The list was passed by value, so the image's path can be appended without changing a
        // table row. The section has to be in the ini file before LoadChipSettings fills the
        // record from it.
        keys.emplace_back("fileName", imagePath);
        EXPECT_TRUE(WriteIniStrings(GetChipName(chip, false), keys));
        CViewCore& view = rig->rig.view;
        view.LoadChipSettings(chip, view.m_pSettings);
        // The key file's path as the form shows it (eFuse and secure boot are form-only).
        const char* keyFile = FindTlv(*view.m_pSettings, TLV_EFUSE_KEY_FILE);
        // Without a key file entry in the record the field is set to an empty text, so no path is
        // left unset for the worker to read.
        view.m_form.SetText(IDC_EFUSE_KEY_PATH, keyFile ? keyFile : "");
        return *rig;
    }
    // The live record that the worker reads. Tests change it after Make to use lengths and
    // addresses that do not come from the image file. The pointer is followed on every call, so it
    // also finds the new record after AllocateBuffers.
    SettingsRecord& Record() { return *rig->rig.view.m_pSettings; }

    CVirtualClock clock;  // first: outlives everything that reads it
    ScopedIni ini;
    // Its initializer calls ini.File, so it must stay declared after ini.
    std::string imagePath = ini.File("app.bin");
    // Last of these members, so it is destroyed first, while the clock and the ini file still
    // exist.
    std::unique_ptr<Rig> rig;
};

// ---- Each chip type as one row ----

struct ChipRow {
    const char* name;
    int chip;
    uint32_t jedecId;
    // Selects both the protected start state and the check that the protection came back.
    bool protectedFlash;
    Keys keys;
    uint32_t imageSize;
    // What the run erases besides the image's own sectors ([from, to); 0, 0: nothing more).
    uint32_t eraseFrom, eraseTo;
    Worker worker;
};

// The device-ID and name bytes each worker writes.
// The six ID bytes in the order these chips write them ("Enable BigEndian ID" reverses them).
void DeviceIdBytes(const SettingsRecord& record, uint8_t out[kDeviceIdSize])
{
    // With IDs 0x11 to 0x66 the plain order is 11 22 33 44 55 66; with the flag set it becomes 66
    // 55 44 33 22 11. PutItems uses this for the family's chips and VQ2280, while VQ2250 and
    // VQ2260 take GetDeviceId's order directly.
    GetDeviceId(record, out);
    if (record.progFlag & PF_BIG_ENDIAN_ID)
        std::reverse(out, out + kDeviceIdSize);
}

// Puts the items expected from record r into want, following the layout of each chip type. It is a
// second, independent statement of what the workers should write. The item ranges must lie inside
// want, because the copies do not check them.
void PutItems(const ChipRow& row, const SettingsRecord& r, Bytes& want)
{
    uint8_t id[kDeviceIdSize];
    if (row.chip == CHIP_VQ2250) {
        // One block holds the ID with the name right behind it, and 0xFF wherever neither reaches.
        // infoSz cuts the block and its own size caps infoSz: a setting of 38 covers the 6 ID
        // bytes and the 32 of the name.
        Bytes block(kItemBlock2250, 0xFF);
        GetDeviceId(r, block.data());
        std::memcpy(block.data() + kDeviceIdSize, r.devName, kDevNameSize);
        std::copy_n(block.begin(), std::min<uint32_t>(r.infoSz, kItemBlock2250), want.begin() + r.infoAddr);
        return;
    }
    if (row.chip == CHIP_VQ2260) {
        GetDeviceId(r, id);
        // Here the length settings play no part: the ID takes its full six bytes, and the name is
        // written as a string with its closing zero, so "Lamp-42" takes 8 bytes.
        std::copy_n(id, kDeviceIdSize, want.begin() + r.infoAddr);
        std::copy_n(r.devName, std::strlen(r.devName) + 1, want.begin() + r.infoNameAddr);
        return;
    }
    DeviceIdBytes(r, id);
    // Both lengths are capped by what the record holds: infoSz 16 still gives 6 bytes and
    // infoNameSz 40 gives 32. The bytes beyond keep what the flash had before.
    std::copy_n(id, std::min<uint32_t>(r.infoSz, kDeviceIdSize), want.begin() + r.infoAddr);
    std::copy_n(r.devName, std::min<uint32_t>(r.infoNameSz, kDevNameSize), want.begin() + r.infoNameAddr);
}

// Six different ID bytes, so a reversed or shifted ID cannot pass for the right one.
const Keys kIds = {{"id0", "0x11"}, {"id1", "0x22"}, {"id2", "0x33"}, {"id3", "0x44"}, {"id4", "0x55"},
                   {"id5", "0x66"}, {"devName", "Lamp-42"}};

// Appends without replacing. A key that is in both lists then stands twice, and callers count on
// the later value taking effect, as when 0x80000 follows a startAddr of 0x40000.
Keys With(Keys keys, const Keys& more)
{
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

TEST_F(Vq5120nFamily, EachChipTypeProgramsImageAndItemsAndRestoresProtection)
{
    const std::string items = std::to_string(PF_MAIN_BIN | PF_DEVICE_ID | PF_DEVICE_NAME);
    // The ID and the name lie in separate sectors far behind the image, so each has to be written
    // without disturbing the rest of its sector. Both lengths are larger than the data and have to
    // be capped.
    const Keys family = With(kIds, {{"progFlag", items}, {"startAddr", "0x11000"}, {"infoAddr", "0x1E1000"},
                                    {"infoSz", "16"}, {"infoNameAddr", "0x1E2000"}, {"infoNameSz", "40"}});
    // The image sizes cover the sector edges: 0x1000 fills one sector exactly, 0x5001 goes one
    // byte into a sixth, 0x800 is half a sector, and 0x3456 ends in the middle of one.
    const std::vector<ChipRow> rows = {
        {"VQ5120N/M on GD25Q16B", CHIP_VQ5120NM, 0x1540C8, true, family, 0x3456, 0, 0, _Thread_programm_5120n},
        {"VQ5160 on a 4 MiB part", CHIP_VQ5160, 0x1640C8, true, family, 0x2100, 0, 0, _Thread_programm_5120n},
        {"VQ5170 on GD25WQ16E", CHIP_VQ5170, 0x1565C8, true, family, 0x1000, 0, 0, _Thread_programm_5120n},
        {"VQ5190 on GD25WQ64E", CHIP_VQ5190, 0x1765C8, true, family, 0x5001, 0, 0, _Thread_programm_5120n},
        {"Q7 on XT25F16B", CHIP_Q7, 0x15400B, true, family, 0x800, 0, 0, _Thread_programm_5120n},
        {"VQ2280 on GD25Q16B", CHIP_VQ2280, 0x1540C8, true, With(family, {{"startAddr", "0"}}), 0x4321, 0, 0,
         _Thread_programm_2280},
        // The VQ2250 erases 4 KB sectors from 0x1000 (its start 0x1FF0 aligned down) to 0x30000.
        {"VQ2250 on P25Q40", CHIP_VQ2250, 0x136085, false, With(kIds, {{"infoSz", "38"}}), 0x2345, 0x1000,
         0x30000, _Thread_programm_2250},
        // The VQ2260 erases from its start to the flash's end; its ID and name lie below, where
        // nothing was erased, so each is written into its own sector.
        {"VQ2260 on P25Q40", CHIP_VQ2260, 0x136085, false,
         With(kIds, {{"progFlag", "7"}, {"startAddr", "0x40000"}, {"infoAddr", "0x3E000"},
                     {"infoNameAddr", "0x3F010"}}),
         0x10100, 0x40000, 0x80000, _Thread_programm_2260},
    };
    for (const ChipRow& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes image = Pattern(row.imageSize, 0x21);
        Rig& r = Make(Part(row.jedecId, row.protectedFlash), row.chip, image, row.keys);
        // A copy taken before the run, because the worker works on the live record and may change
        // it.
        const SettingsRecord record = Record();
        const uint32_t s = record.startAddr, l = record.fileLen;
        // The record's length may be larger than the file; the bytes between the two are expected
        // to read 0xFF, since only the file's own bytes are copied into want below.
        ASSERT_GE(l, row.imageSize);

        EXPECT_EQ(r.Run(row.worker), 1);
        Bytes want = r.before;
        // The expected flash is built in layers, and the order matters: erased ranges first, then
        // the image, then the items. A later fill would wipe what was copied before. The end is
        // rounded up because a sector is erased whole: an image of 0x3456 bytes at 0x11000 clears
        // up to 0x15000.
        std::fill(want.begin() + s, want.begin() + Up(s + l, 4096), 0xFF);
        // For rows with 0, 0 this range is empty and changes nothing.
        std::fill(want.begin() + row.eraseFrom, want.begin() + row.eraseTo, 0xFF);
        std::copy(image.begin(), image.end(), want.begin() + s);
        PutItems(row, record, want);
        EXPECT_TRUE(r.Flash() == want) << "image, items, and nothing else";
        if (row.protectedFlash) {
            EXPECT_EQ(r.rig.target.StatusRegister(0) & kProtectBits, kProtectedSr1) << "protected again";
        }
        EXPECT_EQ(r.rig.view.m_nStage, STAGE_FINISHED);
    }
}

// An erase or a write whose reply reports a failure ends the run with the erase's code (-3) or
// the write's (-4) and names the failure, on every chip type; the image's own first erase and
// first write fail, as a good run logs them.
TEST_F(Vq5120nFamily, AnEraseOrWriteReportedAsFailedEndsWithItsOwnCodeOnEachChipType)
{
    const std::string items = std::to_string(PF_MAIN_BIN);
    const Keys family = With(kIds, {{"progFlag", items}, {"startAddr", "0x11000"}});
    const std::vector<ChipRow> rows = {
        {"VQ5120N/M", CHIP_VQ5120NM, 0x1540C8, true, family, 0x3456, 0, 0, _Thread_programm_5120n},
        {"VQ5160", CHIP_VQ5160, 0x1640C8, true, family, 0x2100, 0, 0, _Thread_programm_5120n},
        {"VQ5170", CHIP_VQ5170, 0x1565C8, true, family, 0x1000, 0, 0, _Thread_programm_5120n},
        {"VQ5190", CHIP_VQ5190, 0x1765C8, true, family, 0x5001, 0, 0, _Thread_programm_5120n},
        {"Q7", CHIP_Q7, 0x15400B, true, family, 0x800, 0, 0, _Thread_programm_5120n},
        {"VQ2280", CHIP_VQ2280, 0x1540C8, true, With(family, {{"startAddr", "0"}}), 0x4321, 0, 0,
         _Thread_programm_2280},
        {"VQ2250", CHIP_VQ2250, 0x136085, false, With(kIds, {{"progFlag", "1"}}), 0x2345, 0, 0,
         _Thread_programm_2250},
        {"VQ2260", CHIP_VQ2260, 0x136085, false, With(kIds, {{"progFlag", "1"}, {"startAddr", "0x40000"}}),
         0x10100, 0, 0, _Thread_programm_2260},
    };
    // A command that is made to fail and the result code expected for it.
    struct Fault {
        SimCmd command;
        int result;
    };
    for (const ChipRow& row : rows) {
        for (const Fault fault : {Fault{SimCmd::FlashErase, -3}, Fault{SimCmd::FlashWrite4K, -4}}) {
            SCOPED_TRACE(std::string(row.name) + (fault.command == SimCmd::FlashErase ? ", erase" : ", write"));
            const Bytes image = Pattern(row.imageSize, 0x21);
            // A pointer and not a reference, because the second Make below destroys this rig and r
            // has to be set to the new one.
            Rig* r = &Make(Part(row.jedecId, row.protectedFlash), row.chip, image, row.keys);
            ASSERT_EQ(r->Run(row.worker), 1);
            uint32_t at = 0;
            bool found = false;
            // The address is learnt from the good run and not computed from the row, since a first
            // erase need not lie at the image's start: the VQ2250 aligns down. The loop runs on to
            // the end, but `found` keeps the first match.
            for (const SimLogEntry& e : r->rig.target.Log())
                if (!found && e.cmd == fault.command && e.hasAddress)
                    at = e.address, found = true;
            ASSERT_TRUE(found) << "a good run erases and writes";

            // A fresh target, so the faulty run starts from the old flash contents and not from
            // the flash the good run has programmed.
            r = &Make(Part(row.jedecId, row.protectedFlash), row.chip, image, row.keys);
            r->rig.target.InjectFault(SimFault::Fail(fault.command, at));
            EXPECT_EQ(r->Run(row.worker), fault.result);
            // The code alone would not tell this from a lost reply, which ends with the same -3 or
            // -4. The reason's text shows that the failure in the reply itself was recognised.
            EXPECT_NE(r->rig.report.Reason().find("reported failure"), std::string::npos) << r->rig.report.Reason();
        }
    }
}

// ---- Ranges outside the flash ----

TEST_F(Vq5120nFamily, ARangePastTheEndOfAn8MiBFlashIsRefusedWithTheFlashUntouched)
{
    struct Case {
        const char* name;
        Keys keys;
        Worker worker;
        int result;
    };
    // On this 8 MiB part the end is 0x800000. An image of 0x2000 bytes at 0x7FF000 would need a
    // second sector at exactly that address, and a six-byte ID at 0x7FFFFE would end at 0x800004.
    // Image, erase and read-back ranges give -11; item ranges give -4.
    const std::vector<Case> cases = {
        {"image wraps onto sector 0", {{"startAddr", "0x7FF000"}, {"progFlag", "1"}}, _Thread_programm_5120n, -11},
        {"image starts past the end", {{"startAddr", "0x900000"}, {"progFlag", "1"}}, _Thread_programm_5120n, -11},
        {"device ID past the end", {{"progFlag", "3"}, {"startAddr", "0"}, {"infoAddr", "0x7FFFFE"}}, _Thread_programm_5120n, -4},
        {"device name of a version-0x100 record, which has no name address",
         {{"ver", "256"}, {"progFlag", "5"}, {"startAddr", "0"}}, _Thread_programm_5120n, -4},
        {"erase range past the end", {{"startAddr", "0x7FF000"}, {"progFlag", "1"}}, _Erase_programm_5120n, -11},
        {"read-back past the end", {{"startAddr", "0x7FF000"}, {"progFlag", "1"}}, _Thread_Read_5120N, -11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig& r = Make(Part(0x1765C8, true), CHIP_VQ5190, Pattern(0x2000, 1), c.keys);
        // Set for each case, though only the read-back uses it; the refusal has to come before the
        // file is created.
        r.rig.view.m_strDumpFile = ini.File("dump.bin");
        EXPECT_EQ(r.Run(c.worker), c.result);
        EXPECT_TRUE(r.Flash() == r.before);
        // Status register writes count too. The part starts protected, so a count of 0 shows that
        // the refusal came even before the unprotect.
        EXPECT_EQ(r.rig.target.CountLog(SimCmd::FlashErase) + r.rig.target.CountLog(SimCmd::FlashWrite4K) +
                      r.rig.target.CountLog(SimCmd::FlashWriteSR),
                  0)
            << "refused before the first change";
        EXPECT_FALSE(IsFileExist(ini.File("dump.bin")));
    }
}

TEST_F(Vq5120nFamily, Vq2250AndVq2260RefuseRangesOutsideTheFlash)
{
    struct Case {
        const char* name;
        int chip;
        Keys keys;
        int result;
    };
    // The part holds 0x80000 bytes. The VQ2260 tells a start at or past the end (-3) from an image
    // that begins inside and runs out: 0x7F000 + 0x2000 is 0x81000 (-11). For the VQ2250 item,
    // 0x7FFFC leaves four bytes, fewer than an ID needs.
    const std::vector<Case> cases = {
        {"VQ2260 start at the end", CHIP_VQ2260, {{"startAddr", "0x80000"}}, -3},
        {"VQ2260 image past the end", CHIP_VQ2260, {{"startAddr", "0x7F000"}}, -11},
        {"VQ2250 image past the end", CHIP_VQ2250, {{"startAddr", "0x7F000"}}, -11},
        {"VQ2250 item past the end", CHIP_VQ2250, {{"startAddr", "0x1FF0"}, {"infoAddr", "0x7FFFC"}}, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig& r = Make(Part(0x136085, false), c.chip, Pattern(0x2000, 1), With(c.keys, {{"progFlag", "7"}}));
        EXPECT_EQ(r.Run(c.chip == CHIP_VQ2250 ? _Thread_programm_2250 : _Thread_programm_2260), c.result);
        EXPECT_TRUE(r.Flash() == r.before);
    }
}

// Declared ahead because the next test's table needs it; the range is half open, so `to` is not
// erased.
std::vector<std::string> Erases4K(uint32_t from, uint32_t to);

// The VQ2250 never needed the flash's size: a part the flash table does not hold, or an id that
// is not answered, does not stop its run, and a range it must refuse says that the size is
// unknown. The VQ2260 takes 512 KiB when the id is not answered and leaves an unknown part's end
// open (it erases its image's own sectors then).
TEST_F(Vq5120nFamily, Vq2250AndVq2260WithAnUnknownOrUnansweredFlashId)
{
    constexpr uint32_t kUnknownPart = 0x123456;
    constexpr uint32_t k2MiBPart = 0x1540C8;
    struct Case {
        const char* name;
        int chip;
        uint32_t jedecId;
        bool idAnswered;
        Keys keys;
        int result;
        const char* reason;  // a part of the refusal's reason; null for a run that succeeds
        std::vector<std::string> erases;
    };
    // infoSz 6 limits the item to the ID, the bytes compared after the run.
    const Keys at2250 = {{"startAddr", "0x1FF0"}, {"infoSz", "6"}};
    const Keys at2260 = {{"startAddr", "0x40000"}, {"progFlag", "3"}};
    // An ID at 0xFFFFFFFC would run over the end of the 32-bit address space and wrap to 2, so it
    // is refused even where no flash size is known. In the last row the start 0x80000 lies inside
    // the simulated 2 MiB but at the end of the assumed 512 KiB.
    const std::vector<Case> cases = {
        {"VQ2250, unknown part, ID at 0x1E1000", CHIP_VQ2250, kUnknownPart, true,
         With(at2250, {{"infoAddr", "0x1E1000"}}), 1, nullptr, Erases4K(0x1000, 0x30000)},
        {"VQ2250, id not answered, ID at 0x1E1000", CHIP_VQ2250, k2MiBPart, false,
         With(at2250, {{"infoAddr", "0x1E1000"}}), 1, nullptr, Erases4K(0x1000, 0x30000)},
        {"VQ2250, unknown part, ID past the address space", CHIP_VQ2250, kUnknownPart, true,
         With(at2250, {{"infoAddr", "0xFFFFFFFC"}}), -4, "(flash size unknown", {}},
        {"VQ2250, id not answered, ID past the address space", CHIP_VQ2250, k2MiBPart, false,
         With(at2250, {{"infoAddr", "0xFFFFFFFC"}}), -4, "(flash size unknown", {}},
        {"VQ2260, unknown part: its image's sectors, ID at 0x1E1000", CHIP_VQ2260, kUnknownPart, true,
         With(at2260, {{"infoAddr", "0x1E1000"}}), 1, nullptr, {"20@40000", "20@41000"}},
        {"VQ2260, id not answered: 512 KiB", CHIP_VQ2260, k2MiBPart, false,
         With(at2260, {{"startAddr", "0x80000"}, {"infoAddr", "0x1E1000"}}), -3, "(flash 0x80000 bytes)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimConfig config = Part(c.jedecId, false);
        // The simulated memory is 2 MiB whatever the id says. That makes 0x1E1000 a real address
        // for the rows that write there, and `before` gets the same size.
        config.flashSize = 0x200000;
        const Bytes image = Pattern(0x2000, 9);
        Rig& r = Make(config, c.chip, image, With(kIds, c.keys));
        // The drop has no address and no end, so repeated requests for the id stay unanswered as
        // well.
        if (!c.idAnswered)
            r.rig.target.InjectFault(SimFault::Drop(SimCmd::FlashCmd, std::nullopt, kSimForever));
        EXPECT_EQ(r.Run(c.chip == CHIP_VQ2250 ? _Thread_programm_2250 : _Thread_programm_2260), c.result);
        const std::string told = r.rig.report.Told();
        if (c.reason) {
            EXPECT_NE(told.find(c.reason), std::string::npos) << told;
            if (c.chip == CHIP_VQ2250) {
                // 0x80000 would be the 512 KiB the VQ2260 assumes; the VQ2250 makes no such
                // assumption and must not name it.
                EXPECT_EQ(told.find("0x80000"), std::string::npos) << "no size it does not have: " << told;
            }
            EXPECT_TRUE(r.Flash() == r.before) << "refused before the first erase";
            continue;
        }
        // Only the erases before the first write are compared, as the ID at 0x1E1000 lies outside
        // the image's range and its sector is handled later.
        EXPECT_EQ(r.Erases(true), c.erases);
        EXPECT_TRUE(r.rig.target.ReadFlash(Record().startAddr, 0x2000) == image);
        EXPECT_EQ(r.rig.target.ReadFlash(0x1E1000, 6), Bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
        if (c.chip == CHIP_VQ2260) {
            // The image fills 0x40000 to 0x42000, so this is the first sector behind it. It would
            // be blank if the worker had erased to an assumed end of the flash.
            EXPECT_TRUE(r.rig.target.ReadFlash(0x42000, 0x1000) == Bytes(r.before.begin() + 0x42000, r.before.begin() + 0x43000))
                << "nothing erased behind the image's sectors";
        }
    }
}

TEST_F(Vq5120nFamily, ARangeRefusalLeavesTheSettingsFileAsItWas)
{
    // "Auto Increase ID" counts on the command line for these: the refusal must come before the claim.
    struct Case {
        const char* name;
        int chip;
        uint32_t jedecId;
        const char* startAddr;
        Worker worker;
    };
    // Both images of 0x2000 bytes start in the last sector of their part and overrun it by one
    // sector: 0x7F000 of 512 KiB and 0x1FF000 of 2 MiB.
    const std::vector<Case> cases = {
        {"VQ2250", CHIP_VQ2250, 0x136085, "0x7F000", _Thread_programm_2250},
        {"VQ2280", CHIP_VQ2280, 0x1540C8, "0x1FF000", _Thread_programm_2280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig& r = Make(Part(c.jedecId, false), c.chip, Pattern(0x2000, 1),
                      {{"progFlag", "7"}, {"startAddr", c.startAddr}});
        // Read after Make, which itself writes the section; from here on only the run could change
        // the file. The comparison covers the whole text, so an ID counted up for a refused run
        // would show.
        const std::string settings = ReadText(ini.Path());
        EXPECT_EQ(r.Run(c.worker), -11);
        EXPECT_EQ(ReadText(ini.Path()), settings);
        EXPECT_TRUE(r.Flash() == r.before);
    }
}

// Builds the expected log for 4 KB erases: 0x40000 to 0x42000 gives 20@40000 and 20@41000. An
// empty range gives an empty list.
std::vector<std::string> Erases4K(uint32_t from, uint32_t to)
{
    std::vector<std::string> out;
    for (uint32_t a = from; a < to; a += 0x1000) {
        char text[32];
        std::snprintf(text, sizeof text, "20@%X", a);
        out.push_back(text);
    }
    return out;
}

TEST_F(Vq5120nFamily, Vq2250AndVq2260EraseTheirRangesAndAlwaysTheImage)
{
    struct Case {
        const char* name;
        int chip;
        const char* start;
        uint32_t imageSize;
        std::vector<std::string> erases;
    };
    // The VQ2250 erases up to 0x30000, or from a later start up to the next 64 KB boundary, and
    // further if the image needs it: 0x1FF0 + 0x40000 is 0x41FF0, so the erases end at 0x42000.
    // The VQ2260 goes to the flash's end, with 4 KB sectors up to a 64 KB boundary and whole
    // blocks from there: one sector at 0x5F000, then blocks at 0x60000 and 0x70000.
    const std::vector<Case> cases = {
        {"VQ2250 from 0x1FF0", CHIP_VQ2250, "0x1FF0", 0x1000, Erases4K(0x1000, 0x30000)},
        {"VQ2250 at 0x40000 erases its image", CHIP_VQ2250, "0x40000", 0x2000, Erases4K(0x40000, 0x42000)},
        {"VQ2250 at 0x41000 up to its 64 KB boundary", CHIP_VQ2250, "0x41000", 0x1000, Erases4K(0x41000, 0x50000)},
        {"VQ2250 image past 0x30000", CHIP_VQ2250, "0x1FF0", 0x40000, Erases4K(0x1000, 0x42000)},
        {"VQ2260 at 0x7F000 of 512 KiB", CHIP_VQ2260, "0x7F000", 0x800, {"20@7F000"}},
        {"VQ2260 at 0x5F000", CHIP_VQ2260, "0x5F000", 0x800, {"20@5F000", "D8@60000", "D8@70000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = Pattern(c.imageSize, 7);
        Rig& r = Make(Part(0x136085, false), c.chip, image,
                      With(kIds, {{"startAddr", c.start}, {"progFlag", "1"}, {"infoSz", "38"}, {"infoAddr", "0x7E000"}}));
        EXPECT_EQ(r.Run(c.chip == CHIP_VQ2250 ? _Thread_programm_2250 : _Thread_programm_2260), 1);
        EXPECT_EQ(r.Erases(true), c.erases);
        EXPECT_TRUE(r.rig.target.ReadFlash(Record().startAddr, c.imageSize) == image);
    }
}

// ---- The erase worker ----

TEST_F(Vq5120nFamily, TheEraseWarningOnA2MiBFlashClipsTheLengthAfterOk)
{
    for (int answer : {UI_IDOK, UI_IDCANCEL}) {
        SCOPED_TRACE(answer);
        Rig& r = Make(Part(0x1540C8, true), CHIP_VQ5120NM, Pattern(0x100, 1), {{"progFlag", "1"}});
        // Set in the record after Make, as the length would otherwise come from the 0x100-byte
        // image file. 0x1F0000 + 0x20000 is 0x210000, which is 0x10000 past the end of 2 MiB.
        Record().startAddr = 0x1F0000;
        Record().fileLen = 0x20000;
        r.answer = answer;
        EXPECT_EQ(r.Run(_Erase_programm_5120n), answer == UI_IDOK ? 1 : -14);
        // The question is the only box, whether it is confirmed or cancelled.
        ASSERT_EQ(r.Boxes().size(), 1u);
        EXPECT_NE(r.Boxes()[0].find("If the erase length is too long"), std::string::npos);
        Bytes want = r.before;
        if (answer == UI_IDOK) {
            // The clipped length is written back to the record: from 0x1F0000 to 0x200000 there
            // are 0x10000 bytes left.
            EXPECT_EQ(Record().fileLen, 0x10000u);
            std::fill(want.begin() + 0x1F0000, want.end(), 0xFF);
            EXPECT_EQ(r.rig.target.StatusRegister(0) & kProtectBits, kProtectedSr1) << "protected again";
        }
        // The whole flash is compared, so an erase that ran past the end and came round to low
        // addresses would be found. After Cancel, want is still the old contents.
        EXPECT_TRUE(r.Flash() == want) << "sector 0 untouched";
    }
}

TEST_F(Vq5120nFamily, TheWholeChipEraseWaitsByJedecId)
{
    struct Case {
        uint32_t jedecId;
        int64_t waitSeconds;
    };
    // The id selects how long the run waits after the erase: 10 s, 30 s, or no fixed wait for the
    // last part.
    for (const Case& c : {Case{0x1565C8, 10}, Case{0x15701C, 30}, Case{0x1540C8, 0}}) {
        SCOPED_TRACE(c.jedecId);
        Rig& r = Make(Part(c.jedecId, false), CHIP_VQ5120NM, Pattern(0x1000, 1),
                      {{"progFlag", std::to_string(PF_MAIN_BIN | PF_ERASE_ALL)}});
        r.answer = UI_IDYES;
        EXPECT_EQ(r.Run(_Thread_programm_5120n), 1);
        // The wait is measured from the erase command to the first sector write and must fall in a
        // window of one second, so a wait that is too long fails as well. The clock is virtual, so
        // a 30 s wait costs no real time.
        const int64_t gap = r.TimeOf(SimCmd::FlashWrite4K) - r.TimeOf(SimCmd::FlashEraseAll);
        EXPECT_GE(gap, c.waitSeconds * kSecond);
        EXPECT_LT(gap, (c.waitSeconds + 1) * kSecond);
        // This sector lies far behind the 0x1000-byte image, so only an erase of the whole chip
        // can have blanked it.
        EXPECT_TRUE(r.rig.target.ReadFlash(0x100000, 0x1000) == Bytes(0x1000, 0xFF)) << "the whole chip erased";
    }
}

TEST_F(Vq5120nFamily, AWholeChipEraseThatIsDeclinedChangesNothing)
{
    Rig& r = Make(Part(0x1540C8, true), CHIP_VQ5120NM, Pattern(0x1000, 1),
                  {{"progFlag", std::to_string(PF_MAIN_BIN | PF_ERASE_ALL)}});
    r.answer = UI_IDNO;
    // Declining gives the same code as a failed erase; the unchanged flash below tells that
    // nothing was sent to erase it.
    EXPECT_EQ(r.Run(_Thread_programm_5120n), -3);
    EXPECT_TRUE(r.Flash() == r.before);
    EXPECT_EQ(r.rig.target.StatusRegister(0) & kProtectBits, kProtectedSr1) << "protected again on the way out";
}

TEST_F(Vq5120nFamily, TwoFailedWritesThenSuccessEndNormally)
{
    for (bool eraseAll : {false, true}) {
        SCOPED_TRACE(eraseAll);
        const Bytes image = Pattern(0x3000, 9);
        Rig& r = Make(Part(0x1540C8, false), CHIP_VQ5120NM, image,
                      {{"progFlag", std::to_string(PF_MAIN_BIN | (eraseAll ? uint32_t(PF_ERASE_ALL) : 0u))}});
        r.answer = UI_IDYES;
        // The reply to the write at 0x1000, the image's second sector, is lost twice, so the first
        // two tries fail at the same place and the third goes through.
        SimFault drop = SimFault::Drop(SimCmd::FlashWrite4K, 0x1000, 2);
        r.rig.target.InjectFault(drop);
        EXPECT_EQ(r.Run(_Thread_programm_5120n), 1);
        EXPECT_TRUE(r.rig.target.ReadFlash(0, 0x3000) == image);
        // A new try starts at the image's first sector again: two writes in the first try, two in
        // the second and three in the last make 7.
        EXPECT_EQ(r.rig.target.CountLog(SimCmd::FlashWrite4K), 7) << "three tries, the last one whole";
        // From the first write to the CRC, two waits of 15 s add up to 30 s in an erase-all run;
        // without the whole-chip erase the tries follow each other at once and stay below that.
        const int64_t span = r.TimeOf(SimCmd::CheckCRC) - r.TimeOf(SimCmd::FlashWrite4K);
        EXPECT_EQ(span >= 30 * kSecond, eraseAll) << "15 s after each failed try of an erase-all run";
    }
}

TEST_F(Vq5120nFamily, CrcTimeOutGrowsWithTheImage)
{
    // The three values agree with 5 s per MiB, rounded down, and at least 10 s: 1.5 MiB would give
    // 7 and is raised to 10, 2.5 MiB gives 12, and 4 MiB gives 20.
    EXPECT_EQ(CrcTimeoutSeconds(0x180000), 10);
    EXPECT_EQ(CrcTimeoutSeconds(0x280000), 12);
    EXPECT_EQ(CrcTimeoutSeconds(0x400000), 20);
    // A CRC answer 11 s late: within the 12 s of a 2.5 MiB image, past the 10 s of a 1.5 MiB one.
    for (uint32_t size : {0x280000u, 0x180000u}) {
        SCOPED_TRACE(size);
        Rig& r = Make(Part(0x1640C8, false), CHIP_VQ5160, Pattern(size, 3), {{"progFlag", "1"}});
        r.rig.target.InjectFault(SimFault::Delay(SimCmd::CheckCRC, 11 * kSecond));
        // A CRC answer that comes too late ends with -7, the code a differing CRC gives too.
        EXPECT_EQ(r.Run(_Thread_programm_5120n), size == 0x280000u ? 1 : -7);
    }
}

TEST_F(Vq5120nFamily, ItemsAloneKeepTheImageAndTakeCappedLengths)
{
    // infoSz 16 and infoNameSz 40 would read past the 6 ID bytes and the 32-byte name.
    Rig& r = Make(Part(0x1540C8, true), CHIP_VQ5120NM, Pattern(0x100, 1),
                  With(kIds, {{"progFlag", std::to_string(PF_DEVICE_ID | PF_DEVICE_NAME | PF_BIG_ENDIAN_ID)},
                              {"infoSz", "16"}, {"infoNameAddr", "0x1E1008"}, {"infoNameSz", "40"},
                              {"devName", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"}}));
    EXPECT_EQ(r.Run(_Thread_programm_5120n), 1);
    Bytes want = r.before;
    // The ID is reversed by PF_BIG_ENDIAN_ID and takes six bytes, not the 16 set. Sixteen bytes
    // from 0x1E1000 would reach into the name at 0x1E1008.
    const Bytes id = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    std::copy(id.begin(), id.end(), want.begin() + 0x1E1000);
    // The name fills its 32 bytes without a closing zero, so the cap of 40 to 32 is exact here:
    // one byte more or less would show in the comparison.
    std::memcpy(want.data() + 0x1E1008, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32);
    EXPECT_TRUE(r.Flash() == want);
    // No image CRC: only the items' sector's, which confirms it as read before each patch.
    std::vector<std::pair<uint32_t, uint32_t>> crcs;
    for (const SimLogEntry& e : r.rig.target.Log())
        if (e.cmd == SimCmd::CheckCRC)
            crcs.emplace_back(e.address, e.length);
    // Two equal entries, one for each item. ID and name share the sector at 0x1E1000, so the
    // second patch must start from the sector as the first one left it or it would undo the ID.
    EXPECT_EQ(crcs, (std::vector<std::pair<uint32_t, uint32_t>>(2, {0x1E1000, 0x1000})));
}

TEST_F(Vq5120nFamily, AKeyFileThatCannotBeFoundIsRefusedBeforeTheTargetIsTouched)
{
    struct Case {
        uint32_t progFlag;
        std::string keyPath;
        int chip;
        int result;
        std::string box;
    };
    // An empty path and a missing file give different texts. The code depends on the feature that
    // needs the file: -12 for the eFuse values, -23 when security boot alone asks for it.
    const std::vector<Case> cases = {
        {PF_MAIN_BIN | PF_EFUSE, "", CHIP_VQ5160, -12, "Efuse_Key Filepath is empty"},
        {PF_MAIN_BIN | PF_EFUSE, ini.File("none.txt"), CHIP_VQ5160, -12, "Current Efuse_Key FilePath isn`t exist"},
        {PF_MAIN_BIN | PF_OTP, "", CHIP_VQ5190, -23, "Efuse_Key Filepath is empty"},
        {PF_EFUSE, ini.File("none.txt"), CHIP_VQ2280, -12, "Current Efuse_Key FilePath isn`t exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progFlag);
        Rig& r = Make(Part(0x1540C8, true), c.chip, Pattern(0x1000, 1),
                      {{"progFlag", std::to_string(c.progFlag)}, {"efuse_key_file", c.keyPath}});
        EXPECT_EQ(r.Run(c.chip == CHIP_VQ2280 ? _Thread_programm_2280 : _Thread_programm_5120n), c.result);
        // An empty log means no command at all, not just no change to the flash.
        EXPECT_TRUE(r.rig.target.Log().empty()) << "nothing sent";
        ASSERT_EQ(r.Boxes().size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix; the box may go on with more text.
        EXPECT_EQ(r.Boxes()[0].rfind(c.box, 0), 0u);
    }
}

// The eFuse values (and the VQ5120N family's security boot) against the simulated eFuse
// controller: the family burns them after the image was written and its CRC compared, never in a
// run that failed before, and skips them without the main image; the VQ2280 burns them first,
// before the flash is changed; a second run burns nothing again.
TEST_F(Vq5120nFamily, EFuseValuesAreBurntOnceAtTheirChipTypesStep)
{
    const std::string key = ini.File("key.txt");
    WriteText(key, "[efuse_cfg]\r\nMAC=112233445566\r\nraw=5A\r\n");
    const std::string badKey = ini.File("bad.txt");
    // Five digits where the good file has twelve, so this file has to be refused as malformed and
    // not burnt in part.
    WriteText(badKey, "[efuse_cfg]\r\nMAC=12345\r\n");
    // The MAC goes into the cells last byte first: 11 22 33 44 55 66 in the file becomes 66 to 11
    // in cells 24 to 29, and the raw byte 5A follows in cell 30.
    const Bytes macCells = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x5A};  // cells 24..30
    struct Case {
        const char* name;
        int chip;
        uint32_t progFlag;
        std::string keyPath;
        bool crcFault;
        int result;
        // Whether the cells hold the values afterwards. It is separate from the result, because a
        // VQ2280 run that fails its CRC has burnt them already.
        bool burnt;
        bool imageWritten;
    };
    const std::vector<Case> cases = {
        {"VQ5120N/M with the image", CHIP_VQ5120NM, PF_MAIN_BIN | PF_EFUSE, key, false, 1, true, true},
        {"VQ5120N/M with security boot too", CHIP_VQ5120NM, PF_MAIN_BIN | PF_EFUSE | PF_OTP, key, false, 1, true, true},
        {"VQ5120N/M without the image skips it", CHIP_VQ5120NM, PF_EFUSE | PF_DEVICE_ID, key, false, 1, false, false},
        {"VQ5120N/M whose CRC differs", CHIP_VQ5120NM, PF_MAIN_BIN | PF_EFUSE, key, true, -7, false, true},
        {"VQ5120N/M with a malformed MAC", CHIP_VQ5120NM, PF_MAIN_BIN | PF_EFUSE, badKey, false, -12, false, false},
        {"VQ2280 with the image", CHIP_VQ2280, PF_MAIN_BIN | PF_EFUSE, key, false, 1, true, true},
        {"VQ2280 without the image", CHIP_VQ2280, PF_EFUSE, key, false, 1, true, false},
        {"VQ2280 whose CRC differs: burnt before the image", CHIP_VQ2280, PF_MAIN_BIN | PF_EFUSE, key, true, -7, true,
         true},
        {"VQ2280 with a malformed MAC", CHIP_VQ2280, PF_MAIN_BIN | PF_EFUSE, badKey, false, -12, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimConfig config = Part(0x1540C8, true);
        const uint32_t control = c.chip == CHIP_VQ2280 ? security::kEfuseCtrlVq2280 : security::kEfuseCtrl5120N;
        // Attached to the configuration before Make builds the target from it. The test keeps its
        // own reference to the model, so it can read the cells after the run. The control
        // register's address differs between VQ2280 and the family.
        const std::shared_ptr<CSimEfuse> efuse = AttachSimEfuse(config, c.chip, control);
        const Bytes image = Pattern(0x3000, 0x42);
        Rig& r = Make(config, c.chip, image,
                      With(kIds, {{"progFlag", std::to_string(c.progFlag)}, {"startAddr", "0x11000"},
                                  {"infoAddr", "0x1E1000"}, {"efuse_key_file", c.keyPath}}));
        if (c.crcFault)
            r.rig.target.InjectFault(SimFault::CrcOffByOne(kSimForever));
        const Worker worker = c.chip == CHIP_VQ2280 ? _Thread_programm_2280 : _Thread_programm_5120n;
        EXPECT_EQ(r.Run(worker), c.result);

        const auto cells = efuse->Cells();
        // Unburnt cells read 0, so the seven cells are either the complete set of values or
        // untouched; a partial burn fails both ways.
        EXPECT_EQ(Bytes(cells.begin() + 24, cells.begin() + 31), c.burnt ? macCells : Bytes(7, 0));
        if (!c.burnt) {
            // The count also covers cells outside the seven that were compared.
            EXPECT_EQ(efuse->ProgramCount(), 0) << "nothing burnt";
        }
        // One byte decides whether the image arrived. At offset 0x100 the image has 0x43 while the
        // old flash has 0x16 and an erased one 0xFF, so the three cases cannot be mixed up.
        EXPECT_EQ(r.Flash()[0x11000 + 0x100] == image[0x100], c.imageWritten);
        // The family's first eFuse command comes after the image's last CRC; the VQ2280's before
        // the first erase or write of the flash.
        const std::vector<SimLogEntry> log = r.rig.target.Log();
        // Positions in the log, -1 while not seen. The CRC index is overwritten to keep the last
        // one, and the other two are set once to keep the first.
        int lastCrc = -1, firstEfuse = -1, firstFlashChange = -1;
        for (int i = 0; i < int(log.size()); ++i) {
            if (log[i].cmd == SimCmd::CheckCRC)
                lastCrc = i;
            // A burn is recognised by a write to the eFuse control register, whose address was
            // chosen for the chip above.
            if (firstEfuse < 0 && log[i].cmd == SimCmd::WriteReg && log[i].address == control)
                firstEfuse = i;
            const bool change = log[i].cmd == SimCmd::FlashErase || log[i].cmd == SimCmd::FlashWrite4K ||
                                log[i].cmd == SimCmd::FlashWriteSR;
            if (firstFlashChange < 0 && change)
                firstFlashChange = i;
        }
        if (c.burnt && c.chip == CHIP_VQ2280) {
            EXPECT_GE(firstEfuse, 0);
            // If no flash change were logged, the -1 would fail this comparison, so the row
            // without the image also needs one; a status register write is enough for that.
            EXPECT_LT(firstEfuse, firstFlashChange) << "the eFuse values come first";
        } else if (c.burnt && c.imageWritten) {
            EXPECT_GT(firstEfuse, lastCrc);
        }
        // These are the rows with the malformed MAC: the file is read and judged before the first
        // command goes out.
        if (c.result != 1 && !c.imageWritten) {
            EXPECT_TRUE(log.empty()) << "a key file refused before the target is touched";
        }
        EXPECT_EQ(r.rig.target.StatusRegister(0) & kProtectBits, kProtectedSr1) << "protected again";

        if (c.result == 1 && c.burnt) {
            // A second run reads the cells first and programs nothing again.
            const int programs = efuse->ProgramCount();
            // The second run needs a target that answers as a boot loader again, while the eFuse
            // model keeps the cells burnt by the first.
            r.rig.target.Restart(SimState::BootLoader, clock.Now());
            EXPECT_EQ(r.Run(worker), 1);
            // eFuse cells cannot be cleared again, so values that are already there must be
            // accepted as they are and not programmed a second time.
            EXPECT_EQ(efuse->ProgramCount(), programs);
            const auto again = efuse->Cells();
            EXPECT_EQ(Bytes(again.begin() + 24, again.begin() + 31), macCells);
        }
    }
}

// ---- The TH25Q16HB check and adjustment ----

class Th25 : public Vq5120nFamily {
protected:
    // The default image of 0x4000 bytes is longer than the 12 KB test area, so the pattern test
    // runs unless a test asks for less. The model has to be installed in the configuration before
    // Make builds the target.
    Rig& MakeTh25(const SimTh25Options& options, Keys keys, uint32_t imageSize = 0x4000)
    {
        rig.reset();  // the old target's hook points at the old model
        model = std::make_unique<CSimTh25>(options);
        SimConfig config;
        model->Install(config);
        return Make(config, CHIP_VQ5120NM, Pattern(imageSize, 0x33), keys);
    }
    std::unique_ptr<CSimTh25> model;
};

TEST_F(Th25, TheTestAreaIsErasedByStartAndTheImageThenReplacesIt)
{
    struct Case {
        const char* start;
        std::vector<std::string> erases;  // of the test area, before the image's own erase
    };
    // The test area is three 4 KB sectors from the image's start, erased one by one.
    const std::vector<Case> cases = {
        {"0", {"20@0", "20@1000", "20@2000"}},
        {"0x11000", {"20@11000", "20@12000", "20@13000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        Rig& r = MakeTh25({}, {{"progFlag", "1"}, {"startAddr", c.start}});
        const uint32_t s = Record().startAddr;
        EXPECT_EQ(r.Run(_Thread_programm_5120n), 1);
        const std::vector<std::string> erases = r.Erases();
        ASSERT_GE(erases.size(), 3u);
        // Only the first three erases belong to the test area; the image's own follow, because the
        // patterns have to be cleared before the image can be written over them.
        EXPECT_EQ(std::vector<std::string>(erases.begin(), erases.begin() + 3), c.erases);
        EXPECT_TRUE(r.rig.target.ReadFlash(s, 0x4000) == Pattern(0x4000, 0x33)) << "the image over the patterns";
        EXPECT_FALSE(model->InMakerMode());
        // As many exits as entries: each time the maker mode was opened it was closed again, also
        // between the check and the adjustment.
        EXPECT_EQ(model->Entries(), 3);
        EXPECT_EQ(model->Exits(), 3);
        EXPECT_EQ(model->Register(0x050D), 0x3C);
        // Only bits 4 to 6 are tested; the other bits of this register are left open.
        EXPECT_EQ(model->Register(0x0507) & 0x70, 0);
        EXPECT_NE(r.console.find("pass\n"), std::string::npos);
        EXPECT_NE(r.console.find("Patched for TH25Q_16HB\n"), std::string::npos);
        EXPECT_EQ(r.rig.target.StatusRegister(0) & kProtectBits, kProtectedSr1);
    }
}

TEST_F(Th25, TheTestPatternsFollowTheirQuarters)
{
    // An index here is sector * 4096 + quarter * 1024 + offset, so 8192 + 1024 + 16 is byte 16 in
    // the second quarter of the third sector. The offsets sit on both sides of a change of value,
    // such as 15 and 16 or 47 and 48, so a run that is one byte too long or short is found.
    const uint8_t* p = Th25TestPattern();
    EXPECT_TRUE(std::all_of(p, p + 2048, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(p[2048], 0xAA);
    EXPECT_EQ(p[2048 + 15], 0xAA);
    EXPECT_EQ(p[2048 + 16], 0x55);
    EXPECT_EQ(p[2048 + 47], 0x55);
    EXPECT_EQ(p[2048 + 48], 0xAA);
    EXPECT_EQ(p[3072], 0x55);
    EXPECT_EQ(p[3072 + 16], 0xAA);
    EXPECT_EQ(p[4096], 0x55);
    EXPECT_EQ(p[4096 + 32], 0xAA);
    EXPECT_EQ(p[4096 + 2048], 0xAA);
    EXPECT_EQ(p[4096 + 3072], 0x55);
    EXPECT_EQ(p[8192 + 1024 + 16], 0xC3);
    EXPECT_EQ(p[8192 + 2048], 0x00);
    EXPECT_EQ(p[8192 + 3072 + 32], 0x00);
}

TEST_F(Th25, StuckBitsGiveTheBadFlashCodeAfterTheGivenTries)
{
    struct Case {
        uint32_t rate;
        SimCmd read;
        int tries;
    };
    // The rate selects the read command and the number of tries: 2,000,000 reads whole sectors 16
    // times, 3,000,000 uses the plain read 10 times.
    for (const Case& c : {Case{2000000, SimCmd::FlashRead4K, 16}, Case{3000000, SimCmd::FlashRead, 10}}) {
        SCOPED_TRACE(c.rate);
        Rig& r = MakeTh25({}, {{"progFlag", "1"}, {"startAddr", "0x11000"}});
        // Replaces the rate set when the rig was built, so it has to come after MakeTh25.
        r.rig.view.m_nBaud = c.rate;
        // The first half of the first sector's pattern is 0xFF, so bit 0 stuck at 0 makes the byte
        // at 0x11010 read 0xFE, as the console line below says.
        r.rig.target.SetStuckBits(0x11000 + 0x10, 0x01);  // the first sector's 0xFF bytes
        EXPECT_EQ(r.Run(_Thread_programm_5120n), -22);
        // The exact count proves that a mismatch is tried again up to the limit and not once more.
        EXPECT_EQ(r.rig.target.CountLog(c.read), c.tries);
        EXPECT_EQ(r.rig.target.CountLog(SimCmd::FlashEraseAll), 0);
        EXPECT_NE(r.console.find("addr:0x00011010: write:0xff, read:0xfe, not equal\n"), std::string::npos);
        EXPECT_NE(r.console.find("Detected Bad TH25Q_16HB"), std::string::npos);
        EXPECT_FALSE(model->InMakerMode());
        EXPECT_EQ(r.rig.target.StatusRegister(0) & kProtectBits, kProtectedSr1);
    }
}

TEST_F(Th25, AFailedMakerCommandStillClosesTheSequence)
{
    Rig& r = MakeTh25({}, {{"progFlag", "1"}});
    SimFault drop = SimFault::Drop(SimCmd::FlashCmd);
    drop.pass = 4;  // 0x4B, 0x33, 0xCC, 0xAA pass; the first frame's reply is lost
    r.rig.target.InjectFault(drop);
    EXPECT_EQ(r.Run(_Thread_programm_5120n), -22);
    EXPECT_NE(r.console.find("other err:-1\n"), std::string::npos);
    EXPECT_FALSE(model->InMakerMode()) << "the closing sequence was sent";
    // One exit, though the opening sequence never completed: the flash must not stay in maker mode
    // after a failure.
    EXPECT_EQ(model->Exits(), 1);
    // The check failed before the pattern test, so not even the test area was erased.
    EXPECT_TRUE(r.Flash() == r.before);
}

// The check's closing sequence is part of the check: when the closing 0x88 goes unanswered, the
// flash is not passed and the run ends with the bad-flash code.
TEST_F(Th25, AFailedCloseOfTheCheckFailsTheCheck)
{
    Rig& r = MakeTh25({}, {{"progFlag", "1"}});
    SimFault drop = SimFault::Drop(SimCmd::FlashCmd);
    drop.pass = 9;  // 0x4B, 0x33, 0xCC, 0xAA, four 0xFA frames and 0x55 pass; 0x88's reply is lost
    r.rig.target.InjectFault(drop);
    EXPECT_EQ(r.Run(_Thread_programm_5120n), OP_BAD_FLASH);
    // The word is printed only once the closing sequence has been answered, so it must be missing
    // here.
    EXPECT_EQ(r.console.find("pass\n"), std::string::npos);
    EXPECT_NE(r.console.find("other err:-1\n"), std::string::npos);
    EXPECT_EQ(r.rig.target.CountLog(SimCmd::FlashWrite4K), 0) << "no pattern test";
    EXPECT_TRUE(r.Flash() == r.before);
}

TEST_F(Th25, AStubbornAdjustmentFailsAndAByteAlreadySetIsNotWritten)
{
    SimTh25Options stubborn;
    stubborn.stubborn0507 = kSimForever;
    Rig& r = MakeTh25(stubborn, {{"progFlag", "1"}});
    EXPECT_EQ(r.Run(_Thread_programm_5120n), -21);
    const std::vector<std::string> log = model->Log();
    // The adjustment writes the register 11 times before it gives up with -21, a code of its own
    // beside the check's -22. The maker mode is closed here as well.
    EXPECT_EQ(std::count(log.begin(), log.end(), "42 0507 8F"), 11);
    EXPECT_FALSE(model->InMakerMode());

    SimTh25Options set;
    set.reg050D = 0x3C;
    Rig& again = MakeTh25(set, {{"progFlag", "1"}});
    EXPECT_EQ(again.Run(_Thread_programm_5120n), 1);
    // Read from the new model, since MakeTh25 replaced the one that log came from. The register
    // already holds its final value 0x3C, so not one write to it may be in the log.
    const std::vector<std::string> log2 = model->Log();
    EXPECT_EQ(std::count(log2.begin(), log2.end(), "42 050D 3F"), 0);
}

TEST_F(Th25, AnImageThatCannotHoldTheTestAreaSkipsThePatternTest)
{
    struct Case {
        const char* name;
        Keys keys;
        uint32_t imageSize;
    };
    // The test area needs 0x3000 bytes inside the image, because only the image is written over it
    // afterwards. 0x2000 is too short. An image from 0x11800 to 0x14800 holds no three whole
    // sectors: 0x12000 to 0x15000 ends behind it. Without the main image nothing would cover the
    // patterns.
    const std::vector<Case> cases = {
        {"image shorter than 12 KB", {{"progFlag", "1"}}, 0x2000},
        {"unaligned start, the aligned area past the image", {{"progFlag", "1"}, {"startAddr", "0x11800"}}, 0x3000},
        {"no main image", {{"progFlag", "2"}}, 0x4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig& r = MakeTh25({}, c.keys, c.imageSize);
        // Skipping the test is not a failure; the run goes on and ends well.
        EXPECT_EQ(r.Run(_Thread_programm_5120n), 1);
        EXPECT_NE(r.console.find("pattern test skipped"), std::string::npos);
        EXPECT_EQ(r.console.find("max baudrate for read"), std::string::npos) << "no pattern written or read";
    }
}

TEST_F(Th25, EraseBySizeUsesUnitsByAlignment)
{
    Rig& r = MakeTh25({}, {});
    ASSERT_EQ(r.rig.view.OpenMainPort(kBootBaudRate, ViewRig::kPortName), 1);
    CBootIntf boot;
    boot.Attach(&r.rig.view.m_port);
    // The erase function is called without a worker here, so no unprotect has run and the protect
    // bits are cleared by hand.
    r.rig.target.SetStatusRegister(0, 0);
    // The second number is the end and not a length. An end off the 4 KB grid is refused, and the
    // list below shows that nothing was erased for it.
    EXPECT_EQ(EraseFlashBySize(boot, 0x1000, 0x1001, 3), -1);
    EXPECT_EQ(EraseFlashBySize(boot, 0xE000, 0x22000, 3), 0);
    // From 0xE000 two sectors lead to the 64 KB boundary, one block covers 0x10000 to 0x20000, and
    // two sectors finish at 0x22000.
    EXPECT_EQ(r.Erases(), (std::vector<std::string>{"20@E000", "20@F000", "D8@10000", "20@20000", "20@21000"}));
}

// ---- Read back ----

TEST_F(Vq5120nFamily, ReadBackWritesTheRangeToTheDumpFileAsGiven)
{
    Rig& r = Make(Part(0x1540C8, false), CHIP_Q7, Pattern(0x100, 1), {{"progFlag", "1"}});
    Record().startAddr = 0x11000;
    // Two and a half sectors: the dump must end at 0x13800, as long as was asked for, and not at
    // the end of the third sector.
    Record().fileLen = 0x2800;
    r.rig.view.m_form.SetText(IDC_IMAGE_PATH, "/no-such-folder/app.bin");  // not where the dump goes
    r.rig.view.m_strDumpFile = ini.File("dump.bin");
    EXPECT_EQ(r.Run(_Thread_Read_5120N), 1);
    const std::string dump = ReadText(ini.File("dump.bin"));
    EXPECT_TRUE(Bytes(dump.begin(), dump.end()) == Bytes(r.before.begin() + 0x11000, r.before.begin() + 0x13800));
    // A good run's summary is its closing report (a line on standard output), not a warning.
    EXPECT_EQ(r.Boxes(), std::vector<std::string>{"Done Successfully"});
}

// This read-back reads whole sectors into the read-back buffer, whose size ("rdFileBufSz") need
// not be a multiple of 4 KB: a range whose sectors do not fit is refused, with the reason, before
// the target is touched.
TEST_F(Vq5120nFamily, AReadBackWhoseSectorsDoNotFitABufferOfOddSizeIsRefused)
{
    Rig& r = Make(Part(0x1540C8, false), CHIP_Q7, Pattern(0x100, 1), {{"progFlag", "1"}});
    // 0x1800 bytes would hold the 0x1400 asked for but not the two whole sectors it takes to read
    // them. The record is filled in again below because this call replaced it.
    ASSERT_TRUE(r.rig.view.AllocateBuffers(0x400000, 0x1800));  // a new, empty record too
    r.rig.view.m_strDumpFile = ini.File("dump.bin");
    Record().progFlag = PF_MAIN_BIN;
    Record().startAddr = 0x11000;
    Record().fileLen = 0x1400;  // two sectors, 0x2000 bytes
    EXPECT_EQ(r.Run(_Thread_Read_5120N), -1);
    EXPECT_TRUE(r.rig.target.Log().empty()) << "nothing sent";
    EXPECT_FALSE(PathExists(ini.File("dump.bin")));
    EXPECT_EQ(r.rig.report.Reason(),
              "The read-back reads whole 4 KB sectors: the length 0x1400 needs 0x2000 bytes, more than the read-back "
              "buffer of 0x1800 bytes (rdFileBufSz).");
    EXPECT_EQ(r.Boxes(), std::vector<std::string>{r.rig.report.Reason()}) << "shown in the form too";
    // One sector fits into the same buffer, so the run now succeeds; the refusal was about the
    // length and left the rig usable.
    Record().fileLen = 0x1000;
    EXPECT_EQ(r.Run(_Thread_Read_5120N), 1);
}

TEST_F(Vq5120nFamily, AReadBackInFormModeNamesItsDumpBesideTheImage)
{
    Rig& r = Make(Part(0x1540C8, false), CHIP_VQ5120NM, Pattern(0x100, 1), {{"progFlag", "1"}});
    // In form mode Run opens the form's port, and no dump file is named, so the worker has to make
    // up the name itself.
    r.rig.view.m_bGuiMode = 1;
    r.rig.view.m_form.SetText(IDC_IMAGE_PATH, imagePath);
    Record().startAddr = 0;
    Record().fileLen = 0x1000;
    EXPECT_EQ(r.Run(_Thread_Read_5120N), 1);
    std::vector<std::string> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(ini.Dir().Path())) {
        const std::string name = entry.path().filename().string();
        // The slash of the chip's name would split the path, so the file name has a dash in its
        // place; then come the image's name without its extension and the word dump.
        if (name.rfind("VQ5120N-M_app_dump_", 0) == 0)
            dumps.push_back(name);
    }
    ASSERT_EQ(dumps.size(), 1u);
    // The date and time change with the clock, so only the length is compared: eight digits, an
    // underscore and six digits.
    EXPECT_EQ(dumps[0].size(), std::string("VQ5120N-M_app_dump_20230316_090507.bin").size());
}

TEST_F(Vq5120nFamily, AReadBackThatCannotWriteItsDumpFails)
{
    Rig& r = Make(Part(0x1540C8, false), CHIP_VQ5120NM, Pattern(0x100, 1), {{"progFlag", "1"}});
    Record().fileLen = 0x1000;
    // The folder does not exist, so the file cannot be created, whatever was read from the flash.
    r.rig.view.m_strDumpFile = ini.File("no-such-folder/dump.bin");
    EXPECT_EQ(r.Run(_Thread_Read_5120N), -1);
    // The failure names the file and the system's reason.
    EXPECT_EQ(r.rig.view.m_strRunFailure.rfind("The dump file could not be written: " + r.rig.view.m_strDumpFile +
                                                   ": " + std::strerror(ENOENT),
                                               0),
              0u)
        << r.rig.view.m_strRunFailure;
    // Without the main image selected there is nothing to read back. The run tells the operator so
    // and still ends with 1, not with a failure code.
    Record().progFlag = 0;
    EXPECT_EQ(r.Run(_Thread_Read_5120N), 1);
    EXPECT_EQ(r.Boxes(), std::vector<std::string>{"Please check the main bin button"});
}

// ---- Failures keep the first code and protect again ----

TEST_F(Vq5120nFamily, FailuresAfterTheUnprotectProtectAgainAndKeepTheirCode)
{
    struct Case {
        const char* name;
        SimFault fault;
        int result;
    };
    // An erase is not tried again, so one lost reply ends the run. A lost write is tried again, so
    // its fault has to last for ever to reach the -4. A write to the item's sector at 0x1E1000
    // fails only after the image is complete, which tests the late way out.
    const std::vector<Case> cases = {
        {"erase", SimFault::Drop(SimCmd::FlashErase, 0x11000), -3},
        {"write", SimFault::Drop(SimCmd::FlashWrite4K, 0x11000, kSimForever), -4},
        {"CRC", SimFault::CrcOffByOne(), -7},
        {"item", SimFault::Fail(SimCmd::FlashWrite4K, 0x1E1000), -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig& r = Make(Part(0x1540C8, true), CHIP_VQ5120NM, Pattern(0x2000, 1),
                      With(kIds, {{"progFlag", "3"}, {"startAddr", "0x11000"}, {"infoAddr", "0x1E1000"}}));
        r.rig.target.InjectFault(c.fault);
        EXPECT_EQ(r.Run(_Thread_programm_5120n), c.result);
        // The protection must be back whichever step failed, while the result stays that of the
        // step and is not replaced by the outcome of protecting again.
        EXPECT_EQ(r.rig.target.StatusRegister(0) & kProtectBits, kProtectedSr1);
    }
}

// A part whose BP2 cannot be written: the unprotect clears the other bits and then times out.
// Each run fails before anything is erased, and the flash is protected again.
TEST_F(Vq5120nFamily, APartialUnprotectFailsTheRunAndProtectsAgain)
{
    struct Case {
        const char* name;
        int chip;
        Worker worker;
    };
    const Case cases[] = {
        {"VQ5120N/M program", CHIP_VQ5120NM, _Thread_programm_5120n},
        {"VQ2280 program", CHIP_VQ2280, _Thread_programm_2280},
        {"VQ5120N/M erase", CHIP_VQ5120NM, _Erase_programm_5120n},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimConfig config = Part(0x1540C8, true);
        // Bit 4 cannot be changed: of the start value 0x1C the unprotect can clear only bits 2 and
        // 3, and 0x10 stays. Protecting again has to set those two bits to get back to 0x1C.
        config.statusWritable[0] &= static_cast<uint8_t>(~0x10);
        Rig& r = Make(config, c.chip, Pattern(0x2000, 1), With(kIds, {{"progFlag", "1"}, {"startAddr", "0x11000"}}));
        EXPECT_EQ(r.Run(c.worker), OP_UNPROTECT_FAILED);
        EXPECT_EQ(r.rig.target.StatusRegister(0) & kProtectBits, kProtectedSr1) << "protected again";
        // Part of the flash may be writable at this point, so the run has to stop before its first
        // erase and not try its luck.
        EXPECT_TRUE(r.Erases().empty());
        EXPECT_TRUE(r.Flash() == r.before);
    }
}

} // namespace
