/*
 * Runs boot-loader commands as blocking exchanges on the attached port. For a command with a
 * reply, a Build function fills a local frame, Command sends it and polls until the port reports
 * an end, and the matching CheckRsp function then judges the reply and writes the outputs.
 * SetBaudRate splits sending from waiting to reconfigure the port in between, and bursts do not
 * wait at all. The memory and chip-id methods are loops or pairs of single register or word
 * commands. Attach must come first; the port and the last flash status are the only state kept
 * between calls.
 */
#include "link/boot_intf.h"

#include "link/boot_constants.h"
#include "link/boot_frames.h"
#include "support/little_endian.h"

#include <cstring>
#include <vector>

namespace {

constexpr int kBurstRepeats = 3;
constexpr uint32_t kBurstPauseMs = 10;
// Lets the request leave at the old rate before the host switches. Its 5 header and 5 payload
// bytes are 100 bits at ten bits a byte, about 0.87 ms at 115200 baud.
constexpr uint32_t kBaudSwitchSettleMs = 2;
constexpr uint32_t kChipIdPauseMs = 10;
constexpr uint32_t kWordSize = 4;
// Longest memory block ReadMemory and WriteMemory move (its length rounded up must fit 32 bits).
constexpr uint32_t kMaxMemoryLength = 0xFFFFFFFFu - (kWordSize - 1);
constexpr uint8_t kByteSize8 = 8;
constexpr int kOneStopBit = 1;

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8, 0 stays 0. Above kMaxMemoryLength the sum
// wraps (0xFFFFFFFD would give 0), so callers test the length first.
uint32_t RoundUpToWords(uint32_t length)
{
    return (length + kWordSize - 1) / kWordSize * kWordSize;
}

} // namespace

int CBootIntf::Attach(CMyUartPort* port)
{
    // A null port is refused before the assignment, so a port attached earlier stays in use.
    if (!port)
        return 0;
    m_port = port;
    return 1;
}

// The reply buffer is handed over here and Poll takes none, so it must stay alive and hold
// expectedLen bytes until the wait ends. Without a port the call does nothing.
void CBootIntf::Send(const uint8_t* frame, uint32_t frameLen, uint8_t* reply, uint32_t expectedLen,
                     float timeoutSeconds)
{
    if (m_port)
        m_port->StartTransaction(frame, frameLen, expectedLen, timeoutSeconds, reply);
}

int CBootIntf::Poll()
{
    // With no port this reads as a time-out, which also ends the loop in WaitReply.
    return m_port ? m_port->Poll() : -1;
}

int CBootIntf::WaitReply()
{
    int r;
    // Polls without sleeping, so the calling thread stays busy for up to the command's whole
    // time-out.
    while ((r = Poll()) == 0) {
    }
    return r < 0 ? -1 : 1;
}

int CBootIntf::Transact(const uint8_t* frame, uint32_t frameLen, uint8_t* reply, uint32_t expectedLen,
                        float timeoutSeconds)
{
    if (!m_port)
        return -1;
    Send(frame, frameLen, reply, expectedLen, timeoutSeconds);
    return WaitReply();
}

// The expected length of 0 means there is no reply to collect, so the result 1 says nothing about
// the target having received the frame. The call takes at least 3 x 10 = 30 ms.
int CBootIntf::Burst(const uint8_t* frame, uint32_t frameLen)
{
    for (int i = 0; i < kBurstRepeats; ++i) {
        Send(frame, frameLen, nullptr, 0, kTimeoutBurst);
        SleepMs(kBurstPauseMs);
    }
    return 1;
}

int CBootIntf::LinkCheck(float timeoutSeconds)
{
    uint8_t frame[16], rsp[16];
    const uint32_t len = BuildLinkCheck(frame);
    // The check captures rsp by reference and Command calls it only after a complete reply, so it
    // does not look at a buffer that is still unfilled.
    return Command(frame, len, rsp, RspLenLinkCheck(), timeoutSeconds,
                   [&] { return CheckRspLinkCheck(rsp); });
}

int CBootIntf::WriteReg(uint32_t address, uint32_t value)
{
    // Address and value make a request of 5 + 8 = 13 bytes and an echoing reply of 7 + 8 = 15, so
    // 16 bytes hold either.
    uint8_t frame[16], rsp[16];
    const uint32_t len = BuildWriteReg(frame, address, value);
    return Command(frame, len, rsp, RspLenWriteReg(), kTimeoutWriteReg,
                   [&] { return CheckRspWriteReg(rsp, address, value); });
}

int CBootIntf::ReadReg(uint32_t address, uint32_t* value)
{
    uint8_t frame[16], rsp[16];
    const uint32_t len = BuildReadReg(frame, address);
    return Command(frame, len, rsp, RspLenReadReg(), kTimeoutRegWord,
                   [&] { return CheckRspReadReg(rsp, address, value); });
}

int CBootIntf::Reboot()
{
    uint8_t frame[16];
    // The builder fills frame while the arguments are evaluated, so the bytes are in place before
    // Burst starts.
    return Burst(frame, BuildReboot(frame));
}

int CBootIntf::SetBaudRate(uint32_t baudRate)
{
    uint8_t frame[16], rsp[16];
    const uint32_t len = BuildSetBaudRate(frame, baudRate, kBaudSwitchDelayMs);
    if (!m_port)
        return -1;
    // Command cannot be used here: it would wait for the echo while the host is still at the old
    // rate.
    Send(frame, len, rsp, RspLenSetBaudRate(),
         static_cast<float>(kBaudSwitchDelayMs + kBaudSwitchMarginMs) * 0.001f);
    // The target answers at the new rate after its delay: switch the host meanwhile.
    SleepMs(kBaudSwitchSettleMs);
    // Must follow the request's last byte and precede the echo. The host stays at the new rate
    // even when the result is -1 or -2.
    m_port->Configure(baudRate, kByteSize8, kOneStopBit, kParityNone);
    if (WaitReply() < 0)
        return -1;
    return CheckRspSetBaudRate(rsp, baudRate, kBaudSwitchDelayMs) ? 1 : -2;
}

int CBootIntf::CheckCRC(uint32_t startAddress, uint32_t length, uint32_t* crc, int timeoutSeconds)
{
    uint8_t frame[16], rsp[16];
    // The protocol wants the last address, not the length: start 0x1000 with length 0x200 gives
    // 0x11FF. A length of 0 would put the end before the start, so it must be at least 1.
    const uint32_t len = BuildCheckCRC(frame, startAddress, startAddress + length - 1);
    return Command(frame, len, rsp, RspLenCheckCRC(), static_cast<float>(timeoutSeconds),
                   [&] { return CheckRspCheckCRC(rsp, crc); });
}

int CBootIntf::Cmd70(uint8_t arg)
{
    uint8_t frame[16], rsp[16];
    const uint32_t len = BuildCmd70(frame, arg);
    return Command(frame, len, rsp, RspLenCmd70(), kTimeoutRegWord,
                   [&] { return CheckRspCmd70(rsp, arg); });
}

int CBootIntf::ReadWord(uint32_t address, uint32_t* value)
{
    uint8_t frame[16], rsp[16];
    const uint32_t len = BuildReadWord(frame, address);
    return Command(frame, len, rsp, RspLenReadWord(), kTimeoutRegWord,
                   [&] { return CheckRspReadWord(rsp, address, value); });
}

int CBootIntf::WriteWord(uint32_t address, uint32_t value)
{
    uint8_t frame[16], rsp[16];
    const uint32_t len = BuildWriteWord(frame, address, value);
    return Command(frame, len, rsp, RspLenWriteWord(), kTimeoutRegWord,
                   [&] { return CheckRspWriteWord(rsp, address, value); });
}

int CBootIntf::Handshake()
{
    uint8_t frame[16], rsp[16];
    const uint32_t len = BuildHandshakeCmd(frame);
    return Command(frame, len, rsp, RspLenHandshake(), kTimeoutHandshake,
                   [&] { return CheckRspHandshake(rsp); });
}

int CBootIntf::CmdB3(uint32_t word1, uint32_t word2)
{
    uint8_t frame[16], rsp[16];
    const uint32_t len = BuildCmdB3(frame, word1, word2);
    return Command(frame, len, rsp, RspLenCmdB3(), kTimeoutRegWord,
                   [&] { return CheckRspCmdB3(rsp, word1, word2); });
}

int CBootIntf::SendResetBurst()
{
    uint8_t frame[16];
    return Burst(frame, BuildResetCmd(frame));
}

int CBootIntf::SendCrLfBurst()
{
    uint8_t frame[2];
    return Burst(frame, BuildCrLf(frame));
}

int CBootIntf::FlashWrite4K(uint32_t address, const uint8_t* data)
{
    // The frame takes 8 + 4 + 4096 = 4108 bytes, and data must supply the full 4096.
    std::vector<uint8_t> frame(kMaxFrameLen);
    uint8_t rsp[32];
    const uint32_t len = BuildFlashWrite4K(frame.data(), address, data);
    // The status is stored only when the check passes; after -1 or -2 LastStatus still tells of an
    // earlier command.
    return Command(frame.data(), len, rsp, RspLenFlashWrite4K(), kTimeoutFlashWrite4K,
                   [&] { return CheckRspFlashWrite4K(rsp, address, &m_lastStatus); });
}

int CBootIntf::FlashRead(uint32_t address, uint8_t* buffer, uint8_t count)
{
    uint8_t frame[32];
    // Sized for the largest count: 11 header bytes, 4 of address and 255 of data, 270 in all.
    uint8_t rsp[kLongRspOverhead + 4 + 255];
    const uint32_t len = BuildFlashRead(frame, address, count);
    // The window follows the line rate because the transfer time grows with count. Without a port
    // the rate passed is 0, and Command then returns -1 without sending.
    const float timeout = FlashReadTimeout(count, m_port ? m_port->GetBaudRate() : 0);
    return Command(frame, len, rsp, RspLenFlashRead(count), timeout,
                   [&] { return CheckRspFlashRead(rsp, address, count, nullptr, buffer); });
}

int CBootIntf::FlashRead4K(uint32_t address, uint8_t* buffer)
{
    uint8_t frame[32];
    std::vector<uint8_t> rsp(RspLenFlashRead4K());
    const uint32_t len = BuildFlashRead4K(frame, address);
    return Command(frame, len, rsp.data(), RspLenFlashRead4K(), kTimeoutFlashRead4K,
                   [&] { return CheckRspFlashRead4K(rsp.data(), address, nullptr, buffer); });
}

int CBootIntf::FlashEraseAll()
{
    uint8_t frame[32], rsp[32];
    const uint32_t len = BuildFlashEraseAll(frame);
    return Command(frame, len, rsp, RspLenFlashEraseAll(), kTimeoutFlashEraseAll,
                   [&] { return CheckRspFlashEraseAll(rsp, &m_lastStatus, nullptr); });
}

int CBootIntf::FlashErase4K(uint32_t address)
{
    uint8_t frame[32], rsp[32];
    const uint32_t len = BuildFlashErase4K(frame, address);
    return Command(frame, len, rsp, RspLenFlashErase4K(), kTimeoutFlashErase4K,
                   [&] { return CheckRspFlashErase4K(rsp, address, &m_lastStatus); });
}

int CBootIntf::FlashReadSR(uint8_t readOpcode, uint8_t* value)
{
    uint8_t frame[32], rsp[32];
    const uint32_t len = BuildFlashReadSR(frame, readOpcode);
    return Command(frame, len, rsp, RspLenFlashReadSR(), kTimeoutStatusReg,
                   [&] { return CheckRspFlashReadSR(rsp, readOpcode, nullptr, value); });
}

int CBootIntf::FlashWriteSR(int registerCount, uint8_t writeOpcode, uint16_t value)
{
    uint8_t frame[32], rsp[32];
    if (registerCount == 1) {
        // Only the low byte is sent, so 0x0234 writes 0x34; the check compares the reply with this
        // same byte.
        const auto byte = static_cast<uint8_t>(value);
        const uint32_t len = BuildFlashWriteSR1(frame, writeOpcode, byte);
        return Command(frame, len, rsp, RspLenFlashWriteSR1(), kTimeoutStatusReg,
                       [&] { return CheckRspFlashWriteSR1(rsp, writeOpcode, byte, nullptr); });
    }
    const uint32_t len = BuildFlashWriteSR2(frame, writeOpcode, value);
    // The two-byte form serves two registers only; any other count is a failure.
    return Command(frame, len, rsp, RspLenFlashWriteSR2(), kTimeoutStatusReg,
                   [&] { return registerCount == 2 && CheckRspFlashWriteSR2(rsp, writeOpcode, value, nullptr); });
}

int CBootIntf::FlashCmd(const uint8_t* bytes, uint8_t* out, uint32_t count)
{
    // The frame's length field is 16 bits and counts the code.
    constexpr uint32_t kMaxCount = 0xFFFE;
    // At the limit the field holds 0xFFFE + 1 = 0xFFFF. A larger count returns -2 with nothing
    // sent.
    if (count > kMaxCount)
        return -2;
    std::vector<uint8_t> frame(kLongFrameOverhead + count);
    std::vector<uint8_t> rsp(RspLenFlashCmd(count));
    const uint32_t len = BuildFlashCmd(frame.data(), bytes, count);
    return Command(frame.data(), len, rsp.data(), RspLenFlashCmd(count), kTimeoutFlashCmd,
                   [&] { return CheckRspFlashCmd(rsp.data(), count, nullptr, out); });
}

int CBootIntf::FlashGetMID(uint32_t* id)
{
    uint8_t frame[32], rsp[32];
    const uint32_t len = BuildFlashGetMID(frame);
    return Command(frame, len, rsp, RspLenFlashGetMID(), kTimeoutFlashGetMID,
                   [&] { return CheckRspFlashGetMID(rsp, nullptr, id); });
}

int CBootIntf::FlashErase(uint8_t eraseOpcode, uint32_t address)
{
    uint8_t frame[32], rsp[32];
    const uint32_t len = BuildFlashErase(frame, eraseOpcode, address);
    return Command(frame, len, rsp, RspLenFlashErase(), kTimeoutFlashErase,
                   [&] { return CheckRspFlashErase(rsp, eraseOpcode, address, &m_lastStatus); });
}

int CBootIntf::EraseRange(uint32_t address, uint32_t length)
{
    uint8_t frame[32], rsp[32];
    const uint32_t len = BuildEraseRange(frame, address, length);
    return Command(frame, len, rsp, RspLenEraseRange(), kTimeoutEraseRange,
                   [&] { return CheckRspEraseRange(rsp, address, length, &m_lastStatus); });
}

int CBootIntf::ReadMemory(uint32_t address, uint8_t* buffer, uint32_t length)
{
    if (length > kMaxMemoryLength)
        return -1;
    // Words are gathered here first, so buffer is untouched if a read fails. A length of 6 reads
    // two words and copies out 6 of the 8 bytes.
    std::vector<uint8_t> block(RoundUpToWords(length));
    for (uint32_t offset = 0; offset < block.size(); offset += kWordSize) {
        uint32_t word = 0;
        // Both kinds of failure, -1 and -2, end the read as -1.
        if (ReadWord(address + offset, &word) != 1)
            return -1;
        // Stores the low byte first whatever the host's byte order, matching the order of bytes in
        // target memory.
        StoreLe(block.data() + offset, word);
    }
    if (length)
        std::memcpy(buffer, block.data(), length);
    return 1;
}

int CBootIntf::WriteMemory(uint32_t address, const uint8_t* data, uint32_t length)
{
    if (length > kMaxMemoryLength)
        return -1;
    // The padding is really written: a length of 6 also sets the two target bytes after the data
    // to 0xFF.
    std::vector<uint8_t> block(RoundUpToWords(length), 0xFF);
    if (length)
        std::memcpy(block.data(), data, length);
    for (uint32_t offset = 0; offset < block.size(); offset += kWordSize) {
        // Stops at the first failure; words already written stay changed on the target.
        if (WriteWord(address + offset, LoadLe<uint32_t>(block.data() + offset)) != 1)
            return -1;
    }
    return 1;
}

int CBootIntf::GetChipId(uint32_t* firstId, uint32_t* secondId)
{
    // The codes here name the read that failed, not the kind of failure. When the second read
    // fails, firstId has already been written.
    if (ReadReg(kChipIdRegister1, firstId) != 1)
        return -2;
    SleepMs(kChipIdPauseMs);
    if (ReadReg(kChipIdRegister2, secondId) != 1)
        return -1;
    return 1;
}
