#include "settings/tlv_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A record on the heap of exactly the record's size, so that any read past its end is caught by
// the address sanitizer; filled with a byte.
struct HeapRecord {
    explicit HeapRecord(uint8_t fill = 0)
    {
        std::memset(p, fill, sizeof(SettingsRecord));
        p->ver = kSettingsVer200;
    }
    ~HeapRecord() { std::free(p); }
    SettingsRecord* p = static_cast<SettingsRecord*>(std::malloc(sizeof(SettingsRecord)));
    SettingsRecord& operator*() const { return *p; }
    uint8_t* At(size_t offset) const { return reinterpret_cast<uint8_t*>(p) + offset; }
};

// Writes raw item bytes at a record offset.
void PutRaw(HeapRecord& r, size_t offset, std::vector<uint8_t> bytes)
{
    std::memcpy(r.At(offset), bytes.data(), bytes.size());
}

TEST(PutTlv, WritesItemAndReturnsNextPosition)
{
    HeapRecord r(0xAA);
    uint8_t* begin = TlvListBegin(*r);
    EXPECT_EQ(begin, r.At(126));
    uint8_t* next = PutTlv(*r, begin, "", TLV_IMAGE_FILE);
    EXPECT_EQ(next, begin + 5);  // tag, length 1, NUL
    EXPECT_EQ(std::vector<uint8_t>(begin, begin + 6), (std::vector<uint8_t>{1, 0, 1, 0, 0, 0xAA}));

    next = PutTlv(*r, next, "/a/lic.csv", TLV_LICENCE_FILE);
    ASSERT_NE(next, nullptr);
    ASSERT_NE(PutTlvEnd(*r, next), nullptr);
    EXPECT_STREQ(FindTlv(*r, TLV_LICENCE_FILE), "/a/lic.csv");
    EXPECT_EQ(TlvListEnd(*r), 126u + 5 + 4 + 11 + 4);

    // Rewriting the first item in place with a text of the same length keeps the rest.
    EXPECT_EQ(PutTlv(*r, begin, "", TLV_IMAGE_FILE), begin + 5);
    EXPECT_STREQ(FindTlv(*r, TLV_LICENCE_FILE), "/a/lic.csv");
}

TEST(PutTlv, TextStopsAtItsFirstNul)
{
    HeapRecord r;
    uint8_t* next = PutTlv(*r, TlvListBegin(*r), std::string("ab\0cd", 5), TLV_ADJUST_FILE);
    EXPECT_EQ(next, r.At(126 + 4 + 3));
    EXPECT_EQ(r.At(126)[2], 3);
}

TEST(PutTlv, RefusesItemsTheRecordCannotHold)
{
    const size_t room = 4096 - 126 - 4 - 4;  // one item and its end marker fill the list
    HeapRecord r(0x55);
    const std::string fits(room - 1, 'p');
    uint8_t* next = PutTlv(*r, TlvListBegin(*r), fits, TLV_IMAGE_FILE);
    ASSERT_EQ(next, r.At(4096 - 4));
    ASSERT_EQ(PutTlvEnd(*r, next), r.At(4096));
    EXPECT_EQ(FindTlv(*r, TLV_IMAGE_FILE), reinterpret_cast<const char*>(r.At(130)));
    EXPECT_EQ(TlvListEnd(*r), 4096u);

    HeapRecord big(0x55);
    EXPECT_EQ(PutTlv(*big, TlvListBegin(*big), std::string(room, 'p'), TLV_IMAGE_FILE), nullptr);
    EXPECT_EQ(*big.At(126), 0x55);  // nothing written
    uint8_t* last = PutTlv(*big, TlvListBegin(*big), std::string(room - 10, 'p'), TLV_IMAGE_FILE);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(PutTlv(*big, last, "/a/b.csv", TLV_LICENCE_FILE), nullptr);
    EXPECT_EQ(*last, 0x55);

    // Positions outside the list, and a chain after a refusal.
    EXPECT_EQ(PutTlv(*r, r.At(125), "", TLV_IMAGE_FILE), nullptr);
    EXPECT_EQ(PutTlv(*r, r.At(4096), "", TLV_IMAGE_FILE), nullptr);
    EXPECT_EQ(PutTlv(*r, nullptr, "", TLV_IMAGE_FILE), nullptr);
    EXPECT_EQ(PutTlvEnd(*r, nullptr), nullptr);
    EXPECT_EQ(PutTlvEnd(*r, r.At(4093)), nullptr);
}

TEST(FindTlv, EndRules)
{
    {
        HeapRecord r(0xFF);
        PutRaw(r, 126, {0, 0, 0, 0});
        EXPECT_EQ(FindTlv(*r, TLV_IMAGE_FILE), nullptr);  // a list that starts with the marker
        EXPECT_EQ(FindRecordTlv(*r, TLV_IMAGE_FILE), nullptr);
        EXPECT_EQ(TlvListEnd(*r), 130u);
    }
    {
        HeapRecord r;
        PutRaw(r, 126, {1, 0, 1, 0, 0});  // tag 1 with an empty text
        const char* text = FindTlv(*r, TLV_IMAGE_FILE);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
    }
    {
        // An item with tag 0 and a length ends FindTlv but is stepped over by FindRecordTlv.
        HeapRecord r;
        PutRaw(r, 126, {1, 0, 2, 0, 'a', 0, 0, 0, 2, 0, 'z', 0, 2, 0, 3, 0, 'b', 'c', 0, 0, 0, 0, 0});
        EXPECT_STREQ(FindTlv(*r, TLV_IMAGE_FILE), "a");
        EXPECT_EQ(FindTlv(*r, TLV_LICENCE_FILE), nullptr);
        EXPECT_STREQ(FindRecordTlv(*r, TLV_LICENCE_FILE), "bc");
        EXPECT_EQ(TlvListEnd(*r), 126u + 23);
    }
}

TEST(FindTlv, CorruptListsStopAtTheRecordEnd)
{
    {
        HeapRecord r(0xFF);  // erased flash: tag 0xFFFF, length 0xFFFF
        EXPECT_EQ(FindTlv(*r, TLV_IMAGE_FILE), nullptr);
        EXPECT_EQ(FindRecordTlv(*r, TLV_IMAGE_FILE), nullptr);
        EXPECT_EQ(TlvListEnd(*r), 0u);
    }
    {
        // Items that step to the very end of the block, never reaching an end marker.
        HeapRecord r(0x01);
        for (size_t offset = 126; offset + 4 <= 4096; offset += 4 + 0x0101)
            PutRaw(r, offset, {9, 0, 0x01, 0x01});
        EXPECT_EQ(FindTlv(*r, TLV_IMAGE_FILE), nullptr);
        EXPECT_EQ(FindRecordTlv(*r, TLV_IMAGE_FILE), nullptr);
        EXPECT_EQ(TlvListEnd(*r), 0u);
    }
    {
        // The wanted item's text has no NUL within its length: no text is handed out.
        HeapRecord r(0x41);
        PutRaw(r, 126, {1, 0, 3, 0, 'a', 'b', 'c', 0, 0, 0, 0});
        EXPECT_EQ(FindTlv(*r, TLV_IMAGE_FILE), nullptr);
        // The last item's length runs exactly to the record's end, with no NUL.
        HeapRecord end(0x41);
        PutRaw(end, 126, {1, 0});
        const uint16_t length = 4096 - 130;
        PutRaw(end, 128, {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
        EXPECT_EQ(FindTlv(*end, TLV_IMAGE_FILE), nullptr);
        EXPECT_EQ(FindRecordTlv(*end, TLV_IMAGE_FILE), nullptr);
    }
    {
        // The wanted item's length runs past the record's end: it is not looked into at all,
        // even where a NUL inside the record would end its text.
        HeapRecord past(0x41);
        PutRaw(past, 126, {1, 0, 0xFF, 0xFF});
        EXPECT_EQ(FindTlv(*past, TLV_IMAGE_FILE), nullptr);
        PutRaw(past, 200, {0});
        EXPECT_EQ(FindTlv(*past, TLV_IMAGE_FILE), nullptr);
        EXPECT_EQ(FindRecordTlv(*past, TLV_IMAGE_FILE), nullptr);
    }
}

}  // namespace
