/*
 * Builds the request frames of the boot-loader protocol in buffers the caller supplies and
 * recognises the replies. A command with a reply has a builder that returns the bytes written, a
 * function that gives the reply's full length, and a check that compares the fixed and echoed
 * bytes before it hands out any value. The checks take no byte count, so the caller must first
 * have received the full length. ExpectedReplyHead and MatchReplyHead work from the request's
 * bytes instead and can judge a reply that is still arriving.
 */
#include "link/boot_frames.h"

#include "link/boot_constants.h"
#include "link/comm_port.h"
#include "support/little_endian.h"
#include "support/log_console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Short reply: 04 0E n 01 E0 FC code, then the payload.
constexpr uint32_t kShortRspOverhead = 7;
// Bytes of a long reply that every check compares before the echoed fields.
constexpr uint32_t kLongRspHeaderLen = 10;

// Little-endian writer over a frame.
class FrameWriter {
public:
    // The writer knows no buffer size and checks no write, so the frame must have room for
    // everything that is added.
    explicit FrameWriter(uint8_t* frame) : m_p(frame) {}
    void Bytes(const uint8_t* data, uint32_t n)
    {
        // A zero count may come with a null pointer, which memcpy does not allow.
        if (n)
            std::memcpy(m_p + m_len, data, n);
        m_len += n;
    }
    void U8(uint8_t v) { m_p[m_len++] = v; }
    void U16(uint16_t v)
    {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    // Low half first, and each half low byte first: 0x3CC35AA5 goes out as A5 5A C3 3C.
    void U32(uint32_t v)
    {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    uint32_t Length() const { return m_len; }

private:
    uint8_t* m_p;
    // Both the length so far and the offset of the next write, so a writer returned by value
    // carries on where it stopped.
    uint32_t m_len = 0;
};

// Starts a short frame for a payload of payloadLen bytes.
FrameWriter ShortFrame(uint8_t* frame, uint8_t code, uint32_t payloadLen)
{
    FrameWriter w(frame);
    w.Bytes(kShortCmdHeader, sizeof kShortCmdHeader);
    // The length byte counts the code and the payload: 8 payload bytes give 9. It is written
    // before the payload, so payloadLen must equal what the caller then adds, and 254 is the most
    // that fits.
    w.U8(static_cast<uint8_t>(1 + payloadLen));
    w.U8(code);
    return w;
}

// Like ShortFrame, but with a 16-bit length: a 4K write carries 4 + 4096 payload bytes, so the
// field holds 4101 and goes out as 05 10.
FrameWriter LongFrame(uint8_t* frame, uint8_t code, uint32_t payloadLen)
{
    FrameWriter w(frame);
    w.Bytes(kLongCmdHeader, sizeof kLongCmdHeader);
    w.U16(static_cast<uint16_t>(1 + payloadLen));
    w.U8(code);
    return w;
}

// The short reply expected for code with the given echoed payload bytes, compared with rsp.
bool MatchShortRsp(const uint8_t* rsp, uint8_t code, uint32_t payloadLen, const uint8_t* echo,
                   uint32_t echoLen)
{
    uint8_t expected[kShortRspOverhead];
    FrameWriter w(expected);
    w.Bytes(kShortRspHeader, sizeof kShortRspHeader);
    // The count covers 01 E0 FC, the code and the payload, but not the three bytes up to itself: 8
    // payload bytes give 12 in a reply of 15.
    w.U8(static_cast<uint8_t>(4 + payloadLen));
    w.Bytes(kShortCmdHeader, sizeof kShortCmdHeader);
    w.U8(code);
    // The echoLen test keeps a null echo away from memcmp; the CRC reply, which repeats nothing,
    // relies on it.
    return std::memcmp(rsp, expected, kShortRspOverhead) == 0 &&
           (echoLen == 0 || std::memcmp(rsp + kShortRspOverhead, echo, echoLen) == 0);
}

// The 10 header bytes of a long reply whose length field is lengthField.
bool MatchLongHeader(const uint8_t* rsp, uint8_t code, uint32_t lengthField)
{
    uint8_t expected[kLongRspHeaderLen];
    FrameWriter w(expected);
    w.Bytes(kLongRspHeader, sizeof kLongRspHeader);
    w.U16(static_cast<uint16_t>(lengthField));
    w.U8(code);
    return std::memcmp(rsp, expected, kLongRspHeaderLen) == 0;
}

// A long reply carrying payloadLen bytes after the status, of which the first echoLen must
// equal echo.
bool MatchLongRsp(const uint8_t* rsp, uint8_t code, uint32_t payloadLen, const uint8_t* echo,
                  uint32_t echoLen)
{
    // The length field counts the code and the status besides the payload, hence the 2. The status
    // byte is not compared: a match means the right reply arrived, not that the command succeeded.
    return MatchLongHeader(rsp, code, 2 + payloadLen) &&
           (echoLen == 0 || std::memcmp(rsp + kLongRspOverhead, echo, echoLen) == 0);
}

// Makes results optional: a caller passes null for one it does not want.
template <typename T>
void Put(T* out, T value)
{
    if (out)
        *out = value;
}

void PutStatus(uint8_t* status, const uint8_t* rsp)
{
    // The status is the last byte before the payload, right after the code.
    Put(status, rsp[kLongRspOverhead - 1]);
}

// The little-endian bytes of a u32, for echo comparisons.
struct Le32 {
    uint8_t b[4];
    // A temporary Le32 lives until the end of the full expression, so its b can go straight into a
    // match call, but the pointer must not be kept.
    explicit Le32(uint32_t v) { StoreLe(b, v); }
};

struct Le32x2 {
    uint8_t b[8];
    Le32x2(uint32_t first, uint32_t second)
    {
        StoreLe(b, first);
        StoreLe(b + 4, second);
    }
};

// A flash read reply: the echoed address, then count data bytes.
int CheckReadReply(const uint8_t* rsp, uint8_t code, uint32_t address, uint32_t count,
                   uint8_t* status, uint8_t* data)
{
    // On a mismatch status and data stay untouched. On a match the data is copied whatever the
    // status says, so the caller has to look at the status before using it.
    if (!MatchLongRsp(rsp, code, 4 + count, Le32(address).b, 4))
        return 0;
    PutStatus(status, rsp);
    if (data && count)
        std::memcpy(data, rsp + kLongRspOverhead + 4, count);
    return 1;
}

} // namespace

// ---- reply heads ----------------------------------------------------------------------------

namespace {

struct EchoRow {
    uint8_t code;
    uint32_t length;  // request payload bytes the reply repeats (kEchoAll: all of them)
};
// Larger than any payload, so the minimum in EchoLength turns it into the whole payload; the
// status register write needs this because it carries 2 or 3 bytes.
constexpr uint32_t kEchoAll = 0xFFFFFFFF;
// Short and long commands need separate tables because their codes overlap: 0x0F is the baud
// switch here and the flash erase among the long ones.
constexpr EchoRow kShortEchoes[] = {
    {kCmdWriteReg, 8}, {kCmdReadReg, 4}, {kCmdSetBaudRate, 5}, {kCmd70, 1}, {kCmdReadWord, 4},
    {kCmdWriteWord, 8}, {kHandshakeCode, 1}, {kCmdB3, 8},
};
constexpr EchoRow kLongEchoes[] = {
    {kCmdFlashWrite, 4}, {kCmdFlashWrite4K, 4}, {kCmdFlashRead, 4}, {kCmdFlashRead4K, 4},
    {kCmdFlashErase4K, 4}, {kCmdFlashReadSR, 1}, {kCmdFlashWriteSR, kEchoAll}, {kCmdFlashErase, 5},
    {kCmdEraseRange, 8},
};

// Limits the echo to the payload really present, so a cut frame is not read past its end. A code
// without a row, such as the CRC check, gives 0: its reply is recognised by the fixed bytes alone.
template <size_t N>
uint32_t EchoLength(const EchoRow (&rows)[N], uint8_t code, uint32_t payloadLen)
{
    for (const EchoRow& row : rows)
        if (row.code == code)
            return std::min(row.length, payloadLen);
    return 0;
}

} // namespace

// Bytes at positions that are not compared may differ, but the positions themselves must agree.
// baseLength takes no part.
bool ReplyHead::operator==(const ReplyHead& other) const
{
    if (length != other.length || constant != other.constant)
        return false;
    for (uint32_t i = 0; i < length; ++i)
        if (compared[i] != other.compared[i] || (compared[i] && bytes[i] != other.bytes[i]))
            return false;
    return true;
}

// Works out from a request the bytes its reply must start with. A register write of 13 bytes with
// replyLen 15 has 8 payload bytes, all echoed: the head is 04 0E 0C 01 E0 FC 01 plus those 8, with
// length 15 and baseLength 7. An unrecognised frame, or a replyLen that does not suit its kind,
// returns the head as constructed.
ReplyHead ExpectedReplyHead(const uint8_t* frame, uint32_t frameLen, uint32_t replyLen)
{
    ReplyHead head;
    // Offsets of the first payload byte: header, two length bytes and code make 8 in a long frame;
    // header, one length byte and code make 5 in a short one.
    const uint32_t longPayload = sizeof kLongCmdHeader + 3;
    const uint32_t shortPayload = sizeof kShortCmdHeader + 2;
    // The long form is tested first because its header begins with the short one, 01 E0 FC.
    const bool longFrame = frameLen >= longPayload && std::memcmp(frame, kLongCmdHeader, sizeof kLongCmdHeader) == 0;
    const bool shortFrame = !longFrame && frameLen >= shortPayload &&
                            std::memcmp(frame, kShortCmdHeader, sizeof kShortCmdHeader) == 0;
    FrameWriter w(head.bytes);
    uint32_t echo = 0;
    if (longFrame && replyLen >= kLongRspOverhead) {
        const uint8_t code = frame[longPayload - 1];
        // At most what the head holds: a frame may carry more than any real request echoes.
        echo = std::min({EchoLength(kLongEchoes, code, frameLen - longPayload), replyLen - kLongRspOverhead,
                         ReplyHead::kMaxLength - kLongRspOverhead});
        w.Bytes(kLongRspHeader, sizeof kLongRspHeader);
        w.U16(0);  // the length field, not compared
        w.U8(code);
        w.U8(0);   // the status, not compared
        w.Bytes(frame + longPayload, echo);
    } else if (shortFrame && replyLen >= kShortRspOverhead && replyLen - 3 <= 0xFF) {
        const uint8_t code = frame[shortPayload - 1];
        // The link check's reply has 01 where other short replies repeat the request's code, here
        // 00, so it cannot be composed like them and is taken whole.
        if (code == kCmdLinkCheck) {
            w.Bytes(kLinkCheckReply, sizeof kLinkCheckReply);
            head.constant = true;
        } else {
            echo = std::min(EchoLength(kShortEchoes, code, frameLen - shortPayload), replyLen - kShortRspOverhead);
            w.Bytes(kShortRspHeader, sizeof kShortRspHeader);
            // The same count as in MatchShortRsp, derived backwards from the full length: 15 gives
            // 12. The branch condition keeps it within one byte.
            w.U8(static_cast<uint8_t>(replyLen - 3));
            w.Bytes(kShortCmdHeader, sizeof kShortCmdHeader);
            w.U8(code);
            w.Bytes(frame + shortPayload, echo);
        }
    } else {
        return head;
    }
    head.length = w.Length();
    // The part before the echoed payload bytes.
    head.baseLength = head.length - echo;
    const uint32_t lengthField = sizeof kLongRspHeader;
    // In a long reply the two length bytes and the status are left out of the comparison. The
    // status is known only once the reply is there, and CheckRspFlashCmd accepts two different
    // lengths.
    for (uint32_t i = 0; i < head.length; ++i)
        head.compared[i] = !(longFrame && (i == lengthField || i == lengthField + 1 || i == kLongRspOverhead - 1));
    return head;
}

// Returns 0 at the first wrong byte, 1 when the whole head is there and matches, and -1 when the
// bytes so far fit but more are needed. A mismatch is thus found before the reply is complete. A
// head of length 0 matches anything, even no bytes.
int MatchReplyHead(const ReplyHead& head, const uint8_t* bytes, uint32_t count)
{
    const uint32_t n = std::min(count, head.length);
    for (uint32_t i = 0; i < n; ++i)
        if (head.compared[i] && bytes[i] != head.bytes[i])
            return 0;
    return count >= head.length ? 1 : -1;
}

// ---- short commands ------------------------------------------------------------------------

uint32_t BuildLinkCheck(uint8_t* frame)
{
    // The whole frame is 01 E0 FC 01 00.
    return ShortFrame(frame, kCmdLinkCheck, 0).Length();
}

uint32_t RspLenLinkCheck()
{
    return sizeof kLinkCheckReply;
}

int CheckRspLinkCheck(const uint8_t* rsp)
{
    // The reply has no variable part, so nothing but a yes or no comes out of it.
    return std::memcmp(rsp, kLinkCheckReply, sizeof kLinkCheckReply) == 0;
}

uint32_t BuildWriteReg(uint8_t* frame, uint32_t address, uint32_t value)
{
    FrameWriter w = ShortFrame(frame, kCmdWriteReg, 8);
    w.U32(address);
    w.U32(value);
    return w.Length();
}

uint32_t RspLenWriteReg()
{
    return kShortRspOverhead + 8;
}

int CheckRspWriteReg(const uint8_t* rsp, uint32_t address, uint32_t value)
{
    return MatchShortRsp(rsp, kCmdWriteReg, 8, Le32x2(address, value).b, 8);
}

uint32_t BuildReadReg(uint8_t* frame, uint32_t address)
{
    FrameWriter w = ShortFrame(frame, kCmdReadReg, 4);
    w.U32(address);
    return w.Length();
}

uint32_t RspLenReadReg()
{
    // The request carries only the address; the reply repeats it and adds the 4-byte value.
    return kShortRspOverhead + 8;
}

int CheckRspReadReg(const uint8_t* rsp, uint32_t address, uint32_t* value)
{
    // Only the address can be checked against the request. The value behind it is taken as it
    // comes, and on a mismatch *value is not written.
    if (!MatchShortRsp(rsp, kCmdReadReg, 8, Le32(address).b, 4))
        return 0;
    Put(value, LoadLe<uint32_t>(rsp + kShortRspOverhead + 4));
    return 1;
}

uint32_t BuildReboot(uint8_t* frame)
{
    // One guard byte as payload gives the 6-byte frame 01 E0 FC 02 0E A5.
    FrameWriter w = ShortFrame(frame, kCmdReboot, 1);
    w.U8(kRebootGuardByte);
    return w.Length();
}

uint32_t BuildSetBaudRate(uint8_t* frame, uint32_t baudRate, uint8_t delayMs)
{
    FrameWriter w = ShortFrame(frame, kCmdSetBaudRate, 5);
    w.U32(baudRate);
    w.U8(delayMs);
    return w.Length();
}

uint32_t RspLenSetBaudRate()
{
    return kShortRspOverhead + 5;
}

int CheckRspSetBaudRate(const uint8_t* rsp, uint32_t baudRate, uint8_t delayMs)
{
    // The bytes in the order BuildSetBaudRate sends them: 115200 with a delay of 15 is 00 C2 01 00
    // 0F.
    uint8_t echo[5];
    std::memcpy(echo, Le32(baudRate).b, 4);
    echo[4] = delayMs;
    return MatchShortRsp(rsp, kCmdSetBaudRate, 5, echo, 5);
}

uint32_t BuildCheckCRC(uint8_t* frame, uint32_t startAddress, uint32_t endAddress)
{
    FrameWriter w = ShortFrame(frame, kCmdCheckCrc, 8);
    w.U32(startAddress);
    w.U32(endAddress);
    return w.Length();
}

uint32_t RspLenCheckCRC()
{
    return kShortRspOverhead + 4;
}

int CheckRspCheckCRC(const uint8_t* rsp, uint32_t* crc)
{
    // The reply repeats neither address, so a match does not show which range the CRC belongs to;
    // the caller must keep requests and replies in step.
    if (!MatchShortRsp(rsp, kCmdCheckCrc, 4, nullptr, 0))
        return 0;
    Put(crc, LoadLe<uint32_t>(rsp + kShortRspOverhead));
    return 1;
}

uint32_t BuildCmd70(uint8_t* frame, uint8_t arg)
{
    FrameWriter w = ShortFrame(frame, kCmd70, 1);
    w.U8(arg);
    return w.Length();
}

uint32_t RspLenCmd70()
{
    return kShortRspOverhead + 1;
}

int CheckRspCmd70(const uint8_t* rsp, uint8_t arg)
{
    return MatchShortRsp(rsp, kCmd70, 1, &arg, 1);
}

uint32_t BuildReadWord(uint8_t* frame, uint32_t address)
{
    // Laid out like the register read, in request and reply; only the command code differs.
    FrameWriter w = ShortFrame(frame, kCmdReadWord, 4);
    w.U32(address);
    return w.Length();
}

uint32_t RspLenReadWord()
{
    return kShortRspOverhead + 8;
}

int CheckRspReadWord(const uint8_t* rsp, uint32_t address, uint32_t* value)
{
    if (!MatchShortRsp(rsp, kCmdReadWord, 8, Le32(address).b, 4))
        return 0;
    Put(value, LoadLe<uint32_t>(rsp + kShortRspOverhead + 4));
    return 1;
}

uint32_t BuildWriteWord(uint8_t* frame, uint32_t address, uint32_t value)
{
    FrameWriter w = ShortFrame(frame, kCmdWriteWord, 8);
    w.U32(address);
    w.U32(value);
    return w.Length();
}

uint32_t RspLenWriteWord()
{
    return kShortRspOverhead + 8;
}

int CheckRspWriteWord(const uint8_t* rsp, uint32_t address, uint32_t value)
{
    return MatchShortRsp(rsp, kCmdWriteWord, 8, Le32x2(address, value).b, 8);
}

uint32_t BuildHandshakeCmd(uint8_t* frame)
{
    FrameWriter w = ShortFrame(frame, kHandshakeCode, 1);
    w.U8(kHandshakeGuardByte);
    return w.Length();
}

uint32_t RspLenHandshake()
{
    return kShortRspOverhead + 1;
}

int CheckRspHandshake(const uint8_t* rsp)
{
    // The target must send back the same guard byte that BuildHandshakeCmd put into the request.
    return MatchShortRsp(rsp, kHandshakeCode, 1, &kHandshakeGuardByte, 1);
}

uint32_t BuildCmdB3(uint8_t* frame, uint32_t word1, uint32_t word2)
{
    FrameWriter w = ShortFrame(frame, kCmdB3, 8);
    w.U32(word1);
    w.U32(word2);
    return w.Length();
}

uint32_t RspLenCmdB3()
{
    return kShortRspOverhead + 8;
}

int CheckRspCmdB3(const uint8_t* rsp, uint32_t word1, uint32_t word2)
{
    return MatchShortRsp(rsp, kCmdB3, 8, Le32x2(word1, word2).b, 8);
}

uint32_t BuildResetCmd(uint8_t* frame)
{
    FrameWriter w = ShortFrame(frame, kCmdReset, 4);
    // Sent low byte first, the guard word makes the frame 01 E0 FC 05 FE A5 5A C3 3C.
    w.U32(kResetGuardWord);
    return w.Length();
}

// Two bare bytes without header, length or terminating zero.
uint32_t BuildCrLf(uint8_t* frame)
{
    frame[0] = '\r';
    frame[1] = '\n';
    return 2;
}

// ---- long commands -------------------------------------------------------------------------

uint32_t BuildFlashWrite(uint8_t* frame, uint32_t address, const uint8_t* data, uint32_t count)
{
    // The frame takes 12 + count bytes, 268 for a write of kFlashWriteMax. Nothing here limits
    // count; above 65530 the length field would wrap.
    FrameWriter w = LongFrame(frame, kCmdFlashWrite, 4 + count);
    w.U32(address);
    w.Bytes(data, count);
    return w.Length();
}

uint32_t RspLenFlashWrite()
{
    return kLongRspOverhead + 5;
}

int CheckRspFlashWrite(const uint8_t* rsp, uint32_t address, uint8_t* status, uint8_t* written)
{
    if (!MatchLongRsp(rsp, kCmdFlashWrite, 5, Le32(address).b, 4))
        return 0;
    PutStatus(status, rsp);
    // The byte after the echoed address is handed out uncompared. Being a single byte, it cannot
    // hold 256, the value of kFlashWriteMax.
    Put(written, rsp[kLongRspOverhead + 4]);
    return 1;
}

uint32_t BuildFlashWrite4K(uint8_t* frame, uint32_t address, const uint8_t* data)
{
    // The size is fixed: data must supply 4096 bytes and frame must hold 4108.
    FrameWriter w = LongFrame(frame, kCmdFlashWrite4K, 4 + kFlashSectorSize);
    w.U32(address);
    w.Bytes(data, kFlashSectorSize);
    return w.Length();
}

uint32_t RspLenFlashWrite4K()
{
    return kLongRspOverhead + 4;
}

int CheckRspFlashWrite4K(const uint8_t* rsp, uint32_t address, uint8_t* status)
{
    if (!MatchLongRsp(rsp, kCmdFlashWrite4K, 4, Le32(address).b, 4))
        return 0;
    PutStatus(status, rsp);
    return 1;
}

uint32_t BuildFlashRead(uint8_t* frame, uint32_t address, uint16_t count)
{
    FrameWriter w = LongFrame(frame, kCmdFlashRead, 6);
    w.U32(address);
    w.U16(count);
    return w.Length();
}

uint32_t RspLenFlashRead(uint32_t count)
{
    return kLongRspOverhead + 4 + count;
}

int CheckRspFlashRead(const uint8_t* rsp, uint32_t address, uint32_t count, uint8_t* status,
                      uint8_t* data)
{
    // The length field is compared too, so count must be the one requested; a reply with fewer
    // data bytes is refused.
    return CheckReadReply(rsp, kCmdFlashRead, address, count, status, data);
}

// Returns seconds: twice the time that request, reply and some spare bytes take on the line. For
// 4096 bytes at 115200 baud that is (14 + 4111 + 100) / 11520 * 2, about 0.73.
float FlashReadTimeout(uint32_t count, uint32_t baudRate)
{
    constexpr uint32_t kRequestBytes = 14;
    constexpr uint32_t kSpareBytes = 100;
    constexpr uint32_t kBitsPerByte = 10;
    constexpr float kMinimum = 0.04f;
    uint32_t bytesPerSecond = baudRate / kBitsPerByte;
    // Rates below 10 come out as 0 in the integer division; the default rate then avoids dividing
    // by zero.
    if (bytesPerSecond == 0)
        bytesPerSecond = CCommPort::kDefaultBaudRate / kBitsPerByte;
    const float t = static_cast<float>(kRequestBytes + RspLenFlashRead(count) + kSpareBytes) /
                    static_cast<float>(bytesPerSecond) * 2.0f;
    // Short reads at high rates need the floor: 16 bytes at 1000000 baud would get only about
    // 0.003 seconds.
    return std::max(t, kMinimum);
}

uint32_t BuildFlashRead4K(uint8_t* frame, uint32_t address)
{
    FrameWriter w = LongFrame(frame, kCmdFlashRead4K, 4);
    w.U32(address);
    return w.Length();
}

uint32_t RspLenFlashRead4K()
{
    return kLongRspOverhead + 4 + kFlashSectorSize;
}

int CheckRspFlashRead4K(const uint8_t* rsp, uint32_t address, uint8_t* status, uint8_t* data)
{
    // data, when not null, needs room for a whole sector of 4096 bytes.
    return CheckReadReply(rsp, kCmdFlashRead4K, address, kFlashSectorSize, status, data);
}

uint32_t BuildFlashEraseAll(uint8_t* frame)
{
    FrameWriter w = LongFrame(frame, kCmdFlashEraseAll, 1);
    w.U8(kFlashEraseAllArg);
    return w.Length();
}

uint32_t RspLenFlashEraseAll()
{
    return kLongRspOverhead + 1;
}

int CheckRspFlashEraseAll(const uint8_t* rsp, uint8_t* status, uint8_t* result)
{
    // 3 stands for code, status and one result byte. Nothing of the request is echoed, so only the
    // header is compared and the result byte is passed on.
    if (!MatchLongHeader(rsp, kCmdFlashEraseAll, 3))
        return 0;
    PutStatus(status, rsp);
    Put(result, rsp[kLongRspOverhead]);
    return 1;
}

uint32_t BuildFlashErase4K(uint8_t* frame, uint32_t address)
{
    FrameWriter w = LongFrame(frame, kCmdFlashErase4K, 4);
    // The address goes out as given; it is not rounded to a sector boundary here.
    w.U32(address);
    return w.Length();
}

uint32_t RspLenFlashErase4K()
{
    return kLongRspOverhead + 4;
}

int CheckRspFlashErase4K(const uint8_t* rsp, uint32_t address, uint8_t* status)
{
    if (!MatchLongRsp(rsp, kCmdFlashErase4K, 4, Le32(address).b, 4))
        return 0;
    PutStatus(status, rsp);
    return 1;
}

uint32_t BuildFlashReadSR(uint8_t* frame, uint8_t readOpcode)
{
    FrameWriter w = LongFrame(frame, kCmdFlashReadSR, 1);
    w.U8(readOpcode);
    return w.Length();
}

uint32_t RspLenFlashReadSR()
{
    return kLongRspOverhead + 2;
}

int CheckRspFlashReadSR(const uint8_t* rsp, uint8_t readOpcode, uint8_t* status, uint8_t* value)
{
    if (!MatchLongRsp(rsp, kCmdFlashReadSR, 2, &readOpcode, 1))
        return 0;
    PutStatus(status, rsp);
    // The reply repeats the opcode first, so the register's value is the second payload byte.
    Put(value, rsp[kLongRspOverhead + 1]);
    return 1;
}

uint32_t BuildFlashWriteSR1(uint8_t* frame, uint8_t writeOpcode, uint8_t value)
{
    // The one-byte and two-byte register writes share a command code; payload lengths of 2 and 3
    // tell them apart, and the replies' length fields, 4 and 5, keep one from passing as the
    // other.
    FrameWriter w = LongFrame(frame, kCmdFlashWriteSR, 2);
    w.U8(writeOpcode);
    w.U8(value);
    return w.Length();
}

uint32_t RspLenFlashWriteSR1()
{
    return kLongRspOverhead + 2;
}

int CheckRspFlashWriteSR1(const uint8_t* rsp, uint8_t writeOpcode, uint8_t value, uint8_t* status)
{
    const uint8_t echo[2] = {writeOpcode, value};
    if (!MatchLongRsp(rsp, kCmdFlashWriteSR, 2, echo, 2))
        return 0;
    PutStatus(status, rsp);
    return 1;
}

uint32_t BuildFlashWriteSR2(uint8_t* frame, uint8_t writeOpcode, uint16_t value)
{
    FrameWriter w = LongFrame(frame, kCmdFlashWriteSR, 3);
    w.U8(writeOpcode);
    w.U16(value);
    return w.Length();
}

uint32_t RspLenFlashWriteSR2()
{
    return kLongRspOverhead + 3;
}

int CheckRspFlashWriteSR2(const uint8_t* rsp, uint8_t writeOpcode, uint16_t value, uint8_t* status)
{
    // Low byte first, as U16 put it into the request: opcode 0x01 with value 0x1234 is 01 34 12.
    const uint8_t echo[3] = {writeOpcode, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    if (!MatchLongRsp(rsp, kCmdFlashWriteSR, 3, echo, 3))
        return 0;
    PutStatus(status, rsp);
    return 1;
}

uint32_t BuildFlashCmd(uint8_t* frame, const uint8_t* bytes, uint32_t count)
{
    FrameWriter w = LongFrame(frame, kCmdFlashCmd, count);
    w.Bytes(bytes, count);
    return w.Length();
}

uint32_t RspLenFlashCmd(uint32_t count)
{
    return kLongRspOverhead + count;
}

// The reply repeats none of the bytes sent, so a match proves only the command and the number of
// bytes. count + 2 is the form the other long replies use. data, when not null, needs room for
// count bytes.
int CheckRspFlashCmd(const uint8_t* rsp, uint32_t count, uint8_t* status, uint8_t* data)
{
    // Both length forms are in use: count + 1 and count + 2.
    if (!MatchLongHeader(rsp, kCmdFlashCmd, count + 1) && !MatchLongHeader(rsp, kCmdFlashCmd, count + 2))
        return 0;
    PutStatus(status, rsp);
    if (data && count)
        std::memcpy(data, rsp + kLongRspOverhead, count);
    return 1;
}

uint32_t BuildFlashGetMID(uint8_t* frame)
{
    // SPI shifts a byte in for each byte out, so three filler bytes after the opcode fetch the
    // three id bytes.
    const uint8_t readId[4] = {kSpiReadJedecId, 0x00, 0x00, 0x00};
    return BuildFlashCmd(frame, readId, sizeof readId);
}

uint32_t RspLenFlashGetMID()
{
    return RspLenFlashCmd(4);
}

int CheckRspFlashGetMID(const uint8_t* rsp, uint8_t* status, uint32_t* id)
{
    // Received bytes xx 11 22 33 load as 0x332211xx, and the shift leaves 0x332211: the first id
    // byte, the manufacturer's, ends up lowest.
    uint8_t clocked[4];
    if (!CheckRspFlashCmd(rsp, sizeof clocked, status, clocked))
        return 0;
    // The first byte was clocked in during the opcode and carries nothing.
    Put(id, LoadLe<uint32_t>(clocked) >> 8);
    return 1;
}

// The opcode chooses the block size, for example kSpiErase4K or kSpiErase64K, and goes before the
// address.
uint32_t BuildFlashErase(uint8_t* frame, uint8_t eraseOpcode, uint32_t address)
{
    FrameWriter w = LongFrame(frame, kCmdFlashErase, 5);
    w.U8(eraseOpcode);
    w.U32(address);
    return w.Length();
}

uint32_t RspLenFlashErase()
{
    return kLongRspOverhead + 5;
}

int CheckRspFlashErase(const uint8_t* rsp, uint8_t eraseOpcode, uint32_t address, uint8_t* status)
{
    // The same order as in the request: opcode 0xD8 at address 0x00010000 is D8 00 00 01 00.
    uint8_t echo[5];
    echo[0] = eraseOpcode;
    std::memcpy(echo + 1, Le32(address).b, 4);
    if (!MatchLongRsp(rsp, kCmdFlashErase, 5, echo, 5))
        return 0;
    PutStatus(status, rsp);
    return 1;
}

uint32_t BuildEraseRange(uint8_t* frame, uint32_t address, uint32_t length)
{
    FrameWriter w = LongFrame(frame, kCmdEraseRange, 8);
    w.U32(address);
    w.U32(length);
    return w.Length();
}

uint32_t RspLenEraseRange()
{
    return kLongRspOverhead + 8;
}

int CheckRspEraseRange(const uint8_t* rsp, uint32_t address, uint32_t length, uint8_t* status)
{
    // Both the address and the length must come back unchanged before the status is reported.
    if (!MatchLongRsp(rsp, kCmdEraseRange, 8, Le32x2(address, length).b, 8))
        return 0;
    PutStatus(status, rsp);
    return 1;
}

void DumpFrame(const char* title, const uint8_t* bytes, uint32_t count)
{
    // The line is put together in full and written with one call. With a count of 0 it is just the
    // title and the colon.
    std::string line = std::string(title) + " :";
    for (uint32_t i = 0; i < count; ++i) {
        // Room for two hex digits, the space and the terminating zero.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
        line += hex;
    }
    ConsoleWrite(line + "\n");
}
