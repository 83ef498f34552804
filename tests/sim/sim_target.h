// CSimTarget: a model of a target chip with its ROM boot loader, for tests and benchmarks.
//
// It takes the host's byte stream (Receive) and the host's modem lines (SetLines) and produces
// reply bytes, each chunk stamped with the time it is complete at the host and the baud rate it
// is sent at (TakeOutput). It does not own a transport: CSimDevice (sim_device.h) serves it
// in-process behind the port interface, CSimPtyServer (sim_pty.h) on a pseudo-terminal.
//
// What it models
//   States   Firmware (runs the application, answers nothing but the reboot texts and the
//            reset frame), BootLoader (answers every boot-loader command), HeldInReset (RTS
//            raised: ignores everything).
//   Entering the boot loader
//            - "reboot\r\n", "uartdwld\r\n" or SimConfig::rebootText while the firmware runs;
//            - the reset frame (short 0xFE with kResetGuardWord) in either state;
//            - a reset pulse on RTS (raised at least SimConfig::minResetPulseNs, then lowered),
//              where the transport shows modem lines (the in-process port does, a pty cannot).
//            After a restart the boot loader ignores input for restartNs, then listens. With
//            bootWindowNs > 0 it starts the firmware unless a link check arrives within that
//            window; with 0 it waits for ever.
//   Leaving  The reboot frame (short 0x0E with kRebootGuardByte) restarts into the firmware.
//   UART     Starts at SimConfig::bootBaudRate; the baud switch (short 0x0F) answers its echo at
//            the new rate after the delay byte's milliseconds. Bytes the host sends at another
//            rate than the target's are garbled and dropped; replies reach the host only while
//            it listens at the rate they were sent at (the transport checks).
//   Flash    NOR: erase sets bytes to 0xFF, a write ANDs. Addresses wrap at the flash size, as
//            an SPI flash ignores the high address bits. Erase units: 0x0B the 4 KB sector,
//            0x0F by SPI opcode (0x20 4 KB, 0x52 32 KB, 0xD8 64 KB, aligned down), 0xFD every
//            4 KB sector that the range touches, 0x0A everything. JEDEC id and size from a row
//            of the flash table (SimConfig::jedecId, flashSize). Status registers 1..3 with the
//            SPI opcodes 05/35/15 (read) and 01/31/11 (write; 01 with two bytes writes 1 and 2);
//            SR1 bits 0-1 (busy, write enable) are read-only. With protectMask set, erase and
//            write fail while any of those status bits (SR1 | SR2 << 8) is set.
//   Words    Registers (0x01/0x03) and memory words (0x72/0x71) share one 32-bit address
//            space, 0 until written (SetWord presets it, e.g. the chip-id registers).
//   CRC      0x10 answers Crc32Update(kCrc32Start, flash[start..end]) over the inclusive range.
//   Raw SPI  The long 0x0E clocks bytes to the flash model: 9F (JEDEC id), 05/35/15, 06/04
//            (write enable/disable), 01/31/11 (after 06), 03 (read); others clock back 0xFF.
//            SimConfig::spiHook can take over any sequence.
//   Timing   Every reply leaves after SimConfig::replyLatencyNs (a USB adapter's latency). With
//            SimConfig::timing.enabled, also transfer time at the current rate (10 bits a byte)
//            both ways and the flash's busy times; the target handles one command at a time.
//
// Fault injection: InjectFault adds a SimFault (drop, delay, double or corrupt a reply, fail an
// erase or write, CRC off by one, a data byte flipped on the line (with or without the reply), a
// host stall before a command),
// matched by command and optionally by address, for a number of uses.
// SetBootLoaderPresent(false) models a target whose boot loader never answers.
//
// Command hook: SetCommandHook runs a callback the moment the target takes a given command, before
// the command acts and before its reply leaves, so a test can make something happen exactly
// then (a Stop requested while the erase is under way) without any timing.
//
// Command log: every frame, text, restart and line reset is logged (Log, LogLines), with its
// outcome, so tests can compare what the target saw with what they expect.
//
// Thread-safe: every member locks the target, so a test can inspect or inject faults while a
// worker thread talks to it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The commands the boot loader knows, and the other things the log shows.
enum class SimCmd {
    Any,  // matches every command in a SimFault
    LinkCheck,
    WriteReg,
    ReadReg,
    Reboot,
    SetBaudRate,
    CheckCRC,
    Cmd70,
    ReadWord,
    WriteWord,
    Handshake,
    CmdB3,
    Reset,
    FlashWrite,
    FlashWrite4K,
    FlashRead,
    FlashRead4K,
    FlashEraseAll,
    FlashErase4K,
    FlashReadSR,
    FlashWriteSR,
    FlashCmd,
    FlashErase,
    EraseRange,
    UnknownShort,  // a short frame with a code the boot loader does not know
    UnknownLong,
    Text,     // an unframed text ("reboot\r\n", "\r\n", ...)
    Noise,    // bytes that form no frame or text
    Restart,  // the target restarted (the entry says into which state)
    LinesReset,  // a reset pulse on RTS
};

// The name used in log lines ("FlashErase4K").
const char* SimCmdName(SimCmd cmd);

enum class SimState { Firmware, BootLoader, HeldInReset };

enum class SimFaultAction {
    DropReply,      // the command takes effect, its reply is never sent
    DelayReply,     // the reply leaves delayNs later than it would; later replies queue behind it
    WrongEcho,      // a byte of the reply's echoed fields (echo, else the code) is altered, or the
                    // echoed flash address is another sector's (see SimFault::echoByte)
    FailOperation,  // an erase, write, status write or register/word write does not take
                    // effect; the reply comes as usual (long replies with status 1, which the
                    // host does not test)
    CrcOffByOne,    // CheckCRC answers the CRC plus 1
    FlipDataByte,   // the data byte for SimFault::address of a flash write (or read) has its
                    // lowest bit flipped on the line: the flash stores (the host receives) it
                    // changed; the reply is otherwise as usual
    FlipDataDropReply,  // as FlipDataByte, and the reply is never sent: a write that landed
                        // wrong and whose reply was lost
    HostStall,      // the host is descheduled for delayNs between starting the command's
                    // stopwatch and putting the command on the line (a loaded PC): the command
                    // reaches the target that much later, and so does everything after it
    DoubleReply,    // the reply is sent twice, the second time delayNs after the first has
                    // left; later replies queue behind it
    HangUp,         // the command takes effect, no reply comes, and the line hangs up (the target
                    // or its adapter went away): nothing is answered any more (HungUp); the
                    // transport closes the line
};

constexpr int kSimForever = -1;
// SimFault::echoByte: the echoed flash address names the next sector instead of a byte flip.
constexpr int kSimEchoAddress = -1;

struct SimFault {
    SimFaultAction action = SimFaultAction::DropReply;
    SimCmd command = SimCmd::Any;
    // When set, only commands whose range (flash bytes, or the word address) contains it.
    std::optional<uint32_t> address;
    // Uses before the fault is spent; kSimForever never ends.
    int count = 1;
    int64_t delayNs = 0;  // DelayReply
    // Matching commands that pass untouched before the fault acts (the fourth FlashCmd: 3).
    int pass = 0;
    // WrongEcho: which echoed byte is flipped, counted from the first echoed byte (0, the first,
    // by default); kSimEchoAddress answers for address + 4 KB where the reply echoes an address.
    int echoByte = 0;
    // When set, the fault waits until the target has taken this command once after the fault
    // was injected (a fault that hits only what comes after a sound CRC check, say).
    std::optional<SimCmd> after;

    SimFault After(SimCmd cmd) const
    {
        SimFault f = *this;
        f.after = cmd;
        return f;
    }

    static SimFault Make(SimFaultAction action, SimCmd cmd, std::optional<uint32_t> address, int count,
                         int64_t delayNs, int echoByte = 0)
    {
        SimFault f;
        f.action = action;
        f.command = cmd;
        f.address = address;
        f.count = count;
        f.delayNs = delayNs;
        f.echoByte = echoByte;
        return f;
    }

    // The usual faults. An address limits the fault to commands whose range holds it.
    static SimFault Drop(SimCmd cmd, std::optional<uint32_t> address = std::nullopt, int count = 1)
    {
        return Make(SimFaultAction::DropReply, cmd, address, count, 0);
    }
    static SimFault Delay(SimCmd cmd, int64_t delayNs, int count = 1)
    {
        return Make(SimFaultAction::DelayReply, cmd, std::nullopt, count, delayNs);
    }
    static SimFault HostStall(SimCmd cmd, int64_t stallNs, std::optional<uint32_t> address = std::nullopt)
    {
        return Make(SimFaultAction::HostStall, cmd, address, 1, stallNs);
    }
    static SimFault Double(SimCmd cmd, int64_t gapNs = 0)
    {
        return Make(SimFaultAction::DoubleReply, cmd, std::nullopt, 1, gapNs);
    }
    static SimFault WrongEcho(SimCmd cmd, std::optional<uint32_t> address = std::nullopt, int count = 1,
                              int echoByte = 0)
    {
        return Make(SimFaultAction::WrongEcho, cmd, address, count, 0, echoByte);
    }
    // A reply that echoes another sector's address (0x6000 where 0x5000 was asked).
    static SimFault WrongAddress(SimCmd cmd, std::optional<uint32_t> address = std::nullopt, int count = 1)
    {
        return WrongEcho(cmd, address, count, kSimEchoAddress);
    }
    // An erase or write at a bad spot fails every time unless a count is given.
    static SimFault Fail(SimCmd cmd, uint32_t address, int count = kSimForever)
    {
        return Make(SimFaultAction::FailOperation, cmd, address, count, 0);
    }
    // Every such command fails, wherever it points (status-register writes have no address).
    static SimFault FailEvery(SimCmd cmd, int count = kSimForever)
    {
        return Make(SimFaultAction::FailOperation, cmd, std::nullopt, count, 0);
    }
    // One bit of the byte at address flipped on the line in the data of a write (FlashWrite4K)
    // or a read (FlashRead4K), as a line without checksum can let pass.
    static SimFault FlipDataByte(SimCmd cmd, uint32_t address, int count = 1)
    {
        return Make(SimFaultAction::FlipDataByte, cmd, address, count, 0);
    }
    // A write that stores the byte at address with one bit flipped and whose reply is lost.
    static SimFault FlipDataDropReply(SimCmd cmd, uint32_t address, int count = 1)
    {
        return Make(SimFaultAction::FlipDataDropReply, cmd, address, count, 0);
    }
    // The CRC answered wrong; with an address only for ranges that hold it.
    static SimFault CrcOffByOne(int count = 1, std::optional<uint32_t> address = std::nullopt)
    {
        return Make(SimFaultAction::CrcOffByOne, SimCmd::CheckCRC, address, count, 0);
    }
};

// What one chip family adds to the boot loader model (the VQ2210 side: sim_vq2210.h). The target
// calls it under its lock; every call has a default that changes nothing.
class CSimChipSide {
public:
    virtual ~CSimChipSide() = default;
    // Presets registers and memory words when the target is made.
    virtual void Preset(std::map<uint32_t, uint32_t>& words) { (void)words; }
    // False: the command gets no reply and takes no effect (logged "no answer").
    virtual bool Answers(SimCmd cmd, int64_t nowNs)
    {
        (void)cmd, (void)nowNs;
        return true;
    }
    // A register or word write: the value that is stored (old: the value before).
    virtual uint32_t StoreWord(uint32_t address, uint32_t old, uint32_t value, int64_t nowNs)
    {
        (void)address, (void)old, (void)nowNs;
        return value;
    }
    // A register or word read: the value answered (stored: the value in the word store).
    virtual uint32_t LoadWord(uint32_t address, uint32_t stored, int64_t nowNs)
    {
        (void)address, (void)nowNs;
        return stored;
    }
    // The target restarted into the state.
    virtual void OnRestart(SimState into, int64_t nowNs) { (void)into, (void)nowNs; }
    // When the chip restarts into its firmware by itself (a watchdog that ran out); 0: never.
    virtual int64_t SelfRestartAt() const { return 0; }
};

// Where the modelled times come from; all in nanoseconds. Off by default.
struct SimTiming {
    bool enabled = false;
    int64_t erase4KNs = 45'000'000;
    int64_t erase32KNs = 100'000'000;
    int64_t erase64KNs = 150'000'000;
    int64_t eraseAllPer64KNs = 75'000'000;
    int64_t pageProgramNs = 700'000;  // per 256-byte page (or part of one)
    int64_t crcPerByteNs = 20;
};

struct SimConfig {
    // The flash part: a row of the flash table (id as FlashGetMID returns it, size in bytes).
    uint32_t jedecId = 0x1540C8;
    uint32_t flashSize = 2 * 1024 * 1024;
    // Status registers 1..3 at start; bits that may be written (SR1 bits 0-1 are read-only).
    uint8_t statusRegs[3] = {0, 0, 0};
    uint8_t statusWritable[3] = {0xFC, 0xFF, 0xFF};
    // Erase and write fail while (SR1 | SR2 << 8) & protectMask is not 0. 0: no protection.
    uint16_t protectMask = 0;
    // The long 0x0E reply carries the length field count + 1 instead of count + 2.
    bool flashCmdShortLength = false;
    // Raw SPI sequences: return true when the hook filled out (count bytes) itself.
    std::function<bool(const uint8_t* in, uint8_t* out, size_t count)> spiHook;

    SimState startState = SimState::BootLoader;
    bool bootLoaderPresent = true;
    // A further text that restarts the firmware into the boot loader (besides "reboot\r\n" and
    // "uartdwld\r\n"); empty: none.
    std::string rebootText;
    uint32_t bootBaudRate = 115200;
    int64_t restartNs = 0;
    int64_t bootWindowNs = 0;
    // RTS drives the target's reset line; a pulse shorter than this is filtered out.
    bool resetOnRts = true;
    int64_t minResetPulseNs = 1'000'000;

    int64_t replyLatencyNs = 0;
    SimTiming timing;
    // An incomplete frame is dropped when the next bytes come more than this later.
    int64_t frameGapNs = 100'000'000;
    // Chip-family behaviour (null: the plain boot loader).
    std::shared_ptr<CSimChipSide> chipSide;
};

// One line of the command log.
struct SimLogEntry {
    int64_t timeNs = 0;
    SimCmd cmd = SimCmd::Noise;
    bool hasAddress = false;
    uint32_t address = 0;  // flash or word address, where the command has one
    uint32_t length = 0;   // bytes written, read, erased or checked
    std::string detail;    // further fields, the text, or the new state
    std::string outcome;   // "" answered; "dropped", "delayed", "wrong echo", "failed",
                           // "protected", "ignored (firmware)", "ignored (reset)",
                           // "ignored (booting)", "no boot loader", "garbled (baud)", ...
    // "FlashErase4K 0x00001000 len=4096 [failed]"
    std::string Describe() const;
};

class CSimTarget {
public:
    explicit CSimTarget(SimConfig config = {});

    // ---- transport side ----
    // Bytes from the host, sent at hostBaud, arriving now.
    void Receive(const uint8_t* data, size_t count, uint32_t hostBaud, int64_t nowNs);
    // The host's modem-line levels from now on.
    void SetLines(bool dtr, bool rts, int64_t nowNs);
    struct Output {
        std::vector<uint8_t> bytes;
        int64_t readyNs = 0;  // when the last byte has reached the host
        uint32_t baud = 0;    // the rate it was sent at
    };
    // Replies produced since the last call, in the order they were produced.
    std::vector<Output> TakeOutput();

    // ---- inspection and set-up ----
    // The state as of the last input or line change (a boot window that ran out since is
    // noticed with the next input).
    SimState State() const;
    uint32_t BaudRate() const;
    // A HangUp fault has struck: the line is gone.
    bool HungUp() const;
    void SetBootLoaderPresent(bool present);
    // Restarts the target now into the boot loader or the firmware, as a reset would.
    void Restart(SimState into, int64_t nowNs);
    void InjectFault(const SimFault& fault);
    void ClearFaults();
    void SetReplyLatency(int64_t ns);
    void SetFrameGap(int64_t ns);
    void SetTiming(const SimTiming& timing);

    // Flash content, bypassing NOR rules (LoadFlash) or as stored (ReadFlash).
    void LoadFlash(uint32_t address, const uint8_t* data, size_t count);
    std::vector<uint8_t> ReadFlash(uint32_t address, uint32_t count) const;
    uint32_t FlashSize() const;
    // Writes the whole flash to a file; false when it cannot be written.
    bool SaveFlash(const std::string& path) const;
    // Bits of the byte at address that stay 0 whatever is erased or written.
    void SetStuckBits(uint32_t address, uint8_t mask);

    uint32_t Word(uint32_t address) const;
    void SetWord(uint32_t address, uint32_t value);
    uint8_t StatusRegister(int index) const;  // 0..2
    void SetStatusRegister(int index, uint8_t value);

    std::vector<SimLogEntry> Log() const;
    std::vector<std::string> LogLines() const;
    // Log entries of one command.
    int CountLog(SimCmd cmd) const;
    void ClearLog();
    // Writes each new log line to this callback as it is logged (the program's --log).
    void SetLogSink(std::function<void(const SimLogEntry&)> sink);
    // Runs hook each time the boot loader takes cmd (a frame it executes), before the command
    // acts and before its reply is sent. It runs under the target's lock on the sender's thread:
    // it must not call the target. A null hook removes the command's hook.
    void SetCommandHook(SimCmd cmd, std::function<void()> hook);

private:
    struct Frame {
        SimCmd cmd;
        bool longForm;
        uint8_t code;
        std::vector<uint8_t> payload;
    };
    struct Reply;

    void UpdateState(int64_t nowNs);
    void Parse(int64_t nowNs);
    bool ParseFrame(int64_t nowNs);
    bool ParseText(int64_t nowNs);
    std::array<std::string_view, 4> KnownTexts() const;
    size_t NoiseLength() const;
    void HandleFrame(const Frame& frame, int64_t nowNs);
    void HandleText(const std::string& text, int64_t nowNs);
    void DoRestart(SimState into, int64_t nowNs, const char* reason);
    void Execute(const Frame& frame, SimLogEntry& entry, Reply& reply);
    void ExecuteShort(const Frame& frame, SimLogEntry& entry, Reply& reply);
    void ExecuteLong(const Frame& frame, SimLogEntry& entry, Reply& reply);
    void SpiTransfer(const uint8_t* in, uint8_t* out, size_t count);
    bool WriteStatus(uint8_t opcode, const uint8_t* values, size_t count);
    uint8_t ReadStatus(uint8_t opcode) const;
    bool Protected() const;
    void Erase(uint32_t address, uint32_t count);
    void Program(uint32_t address, const uint8_t* data, size_t count);
    uint8_t FlashByte(uint32_t address) const;
    std::optional<SimFault> TakeFault(SimCmd cmd, uint32_t first, uint32_t length);
    void Emit(std::vector<uint8_t> bytes, int64_t readyNs, uint32_t baud);
    int64_t TransferNs(size_t bytes) const;
    int64_t TransferNsAt(size_t bytes, uint32_t baud) const;
    void AddLog(SimLogEntry entry);

    mutable std::mutex m_lock;
    SimConfig m_config;
    SimState m_state;
    int64_t m_listenFromNs = 0;     // input before this time is ignored (restarting)
    int64_t m_windowEndNs = 0;      // the boot loader starts the firmware at this time (0: never)
    bool m_caught = false;          // a link check was answered since the last restart
    bool m_hungUp = false;          // a HangUp fault struck
    uint32_t m_baud;
    bool m_rts = false;
    int64_t m_rtsRaisedNs = 0;
    SimState m_stateBeforeReset = SimState::Firmware;
    int64_t m_busyUntilNs = 0;
    int64_t m_commandNs = 0;        // arrival of the command being executed
    std::vector<uint8_t> m_input;
    int64_t m_lastInputNs = 0;
    std::vector<uint8_t> m_flash;
    std::map<uint32_t, uint8_t> m_stuck;
    std::map<uint32_t, uint32_t> m_words;
    uint8_t m_status[3];
    bool m_writeEnabled = false;
    std::vector<SimFault> m_faults;
    std::vector<Output> m_output;
    std::vector<SimLogEntry> m_log;
    std::function<void(const SimLogEntry&)> m_logSink;
    std::map<SimCmd, std::function<void()>> m_commandHooks;
};
