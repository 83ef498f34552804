/*
 * Checks the helpers around SettingsRecord: adding to the six-byte ID, copying the head that a
 * version has, turning address ranges into packed words and back, chip names, and the bytes of
 * config.wst. Records are zero-filled heap blocks, and table rows run against fresh ones, so
 * nothing carries over between rows. The config.wst test is a chain: FillRecord makes a record,
 * BuildCardCopy derives the card's copy from it, ConfigWstLength says how many bytes of that to
 * write, and the written file is compared with a fixture decoded by ReadHexFixture.
 */
#include "settings/settings_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "settings/chip_types.h"
#include "settings/tlv_list.h"
#include "support/files.h"
#include "tests/common/temp_dir.h"

namespace {

// A zero-filled record on the heap, of exactly the record's size (so that a read past its end
// is caught by the address sanitizer).
struct HeapRecord {
    SettingsRecord* p = static_cast<SettingsRecord*>(std::calloc(1, sizeof(SettingsRecord)));
    // The struct owns the block, so it stays a local that is never copied; a copy would free p
    // twice.
    ~HeapRecord() { std::free(p); }
    SettingsRecord& operator*() const { return *p; }
    SettingsRecord* operator->() const { return p; }
};

void SetId(SettingsRecord& r, const uint8_t (&id)[6])  // id5 first, as a MAC is written
{
    // id0 is the lowest byte: 12 34 56 78 9A BC sets id5 to 0x12 and id0 to 0xBC.
    r.id5 = id[0], r.id4 = id[1], r.id3 = id[2], r.id2 = id[3], r.id1 = id[4], r.id0 = id[5];
}

std::vector<uint8_t> IdOf(const SettingsRecord& r)
{
    return {r.id5, r.id4, r.id3, r.id2, r.id1, r.id0};
}

TEST(AddToDeviceId, CarriesAcrossAllSixBytes)
{
    // The 32-bit n is added to the low bytes and the carry runs on through id4 and id5. In the
    // last row 2 * 10000 is 0x4E20; added to FF FF FF FF FE it leaves 00 00 00 4E 1E and carries
    // one into id5, AB to AC. An ID of all 0xFF wraps to zero.
    const struct {
        uint8_t before[6];
        uint32_t n;
        uint8_t after[6];
    } cases[] = {
        {{0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 1, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {{0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}, 1, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, 0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
        {{0x11, 0x22, 0x00, 0x00, 0x00, 0x00}, 0xFFFFFFFF, {0x11, 0x22, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x11, 0x22, 0x00, 0x00, 0x00, 0x01}, 0xFFFFFFFF, {0x11, 0x23, 0x00, 0x00, 0x00, 0x00}},
        {{0x11, 0xFF, 0xF0, 0x00, 0x00, 0x00}, 0x10000000, {0x12, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {{0xAB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 2 * 10000, {0xAC, 0x00, 0x00, 0x00, 0x4E, 0x1E}},
    };
    for (const auto& c : cases) {
        HeapRecord r;
        SetId(*r, c.before);
        std::memset(r->devName, 'x', kDevNameSize);
        AddToDeviceId(*r, c.n);
        EXPECT_EQ(IdOf(*r), std::vector<uint8_t>(c.after, c.after + 6)) << "n=" << c.n;
        EXPECT_EQ(r->devName[0], 'x');  // the neighbouring field is untouched
    }
}

TEST(CopySettingsHead, CopiesByVersion)
{
    const struct {
        uint16_t ver;
        size_t size;
    } cases[] = {{kSettingsVer100, 74}, {kSettingsVer200, 126}, {0x300, 0}, {0, 0}};
    for (const auto& c : cases) {
        HeapRecord r;
        // 7 is odd, so 256 bytes in a row all differ and a copy from a wrong offset shows. The
        // fill runs over ver too, which is why ver is set after it.
        for (size_t i = 0; i < sizeof(SettingsRecord); ++i)
            reinterpret_cast<uint8_t*>(r.p)[i] = static_cast<uint8_t>(i * 7 + 1);
        r->ver = c.ver;
        std::vector<uint8_t> out(kSettingsRecordSize, 0xEE);
        EXPECT_EQ(CopySettingsHead(*r, out.data()), c.size);
        EXPECT_EQ(std::memcmp(out.data(), r.p, c.size), 0);
        for (size_t i = c.size; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xEE) << "ver " << c.ver << " byte " << i;
    }
}

TEST(IgnDesc, ParseTable)
{
    // A word holds the start with its low 8 bits cleared, and in those bits the length divided by
    // 256: 0x10000-0x1000 gives 0x00010000 | 0x10 = 0x00010010. Result 0 means refused, but words
    // parsed before the bad item stay, as 0x1001 does in the row with 0x2000 in the middle.
    const struct {
        const char* text;
        int result;
        uint32_t words[4];
    } cases[] = {
        {"", 1, {0, 0, 0, 0}},
        {"0x1000-0x100,0x2000-0x200", 1, {0x1001, 0x2002, 0, 0}},
        {"0x00010010-0x180", 1, {0x00010001, 0, 0, 0}},  // start loses its low bits, 0x180 is 1 unit
        {"0x10000-0x1000", 1, {0x00010010, 0, 0, 0}},
        {"0x1000-0x80", 1, {0x1000, 0, 0, 0}},           // below 256: length 0
        {"0x2000", 1, {0x20, 0, 0, 0}},                  // last item without "-": all length
        {"0x1000,0x2000-0x100", 0, {0, 0, 0, 0}},        // a range before "," needs "-"
        {"0x1000-0x100,0x2000,0x3000-0x100", 0, {0x1001, 0, 0, 0}},
        {"0x100-0x100,0x200-0x100,0x300-0x100,0x400-0x100", 1, {0x101, 0x201, 0x301, 0x401}},
        {"0x100-0x100,0x200-0x100,0x300-0x100,0x400-0x100,0x500-0x100", 0, {0x101, 0x201, 0x301, 0x401}},
        {"0x100-0x100,0x200-0x100,0x300-0x100,0x400-0x100,", 0, {0x101, 0x201, 0x301, 0x401}},
        {"4096-256", 1, {0x1001, 0, 0, 0}},              // decimal works as well
    };
    for (const auto& c : cases) {
        HeapRecord r;
        // Nonzero garbage shows that the parser clears the words it does not fill, also on a
        // refusal.
        for (size_t k = 0; k < kIgnDescCount; ++k)
            r->ignDesc[k] = 0xDEADBEEF;
        EXPECT_EQ(ParseIgnDesc(*r, c.text), c.result) << c.text;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(r->ignDesc[k], c.words[k]) << c.text << " word " << k;
    }
}

TEST(IgnDesc, FormatAndRoundTrip)
{
    HeapRecord r;
    r->ignDesc[0] = 0x00010010;
    std::string text = "stale";
    FormatIgnDesc(*r, text);
    EXPECT_EQ(text, "0x00010000-0x1000");

    // 0x1001 splits into start 0x1000 and length 1 * 256 = 0x100; 0xFFFFFFFF splits into
    // 0xffffff00 and 0xFF * 256 = 0xff00.
    r->ignDesc[0] = 0x1001;
    r->ignDesc[1] = 0xFFFFFFFF;
    r->ignDesc[2] = 0;
    r->ignDesc[3] = 0x5001;  // after the first empty word: not shown
    FormatIgnDesc(*r, text);
    EXPECT_EQ(text, "0x00001000-0x0100,0xffffff00-0xff00");

    // All four words are nonzero, since formatting ends at the first empty one and the round trip
    // would lose the rest.
    const uint32_t words[4] = {0x00010010, 0x00200001, 0x3FE0FF, 0xABCDEF02};
    for (int k = 0; k < 4; ++k)
        r->ignDesc[k] = words[k];
    FormatIgnDesc(*r, text);
    HeapRecord back;
    EXPECT_EQ(ParseIgnDesc(*back, text), 1);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(back->ignDesc[k], words[k]);
    std::string again;
    FormatIgnDesc(*back, again);
    EXPECT_EQ(again, text);

    HeapRecord empty;
    FormatIgnDesc(*empty, text);
    EXPECT_EQ(text, "");
}

TEST(ChipTypes, NamesInBothLanguages)
{
    EXPECT_EQ(GetChipName(CHIP_VQ2210_SD, true), "VQ2210脱机烧录SD卡");
    EXPECT_EQ(GetChipName(CHIP_VQ2210_SD, false), "VQ2210 SD card for offline writer");
    EXPECT_EQ(GetChipName(CHIP_VQ5120, true), "VQ5120");
    EXPECT_EQ(GetChipName(CHIP_VQ5120, false), "VQ5120");
    EXPECT_EQ(GetChipName(CHIP_VQ5160_SAFE_MODE, true), "VQ5160 安全模式");
    EXPECT_EQ(GetChipName(CHIP_Q7, false), "Q7");
    EXPECT_EQ(GetChipName(-1, false), "");
    EXPECT_EQ(GetChipName(kChipTypeCount, true), "");

    // Indices of the types whose Chinese and English names differ; a type that gains or loses a
    // separate name has to be updated here.
    const std::vector<int> differing = {2, 3, 6, 7, 8, 9, 11, 16};
    for (int type = 0; type < kChipTypeCount; ++type) {
        const bool differs = std::find(differing.begin(), differing.end(), type) != differing.end();
        EXPECT_EQ(std::string(g_chipNamesCn[type]) != g_chipNamesEn[type], differs) << type;
        for (int other = 0; other < type; ++other)  // every name names one section only
            EXPECT_STRNE(g_chipNamesEn[type], g_chipNamesEn[other]);
    }
}

// Bytes of a hand-written fixture: two-digit hex bytes, "text" (its bytes), XX*n (n copies),
// '#' to the end of the line is a comment.
std::vector<uint8_t> ReadHexFixture(const std::string& path)
{
    const std::string text = ReadText(path);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '#') {
            i = text.find('\n', i);
            i = i == std::string::npos ? text.size() : i;
        } else if (c == '"') {
            // A quoted text runs to the next quote with no escapes, and a # inside it is plain
            // text. The closing quote has to be there.
            const size_t close = text.find('"', i + 1);
            bytes.insert(bytes.end(), text.begin() + static_cast<long>(i) + 1, text.begin() + static_cast<long>(close));
            i = close + 1;
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            const auto value = static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16));
            i += 2;
            size_t count = 1;
            if (i < text.size() && text[i] == '*') {
                size_t used = 0;
                // The count is decimal and used is the number of characters it took: for FF*12, i
                // moves 2 and then 1 + 2, and 12 bytes are added.
                count = std::stoul(text.substr(i + 1), &used);
                i += 1 + used;
            }
            bytes.insert(bytes.end(), count, value);
        } else {
            ++i;
        }
    }
    return bytes;
}

// A record as a loader leaves it, with a longer local image path and side files set.
void FillRecord(SettingsRecord& r, uint16_t ver)
{
    r.id0 = 1, r.id1 = 2, r.id2 = 3, r.id3 = 4, r.id4 = 5, r.id5 = 6;
    std::memcpy(r.devName, "VQ DEV", 6);
    r.qty = 10000;
    r.mCnt = 3;
    r.ver = ver;
    r.fileLen = 0x1000;
    r.fileCRC = 0x89ABCDEF;
    r.startAddr = 0;
    r.infoAddr = 0x1E1000;
    r.infoSz = 6;
    r.idStep = 2;
    r.progFlag = PF_MAIN_WRITER | PF_DEVICE_ID | PF_MAIN_BIN;
    r.chipCode = kChipCode5120;
    // Version 100 keeps the image path in the fixed fileName field; version 200 goes on to more
    // head fields and keeps its paths in the TLV list.
    if (ver == kSettingsVer100) {
        std::strcpy(r.fileName, "/home/op/images/firmware.bin");
        return;
    }
    r.infoNameAddr = 0x1E1006;
    r.licAddr = 0x3FE000;
    r.infoFwVerAddr = 0x1E4800;
    r.adjAddr = 0x10000;
    ASSERT_EQ(ParseIgnDesc(r, "0x00010000-0x1000"), 1);
    r.sideFileLen = 1234;
    r.infoNameSz = 32;
    r.infoFwVerSz = 8;
    r.adjFileLen = 56;
    r.reserved = 7;
    std::memcpy(r.fwVer, "v1.0.0", 6);
    // PutTlv returns the next position, or null when an item does not fit, and null passes through
    // the later calls, so one check at the end covers the chain.
    uint8_t* p = TlvListBegin(r);
    p = PutTlv(r, p, "/home/op/images/firmware.bin", TLV_IMAGE_FILE);
    p = PutTlv(r, p, "/home/op/lic.csv", TLV_LICENCE_FILE);
    ASSERT_NE(PutTlvEnd(r, p), nullptr);
}

// The card copy: a 0xFF block, the record's head, then the card's own tail.
void BuildCardCopy(const SettingsRecord& record, SettingsRecord& card, const char* crcName)
{
    // The order matters: the head is copied over the 0xFF fill, and card.ver can be tested only
    // after that copy.
    std::memset(&card, 0xFF, sizeof card);
    ASSERT_NE(CopySettingsHead(record, &card), 0u);
    if (card.ver == kSettingsVer100) {
        std::memset(card.fileName, 0, kFileNameSize);
        std::strcpy(card.fileName, crcName);
        return;
    }
    // FillRecord set these to 1234, 56 and 7 in the source record; the card has to hold zeros,
    // neither those values nor the 0xFF fill.
    card.sideFileLen = 0;
    card.adjFileLen = 0;
    card.reserved = 0;
    uint8_t* p = PutTlv(card, TlvListBegin(card), crcName, TLV_IMAGE_FILE);
    ASSERT_NE(PutTlvEnd(card, p), nullptr);
}

TEST(ConfigWst, MatchesHandWrittenFixturesByteForByte)
{
    const struct {
        uint16_t ver;
        const char* fixture;
        // Version 100 gives 74 + 13 = 87, where 13 is 89ABCDEF.bin with its NUL. Version 200 takes
        // the 126-byte head, a 4-byte item header, the same 13 bytes and a 4-byte end marker: 147.
        size_t length;
    } cases[] = {{kSettingsVer100, "config_v100.hex", 87}, {kSettingsVer200, "config_v200.hex", 147}};
    for (const auto& c : cases) {
        HeapRecord record, card;
        FillRecord(*record, c.ver);
        BuildCardCopy(*record, *card, "89ABCDEF.bin");
        const size_t n = ConfigWstLength(*card);
        EXPECT_EQ(n, c.length);

        TempDir dir;
        const std::string path = dir.File("config.wst");
        ASSERT_TRUE(WriteBufferToFile(card.p, static_cast<uint32_t>(n), path, kWriteReplace));
        const std::string written = ReadText(path);
        const std::vector<uint8_t> expected = ReadHexFixture(std::string(PYX_SOURCE_DIR) + "/tests/settings/data/" + c.fixture);
        ASSERT_EQ(expected.size(), c.length) << c.fixture;
        EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), expected) << c.fixture;
    }
}

TEST(ConfigWst, LengthOfRecordsWithoutFileForm)
{
    HeapRecord r;
    // Three reasons for length 0, tried on one record: an unknown version, a name that fills its
    // field without a NUL, and a list with no end marker.
    r->ver = 0x300;
    EXPECT_EQ(ConfigWstLength(*r), 0u);
    r->ver = kSettingsVer100;
    std::memset(r->fileName, 'a', kFileNameSize);  // a name without NUL
    EXPECT_EQ(ConfigWstLength(*r), 0u);
    r->ver = kSettingsVer200;
    std::memset(r->tlv, 0xFF, sizeof r->tlv);  // a list without end marker
    EXPECT_EQ(ConfigWstLength(*r), 0u);
}

}  // namespace
