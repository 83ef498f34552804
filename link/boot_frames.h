// Frames of the boot-loader protocol: one builder, one reply length and one reply check per
// command. All fields are little-endian; frames carry no checksum.
//
//   short command  01 E0 FC  n  code  payload            (n = 1 + payload length)
//   long command   01 E0 FC FF F4  len16  code  payload  (len = 1 + payload length)
//   short reply    04 0E  n  01 E0 FC  code  payload     (n = 4 + payload length)
//   long reply     04 0E FF 01 E0 FC F4  len16  code  status  payload
//                                                        (len = 2 + payload length)
//
// A builder (Build...) writes the request into frame and returns its length; frame must hold
// that many bytes (kMaxFrameLen covers every command). A reply check (CheckRsp...) returns 1
// when the reply matches the request, 0 otherwise, and writes its outputs only on 1; output
// pointers may be null. The status byte of a long reply is handed out, never tested.
#pragma once

#include <cstdint>

// Longest request frame: the 4 KB flash write.
constexpr uint32_t kLongFrameOverhead = 8;
constexpr uint32_t kMaxFrameLen = kLongFrameOverhead + 4 + 4096;
// Bytes of a long reply before its payload (header, length, code, status).
constexpr uint32_t kLongRspOverhead = 11;

// What tells the reply a request expects from the replies of other requests: the bytes before
// its payload (short: 04 0E n 01 E0 FC code; long: 04 0E FF 01 E0 FC F4, the length field, the
// code and the status), then the request fields it echoes. The length field of a long reply and
// its status are not compared (some replies carry the length one below the rule).
struct ReplyHead {
    static constexpr uint32_t kMaxLength = 19;
    uint8_t bytes[kMaxLength] = {};
    bool compared[kMaxLength] = {};
    uint32_t length = 0;     // 0: the request is no command frame (an unframed text)
    uint32_t baseLength = 0; // the bytes before the echo
    // The reply carries nothing of its request (a link check's): one reply is like another.
    bool constant = false;
    bool operator==(const ReplyHead& other) const;
};
// The head of the reply of the request frame, whose whole reply has replyLen bytes.
ReplyHead ExpectedReplyHead(const uint8_t* frame, uint32_t frameLen, uint32_t replyLen);
// Whether the first count bytes of a reply (from its 0x04) begin the reply of head:
// 1 they do, 0 they do not, -1 too few bytes to tell yet.
int MatchReplyHead(const ReplyHead& head, const uint8_t* bytes, uint32_t count);
// Bytes of a reply from which its form (short or long) shows: 04 0E n, n = 0xFF for a long one.
constexpr uint32_t kReplyFormBytes = 3;

// Short commands.
uint32_t BuildLinkCheck(uint8_t* frame);
uint32_t RspLenLinkCheck();
int CheckRspLinkCheck(const uint8_t* rsp);

uint32_t BuildWriteReg(uint8_t* frame, uint32_t address, uint32_t value);
uint32_t RspLenWriteReg();
int CheckRspWriteReg(const uint8_t* rsp, uint32_t address, uint32_t value);

uint32_t BuildReadReg(uint8_t* frame, uint32_t address);
uint32_t RspLenReadReg();
int CheckRspReadReg(const uint8_t* rsp, uint32_t address, uint32_t* value);

uint32_t BuildReboot(uint8_t* frame);

uint32_t BuildSetBaudRate(uint8_t* frame, uint32_t baudRate, uint8_t delayMs);
uint32_t RspLenSetBaudRate();
int CheckRspSetBaudRate(const uint8_t* rsp, uint32_t baudRate, uint8_t delayMs);

// The range is inclusive: end = start + length - 1.
uint32_t BuildCheckCRC(uint8_t* frame, uint32_t startAddress, uint32_t endAddress);
uint32_t RspLenCheckCRC();
int CheckRspCheckCRC(const uint8_t* rsp, uint32_t* crc);

uint32_t BuildCmd70(uint8_t* frame, uint8_t arg);
uint32_t RspLenCmd70();
int CheckRspCmd70(const uint8_t* rsp, uint8_t arg);

uint32_t BuildReadWord(uint8_t* frame, uint32_t address);
uint32_t RspLenReadWord();
int CheckRspReadWord(const uint8_t* rsp, uint32_t address, uint32_t* value);

uint32_t BuildWriteWord(uint8_t* frame, uint32_t address, uint32_t value);
uint32_t RspLenWriteWord();
int CheckRspWriteWord(const uint8_t* rsp, uint32_t address, uint32_t value);

uint32_t BuildHandshakeCmd(uint8_t* frame);
uint32_t RspLenHandshake();
int CheckRspHandshake(const uint8_t* rsp);

uint32_t BuildCmdB3(uint8_t* frame, uint32_t word1, uint32_t word2);
uint32_t RspLenCmdB3();
int CheckRspCmdB3(const uint8_t* rsp, uint32_t word1, uint32_t word2);

uint32_t BuildResetCmd(uint8_t* frame);

// The unframed "\r\n".
uint32_t BuildCrLf(uint8_t* frame);

// Long (flash) commands.
// count: at most kFlashWriteMax bytes. The reply's count byte (offset 15) is handed out.
uint32_t BuildFlashWrite(uint8_t* frame, uint32_t address, const uint8_t* data, uint32_t count);
uint32_t RspLenFlashWrite();
int CheckRspFlashWrite(const uint8_t* rsp, uint32_t address, uint8_t* status, uint8_t* written);

uint32_t BuildFlashWrite4K(uint8_t* frame, uint32_t address, const uint8_t* data);
uint32_t RspLenFlashWrite4K();
int CheckRspFlashWrite4K(const uint8_t* rsp, uint32_t address, uint8_t* status);

uint32_t BuildFlashRead(uint8_t* frame, uint32_t address, uint16_t count);
uint32_t RspLenFlashRead(uint32_t count);
int CheckRspFlashRead(const uint8_t* rsp, uint32_t address, uint32_t count, uint8_t* status, uint8_t* data);
// Reply time-out of FlashRead at the host's baud rate: twice the transfer time of the request,
// the reply and 100 spare bytes at ten bits a byte, at least 0.04 s. A rate of 0 counts as the
// port's default rate.
float FlashReadTimeout(uint32_t count, uint32_t baudRate);

uint32_t BuildFlashRead4K(uint8_t* frame, uint32_t address);
uint32_t RspLenFlashRead4K();
int CheckRspFlashRead4K(const uint8_t* rsp, uint32_t address, uint8_t* status, uint8_t* data);

uint32_t BuildFlashEraseAll(uint8_t* frame);
uint32_t RspLenFlashEraseAll();
// The byte at offset 11 is handed out, not compared.
int CheckRspFlashEraseAll(const uint8_t* rsp, uint8_t* status, uint8_t* result);

uint32_t BuildFlashErase4K(uint8_t* frame, uint32_t address);
uint32_t RspLenFlashErase4K();
int CheckRspFlashErase4K(const uint8_t* rsp, uint32_t address, uint8_t* status);

uint32_t BuildFlashReadSR(uint8_t* frame, uint8_t readOpcode);
uint32_t RspLenFlashReadSR();
int CheckRspFlashReadSR(const uint8_t* rsp, uint8_t readOpcode, uint8_t* status, uint8_t* value);

uint32_t BuildFlashWriteSR1(uint8_t* frame, uint8_t writeOpcode, uint8_t value);
uint32_t RspLenFlashWriteSR1();
int CheckRspFlashWriteSR1(const uint8_t* rsp, uint8_t writeOpcode, uint8_t value, uint8_t* status);
uint32_t BuildFlashWriteSR2(uint8_t* frame, uint8_t writeOpcode, uint16_t value);
uint32_t RspLenFlashWriteSR2();
int CheckRspFlashWriteSR2(const uint8_t* rsp, uint8_t writeOpcode, uint16_t value, uint8_t* status);

// Raw SPI bytes; the reply carries the count bytes clocked back. The length field may be
// count + 1 or count + 2 (both are accepted).
uint32_t BuildFlashCmd(uint8_t* frame, const uint8_t* bytes, uint32_t count);
uint32_t RspLenFlashCmd(uint32_t count);
int CheckRspFlashCmd(const uint8_t* rsp, uint32_t count, uint8_t* status, uint8_t* data);

// The JEDEC-id read 9F 00 00 00; id = maker | memory type << 8 | capacity << 16.
uint32_t BuildFlashGetMID(uint8_t* frame);
uint32_t RspLenFlashGetMID();
int CheckRspFlashGetMID(const uint8_t* rsp, uint8_t* status, uint32_t* id);

uint32_t BuildFlashErase(uint8_t* frame, uint8_t eraseOpcode, uint32_t address);
uint32_t RspLenFlashErase();
int CheckRspFlashErase(const uint8_t* rsp, uint8_t eraseOpcode, uint32_t address, uint8_t* status);

uint32_t BuildEraseRange(uint8_t* frame, uint32_t address, uint32_t length);
uint32_t RspLenEraseRange();
int CheckRspEraseRange(const uint8_t* rsp, uint32_t address, uint32_t length, uint8_t* status);

// Writes "<title> :" and every byte as "%02X ", then a line feed, as one console line
// (support/log_console.h: standard output unless the console stream was set).
void DumpFrame(const char* title, const uint8_t* bytes, uint32_t count);
