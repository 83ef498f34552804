// CBootIntf: the boot-loader command layer. Each command method runs one command as one
// transaction on the attached port (a CMyUartPort it does not own) and returns
//    1  good reply (outputs written),
//   -1  no complete reply within the command's time-out (or no port attached),
//   -2  a complete reply that fails the check (outputs untouched).
// Commands that expect no reply (Reboot, SendResetBurst, SendCrLfBurst) return 1. There is no
// retry inside this layer. One object serves one thread for one operation step.
#pragma once

#include "link/comm_port.h"

#include <cstdint>

class CBootIntf {
public:
    // Reply time-outs of the commands, in seconds from the start of the transaction. A reply
    // ends the wait as soon as it is complete, so a window only bounds a failure; every window
    // that a reply must meet leaves room for a USB adapter's latency (up to 50 ms and more).
    static constexpr float kTimeoutWriteReg = 0.1f;
    static constexpr float kTimeoutRegWord = 0.1f;
    static constexpr float kTimeoutBurst = 0.01f;
    static constexpr float kTimeoutHandshake = 0.1f;
    static constexpr float kTimeoutFlashWrite = 2.5f;
    static constexpr float kTimeoutFlashWrite4K = 0.5f;
    static constexpr float kTimeoutFlashRead4K = 1.0f;
    static constexpr float kTimeoutFlashEraseAll = 20.0f;
    static constexpr float kTimeoutFlashErase4K = 0.3f;
    static constexpr float kTimeoutStatusReg = 0.1f;
    static constexpr float kTimeoutFlashCmd = 0.2f;
    static constexpr float kTimeoutFlashGetMID = 0.1f;
    static constexpr float kTimeoutFlashErase = 1.0f;
    static constexpr float kTimeoutEraseRange = 10.0f;
    // The baud switch's echo is awaited for its delay byte plus this margin: the adapter's
    // latency and a host scheduled late on a busy line PC.
    static constexpr uint32_t kBaudSwitchMarginMs = 200;

    CBootIntf() = default;
    virtual ~CBootIntf() = default;

    // 1 attached, 0 for a null port (nothing attached then).
    int Attach(CMyUartPort* port);

    // Starts a transaction on the attached port; expectedLen 0 sends without waiting for a reply.
    void Send(const uint8_t* frame, uint32_t frameLen, uint8_t* reply, uint32_t expectedLen,
              float timeoutSeconds);
    // One poll step of the attached port: 0 waiting, 1 complete, -1 time-out.
    int Poll();

    int LinkCheck(float timeoutSeconds);
    int WriteReg(uint32_t address, uint32_t value);
    int ReadReg(uint32_t address, uint32_t* value);
    int Reboot();
    // Switches the target's UART and then the host port to baudRate; the echo arrives at the
    // new rate.
    int SetBaudRate(uint32_t baudRate);
    // CRC-32 of the target's flash over [start, start + length - 1].
    int CheckCRC(uint32_t startAddress, uint32_t length, uint32_t* crc, int timeoutSeconds);
    int Cmd70(uint8_t arg);
    int ReadWord(uint32_t address, uint32_t* value);
    int WriteWord(uint32_t address, uint32_t value);
    int Handshake();
    int CmdB3(uint32_t word1, uint32_t word2);
    int SendResetBurst();
    int SendCrLfBurst();
    int FlashWrite4K(uint32_t address, const uint8_t* data);
    // count: one byte, at most 255.
    int FlashRead(uint32_t address, uint8_t* buffer, uint8_t count);
    int FlashRead4K(uint32_t address, uint8_t* buffer);
    int FlashEraseAll();
    int FlashErase4K(uint32_t address);
    int FlashReadSR(uint8_t readOpcode, uint8_t* value);
    // registerCount 1 writes one value byte, any other count the two-byte form; only 1 and 2
    // can succeed.
    int FlashWriteSR(int registerCount, uint8_t writeOpcode, uint16_t value);
    // Clocks count raw bytes out to the SPI flash; the bytes clocked back go to out.
    int FlashCmd(const uint8_t* bytes, uint8_t* out, uint32_t count);
    int FlashGetMID(uint32_t* id);
    int FlashErase(uint8_t eraseOpcode, uint32_t address);
    int EraseRange(uint32_t address, uint32_t length);

    // The status byte of the last flash erase or write reply that passed its check (FlashWrite4K,
    // FlashEraseAll, FlashErase4K, FlashErase, EraseRange); 0 before any. The boot loader gives
    // 0 for a done step; a command whose reply says otherwise still returns 1 (the reply itself
    // is sound), so the caller reports it and the run's CRC or read-back decides.
    uint8_t LastStatus() const { return m_lastStatus; }

    // Memory words through ReadWord / WriteWord: 1 or -1. A write pads the last word with 0xFF.
    int ReadMemory(uint32_t address, uint8_t* buffer, uint32_t length);
    int WriteMemory(uint32_t address, const uint8_t* data, uint32_t length);
    // The two chip-id registers: 1, -2 (first read failed) or -1 (second read failed).
    int GetChipId(uint32_t* firstId, uint32_t* secondId);

    // Chip-id registers read by GetChipId.
    static constexpr uint32_t kChipIdRegister1 = 0x00F400E4;
    static constexpr uint32_t kChipIdRegister2 = 0x00F400E0;

    // ---- Flash protection (link/flash_protect.cpp) ----
    // Brings the protect field of the flash's status registers to the protected (protect not 0)
    // or unprotected value of its row in the SPI-flash table (link/flash_table.h): reads the
    // registers, and while the field differs writes them and reads again every 10 ms.
    //    1  the field holds the wanted value
    //   -1  the JEDEC id is not in the table (nothing is sent)
    //   -2  the field did not take the value within 1 s (also when the registers cannot be read)
    int SetFlashProtect(uint32_t jedecId, int protect);
    static constexpr double kFlashProtectTimeLimit = 1.0;
    static constexpr uint32_t kFlashProtectPauseMs = 10;

private:
    // Sends the frame and polls until the reply is complete or timed out: 1 complete, -1 not.
    int Transact(const uint8_t* frame, uint32_t frameLen, uint8_t* reply, uint32_t expectedLen,
                 float timeoutSeconds);
    // One command with a reply: Transact, then the reply's check. 1 the reply passed, -1 no
    // complete reply in time, -2 the reply does not match.
    template <class Check>
    int Command(const uint8_t* frame, uint32_t frameLen, uint8_t* reply, uint32_t expectedLen,
                float timeoutSeconds, Check check)
    {
        if (Transact(frame, frameLen, reply, expectedLen, timeoutSeconds) < 0)
            return -1;
        return check() ? 1 : -2;
    }
    // Polls until the transaction in progress ends: 1 complete, -1 time-out.
    int WaitReply();
    // Sends an unframed or unanswered frame three times, pausing after each.
    int Burst(const uint8_t* frame, uint32_t frameLen);

    CMyUartPort* m_port = nullptr;
    uint8_t m_lastStatus = 0;
};
