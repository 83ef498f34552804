/*
 * Checks how a chip type's INI section and image file become a settings record, and how a record
 * is saved back. A case writes keys and files into a scoped folder, calls Load, then compares the
 * record, the image buffer, the context and the message boxes with bytes built by the helpers. The
 * fixture's buffer, context and record live for a whole case, so a second Load starts from what
 * the first one left; many cases use this by planting marker bytes first. INI keys also stay until
 * they are overwritten, which makes the order of writes and loads matter.
 */
#include "settings/chip_loaders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/ui/dialog_script.h"
#include "settings/chip_types.h"
#include "settings/image_file.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "settings/vq2230_image.h"
#include "support/crc32.h"
#include "tests/common/chip_tables.h"
#include "tests/common/scoped_ini.h"
#include "tests/common/vq_images.h"

namespace {

// The fileCRC of a refused image. It is also what the text "-1" in a section reads as.
constexpr uint32_t kNoCrc = 0xFFFFFFFF;
constexpr size_t kBufferSize = 0x400000;  // 4 MiB
constexpr uint8_t kStale = 0xAA;          // what the buffer holds before a load

// Owns one record on the heap, zeroed by calloc, so a field that no load has written reads as 0.
// Copy the records themselves by assigning through the dereference operator; copying the holder
// would leave two destructors freeing one block.
struct HeapRecord {
    SettingsRecord* p = static_cast<SettingsRecord*>(std::calloc(1, sizeof(SettingsRecord)));
    ~HeapRecord() { std::free(p); }
    SettingsRecord& operator*() const { return *p; }
    SettingsRecord* operator->() const { return p; }
};

// Builds one list item: tag and length as 16-bit numbers, low byte first, then the text with its
// NUL. Tlv(2, "lic.csv") is 02 00 08 00 followed by 8 bytes, 12 in all; an empty text still takes
// 5 bytes.
Bytes Tlv(uint16_t tag, const std::string& text)
{
    const size_t length = text.size() + 1;
    // The zero fill supplies the terminating NUL, as the copy below covers just the characters.
    Bytes item(4 + length, 0);
    item[0] = static_cast<uint8_t>(tag), item[1] = static_cast<uint8_t>(tag >> 8);
    item[2] = static_cast<uint8_t>(length), item[3] = static_cast<uint8_t>(length >> 8);
    std::copy(text.begin(), text.end(), item.begin() + 4);
    return item;
}

// Joins items and closes them with an all-zero header, so comparing against the result also checks
// where the list ends.
Bytes List(const std::vector<Bytes>& items)
{
    Bytes list;
    for (const Bytes& i : items)
        list.insert(list.end(), i.begin(), i.end());
    list.insert(list.end(), {0, 0, 0, 0});
    return list;
}

// Takes n from the expected list's size; what lies behind the terminator stays out of the
// comparison.
Bytes ListOf(const SettingsRecord& r, size_t n)
{
    return Bytes(r.tlv, r.tlv + n);
}

Bytes IdOf(const SettingsRecord& r)
{
    return {r.id0, r.id1, r.id2, r.id3, r.id4, r.id5};
}

// A name may fill the whole field without a NUL, so the search for its end is bounded by the
// field's size.
std::string NameOf(const SettingsRecord& r)
{
    return std::string(r.devName, strnlen(r.devName, sizeof r.devName));
}

// Returns a value that Crc32Update can carry on from, which the VQ2210 cases use to add a second
// range or the device name.
uint32_t Crc(const Bytes& b, size_t n)
{
    return Crc32Update(kCrc32Start, b.data(), static_cast<uint32_t>(n));
}

// The bytes of a file as the buffer holds them after a load: 0xFF behind the file.
Bytes Padded(const Bytes& file, size_t n)
{
    Bytes padded = file;
    // The larger of the two sizes is taken so that a file longer than n is never cut.
    padded.resize(std::max(n, file.size()), 0xFF);
    return padded;
}

// The step of 7 is odd, so 256 neighbouring bytes are all different (3, 10, 17, ...) and a shifted
// or shortened copy changes the CRC.
Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

// Holds what a load needs. The context's image member points into m_buffer and at m_held, so the
// buffer must be resized through UseBuffer and not directly.
class ChipLoaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_ini.Dir().Path().empty());
        UseBuffer(kBufferSize);
    }

    void UseBuffer(size_t size)
    {
        // Refilling also wipes an earlier image, so bytes left from a previous load cannot make a
        // CRC come out right.
        m_buffer.assign(size, kStale);
        // Assigning may move the vector's storage, so the pointer and size are taken afresh each
        // time.
        m_ctx.image = {m_buffer.data(), static_cast<uint32_t>(size), &m_held};
    }
    std::string File(const std::string& name, const Bytes& bytes)
    {
        const std::string path = m_ini.File(name);
        // The stream is a temporary: it is closed at the end of the statement, before a loader
        // opens the path. An existing file of that name is replaced.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    static std::string Section(int type) { return GetChipName(type, false); }
    static void Ini(int type, const char* key, const std::string& value)
    {
        // A failed ASSERT leaves just this helper, not the calling case, which goes on with the
        // key missing.
        ASSERT_TRUE(WriteIniString(Section(type), key, value));
    }
    // The key the chip type's row gives: its loader and chip code, its section in the UI language.
    ChipRecordKey Key(int type) const
    {
        // The section name follows m_ctx.chinese at the moment of the call, so changing the flag
        // between two loads switches sections.
        return {chip_tables::kLoaders[type], chip_tables::kChipCodes[type], GetChipName(type, m_ctx.chinese)};
    }
    int Load(int type) { return LoadChipRecord(Key(type), *m_r, m_ctx); }

    ScopedIni m_ini;
    Bytes m_buffer;
    std::string m_held;
    ChipLoadContext m_ctx;
    HeapRecord m_r;
    CUiDialogScript m_script;
};

TEST_F(ChipLoaders, EmptyVq5120SectionGivesTheDefaults)
{
    ASSERT_EQ(Load(CHIP_VQ5120), LOAD_DONE);
    const SettingsRecord& r = *m_r;
    EXPECT_EQ(r.ver, 0x200);
    EXPECT_EQ(IdOf(r), Bytes(6, 0));
    EXPECT_EQ(Bytes(r.devName, r.devName + 32), Bytes(32, 0));
    EXPECT_EQ(r.qty, 1u);
    EXPECT_EQ(r.fileLen, 0u);
    EXPECT_EQ(r.fileCRC, 0u);
    EXPECT_EQ(r.mCnt, 0);
    EXPECT_EQ(r.startAddr, 0x11000u);
    EXPECT_EQ(r.infoAddr, 0x1E1000u);
    EXPECT_EQ(r.infoSz, 6);
    EXPECT_EQ(r.idStep, 1);
    EXPECT_EQ(r.progFlag, 1u);
    EXPECT_EQ(r.chipCode, 0xB5120000u);
    EXPECT_EQ(r.licAddr, 0x3EF000u);
    EXPECT_EQ(r.adjAddr, 0x10000u);
    EXPECT_EQ(r.infoNameAddr, 0u);
    EXPECT_EQ(r.infoNameSz, 0);
    // With no files named, this type still gets its three items, each with an empty text: 3 * 5
    // bytes and the 4-byte end, 19 in all.
    const Bytes list = List({Tlv(1, ""), Tlv(2, ""), Tlv(3, "")});
    EXPECT_EQ(ListOf(r, list.size()), list);
    EXPECT_EQ(m_ctx.autoUpdateId, 1);
    EXPECT_EQ(m_ctx.reboot, 0);
    EXPECT_TRUE(m_script.Boxes().empty());
}

TEST_F(ChipLoaders, ImageLengthIsAlignedAndPaddedWithErasedBytes)
{
    const Bytes file = Pattern(1000);
    const std::string path = File("image.bin", file);
    // 1000 bytes grow to 1024 under the fine alignment and to 4096 under the sector one. A "ver"
    // key stays in its section, so a type's row without a version must come before its row with
    // "256", which is 0x100.
    const struct {
        int type;
        const char* ver;  // "ver" key, or null
        uint32_t length;
    } cases[] = {
        {CHIP_VQ5120, nullptr, 1024}, {CHIP_VQ5160_SAFE_MODE, nullptr, 1024}, {CHIP_VQ5120, "256", 1024},
        {CHIP_VQ5160, nullptr, 1024}, {CHIP_VQ5190, nullptr, 1024}, {CHIP_Q7, nullptr, 1024},
        {CHIP_VQ5120NM, nullptr, 1024}, {CHIP_VQ5170, nullptr, 1024}, {CHIP_VQ2280, nullptr, 1024},
        {CHIP_VQ2260, nullptr, 4096}, {CHIP_VQ2260, "256", 4096}, {CHIP_VQ5120_OFFLINE_WRITER, nullptr, 4096},
        {CHIP_VQ2250, nullptr, 4096}, {CHIP_VQ5120_SD, nullptr, 1024}, {CHIP_VQ5120_SD, "256", 4096},
        {CHIP_VQ5140_SD, nullptr, 1024}, {CHIP_VQ2260_SD, nullptr, 4096}, {CHIP_VQ2250_SD, "256", 4096},
    };
    for (const auto& c : cases) {
        Ini(c.type, "fileName", path);
        if (c.ver)
            Ini(c.type, "ver", c.ver);
        UseBuffer(kBufferSize);  // stale bytes that must not reach the CRC
        EXPECT_EQ(Load(c.type), LOAD_DONE) << c.type;
        EXPECT_EQ(m_r->fileLen, c.length) << c.type;
        EXPECT_EQ(m_r->fileCRC, Crc(Padded(file, c.length), c.length)) << c.type;
        EXPECT_EQ(m_held, path) << c.type;
        // Version 0x100 keeps the path in the fileName field, the other version in the list's
        // image item.
        const char* recorded = m_r->ver == 0x100 ? m_r->fileName : FindTlv(*m_r, TLV_IMAGE_FILE);
        ASSERT_NE(recorded, nullptr) << c.type;
        EXPECT_EQ(std::string(recorded), path) << c.type;
    }
    // A whole sector stays as it is under both alignments.
    const Bytes sector = Pattern(4096);
    Ini(CHIP_VQ5120, "fileName", File("sector.bin", sector));
    Ini(CHIP_VQ5120_OFFLINE_WRITER, "fileName", File("sector.bin", sector));
    for (int type : {CHIP_VQ5120, CHIP_VQ5120_OFFLINE_WRITER}) {
        Load(type);
        EXPECT_EQ(m_r->fileLen, 4096u);
        EXPECT_EQ(m_r->fileCRC, Crc(sector, 4096));
    }
}

TEST_F(ChipLoaders, ImageThatDoesNotFitIsRefused)
{
    // A buffer of 5000 bytes, neither 4 MiB nor a multiple of 4096.
    UseBuffer(5000);
    // This type's own alignment would give 4608 bytes, which fits into 5000. The refusal shows
    // that the room is judged by whole 4096-byte sectors.
    const std::string big = File("big.bin", Pattern(4500));  // 8192 with its padding
    Ini(CHIP_VQ5120, "fileName", big);
    // Plausible values in the section, to show that a refusal replaces them with 0 and kNoCrc
    // instead of leaving them in the record.
    Ini(CHIP_VQ5120, "fileLen", "4608");
    Ini(CHIP_VQ5120, "fileCRC", "12345");
    m_held = "stale";
    EXPECT_EQ(Load(CHIP_VQ5120), LOAD_IMAGE_REFUSED);
    EXPECT_EQ(m_r->fileLen, 0u);
    EXPECT_EQ(m_r->fileCRC, kNoCrc);
    // Neither the stale marker nor a part of the refused file may remain in the buffer.
    EXPECT_EQ(m_buffer, Bytes(5000, 0xFF));
    // The held path names the file whose bytes are in the buffer; after a refusal there is none.
    EXPECT_TRUE(m_held.empty());
    ASSERT_EQ(m_script.Boxes().size(), 1u);
    EXPECT_NE(m_script.Boxes()[0].text.find(big), std::string::npos);
    EXPECT_NE(m_script.Boxes()[0].text.find("8192"), std::string::npos);
    EXPECT_EQ(m_ctx.autoUpdateId, 1);  // the rest of the section is still read

    const Bytes small = Pattern(1000);
    Ini(CHIP_VQ5120, "fileName", File("small.bin", small));
    EXPECT_EQ(Load(CHIP_VQ5120), LOAD_DONE);
    EXPECT_EQ(m_r->fileLen, 1024u);
    EXPECT_EQ(m_r->fileCRC, Crc(Padded(small, 1024), 1024));
    // Still the one box from the refused load: the second load adds none.
    EXPECT_EQ(m_script.Boxes().size(), 1u);
}

TEST_F(ChipLoaders, MissingImageKeepsTheSectionsLengthAndHandlesThePath)
{
    const std::string missing = m_ini.File("missing.bin");
    for (int type = 0; type < kChipTypeCount; ++type) {
        Ini(type, "fileName", missing);
        Ini(type, "fileLen", "1234");
        // Read back as 0xFFFFFFFF, the same bits as kNoCrc.
        Ini(type, "fileCRC", "-1");
    }
    Ini(CHIP_VQ2250_SD, "ver", "256");

    Load(CHIP_VQ2250);  // version 0x100, the path is kept
    EXPECT_EQ(std::string(m_r->fileName), missing);
    EXPECT_EQ(m_r->fileLen, 1234u);
    EXPECT_EQ(m_r->fileCRC, kNoCrc);
    for (int type : {CHIP_VQ5120_OFFLINE_WRITER, CHIP_VQ2250_SD}) {  // version 0x100, cleared
        // Filling the field first shows that the load clears its full size and not just the first
        // character.
        std::memset(m_r->fileName, 'x', kFileNameSize);
        Load(type);
        EXPECT_EQ(Bytes(m_r->fileName, m_r->fileName + kFileNameSize), Bytes(kFileNameSize, 0)) << type;
    }
    for (int type : {CHIP_VQ5120, CHIP_VQ2260, CHIP_VQ5120_SD, CHIP_VQ2210_SD}) {  // item 1 written empty
        Load(type);
        // Five bytes are the 4-byte header and the NUL of an empty text.
        EXPECT_EQ(ListOf(*m_r, 5), Tlv(1, "")) << type;
        EXPECT_EQ(m_r->fileLen, 1234u) << type;
    }
    for (int type : {CHIP_VQ2210, CHIP_VQ2230, CHIP_VQ2230_SD}) {  // item 1 keeps its length, only NULs
        Ini(type, "liciencefile", "lic.csv");
        Load(type);
        // The old length stays in the header, so the licence item behind it is found at the same
        // offset as with the path in place.
        Bytes cleared = Tlv(1, std::string(missing.size(), '\0'));
        const Bytes licence = Tlv(2, "lic.csv");
        cleared.insert(cleared.end(), licence.begin(), licence.end());
        EXPECT_EQ(ListOf(*m_r, cleared.size()), cleared) << type;
        EXPECT_EQ(m_r->fileLen, 1234u) << type;
    }
    EXPECT_TRUE(m_script.Boxes().empty());
}

// Version 0x100 ends at kSettingsHeadSize for this type. The marker bytes behind it must survive
// the load, while the head in front is filled from the section.
TEST_F(ChipLoaders, VersionWithoutTailKeepsTheTail)
{
    Ini(CHIP_VQ5120NM, "ver", "256");
    Ini(CHIP_VQ5120NM, "qty", "5");
    uint8_t* const tail = reinterpret_cast<uint8_t*>(&*m_r) + kSettingsHeadSize;
    const size_t tailSize = kSettingsRecordSize - kSettingsHeadSize;
    std::memset(tail, 0x3C, tailSize);
    EXPECT_EQ(Load(CHIP_VQ5120NM), LOAD_DONE);
    EXPECT_EQ(m_r->ver, 0x100);
    EXPECT_EQ(m_r->qty, 5u);
    EXPECT_EQ(Bytes(tail, tail + tailSize), Bytes(tailSize, 0x3C));
}

TEST_F(ChipLoaders, SideFileItemsByChipType)
{
    for (int type = 0; type < kChipTypeCount; ++type) {
        Ini(type, "liciencefile", "L");
        Ini(type, "adjustfile", "A");
        Ini(type, "efuse_key_file", "E");
    }
    // For this type an empty licence name leaves item 2 out, whereas VQ5120 writes it with an
    // empty text.
    Ini(CHIP_VQ2260_SD, "liciencefile", "");
    const struct {
        int type;
        Bytes list;
    } cases[] = {
        {CHIP_VQ5120, List({Tlv(1, ""), Tlv(2, "L"), Tlv(3, "A")})},
        {CHIP_VQ5160, List({Tlv(1, ""), Tlv(2, "L"), Tlv(3, "A"), Tlv(4, "E")})},
        {CHIP_VQ5120NM, List({Tlv(1, ""), Tlv(2, "L"), Tlv(3, "A"), Tlv(4, "E")})},
        {CHIP_VQ2260, List({Tlv(1, ""), Tlv(2, "L")})},
        {CHIP_VQ2260_SD, List({Tlv(1, "")})},
        {CHIP_VQ5120_SD, List({Tlv(1, ""), Tlv(2, "L"), Tlv(3, "A")})},
        {CHIP_VQ2210_SD, List({Tlv(1, ""), Tlv(2, "L"), Tlv(3, "A"), Tlv(4, "E")})},
        {CHIP_VQ2210, List({Tlv(1, ""), Tlv(2, "L"), Tlv(3, "A")})},
    };
    for (const auto& c : cases) {
        // Non-zero filler, so that the closing zeros can come from nothing but the load. The
        // longest list here takes 27 bytes.
        std::memset(m_r->tlv, 0x77, 64);
        Load(c.type);
        EXPECT_EQ(ListOf(*m_r, c.list.size()), c.list) << c.type;
    }
    // The same rule for item 3 on an SD-card type: the list shrinks to 5 + 6 + 4 = 15 bytes.
    Ini(CHIP_VQ5120_SD, "adjustfile", "");
    Load(CHIP_VQ5120_SD);
    EXPECT_EQ(ListOf(*m_r, 15), List({Tlv(1, ""), Tlv(2, "L")}));
}

TEST_F(ChipLoaders, IgnoreRangesBelongToTheVersion200Tail)
{
    Load(CHIP_VQ5120_SD);
    EXPECT_EQ(m_r->ignDesc[0], 0x00010010u);
    EXPECT_EQ(m_r->licAddr, 0x3FE000u);
    // Each pair is packed into one word: the first number plus the second divided by 256.
    // 0x1000-0x100 gives 0x1001, and 0x2000-0x200 gives 0x2002.
    Ini(CHIP_VQ2260_SD, "ignDesc", "0x1000-0x100,0x2000-0x200");
    Load(CHIP_VQ2260_SD);
    EXPECT_EQ(m_r->ignDesc[0], 0x1001u);
    EXPECT_EQ(m_r->ignDesc[1], 0x2002u);
    EXPECT_EQ(m_r->licAddr, 0xFF000u);

    // Under version 0x100 those bytes hold the image path: it stays whole.
    const std::string path = File("a-rather-long-image-file-name-of-the-offline-box.bin", Pattern(100));
    Ini(CHIP_VQ5140_SD, "ver", "256");
    Ini(CHIP_VQ5140_SD, "fileName", path);
    // The path is long on purpose: writing range words over the field would damage it, and the
    // comparison would show it.
    Load(CHIP_VQ5140_SD);
    EXPECT_EQ(std::string(m_r->fileName), path);
}

TEST_F(ChipLoaders, ChineseSectionNames)
{
    ASSERT_TRUE(WriteIniString("VQ2210脱机烧录SD卡", "qty", "77"));
    m_ctx.chinese = true;
    Load(CHIP_VQ2210_SD);
    EXPECT_EQ(m_r->qty, 77u);
    m_ctx.chinese = false;
    Load(CHIP_VQ2210_SD);
    // The English section has no "qty" key, so the type's default comes back instead of the 77
    // from the Chinese one.
    EXPECT_EQ(m_r->qty, 10000u);
    // No loader of that name, or no section (a type outside the table has no name).
    EXPECT_EQ(LoadChipRecord({"LoadSettings9999", 1, "VQ5120"}, *m_r, m_ctx), LOAD_NO_CHIP_TYPE);
    EXPECT_EQ(LoadChipRecord({nullptr, 1, "VQ5120"}, *m_r, m_ctx), LOAD_NO_CHIP_TYPE);
    EXPECT_EQ(LoadChipRecord({"LoadSettings5120", 1, GetChipName(19, false)}, *m_r, m_ctx), LOAD_NO_CHIP_TYPE);
    // A key that is turned down leaves the record as the previous load made it.
    EXPECT_EQ(m_r->qty, 10000u);
}

// ---- VQ2210 ----

const Bytes kDefaultId = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5};

TEST_F(ChipLoaders, Vq2210CrcByLayout)
{
    const Bytes config = Config2210(1, Text("cfg-name"), kDefaultId);
    const std::string name = "VQ2210 DEMO001";
    // The device name goes into the CRC after the image bytes, without a NUL. No section here sets
    // one, so it is the 14-character default.
    auto withName = [&](uint32_t crc) { return Crc32Update(crc, name.data(), static_cast<uint32_t>(name.size())); };

    // Compact layout, 0x41: bytes 0..0x3FFF and 0x5000 up to the aligned length, then the name.
    Bytes compact = Image2210(0x6100, 0x41, 0x4B60, config);
    // Puts a known byte into the second range, which starts at 0x5000.
    compact[0x5010] = 0x12;
    Ini(CHIP_VQ2210, "fileName", File("compact.bin", compact));
    ASSERT_EQ(Load(CHIP_VQ2210), LOAD_DONE);
    const Bytes padded = Padded(compact, 0x7000);
    EXPECT_EQ(m_r->fileLen, 0x7000u);
    // 0x6100 bytes align to 0x7000, so the second range is 0x7000 - 0x5000 = 0x2000 bytes long.
    // The sector from 0x4000 to 0x4FFF is left out.
    EXPECT_EQ(m_r->fileCRC, withName(Crc32Update(Crc(padded, 0x4000), padded.data() + 0x5000, 0x2000)));
    EXPECT_EQ(m_ctx.reboot, 1);

    // Size code 0: the first 0xFD000 bytes of the buffer.
    const Bytes small = Image2210(0x1000, 0x00, 0xED800, {});
    Ini(CHIP_VQ2210, "fileName", File("small.bin", small));
    Load(CHIP_VQ2210);
    EXPECT_EQ(m_r->fileLen, 0x1000u);
    // The CRC reaches far beyond fileLen: 0x1000 bytes come from the file and the rest are the
    // 0xFF bytes the load puts behind it.
    EXPECT_EQ(m_r->fileCRC, withName(Crc(Padded(small, 0xFD000), 0xFD000)));

    // Size code 3: the aligned length less 0x3000, or 0xFD000 for the SD-card type.
    const Bytes noSize = Image2210(0x5000, 0x03, 0, {});
    Ini(CHIP_VQ2210, "fileName", File("nosize.bin", noSize));
    Ini(CHIP_VQ2210_SD, "fileName", File("nosize.bin", noSize));
    Load(CHIP_VQ2210);
    // 0x5000 - 0x3000 leaves 0x2000 bytes, so the end of the file does not count here.
    EXPECT_EQ(m_r->fileCRC, withName(Crc(noSize, 0x2000)));
    Load(CHIP_VQ2210_SD);
    EXPECT_EQ(m_r->fileCRC, withName(Crc(Padded(noSize, 0xFD000), 0xFD000)));

    // An empty file: 0xFF everywhere (size code 3, compact), so the first 0x4000 bytes count.
    Ini(CHIP_VQ2210, "fileName", File("empty.bin", {}));
    Load(CHIP_VQ2210);
    EXPECT_EQ(m_r->fileLen, 0u);
    EXPECT_EQ(m_r->fileCRC, withName(Crc(Bytes(0x4000, 0xFF), 0x4000)));
}

// Runs one image twice. Without takeIdFromImage the section's id and the default name stand; with
// it, id, name and information address come from the image.
TEST_F(ChipLoaders, Vq2210IdentityFromTheImageOnlyWhenAsked)
{
    // 512 KiB part, file up to the information area, defaults flag 1.
    const Bytes image = Image2210(0x7D000, 0x01, 0x75000, Config2210(1, Text("cfg-name"), kDefaultId));
    Ini(CHIP_VQ2210, "fileName", File("img.bin", image));
    Ini(CHIP_VQ2210, "id0", "5");
    Load(CHIP_VQ2210);
    EXPECT_EQ(IdOf(*m_r), (Bytes{5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(NameOf(*m_r), "VQ2210 DEMO001");
    EXPECT_EQ(m_r->infoAddr, 0xFD000u);

    m_ctx.takeIdFromImage = true;
    Load(CHIP_VQ2210);
    EXPECT_EQ(IdOf(*m_r), kDefaultId);
    EXPECT_EQ(NameOf(*m_r), "cfg-name");
    EXPECT_EQ(m_r->infoAddr, 0x7D000u);
    // The CRC changes with the flag as well, because the name taken from the image now follows the
    // image bytes.
    EXPECT_EQ(m_r->fileCRC, Crc32Update(Crc(image, 0x7D000), "cfg-name", 8));
}

// In a compact image the addresses hang on 0x4000: the name comes 6 bytes later, behind the id,
// and the version at 0x800. This overrides the section's infoAddr. In the other layout infoAddr
// stays the section's, and name and version hang on 0xFD000.
TEST_F(ChipLoaders, Vq2210SdCardItemAddresses)
{
    Ini(CHIP_VQ2210_SD, "fwVer", "v1.2.3456789");
    Ini(CHIP_VQ2210_SD, "infoAddr", "0x55000");
    Ini(CHIP_VQ2210_SD, "fileName", File("c.bin", Image2210(0x6000, 0x40, 0x4B60, {})));
    Load(CHIP_VQ2210_SD);
    EXPECT_EQ(m_r->infoSz, 6);
    EXPECT_EQ(m_r->infoAddr, 0x4000u);
    EXPECT_EQ(m_r->infoNameAddr, 0x4006u);
    EXPECT_EQ(m_r->infoNameSz, 32);
    EXPECT_EQ(m_r->infoFwVerAddr, 0x4800u);
    EXPECT_EQ(m_r->infoFwVerSz, 8);
    // The version field holds 8 bytes, so the longer text is cut and has no NUL; hence the
    // explicit length.
    EXPECT_EQ(std::string(m_r->fwVer, 8), "v1.2.345");

    Ini(CHIP_VQ2210_SD, "fileName", File("n.bin", Image2210(0x1000, 0x00, 0xED800, {})));
    Load(CHIP_VQ2210_SD);
    EXPECT_EQ(m_r->infoAddr, 0x55000u);
    EXPECT_EQ(m_r->infoNameAddr, 0xFD006u);
    EXPECT_EQ(m_r->infoFwVerAddr, 0xFD800u);
}

// The file itself is 0x1000 bytes and would fit into 256 KiB. It is refused for the flash size its
// header names, since the layout is read from the buffer at offsets beyond the end of the file.
TEST_F(ChipLoaders, Vq2210LayoutLargerThanTheBufferIsRefused)
{
    UseBuffer(0x40000);
    Ini(CHIP_VQ2210, "fileName", File("two-mib.bin", Image2210(0x1000, 0x02, 0x1DE800, {})));
    m_ctx.takeIdFromImage = true;
    EXPECT_EQ(Load(CHIP_VQ2210), LOAD_IMAGE_REFUSED);
    EXPECT_EQ(m_r->fileLen, 0u);
    EXPECT_EQ(m_r->fileCRC, kNoCrc);
    EXPECT_EQ(m_script.Boxes().size(), 1u);
    EXPECT_TRUE(m_held.empty());

    // A VQ2230 image naming a 2 MiB flash in the same buffer.
    Ini(CHIP_VQ2230, "fileName", File("vq2230.bin", Image2230(0x1000, 0, 0, 0, {})));
    EXPECT_EQ(Load(CHIP_VQ2230), LOAD_IMAGE_REFUSED);
    EXPECT_EQ(m_script.Boxes().size(), 2u);
    EXPECT_TRUE(m_held.empty());
}

// ---- VQ2230 ----

constexpr uint32_t k512K = 0x80000;

TEST_F(ChipLoaders, Vq2230IdentityAndCheckFromTheBlock)
{
    // Longer than the 32-byte name field: the record keeps 32 characters, while infoNameSz reports
    // the full 40. Likewise 7 id bytes fill the six id fields and infoSz stays 7.
    const Bytes longName(40, 'n');
    const Bytes image = Image2230(k512K - 0x1000, 1, k512K, 0x2000,
                                  Block2230(Records2230(longName, {1, 2, 3, 4, 5, 6, 7})));
    for (int type : {CHIP_VQ2230, CHIP_VQ2230_SD}) {
        Ini(type, "fileName", File("img.bin", image));
        Ini(type, "liciencefile", "lic.csv");
        ASSERT_EQ(Load(type), LOAD_DONE);
        EXPECT_EQ(m_r->fileLen, k512K - 0x1000);
        // The check runs over the flash size named in the image, 0x80000, and not over the file's
        // 0x7F000 bytes; the missing sector counts as 0xFF.
        EXPECT_EQ(m_r->fileCRC, CalcImageCheck2230(Padded(image, k512K).data(), k512K));
        EXPECT_NE(m_r->fileCRC, kNoCrc);
        EXPECT_EQ(IdOf(*m_r), (Bytes{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(m_r->infoAddr, 0u);
        EXPECT_EQ(m_r->infoSz, 7);
        EXPECT_EQ(NameOf(*m_r), std::string(32, 'n'));
        EXPECT_EQ(m_r->infoNameAddr, 0u);
        EXPECT_EQ(m_r->infoNameSz, 40);
        EXPECT_EQ(m_r->qty, type == CHIP_VQ2230 ? 1u : 10000u);
        EXPECT_EQ(m_ctx.reboot, type == CHIP_VQ2230 ? 1 : 0);
        const std::string path = m_ini.File("img.bin");
        const Bytes list = List({Tlv(1, path), Tlv(2, "lic.csv"), Tlv(3, "")});
        EXPECT_EQ(ListOf(*m_r, list.size()), list);
    }
    EXPECT_EQ(std::string(m_r->fwVer, 8), "ver1.0.0");
}

// The result depends on how far the load got. Without a flash size both types keep the section's
// length. Without an information block VQ2230 has already stored the file's length, while its
// SD-card type has not.
TEST_F(ChipLoaders, Vq2230WithoutFlashSizeOrBlockStopsEarly)
{
    const struct {
        int type;
        Bytes image;
        int result;
        uint32_t fileLen;  // after the load (the section says 1234)
    } cases[] = {
        {CHIP_VQ2230, Bytes(0x1000, 0xFF), LOAD_NO_FLASH_SIZE, 1234},
        {CHIP_VQ2230_SD, Bytes(0x1000, 0xFF), LOAD_NO_FLASH_SIZE, 1234},
        {CHIP_VQ2230, Image2230(k512K - 0x1000, 1, k512K, 0, {}), LOAD_NO_INFO_BLOCK, k512K - 0x1000},
        {CHIP_VQ2230_SD, Image2230(k512K - 0x1000, 1, k512K, 0, {}), LOAD_NO_INFO_BLOCK, 1234},
    };
    for (const auto& c : cases) {
        Ini(c.type, "fileName", File("img.bin", c.image));
        Ini(c.type, "fileLen", "1234");
        Ini(c.type, "liciencefile", "lic.csv");
        // Markers in the fields that a complete load would set later: if one changes, the load
        // went on after its early return.
        m_r->licAddr = 0x4711;
        m_ctx.autoUpdateId = m_ctx.reboot = -1;
        std::memset(m_r->tlv, 0x77, 64);
        EXPECT_EQ(Load(c.type), c.result) << c.type;
        EXPECT_EQ(m_r->fileLen, c.fileLen) << c.type;
        // A licence file is named in the section, yet the list holds the image item alone. It is
        // closed properly all the same, so it can be walked after an early stop.
        const Bytes list = List({Tlv(1, m_ini.File("img.bin"))});
        EXPECT_EQ(ListOf(*m_r, list.size()), list) << c.type;
        EXPECT_EQ(m_r->licAddr, 0x4711u) << c.type;
        EXPECT_EQ(m_ctx.autoUpdateId, -1) << c.type;
        EXPECT_EQ(m_ctx.reboot, -1) << c.type;
    }
}

// ---- Saving ----

TEST_F(ChipLoaders, SaveWritesDecimalNumbersAndNeverTheVersion)
{
    Load(CHIP_VQ5120);
    // Numbers are saved as signed decimal text, so this value becomes "-1", which loads back to
    // the same bits.
    m_r->fileCRC = 0xFFFFFFFF;
    m_r->startAddr = 0x11000;
    // A line break would split the INI entry in two; the saver writes the name up to the break.
    std::memcpy(m_r->devName, "line\nbreak", 10);
    ASSERT_TRUE(SaveChipRecord(CHIP_VQ5120, *m_r, true, false, false));
    EXPECT_EQ(GetIniString("VQ5120", "fileCRC", ""), "-1");
    EXPECT_EQ(GetIniString("VQ5120", "startAddr", ""), "69632");
    EXPECT_EQ(GetIniString("VQ5120", "licAddr", ""), "4124672");
    EXPECT_EQ(GetIniString("VQ5120", "devName", ""), "line");
    EXPECT_EQ(GetIniString("VQ5120", "autoUpdateID", ""), "1");
    EXPECT_EQ(GetIniString("VQ5120", "Reboot", ""), "0");
    // The fallback "none" coming back means that the saver did not write the key.
    EXPECT_EQ(GetIniString("VQ5120", "ver", "none"), "none");
    EXPECT_EQ(GetIniString("VQ5120", "fileName", "none"), "none");
    EXPECT_FALSE(SaveChipRecord(19, *m_r, true, false, false));
}

// Saving a loaded record, changing every field the saver writes, and loading it into a record
// whose saved fields hold other values gives the saved record back, for every chip type.
TEST_F(ChipLoaders, SaveThenLoadReturnsTheSameRecord)
{
    const std::string plain = File("plain.bin", Pattern(1000));
    const std::string vq2210 = File("vq2210.bin", Image2210(0x1000, 0x00, 0xED800, {}));
    const std::string vq2230 = File("vq2230.bin", Image2230(k512K - 0x1000, 1, k512K, 0x2000,
                                                            Block2230({Record2230(0xBA10, U32Pair(0x1000, 0x1000))})));
    for (int type = 0; type < kChipTypeCount; ++type) {
        SCOPED_TRACE(type);
        const bool is2210 = type == CHIP_VQ2210 || type == CHIP_VQ2210_SD;
        const bool is2230 = type == CHIP_VQ2230 || type == CHIP_VQ2230_SD;
        Ini(type, "fileName", is2210 ? vq2210 : is2230 ? vq2230 : plain);
        Ini(type, "liciencefile", "lic.csv");
        Ini(type, "adjustfile", "adj.bin");
        Ini(type, "efuse_key_file", "efuse.ini");

        HeapRecord a;
        ASSERT_EQ(LoadChipRecord(Key(type), *a, m_ctx), LOAD_DONE);
        // The type goes into the last id byte, so a record read from another type's section cannot
        // match.
        const uint8_t id[6] = {0x11, 0x22, 0x33, 0x44, 0x55, static_cast<uint8_t>(type)};
        a->id0 = id[0], a->id1 = id[1], a->id2 = id[2], a->id3 = id[3], a->id4 = id[4], a->id5 = id[5];
        std::memset(a->devName, 0, 32);
        std::memcpy(a->devName, "name-0123456789-0123456789-01234", 32);  // 32 bytes, no NUL
        // Values with the top bit set, or at the limit of 16 bits, have to survive the way through
        // decimal text and back.
        a->qty = 0x80000001, a->mCnt = 0xFFFF, a->startAddr = 0xFFFFF000, a->infoAddr = 0x3000;
        a->infoSz = 0x8001, a->idStep = 3, a->progFlag = 0x10FFF;
        if (a->ver == 0x200)
            a->licAddr = 0x90000000, a->adjAddr = 0x124000, a->infoNameAddr = 0x125000, a->infoNameSz = 20;
        ASSERT_TRUE(SaveChipRecord(type, *a, false, true, false));

        HeapRecord expected;
        *expected = *a;
        // Starts as a copy of the saved record, so any difference from it was made by this load.
        ASSERT_EQ(LoadChipRecord(Key(type), *expected, m_ctx), LOAD_DONE);
        EXPECT_EQ(m_ctx.autoUpdateId, 0);
        EXPECT_EQ(m_ctx.reboot, 1);

        // The saved fields come back; only those that the image decides may differ.
        HeapRecord check;
        *check = *a;
        // The image's CRC is computed anew by the load, and for VQ2210 it also covers the device
        // name, which was changed after the first load.
        check->fileCRC = expected->fileCRC;
        if (type == CHIP_VQ2210_SD)
            check->infoSz = expected->infoSz, check->infoNameAddr = expected->infoNameAddr,
            check->infoNameSz = expected->infoNameSz, check->infoFwVerAddr = expected->infoFwVerAddr;
        EXPECT_EQ(std::memcmp(&*check, &*expected, sizeof(SettingsRecord)), 0);

        // From a record whose saved fields and list hold other values.
        HeapRecord b;
        *b = *a;
        // Overwrites everything in front of chipCode, the version included. The conditions below
        // therefore ask a for the version and not b.
        std::memset(&*b, 0xEE, offsetof(SettingsRecord, chipCode));
        if (a->ver == 0x100)
            std::memset(b->fileName, 'Q', kFileNameSize);
        if (a->ver == 0x200) {
            // The SD-card loaders read fewer address keys than the saver writes.
            const bool sdCard = type == CHIP_VQ5120_SD || type == CHIP_VQ5140_SD || type == CHIP_VQ2260_SD ||
                                type == CHIP_VQ2250_SD;
            b->licAddr = 1;
            // A field gets a wrong value just where the type's loader reads its key. Elsewhere the
            // load would leave the wrong value standing and the final comparison would fail.
            if (type != CHIP_VQ2260_SD && type != CHIP_VQ2250_SD)
                b->adjAddr = 2;
            if (!sdCard)
                b->infoNameAddr = 3, b->infoNameSz = 4;
            // Stops at the end of the saved list. The load does not write behind that point, so
            // filler there would remain and differ from the expected record.
            std::memset(b->tlv, 0x5A, TlvListEnd(*a) - kSettingsHeadSizeV200);
        }
        ASSERT_EQ(LoadChipRecord(Key(type), *b, m_ctx), LOAD_DONE);
        EXPECT_EQ(std::memcmp(&*b, &*expected, sizeof(SettingsRecord)), 0);
    }
}

}  // namespace
