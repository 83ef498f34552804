// Request frames and reply checks of the boot-loader protocol, against frames written out by
// hand from the protocol's layout.
#include "link/boot_frames.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One golden-frame case. The build function writes into a buffer of at least kMaxFrameLen bytes
// and returns how many of them belong to the frame, so a case checks both the returned length and
// the content.
struct FrameCase {
    const char* name;
    std::function<uint32_t(uint8_t*)> build;
    // The whole frame, header included. Multi-byte values are written out low byte first, so
    // address 0x00F48000 stands here as 00 80 F4 00.
    Bytes expected;
};

// Payload of the FlashWrite case. Three bytes make its length field 1 command + 4 address + 3 data
// = 8.
const uint8_t kThreeBytes[3] = {0xAA, 0xBB, 0xCC};
const uint8_t kWriteEnable[1] = {0x06};

// Two frame shapes occur here. A short frame is 01 E0 FC, a one-byte length, the command and its
// payload; the length counts the command too, so WriteReg with two 32-bit values has 1 + 4 + 4 =
// 9. A long frame puts FF F4 and a 16-bit length, low byte first, in front of the command:
// FlashErase has 1 + 1 opcode + 4 address = 6, stored as 06 00. CrLf is the exception, two bare
// bytes without header or length.
std::vector<FrameCase> FrameCases()
{
    return {
        {"LinkCheck", [](uint8_t* f) { return BuildLinkCheck(f); }, {0x01, 0xE0, 0xFC, 0x01, 0x00}},
        {"WriteReg", [](uint8_t* f) { return BuildWriteReg(f, 0x00F48000, 0x005A0001); },
         {0x01, 0xE0, 0xFC, 0x09, 0x01, 0x00, 0x80, 0xF4, 0x00, 0x01, 0x00, 0x5A, 0x00}},
        {"ReadReg", [](uint8_t* f) { return BuildReadReg(f, 0x00F400E4); },
         {0x01, 0xE0, 0xFC, 0x05, 0x03, 0xE4, 0x00, 0xF4, 0x00}},
        {"Reboot", [](uint8_t* f) { return BuildReboot(f); }, {0x01, 0xE0, 0xFC, 0x02, 0x0E, 0xA5}},
        {"SetBaudRate", [](uint8_t* f) { return BuildSetBaudRate(f, 2000000, 15); },
         {0x01, 0xE0, 0xFC, 0x06, 0x0F, 0x80, 0x84, 0x1E, 0x00, 0x0F}},
        {"CheckCRC", [](uint8_t* f) { return BuildCheckCRC(f, 0x1000, 0x1FFF); },
         {0x01, 0xE0, 0xFC, 0x09, 0x10, 0x00, 0x10, 0x00, 0x00, 0xFF, 0x1F, 0x00, 0x00}},
        {"Cmd70", [](uint8_t* f) { return BuildCmd70(f, 0x07); }, {0x01, 0xE0, 0xFC, 0x02, 0x70, 0x07}},
        {"ReadWord", [](uint8_t* f) { return BuildReadWord(f, 0x20000000); },
         {0x01, 0xE0, 0xFC, 0x05, 0x71, 0x00, 0x00, 0x00, 0x20}},
        {"WriteWord", [](uint8_t* f) { return BuildWriteWord(f, 0x20000004, 0xDEADBEEF); },
         {0x01, 0xE0, 0xFC, 0x09, 0x72, 0x04, 0x00, 0x00, 0x20, 0xEF, 0xBE, 0xAD, 0xDE}},
        {"Handshake", [](uint8_t* f) { return BuildHandshakeCmd(f); }, {0x01, 0xE0, 0xFC, 0x02, 0x61, 0x5A}},
        {"CmdB3", [](uint8_t* f) { return BuildCmdB3(f, 0x11223344, 0x55667788); },
         {0x01, 0xE0, 0xFC, 0x09, 0xB3, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},
        {"Reset", [](uint8_t* f) { return BuildResetCmd(f); },
         {0x01, 0xE0, 0xFC, 0x05, 0xFE, 0xA5, 0x5A, 0xC3, 0x3C}},
        {"CrLf", [](uint8_t* f) { return BuildCrLf(f); }, {0x0D, 0x0A}},
        {"FlashWrite", [](uint8_t* f) { return BuildFlashWrite(f, 0x1000, kThreeBytes, 3); },
         {0x01, 0xE0, 0xFC, 0xFF, 0xF4, 0x08, 0x00, 0x06, 0x00, 0x10, 0x00, 0x00, 0xAA, 0xBB, 0xCC}},
        {"FlashRead", [](uint8_t* f) { return BuildFlashRead(f, 0x3000, 255); },
         {0x01, 0xE0, 0xFC, 0xFF, 0xF4, 0x07, 0x00, 0x08, 0x00, 0x30, 0x00, 0x00, 0xFF, 0x00}},
        {"FlashRead4K", [](uint8_t* f) { return BuildFlashRead4K(f, 0x4000); },
         {0x01, 0xE0, 0xFC, 0xFF, 0xF4, 0x05, 0x00, 0x09, 0x00, 0x40, 0x00, 0x00}},
        {"FlashEraseAll", [](uint8_t* f) { return BuildFlashEraseAll(f); },
         {0x01, 0xE0, 0xFC, 0xFF, 0xF4, 0x02, 0x00, 0x0A, 0x07}},
        {"FlashErase4K", [](uint8_t* f) { return BuildFlashErase4K(f, 0x5000); },
         {0x01, 0xE0, 0xFC, 0xFF, 0xF4, 0x05, 0x00, 0x0B, 0x00, 0x50, 0x00, 0x00}},
        {"FlashReadSR", [](uint8_t* f) { return BuildFlashReadSR(f, 0x35); },
         {0x01, 0xE0, 0xFC, 0xFF, 0xF4, 0x02, 0x00, 0x0C, 0x35}},
        {"FlashWriteSR1", [](uint8_t* f) { return BuildFlashWriteSR1(f, 0x01, 0x1C); },
         {0x01, 0xE0, 0xFC, 0xFF, 0xF4, 0x03, 0x00, 0x0D, 0x01, 0x1C}},
        {"FlashWriteSR2", [](uint8_t* f) { return BuildFlashWriteSR2(f, 0x01, 0x407C); },
         {0x01, 0xE0, 0xFC, 0xFF, 0xF4, 0x04, 0x00, 0x0D, 0x01, 0x7C, 0x40}},
        {"FlashCmd", [](uint8_t* f) { return BuildFlashCmd(f, kWriteEnable, 1); },
         {0x01, 0xE0, 0xFC, 0xFF, 0xF4, 0x02, 0x00, 0x0E, 0x06}},
        {"FlashGetMID", [](uint8_t* f) { return BuildFlashGetMID(f); },
         {0x01, 0xE0, 0xFC, 0xFF, 0xF4, 0x05, 0x00, 0x0E, 0x9F, 0x00, 0x00, 0x00}},
        {"FlashErase", [](uint8_t* f) { return BuildFlashErase(f, 0xD8, 0x10000); },
         {0x01, 0xE0, 0xFC, 0xFF, 0xF4, 0x06, 0x00, 0x0F, 0xD8, 0x00, 0x00, 0x01, 0x00}},
        {"EraseRange", [](uint8_t* f) { return BuildEraseRange(f, 0x100000, 0x2000); },
         {0x01, 0xE0, 0xFC, 0xFF, 0xF4, 0x09, 0x00, 0xFD, 0x00, 0x00, 0x10, 0x00, 0x00, 0x20, 0x00, 0x00}},
    };
}

// Runs each case on a buffer prefilled with 0xEE. No expected frame contains that value, so a byte
// that a builder counts but forgets to write shows up as a mismatch instead of passing by luck as
// a zero.
TEST(BootFrames, EveryBuilderWritesTheGoldenFrame)
{
    for (const FrameCase& c : FrameCases()) {
        SCOPED_TRACE(c.name);
        Bytes frame(kMaxFrameLen, 0xEE);
        const uint32_t n = c.build(frame.data());
        // The length is asserted, not just expected: with a wrong count the byte comparison below
        // would say little, and the loop ends at the first such case.
        ASSERT_EQ(n, c.expected.size());
        // Cuts off the unused tail, so that only the bytes the builder claims are compared.
        // Anything it wrote beyond n goes unnoticed here.
        frame.resize(n);
        EXPECT_EQ(frame, c.expected);
    }
}

// The sector frame is too long to write out, so its 12-byte head and its data are compared apart.
// The length field is 1 command + 4 address + 4096 data = 4101 = 0x1005, stored as 05 10, and the
// seven bytes in front of the command bring the total to 4108.
TEST(BootFrames, FlashWrite4KCarriesTheWholeSector)
{
    Bytes data(4096);
    // Steps of 7 run through all 256 byte values before repeating, so neighbouring bytes differ
    // and data shifted by a few places would not compare equal.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    Bytes frame(kMaxFrameLen);
    ASSERT_EQ(BuildFlashWrite4K(frame.data(), 0x2000, data.data()), 4108u);
    const Bytes head = {0x01, 0xE0, 0xFC, 0xFF, 0xF4, 0x05, 0x10, 0x07, 0x00, 0x20, 0x00, 0x00};
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 12), head);
    // Comparing up to frame.end() also pins kMaxFrameLen: the buffer has that size, and the test
    // holds only if exactly 4096 bytes follow the head, that is, if the constant is 4108.
    EXPECT_EQ(Bytes(frame.begin() + 12, frame.end()), data);
}

// Pins the reply size each command waits for. A short reply has 7 bytes around its payload (04 0E,
// length, 01 E0 FC, command), so ReadReg with address and value is 7 + 8 = 15. A long reply has
// 11, because FF, F4, a 16-bit length and a status byte come in: FlashErase is 11 + 1 opcode + 4
// address = 16.
TEST(BootFrames, ReplyLengths)
{
    EXPECT_EQ(RspLenLinkCheck(), 8u);
    EXPECT_EQ(RspLenWriteReg(), 15u);
    EXPECT_EQ(RspLenReadReg(), 15u);
    EXPECT_EQ(RspLenSetBaudRate(), 12u);
    EXPECT_EQ(RspLenCheckCRC(), 11u);
    EXPECT_EQ(RspLenCmd70(), 8u);
    EXPECT_EQ(RspLenReadWord(), 15u);
    EXPECT_EQ(RspLenWriteWord(), 15u);
    EXPECT_EQ(RspLenHandshake(), 8u);
    EXPECT_EQ(RspLenCmdB3(), 15u);
    EXPECT_EQ(RspLenFlashWrite(), 16u);
    EXPECT_EQ(RspLenFlashWrite4K(), 15u);
    // The size depends on the request: 11 + 4 address + 255 data = 270. The 4K read below is the
    // same sum with 4096 data bytes, 4111.
    EXPECT_EQ(RspLenFlashRead(255), 270u);
    EXPECT_EQ(RspLenFlashRead4K(), 4111u);
    EXPECT_EQ(RspLenFlashEraseAll(), 12u);
    EXPECT_EQ(RspLenFlashErase4K(), 15u);
    EXPECT_EQ(RspLenFlashReadSR(), 13u);
    EXPECT_EQ(RspLenFlashWriteSR1(), 13u);
    EXPECT_EQ(RspLenFlashWriteSR2(), 14u);
    // A raw command gets back as many bytes as it sent, so three give 11 + 3 = 14. FlashGetMID
    // sends four and therefore expects 15.
    EXPECT_EQ(RspLenFlashCmd(3), 14u);
    EXPECT_EQ(RspLenFlashGetMID(), 15u);
    EXPECT_EQ(RspLenFlashErase(), 16u);
    EXPECT_EQ(RspLenEraseRange(), 19u);
}

// One reply handed to one check function. The lambda in check binds the values the command was
// sent with, so a row shows which request the reply is held against.
struct CheckCase {
    const char* name;
    Bytes reply;
    // Runs the check; writes what it handed out into out (left alone on failure).
    std::function<int(const uint8_t*, uint64_t* out)> check;
    // What the check returns: 1 when the reply belongs to the request, 0 when it is refused.
    int expected;
    uint64_t expectedOut;  // compared only when expected is 1
};

// Start value of the output slot. Rows whose check hands nothing out name it as their expected
// output, which is why it is wider than the 32-bit values the other rows deliver.
constexpr uint64_t kUntouched = 0xABABABABABABABABull;

// Replies begin with 04 0E. In the short form the third byte counts the bytes after it; in the
// long form it is FF, and a 16-bit length after F4 counts command, status and payload. Accepted
// rows stand beside near misses that differ in one respect, such as an address byte, the length
// field or the form of the reply, so that each refusal points to one comparison.
std::vector<CheckCase> CheckCases()
{
    // Widens a 32-bit result into the common output slot. Lambdas that use it capture it by value,
    // because they are returned inside the rows and outlive this function.
    auto u32 = [](uint64_t* out, uint32_t v) { *out = v; };
    // Shared by the two length forms accepted for the flash id. The four reply bytes are FF C8 40
    // 15; the first is passed over and the other three are taken low byte first, giving 0x1540C8.
    auto flashId = [u32](const uint8_t* r, uint64_t* o) {
        uint32_t id = 0;
        const int ok = CheckRspFlashGetMID(r, nullptr, &id);
        if (ok)
            u32(o, id);
        return ok;
    };
    return {
        {"link check", {0x04, 0x0E, 0x05, 0x01, 0xE0, 0xFC, 0x01, 0x00},
         [](const uint8_t* r, uint64_t*) { return CheckRspLinkCheck(r); }, 1, kUntouched},
        {"link check, other code", {0x04, 0x0E, 0x05, 0x01, 0xE0, 0xFC, 0x00, 0x00},
         [](const uint8_t* r, uint64_t*) { return CheckRspLinkCheck(r); }, 0, 0},
        {"read reg", {0x04, 0x0E, 0x0C, 0x01, 0xE0, 0xFC, 0x03, 0xE4, 0x00, 0xF4, 0x00, 0x78, 0x56, 0x34, 0x12},
         [u32](const uint8_t* r, uint64_t* o) {
             // The value follows the echoed address, low byte first: 78 56 34 12 is read as
             // 0x12345678.
             uint32_t v = 0;
             const int ok = CheckRspReadReg(r, 0x00F400E4, &v);
             if (ok)
                 u32(o, v);
             return ok;
         },
         1, 0x12345678},
        {"read reg, other address", {0x04, 0x0E, 0x0C, 0x01, 0xE0, 0xFC, 0x03, 0xE5, 0x00, 0xF4, 0x00, 0x78, 0x56, 0x34, 0x12},
         [](const uint8_t* r, uint64_t*) {
             // The reply echoes E5 where E4 was asked. The row folds two conditions into one
             // result: 0 needs both the refusal and an unchanged v, and any other outcome returns
             // 1, which fails the row.
             uint32_t v = 0x5555;
             const int ok = CheckRspReadReg(r, 0x00F400E4, &v);
             return ok == 0 && v == 0x5555 ? 0 : 1;  // output untouched on failure
         },
         0, 0},
        {"write reg, value differs", {0x04, 0x0E, 0x0C, 0x01, 0xE0, 0xFC, 0x01, 0x00, 0x80, 0xF4, 0x00, 0x01, 0x00, 0x5A, 0x01},
         [](const uint8_t* r, uint64_t*) { return CheckRspWriteReg(r, 0x00F48000, 0x005A0001); }, 0, 0},
        {"baud rate", {0x04, 0x0E, 0x09, 0x01, 0xE0, 0xFC, 0x0F, 0x80, 0x84, 0x1E, 0x00, 0x0F},
         [](const uint8_t* r, uint64_t*) { return CheckRspSetBaudRate(r, 2000000, 15); }, 1, kUntouched},
        {"crc", {0x04, 0x0E, 0x08, 0x01, 0xE0, 0xFC, 0x10, 0xEF, 0xBE, 0xAD, 0xDE},
         [u32](const uint8_t* r, uint64_t* o) {
             // This reply carries the checksum alone and echoes neither address of the request.
             // The check can therefore tell that it answers a CheckCRC, but not for which range.
             uint32_t crc = 0;
             const int ok = CheckRspCheckCRC(r, &crc);
             if (ok)
                 u32(o, crc);
             return ok;
         },
         1, 0xDEADBEEF},
        {"cmd 70", {0x04, 0x0E, 0x05, 0x01, 0xE0, 0xFC, 0x70, 0x07},
         [](const uint8_t* r, uint64_t*) { return CheckRspCmd70(r, 0x07); }, 1, kUntouched},
        {"cmd 70, other byte", {0x04, 0x0E, 0x05, 0x01, 0xE0, 0xFC, 0x70, 0x08},
         [](const uint8_t* r, uint64_t*) { return CheckRspCmd70(r, 0x07); }, 0, 0},
        {"handshake", {0x04, 0x0E, 0x05, 0x01, 0xE0, 0xFC, 0x61, 0x5A},
         [](const uint8_t* r, uint64_t*) { return CheckRspHandshake(r); }, 1, kUntouched},
        {"flash write hands out the count",
         {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x07, 0x00, 0x06, 0x00, 0x00, 0x10, 0x00, 0x00, 0x03},
         [](const uint8_t* r, uint64_t* o) {
             // The check takes the address but no byte count, so the count in the last reply byte
             // is handed out for the caller to compare with what it sent.
             uint8_t count = 0;
             const int ok = CheckRspFlashWrite(r, 0x1000, nullptr, &count);
             if (ok)
                 *o = count;
             return ok;
         },
         1, 3},
        {"erase with a failure status but matching fields",
         {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x06, 0x00, 0x0B, 0x01, 0x00, 0x50, 0x00, 0x00},
         [](const uint8_t* r, uint64_t* o) {
             // The status byte here is 1, yet the check returns 1 as well: it compares the echoed
             // fields and only hands the status out. A caller that wants to know whether the erase
             // worked has to look at status itself.
             uint8_t status = 0;
             const int ok = CheckRspFlashErase4K(r, 0x5000, &status);
             if (ok)
                 *o = status;
             return ok;
         },
         1, 1},
        {"erase, wrong length field",
         {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x07, 0x00, 0x0B, 0x00, 0x00, 0x50, 0x00, 0x00},
         [](const uint8_t* r, uint64_t*) { return CheckRspFlashErase4K(r, 0x5000, nullptr); }, 0, 0},
        {"status register read", {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x04, 0x00, 0x0C, 0x00, 0x05, 0x1C},
         [](const uint8_t* r, uint64_t* o) {
             // The reply holds the echoed opcode 05 and then the register's value 1C. Only the
             // second is handed out; the first must match the opcode passed in.
             uint8_t v = 0;
             const int ok = CheckRspFlashReadSR(r, 0x05, nullptr, &v);
             if (ok)
                 *o = v;
             return ok;
         },
         1, 0x1C},
        {"status register write, two bytes",
         {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x05, 0x00, 0x0D, 0x00, 0x01, 0x7C, 0x40},
         [](const uint8_t* r, uint64_t*) { return CheckRspFlashWriteSR2(r, 0x01, 0x407C, nullptr); }, 1, kUntouched},
        {"flash id, length n + 2",
         {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x06, 0x00, 0x0E, 0x00, 0xFF, 0xC8, 0x40, 0x15},
         flashId,
         1, 0x1540C8},
        {"flash id, length n + 1",
         {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x05, 0x00, 0x0E, 0x00, 0xFF, 0xC8, 0x40, 0x15},
         flashId,
         1, 0x1540C8},
        {"flash id, length n + 3",
         {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x07, 0x00, 0x0E, 0x00, 0xFF, 0xC8, 0x40, 0x15},
         [](const uint8_t* r, uint64_t*) { return CheckRspFlashGetMID(r, nullptr, nullptr); }, 0, 0},
        {"raw command, length n + 2", {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x04, 0x00, 0x0E, 0x00, 0xFF, 0x1C},
         [](const uint8_t* r, uint64_t* o) {
             // For n raw bytes the length field may be n + 2 or n + 1. With n = 2 the rows try 4
             // and 3, which are accepted, and 2, which is refused. Packing both bytes into 0xFF1C
             // checks their order along with their values.
             uint8_t data[2] = {0, 0};
             const int ok = CheckRspFlashCmd(r, 2, nullptr, data);
             if (ok)
                 *o = data[0] << 8 | data[1];
             return ok;
         },
         1, 0xFF1C},
        {"raw command, length n + 1", {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x03, 0x00, 0x0E, 0x00, 0xFF, 0x1C},
         [](const uint8_t* r, uint64_t* o) {
             uint8_t data[2] = {0, 0};
             const int ok = CheckRspFlashCmd(r, 2, nullptr, data);
             if (ok)
                 *o = data[0] << 8 | data[1];
             return ok;
         },
         1, 0xFF1C},
        {"raw command, length n", {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x02, 0x00, 0x0E, 0x00, 0xFF, 0x1C},
         [](const uint8_t* r, uint64_t*) { return CheckRspFlashCmd(r, 2, nullptr, nullptr); }, 0, 0},
        {"erase all hands out its byte", {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x03, 0x00, 0x0A, 0x00, 0x07},
         [](const uint8_t* r, uint64_t* o) {
             // The byte after the status is not an argument of the check, so it is handed out. Its
             // 07 is the same value that the FlashEraseAll request carries.
             uint8_t b = 0;
             const int ok = CheckRspFlashEraseAll(r, nullptr, &b);
             if (ok)
                 *o = b;
             return ok;
         },
         1, 7},
        {"erase by opcode", {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x07, 0x00, 0x0F, 0x00, 0xD8, 0x00, 0x00, 0x01, 0x00},
         [](const uint8_t* r, uint64_t*) { return CheckRspFlashErase(r, 0xD8, 0x10000, nullptr); }, 1, kUntouched},
        {"erase by opcode, other opcode", {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x07, 0x00, 0x0F, 0x00, 0x20, 0x00, 0x00, 0x01, 0x00},
         [](const uint8_t* r, uint64_t*) { return CheckRspFlashErase(r, 0xD8, 0x10000, nullptr); }, 0, 0},
        {"erase range",
         {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x0A, 0x00, 0xFD, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x20, 0x00, 0x00},
         [](const uint8_t* r, uint64_t*) { return CheckRspEraseRange(r, 0x100000, 0x2000, nullptr); }, 1, kUntouched},
        {"flash read hands out the data",
         {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x08, 0x00, 0x08, 0x00, 0x00, 0x30, 0x00, 0x00, 0xAB, 0xCD},
         [](const uint8_t* r, uint64_t* o) {
             // The length field 8 covers command, status, 4 address bytes and the 2 data bytes, so
             // the requested count takes part in the check as well as the address.
             uint8_t data[2] = {0, 0};
             const int ok = CheckRspFlashRead(r, 0x3000, 2, nullptr, data);
             if (ok)
                 *o = data[0] << 8 | data[1];
             return ok;
         },
         1, 0xABCD},
        // Replies echoing another address, differing beyond the first byte of the address.
        {"erase, reply for 0x6000 where 0x5000 was asked",
         {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x06, 0x00, 0x0B, 0x00, 0x00, 0x60, 0x00, 0x00},
         [](const uint8_t* r, uint64_t*) { return CheckRspFlashErase4K(r, 0x5000, nullptr); }, 0, 0},
        {"flash write, reply for 0x11000 where 0x1000 was asked",
         {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x07, 0x00, 0x06, 0x00, 0x00, 0x10, 0x01, 0x00, 0x03},
         [](const uint8_t* r, uint64_t*) { return CheckRspFlashWrite(r, 0x1000, nullptr, nullptr); }, 0, 0},
        {"flash read, reply for 0x1003000 where 0x3000 was asked",
         {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x08, 0x00, 0x08, 0x00, 0x00, 0x30, 0x00, 0x01, 0xAB, 0xCD},
         [](const uint8_t* r, uint64_t*) { return CheckRspFlashRead(r, 0x3000, 2, nullptr, nullptr); }, 0, 0},
        {"erase by opcode, reply for 0x20000 where 0x10000 was asked",
         {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x07, 0x00, 0x0F, 0x00, 0xD8, 0x00, 0x00, 0x02, 0x00},
         [](const uint8_t* r, uint64_t*) { return CheckRspFlashErase(r, 0xD8, 0x10000, nullptr); }, 0, 0},
        {"erase range, other length",
         {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, 0x0A, 0x00, 0xFD, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x30, 0x00, 0x00},
         [](const uint8_t* r, uint64_t*) { return CheckRspEraseRange(r, 0x100000, 0x2000, nullptr); }, 0, 0},
        {"short reply to a long command", {0x04, 0x0E, 0x0C, 0x01, 0xE0, 0xFC, 0x0B, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         [](const uint8_t* r, uint64_t*) { return CheckRspFlashErase4K(r, 0x5000, nullptr); }, 0, 0},
    };
}

// Feeds each reply to its check and compares the result first, then the output where the reply was
// accepted.
TEST(BootFrames, ReplyChecks)
{
    for (const CheckCase& c : CheckCases()) {
        SCOPED_TRACE(c.name);
        // Set anew for each row, so a value left by an earlier row cannot make a later one pass.
        uint64_t out = kUntouched;
        EXPECT_EQ(c.check(c.reply.data(), &out), c.expected);
        // Outputs are compared for accepted replies only. Most refusing rows ignore the slot, so
        // this loop shows nothing about outputs on failure; the read reg row with the other
        // address tests that inside its own lambda.
        if (c.expected == 1) {
            EXPECT_EQ(out, c.expectedOut);
        }
    }
}

// The head of an expected reply keeps to its room whatever frame it is given: a long frame whose
// command echoes all of its payload (FlashWriteSR) with a payload longer than any real one.
TEST(BootFrames, AReplyHeadKeepsToItsRoomForAnyFrame)
{
    // A payload of 40 bytes makes a frame of 8 + 40 = 48 bytes, while the real FlashWriteSR frames
    // carry two or three. The length field holds 41, the command byte included.
    const uint8_t kPayload = 40;
    Bytes frame = {0x01, 0xE0, 0xFC, 0xFF, 0xF4, static_cast<uint8_t>(kPayload + 1), 0x00, 0x0D};
    for (uint8_t i = 0; i < kPayload; ++i)
        frame.push_back(static_cast<uint8_t>(0x30 + i));
    // The reply that echoes everything would have 11 + 40 = 51 bytes, more than the head is meant
    // to hold.
    const uint32_t replyLen = kLongRspOverhead + kPayload;
    const ReplyHead head = ExpectedReplyHead(frame.data(), static_cast<uint32_t>(frame.size()), replyLen);
    // The head's length stops at its maximum instead of following the 51 bytes, while baseLength
    // still reports the 11 bytes in front of the echo.
    ASSERT_EQ(head.length, ReplyHead::kMaxLength);
    EXPECT_EQ(head.baseLength, kLongRspOverhead);

    // The reply that echoes the whole payload begins that head; one with another echo byte does not.
    Bytes reply = {0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, static_cast<uint8_t>(replyLen - 3), 0x00, 0x0D, 0x00};
    // The echo starts at frame offset 8, right behind the command byte, so the reply repeats the
    // payload without the request's own header.
    reply.insert(reply.end(), frame.begin() + 8, frame.end());
    EXPECT_EQ(MatchReplyHead(head, reply.data(), static_cast<uint32_t>(reply.size())), 1);
    // Inverts the third echoed byte, at index 13: 0x32 becomes 0xCD. The byte has to lie within
    // the capped head, since a difference behind it would go unseen.
    reply[kLongRspOverhead + 2] ^= 0xFF;
    EXPECT_EQ(MatchReplyHead(head, reply.data(), static_cast<uint32_t>(reply.size())), 0);
}

// The time allowed covers twice the request, the reply and a margin of 100 bytes. At 2000000 baud
// that is 768 / 200000 = 0.00384 s, so the lower limit of 0.04 s applies; at slower rates the
// computed time wins.
TEST(BootFrames, FlashReadTimeoutFollowsTheBaudRate)
{
    // 2 x (14 + 270 + 100) bytes at 10 bits a byte, at least 0.04 s.
    EXPECT_FLOAT_EQ(FlashReadTimeout(255, 2000000), 0.04f);
    // 768 bytes at 11520 bytes a second are about 0.067 s, already above the lower limit. At 9600
    // baud the same bytes need 0.8 s.
    EXPECT_NEAR(FlashReadTimeout(255, 115200), 2.0 * 384 / 11520, 1e-6);
    EXPECT_NEAR(FlashReadTimeout(255, 9600), 2.0 * 384 / 960, 1e-6);
    // A rate that was never applied counts as the default rate, never as a division by zero.
    EXPECT_FLOAT_EQ(FlashReadTimeout(255, 0), FlashReadTimeout(255, 115200));
    // 9 baud is less than one 10-bit byte a second, so a whole number of bytes a second would be
    // zero just as for rate 0. Both fall back to 115200.
    EXPECT_FLOAT_EQ(FlashReadTimeout(255, 9), FlashReadTimeout(255, 115200));
}

// Fixes the printed form exactly: the title, a space and a colon, then two upper-case hex digits
// and a space for each byte. The space after the last byte is part of it.
TEST(BootFrames, DumpFramePrintsTitleAndHexBytes)
{
    // 0x01 and 0x0A need a leading zero, and 0xE0 and 0x0A show the upper-case digits.
    const uint8_t bytes[3] = {0x01, 0xE0, 0x0A};
    // Capturing has to start before the call and end with GetCapturedStdout, which also gives
    // stdout back to the test runner.
    testing::internal::CaptureStdout();
    DumpFrame("rsp", bytes, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rsp :01 E0 0A \n");
}

} // namespace
