/*
 * Simulates, in memory, a chip with a serial boot loader and the flash behind it. Received bytes
 * are cut into frames and texts, and each frame is judged by the chip's state, matched against
 * injected faults and run on the flash, the word map or the status registers. Reply bytes go to an
 * output queue stamped with the time they are due, which the transport drains and must honour. No
 * clock is read here: callers pass the time in, so time-driven state changes are caught up when
 * bytes or line changes arrive. Entry points such as Receive hold m_lock throughout, so hooks, the
 * log sink and the chip side run under it and must not call back into a method that locks.
 */
#include "tests/sim/sim_target.h"

#include "link/boot_constants.h"
#include "support/crc32.h"
#include "support/little_endian.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Eight data bits plus a start and a stop bit; TransferNsAt turns byte counts into line time with
// it.
constexpr uint32_t kBitsPerByte = 10;
// Serves only to count pages for the program time; Program itself knows no page boundaries.
constexpr uint32_t kPageSize = 256;
constexpr uint32_t k32K = 32 * 1024;
constexpr uint32_t k64K = 64 * 1024;
constexpr size_t kShortFrameHead = 5;  // 01 E0 FC n code
constexpr size_t kLongFrameHead = 8;   // 01 E0 FC FF F4 len16 code
// Offsets within a reply, used by WrongEcho. A short reply is two header bytes, a count, three
// command header bytes, the code at 6 and the payload from 7.
constexpr size_t kShortEchoOffset = 7;
constexpr size_t kShortCodeOffset = 6;
// In a long reply the code sits at 9, the status at 10 and the payload from 11, which must agree
// with the order in which LongReply appends them.
constexpr size_t kLongEchoOffset = 11;
constexpr size_t kLongCodeOffset = 9;
constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusFailed = 1;
// Merged into register 1 by ReadStatus from m_writeEnabled, so the latch needs no bit in m_status.
constexpr uint8_t kWriteEnableBit = 0x02;
constexpr int64_t kNsPerMs = 1'000'000;

// SPI flash opcodes of the raw-command model.
constexpr uint8_t kSpiReadSR1 = 0x05;
constexpr uint8_t kSpiReadSR2 = 0x35;
constexpr uint8_t kSpiReadSR3 = 0x15;
constexpr uint8_t kSpiWriteSR1 = 0x01;
constexpr uint8_t kSpiWriteSR2 = 0x31;
constexpr uint8_t kSpiWriteSR3 = 0x11;
constexpr uint8_t kSpiWriteEnable = 0x06;
constexpr uint8_t kSpiWriteDisable = 0x04;
constexpr uint8_t kSpiReadData = 0x03;

// Listed among the known texts so that a line end is logged as a text and not counted as noise.
const char* const kTextCrLf = "\r\n";

// Appends the low byte first: 0x12345678 becomes 78 56 34 12, the order LoadLe reads back.
void PutU32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

std::string Hex32(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

std::string Hex8(uint8_t v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        // The cast matters for bytes from 0x80 up: as a signed char they would compare below 0x20
        // and be escaped, whereas here they pass through unchanged.
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
            out += buf;
        } else
            out += c;
    }
    return out + "\"";
}

// The count byte covers the three repeated header bytes, the code and the payload. An 8-byte
// payload gives a count of 12 and a reply of 15 bytes; more than 251 payload bytes would not fit
// the count.
std::vector<uint8_t> ShortReply(uint8_t code, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> r;
    r.reserve(3 + sizeof kShortCmdHeader + 1 + payload.size());
    r.push_back(kShortRspHeader[0]);
    r.push_back(kShortRspHeader[1]);
    r.push_back(static_cast<uint8_t>(4 + payload.size()));
    r.insert(r.end(), kShortCmdHeader, kShortCmdHeader + sizeof kShortCmdHeader);
    r.push_back(code);
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

// Takes the announced length apart from the payload, because the FlashCmd reply can be configured
// to announce one byte less than it carries.
std::vector<uint8_t> LongReply(uint8_t code, uint8_t status, const std::vector<uint8_t>& payload,
                               uint32_t lengthField)
{
    std::vector<uint8_t> r(kLongRspHeader, kLongRspHeader + sizeof kLongRspHeader);
    r.push_back(static_cast<uint8_t>(lengthField));
    r.push_back(static_cast<uint8_t>(lengthField >> 8));
    r.push_back(code);
    r.push_back(status);
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

std::vector<uint8_t> LongReply(uint8_t code, uint8_t status, const std::vector<uint8_t>& payload)
{
    // The 2 stands for the code and status bytes, so a 5-byte payload is announced as 7.
    return LongReply(code, status, payload, static_cast<uint32_t>(2 + payload.size()));
}

SimCmd ShortCmd(uint8_t code)
{
    // An unlisted code still becomes a frame of its own kind, so it passes the state checks and is
    // logged before ExecuteShort leaves it unanswered.
    switch (code) {
    case kCmdLinkCheck: return SimCmd::LinkCheck;
    case kCmdWriteReg: return SimCmd::WriteReg;
    case kCmdReadReg: return SimCmd::ReadReg;
    case kCmdReboot: return SimCmd::Reboot;
    case kCmdSetBaudRate: return SimCmd::SetBaudRate;
    case kCmdCheckCrc: return SimCmd::CheckCRC;
    case kCmd70: return SimCmd::Cmd70;
    case kCmdReadWord: return SimCmd::ReadWord;
    case kCmdWriteWord: return SimCmd::WriteWord;
    case kHandshakeCode: return SimCmd::Handshake;
    case kCmdB3: return SimCmd::CmdB3;
    case kCmdReset: return SimCmd::Reset;
    default: return SimCmd::UnknownShort;
    }
}

SimCmd LongCmd(uint8_t code)
{
    // Long codes have a table of their own, since the frame form and the code together select the
    // command.
    switch (code) {
    case kCmdFlashWrite: return SimCmd::FlashWrite;
    case kCmdFlashWrite4K: return SimCmd::FlashWrite4K;
    case kCmdFlashRead: return SimCmd::FlashRead;
    case kCmdFlashRead4K: return SimCmd::FlashRead4K;
    case kCmdFlashEraseAll: return SimCmd::FlashEraseAll;
    case kCmdFlashErase4K: return SimCmd::FlashErase4K;
    case kCmdFlashReadSR: return SimCmd::FlashReadSR;
    case kCmdFlashWriteSR: return SimCmd::FlashWriteSR;
    case kCmdFlashCmd: return SimCmd::FlashCmd;
    case kCmdFlashErase: return SimCmd::FlashErase;
    case kCmdEraseRange: return SimCmd::EraseRange;
    default: return SimCmd::UnknownLong;
    }
}

// The erase unit of an SPI erase opcode; 0 for an unknown opcode.
uint32_t EraseUnit(uint8_t opcode)
{
    // Each unit is a power of two, which CommandRange needs to align an address with a mask.
    switch (opcode) {
    case kSpiErase4K: return kFlashSectorSize;
    case kSpiErase32K: return k32K;
    case kSpiErase64K: return k64K;
    default: return 0;
    }
}

// Minimum payload of each command; a shorter frame is malformed and gets no reply.
size_t MinPayload(SimCmd cmd)
{
    // The handlers read the payload at fixed offsets without checking again, so a handler that
    // reads further needs a larger minimum here. SetBaudRate needs 5, four for the rate and one
    // for the delay; FlashRead needs 6, four for the address and two for the length. Commands that
    // fall to the default have to cope with an empty payload themselves.
    switch (cmd) {
    case SimCmd::WriteReg:
    case SimCmd::WriteWord:
    case SimCmd::CheckCRC:
    case SimCmd::CmdB3:
    case SimCmd::EraseRange: return 8;
    case SimCmd::ReadReg:
    case SimCmd::ReadWord:
    case SimCmd::Reset:
    case SimCmd::FlashWrite:
    case SimCmd::FlashWrite4K:
    case SimCmd::FlashRead4K:
    case SimCmd::FlashErase4K: return 4;
    case SimCmd::SetBaudRate:
    case SimCmd::FlashErase: return 5;
    case SimCmd::FlashRead: return 6;
    case SimCmd::Reboot:
    case SimCmd::Cmd70:
    case SimCmd::Handshake:
    case SimCmd::FlashEraseAll:
    case SimCmd::FlashReadSR: return 1;
    case SimCmd::FlashWriteSR: return 2;
    default: return 0;
    }
}

// The flash or word range a command touches, for the log and for fault matching.
bool CommandRange(SimCmd cmd, const std::vector<uint8_t>& p, uint32_t flashSize,
                         uint32_t& address, uint32_t& length)
{
    // Reads the payload unchecked, so it may run only after HandleFrame has compared the size with
    // MinPayload.
    switch (cmd) {
    case SimCmd::WriteReg:
    case SimCmd::ReadReg:
    case SimCmd::ReadWord:
    case SimCmd::WriteWord:
        address = LoadLe<uint32_t>(p.data());
        // A word access has no length to log; Execute widens the 0 to 1 for fault matching, so a
        // fault hits exactly this address.
        length = 0;
        return true;
    case SimCmd::CheckCRC: {
        address = LoadLe<uint32_t>(p.data());
        const uint32_t end = LoadLe<uint32_t>(p.data() + 4);
        // The end address is inclusive: 0x0000 to 0x0FFF gives 0x1000 bytes. An end below the
        // start gives an empty range.
        length = end >= address ? end - address + 1 : 0;
        return true;
    }
    case SimCmd::FlashWrite:
    case SimCmd::FlashWrite4K:
        address = LoadLe<uint32_t>(p.data());
        // Cannot wrap below zero, as MinPayload guarantees the four address bytes.
        length = static_cast<uint32_t>(p.size() - 4);
        return true;
    case SimCmd::FlashRead:
        address = LoadLe<uint32_t>(p.data());
        length = LoadLe<uint16_t>(p.data() + 4);
        return true;
    case SimCmd::FlashRead4K:
        address = LoadLe<uint32_t>(p.data());
        length = kFlashSectorSize;
        return true;
    case SimCmd::FlashErase4K:
        // Any address inside a sector selects the whole sector: with 4 KiB sectors 0x1234 becomes
        // 0x1000. The log, the faults and the erase all see the aligned value.
        address = LoadLe<uint32_t>(p.data()) & ~(kFlashSectorSize - 1);
        length = kFlashSectorSize;
        return true;
    case SimCmd::FlashErase: {
        const uint32_t unit = EraseUnit(p[0]);
        address = LoadLe<uint32_t>(p.data() + 1);
        // With unit 0 the mask would be ~0xFFFFFFFF and wipe the address, so an unknown opcode
        // keeps the address as sent. Its length of 0 is how ExecuteLong recognises it.
        if (unit)
            address &= ~(unit - 1);
        length = unit;
        return true;
    }
    // The range stays as requested, while ExecuteLong widens it to whole sectors. A fault address
    // therefore has to lie in the requested bytes, not merely in a sector that gets erased.
    case SimCmd::EraseRange:
        address = LoadLe<uint32_t>(p.data());
        length = LoadLe<uint32_t>(p.data() + 4);
        return true;
    case SimCmd::FlashEraseAll:
        address = 0;
        length = flashSize;
        return true;
    default:
        // Leaves address and length untouched; Execute has preset both to 0.
        return false;
    }
}

} // namespace

const char* SimCmdName(SimCmd cmd)
{
    // Without a default label, a compiler that warns about unhandled enumerators points at a
    // command added without a name.
    switch (cmd) {
    case SimCmd::Any: return "Any";
    case SimCmd::LinkCheck: return "LinkCheck";
    case SimCmd::WriteReg: return "WriteReg";
    case SimCmd::ReadReg: return "ReadReg";
    case SimCmd::Reboot: return "Reboot";
    case SimCmd::SetBaudRate: return "SetBaudRate";
    case SimCmd::CheckCRC: return "CheckCRC";
    case SimCmd::Cmd70: return "Cmd70";
    case SimCmd::ReadWord: return "ReadWord";
    case SimCmd::WriteWord: return "WriteWord";
    case SimCmd::Handshake: return "Handshake";
    case SimCmd::CmdB3: return "CmdB3";
    case SimCmd::Reset: return "Reset";
    case SimCmd::FlashWrite: return "FlashWrite";
    case SimCmd::FlashWrite4K: return "FlashWrite4K";
    case SimCmd::FlashRead: return "FlashRead";
    case SimCmd::FlashRead4K: return "FlashRead4K";
    case SimCmd::FlashEraseAll: return "FlashEraseAll";
    case SimCmd::FlashErase4K: return "FlashErase4K";
    case SimCmd::FlashReadSR: return "FlashReadSR";
    case SimCmd::FlashWriteSR: return "FlashWriteSR";
    case SimCmd::FlashCmd: return "FlashCmd";
    case SimCmd::FlashErase: return "FlashErase";
    case SimCmd::EraseRange: return "EraseRange";
    case SimCmd::UnknownShort: return "UnknownShort";
    case SimCmd::UnknownLong: return "UnknownLong";
    case SimCmd::Text: return "Text";
    case SimCmd::Noise: return "Noise";
    case SimCmd::Restart: return "Restart";
    case SimCmd::LinesReset: return "LinesReset";
    }
    return "?";
}

// Parts that are empty or zero are left out, giving lines such as "FlashErase4K 0x00001000
// len=4096 [failed]".
std::string SimLogEntry::Describe() const
{
    std::string s = SimCmdName(cmd);
    if (hasAddress)
        s += " " + Hex32(address);
    if (length)
        s += " len=" + std::to_string(length);
    if (!detail.empty())
        s += " " + detail;
    if (!outcome.empty())
        s += " [" + outcome + "]";
    return s;
}

// What a command answers and how long the target is busy with it.
struct CSimTarget::Reply {
    // Stays true unless the handler calls Set, which is how unknown or malformed commands end up
    // without an answer.
    bool none = true;
    std::vector<uint8_t> bytes;
    size_t echoOffset = 0;  // the first byte WrongEcho may alter
    std::optional<size_t> addressOffset;  // where the echoed flash address lies, if any
    uint32_t baud = 0;      // rate the reply leaves at
    int64_t busyNs = 0;     // flash busy time (counted when timing is modelled)
    int64_t delayNs = 0;    // the protocol's own delay before answering (baud switch)
    // A copy of the fault that struck this command; its strike is already counted off in m_faults.
    std::optional<SimFault> fault;

    // Leaves rate and times alone, so a handler may set those before or after it.
    void Set(std::vector<uint8_t> b, size_t echo)
    {
        none = false;
        bytes = std::move(b);
        echoOffset = echo;
    }
    // Covers only the injected failure; a protected flash is judged separately in ExecuteLong.
    bool Fails() const { return fault && fault->action == SimFaultAction::FailOperation; }

    // WrongEcho: flips the chosen echoed byte, or makes the echoed address the next sector's.
    void AlterEcho(int echoByte)
    {
        // Adding a sector keeps the address plausible: with 4 KiB sectors an echoed 0x1000 turns
        // into 0x2000. A reply that echoes no address falls through to the byte flip below.
        if (echoByte == kSimEchoAddress && addressOffset && *addressOffset + 4 <= bytes.size()) {
            uint8_t* at = bytes.data() + *addressOffset;
            StoreLe<uint32_t>(at, LoadLe<uint32_t>(at) + kFlashSectorSize);
            return;
        }
        // The index is raised to 0 and then limited to the last byte, so a fault written for a
        // longer reply still alters something. The reply must not be empty, or size() - 1 would
        // wrap. XOR with 0xFF guarantees a changed value.
        const size_t at = echoOffset + static_cast<size_t>(std::max(echoByte, 0));
        bytes[std::min(at, bytes.size() - 1)] ^= 0xFF;
    }
};

// The members take their values from m_config because config has been moved from, so m_config must
// be declared ahead of them. A flash size of 0 becomes one sector, which keeps the modulo in the
// address wrapping from dividing by zero, and 0xFF is the erased state.
CSimTarget::CSimTarget(SimConfig config)
    : m_config(std::move(config)),
      m_state(m_config.startState),
      m_baud(m_config.bootBaudRate),
      m_flash(m_config.flashSize ? m_config.flashSize : kFlashSectorSize, 0xFF)
{
    // The live registers are a copy; later status writes leave the configured start values alone.
    std::memcpy(m_status, m_config.statusRegs, sizeof m_status);
    if (m_config.chipSide)
        m_config.chipSide->Preset(m_words);
    // Without a boot loader the chip can only run firmware, the same rule that DoRestart applies.
    if (m_state == SimState::BootLoader && !m_config.bootLoaderPresent)
        m_state = SimState::Firmware;
}

// ---- transport side --------------------------------------------------------------------------

void CSimTarget::Receive(const uint8_t* data, size_t count, uint32_t hostBaud, int64_t nowNs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (count == 0 || m_hungUp)
        return;
    // Must come first: a boot window that ended before these bytes arrived has to close now, or
    // the bytes would still reach the boot loader.
    UpdateState(nowNs);
    // One entry prepared for every way the bytes can be lost; it is logged only on those paths.
    SimLogEntry lost;
    lost.timeNs = nowNs;
    lost.length = static_cast<uint32_t>(count);
    if (m_state == SimState::HeldInReset) {
        lost.outcome = "ignored (reset)";
        AddLog(lost);
        return;
    }
    // Bytes sent while the chip starts up are lost, not buffered, so a host has to repeat its
    // request until one falls into the listening time.
    if (nowNs < m_listenFromNs) {
        lost.outcome = "ignored (booting)";
        AddLog(lost);
        return;
    }
    if (hostBaud != m_baud) {
        lost.detail = "host " + std::to_string(hostBaud) + " target " + std::to_string(m_baud);
        lost.outcome = "garbled (baud)";
        AddLog(lost);
        // The partial frame goes too, since bytes garbled in its middle leave it no valid rest.
        m_input.clear();
        return;
    }
    // The pause since the last byte shows that the rest of the old frame will not come. Only the
    // old bytes go; the new ones start a fresh frame. Without this, a false header with a large
    // length would swallow all later frames.
    if (!m_input.empty() && nowNs - m_lastInputNs > m_config.frameGapNs) {
        lost.length = static_cast<uint32_t>(m_input.size());
        lost.outcome = "incomplete, dropped";
        AddLog(lost);
        m_input.clear();
    }
    m_input.insert(m_input.end(), data, data + count);
    m_lastInputNs = nowNs;
    Parse(nowNs);
}

void CSimTarget::SetLines(bool dtr, bool rts, int64_t nowNs)
{
    (void)dtr;  // DTR is not wired to the target
    std::lock_guard<std::mutex> lock(m_lock);
    // Run before the edge is judged, so the state remembered for a glitch is the one that holds at
    // nowNs.
    UpdateState(nowNs);
    if (rts == m_rts)
        return;
    // Recorded even when RTS does not reset the chip, so the next call is still compared with the
    // real level.
    m_rts = rts;
    if (!m_config.resetOnRts)
        return;
    if (rts) {
        // The chip is held in reset while the line is raised.
        m_rtsRaisedNs = nowNs;
        // Kept because the pulse length is known only at release; a glitch puts this state back.
        m_stateBeforeReset = m_state;
        m_state = SimState::HeldInReset;
        // A partial frame is lost even when the pulse turns out to be a glitch.
        m_input.clear();
        return;
    }
    // A pulse long enough to reset the chip restarts it into the boot loader; a glitch is
    // filtered out by the reset circuit and the chip carries on.
    if (nowNs - m_rtsRaisedNs < m_config.minResetPulseNs) {
        m_state = m_stateBeforeReset;
        return;
    }
    SimLogEntry e;
    e.timeNs = nowNs;
    e.cmd = SimCmd::LinesReset;
    e.detail = "pulse " + std::to_string((nowNs - m_rtsRaisedNs) / kNsPerMs) + " ms";
    AddLog(e);
    DoRestart(SimState::BootLoader, nowNs, "lines reset");
}

std::vector<CSimTarget::Output> CSimTarget::TakeOutput()
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<Output> out;
    // Swapping empties the queue in the same step, so a reply is handed out once. Entries may be
    // due in the future; waiting is the caller's part.
    out.swap(m_output);
    return out;
}

// ---- state -----------------------------------------------------------------------------------

void CSimTarget::UpdateState(int64_t nowNs)
{
    // A time of 0 means that no self-restart is planned.
    const int64_t selfRestart = m_config.chipSide ? m_config.chipSide->SelfRestartAt() : 0;
    // Restarts at the planned time, not at nowNs: when the call comes late, the start-up time has
    // already been running since then.
    if (m_state == SimState::BootLoader && selfRestart && nowNs >= selfRestart)
        DoRestart(SimState::Firmware, selfRestart, "watchdog");
    // A LinkCheck handled in time sets m_caught and keeps the chip in the boot loader. Otherwise
    // the loader hands over without a restart, so baud rate and pending input stay as they are and
    // the chip side gets no OnRestart.
    if (m_state == SimState::BootLoader && m_windowEndNs && !m_caught && nowNs >= m_windowEndNs) {
        m_state = SimState::Firmware;
        SimLogEntry e;
        // Logged with the moment the window ended, which may lie well before this call.
        e.timeNs = m_windowEndNs;
        e.cmd = SimCmd::Restart;
        e.detail = "-> firmware (boot window passed)";
        AddLog(e);
    }
}

void CSimTarget::DoRestart(SimState into, int64_t nowNs, const char* reason)
{
    // Settled first, because the window, the chip side and the log below must all see the state
    // really entered.
    if (into == SimState::BootLoader && !m_config.bootLoaderPresent)
        into = SimState::Firmware;
    m_state = into;
    // A rate set by SetBaudRate does not survive, so the host has to return to the boot rate to be
    // heard.
    m_baud = m_config.bootBaudRate;
    m_listenFromNs = nowNs + m_config.restartNs;
    // The window starts once the chip listens: with a restart at 0, 100 ms of start-up and a 200
    // ms window it runs from 100 to 300 ms. An end of 0 means that the loader waits without limit.
    m_windowEndNs = into == SimState::BootLoader && m_config.bootWindowNs > 0
                        ? m_listenFromNs + m_config.bootWindowNs
                        : 0;
    m_caught = false;
    // The write-enable latch is lost in a restart; flash, words and status registers keep their
    // contents here.
    m_writeEnabled = false;
    m_input.clear();
    // Work queued behind earlier commands is forgotten, though replies already in m_output still
    // go out.
    m_busyUntilNs = nowNs;
    if (m_config.chipSide)
        m_config.chipSide->OnRestart(into, nowNs);
    SimLogEntry e;
    e.timeNs = nowNs;
    e.cmd = SimCmd::Restart;
    e.detail = std::string(into == SimState::BootLoader ? "-> boot loader" : "-> firmware") + " (" +
               reason + ")";
    AddLog(e);
}

SimState CSimTarget::State() const
{
    // Takes no time, so it reports the state as last brought up to date; a window that has passed
    // since then shows only after the next Receive or SetLines.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state;
}

uint32_t CSimTarget::BaudRate() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The transport compares this with the host's rate when it decides whether a reply can still
    // be heard.
    return m_baud;
}

bool CSimTarget::HungUp() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_hungUp;
}

void CSimTarget::SetBootLoaderPresent(bool present)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Taking the loader away moves a chip that is in it to firmware at once, without restart or
    // log entry. Giving it back changes nothing until the next restart.
    m_config.bootLoaderPresent = present;
    if (!present && m_state == SimState::BootLoader)
        m_state = SimState::Firmware;
}

void CSimTarget::Restart(SimState into, int64_t nowNs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    DoRestart(into, nowNs, "by test");
}

// ---- parser ----------------------------------------------------------------------------------

void CSimTarget::Parse(int64_t nowNs)
{
    // Counted across turns of the loop, so a run of noise makes one log entry.
    size_t noise = 0;
    auto flushNoise = [&] {
        if (!noise)
            return;
        SimLogEntry e;
        e.timeNs = nowNs;
        e.cmd = SimCmd::Noise;
        e.length = static_cast<uint32_t>(noise);
        e.outcome = "dropped";
        AddLog(e);
        noise = 0;
    };
    while (!m_input.empty()) {
        // Frames are tried before texts. The noise entry follows the entry of the frame or text
        // that ended the noise. A handler may restart the chip and clear m_input, which simply
        // ends the loop.
        if (ParseFrame(nowNs) || ParseText(nowNs)) {
            flushNoise();
            continue;
        }
        // Neither a whole frame nor a whole text: wait for more when the bytes can still become
        // one, else drop the first byte as noise.
        bool couldGrow = false;
        // The short header is the start of the long one, so this test covers one to four bytes of
        // either form: a lone 01 waits for E0.
        const size_t n = m_input.size();
        if (n < sizeof kLongCmdHeader &&
            std::equal(m_input.begin(), m_input.end(), kLongCmdHeader))
            couldGrow = true;
        if (n >= sizeof kShortCmdHeader && std::equal(kShortCmdHeader, kShortCmdHeader + 3, m_input.begin()))
            couldGrow = true;  // a frame whose rest has not arrived yet
        // The start of a known text waits as well: a single CR stays until the next byte shows
        // whether LF follows.
        for (std::string_view t : KnownTexts()) {
            if (!t.empty() && n < t.size() && std::equal(m_input.begin(), m_input.end(), t.begin()))
                couldGrow = true;
        }
        if (couldGrow)
            break;
        // At least one byte goes, so the loop makes progress on any input.
        const size_t skip = NoiseLength();
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(skip));
        noise += skip;
    }
    flushNoise();
}

// Takes one whole frame off the input and handles it; false when the input does not start with
// a whole frame.
bool CSimTarget::ParseFrame(int64_t nowNs)
{
    // A false leaves the input untouched, and Parse then decides between waiting and dropping.
    const size_t n = m_input.size();
    if (n < kShortFrameHead || !std::equal(kShortCmdHeader, kShortCmdHeader + 3, m_input.begin()))
        return false;
    Frame f;
    size_t total;
    // The long header is tested first: FF F4 in the places of count and code marks the long form
    // and is not read as a short frame of 255 bytes.
    if (std::equal(kLongCmdHeader, kLongCmdHeader + 5, m_input.begin())) {
        if (n < kLongFrameHead)
            return false;
        const uint16_t length = LoadLe<uint16_t>(&m_input[5]);
        // Returns true although nothing was handled, so that Parse goes on with the bytes behind
        // the seven dropped ones.
        if (length == 0) {  // no code: not a frame
            m_input.erase(m_input.begin(), m_input.begin() + 7);
            return true;
        }
        // The length counts the code but not the seven bytes before it: a length of 5 makes 12
        // bytes in all, with 4 of payload.
        total = 7 + length;
        if (n < total)
            return false;
        f.longForm = true;
        f.code = m_input[7];
        f.cmd = LongCmd(f.code);
        f.payload.assign(m_input.begin() + kLongFrameHead, m_input.begin() + total);
    } else {
        const uint8_t length = m_input[3];
        if (length == 0) {
            m_input.erase(m_input.begin(), m_input.begin() + 4);
            return true;
        }
        // The count includes the code, so a count of 2 means a frame of 6 bytes with 1 of payload.
        total = 4 + length;
        if (n < total)
            return false;
        f.longForm = false;
        f.code = m_input[4];
        f.cmd = ShortCmd(f.code);
        f.payload.assign(m_input.begin() + kShortFrameHead, m_input.begin() + total);
    }
    // Taken off before the frame is handled, because a restart inside HandleFrame clears m_input
    // and would leave these iterators pointing past its end.
    m_input.erase(m_input.begin(), m_input.begin() + total);
    // A command counts as received when its last byte has crossed the line. This is worked out
    // before handling, as SetBaudRate changes the rate it depends on.
    const int64_t arrival = nowNs + TransferNs(total);
    HandleFrame(f, arrival);
    return true;
}

bool CSimTarget::ParseText(int64_t nowNs)
{
    // The first match in the order of KnownTexts wins. Empty entries are skipped, since an empty
    // text would match everywhere and consume nothing.
    for (std::string_view t : KnownTexts()) {
        if (t.empty() || m_input.size() < t.size() || !std::equal(t.begin(), t.end(), m_input.begin()))
            continue;
        const std::string text(t);
        // Erased before the text is handled, as in ParseFrame, because the restart clears the
        // input.
        m_input.erase(m_input.begin(), m_input.begin() + text.size());
        HandleText(text, nowNs);
        return true;
    }
    return false;
}

// The noise at the input's start: its first byte and every byte after it that can begin neither
// a frame nor a text (dropped in one go: hosts pad their reports with such bytes).
size_t CSimTarget::NoiseLength() const
{
    auto begins = [this](uint8_t byte) {
        if (byte == kShortCmdHeader[0])
            return true;
        for (std::string_view t : KnownTexts())
            if (!t.empty() && byte == static_cast<uint8_t>(t[0]))
                return true;
        return false;
    };
    // Starts at 1: Parse has already found that nothing can begin at the first byte, even if it
    // looks like a header. For 00 00 00 01 E0 the result is 3, and 01 becomes the new start.
    size_t n = 1;
    while (n < m_input.size() && !begins(m_input[n]))
        ++n;
    return n;
}

// The texts the boot loader model takes, in the order they are tried (views: the parser tries
// them at every byte of noise).
std::array<std::string_view, 4> CSimTarget::KnownTexts() const
{
    // The third view points into m_config.rebootText and holds only as long as that string stays
    // unchanged. It may be empty, so users of the list skip empty entries.
    return {kDefaultRebootText, kAlternateRebootText, m_config.rebootText, kTextCrLf};
}

void CSimTarget::HandleText(const std::string& text, int64_t nowNs)
{
    SimLogEntry e;
    e.timeNs = nowNs;
    e.cmd = SimCmd::Text;
    e.detail = Quoted(text);
    // A CR LF is recognised but restarts nothing unless it is configured as the reboot text.
    const bool reboots = text == kDefaultRebootText || text == kAlternateRebootText ||
                         (!m_config.rebootText.empty() && text == m_config.rebootText);
    if (m_state != SimState::Firmware || !reboots) {
        e.outcome = m_state == SimState::Firmware ? "ignored (firmware)" : "ignored (boot loader)";
        AddLog(e);
        return;
    }
    // Logged before the restart, so the log shows the cause ahead of its effect.
    AddLog(e);
    DoRestart(SimState::BootLoader, nowNs, "text");
}

// ---- commands --------------------------------------------------------------------------------

void CSimTarget::HandleFrame(const Frame& frame, int64_t nowNs)
{
    SimLogEntry e;
    e.timeNs = nowNs;
    e.cmd = frame.cmd;
    if (frame.cmd == SimCmd::UnknownShort || frame.cmd == SimCmd::UnknownLong)
        e.detail = "code=" + Hex8(frame.code);

    // Stands before any look at the payload, because the guard checks below and the handlers rely
    // on the minimum size.
    if (frame.payload.size() < MinPayload(frame.cmd)) {
        e.outcome = "malformed";
        AddLog(e);
        return;
    }
    // Running firmware obeys only a reset frame with the right guard word, which takes it to the
    // boot loader; other frames are logged and go unanswered.
    if (m_state == SimState::Firmware) {
        const bool resetFrame =
            frame.cmd == SimCmd::Reset && LoadLe<uint32_t>(frame.payload.data()) == kResetGuardWord;
        e.outcome = resetFrame ? "" : "ignored (firmware)";
        AddLog(e);
        if (resetFrame)
            DoRestart(SimState::BootLoader, nowNs, "reset frame");
        return;
    }

    // The restart frames get no reply.
    if (frame.cmd == SimCmd::Reboot || frame.cmd == SimCmd::Reset) {
        // Reboot carries one guard byte and leads to the firmware, Reset carries a guard word and
        // leads to the boot loader. A wrong guard changes nothing and also stays unanswered.
        const bool guarded = frame.cmd == SimCmd::Reboot
                                 ? frame.payload[0] == kRebootGuardByte
                                 : LoadLe<uint32_t>(frame.payload.data()) == kResetGuardWord;
        e.outcome = guarded ? "" : "bad guard";
        AddLog(e);
        if (guarded)
            DoRestart(frame.cmd == SimCmd::Reboot ? SimState::Firmware : SimState::BootLoader, nowNs,
                      frame.cmd == SimCmd::Reboot ? "reboot frame" : "reset frame");
        return;
    }

    // A command the chip side leaves unanswered is not executed and uses up no fault.
    if (m_config.chipSide && !m_config.chipSide->Answers(frame.cmd, nowNs)) {
        e.outcome = "no answer";
        AddLog(e);
        return;
    }
    // Runs before Execute, so whatever the hook changes already applies to this command. It is
    // called with m_lock held.
    if (const auto hook = m_commandHooks.find(frame.cmd); hook != m_commandHooks.end())
        hook->second();
    Reply reply;
    // The rate before execution; SetBaudRate replaces it with the new one.
    reply.baud = m_baud;
    // Kept for the word handlers, which tell the chip side when the access happens.
    m_commandNs = nowNs;
    Execute(frame, e, reply);
    const bool spent = reply.fault.has_value();
    // Without a reply the line stays free and m_busyUntilNs does not move, even if a fault was
    // spent on the command.
    if (reply.none) {
        AddLog(e);
        return;
    }

    // The target handles one command at a time, then sends its reply. A host that stalled before
    // the command went out makes it arrive late, and everything after it queues behind.
    // A reply that leaves late holds back the replies after it: the line keeps them in order.
    const bool stalled = spent && reply.fault->action == SimFaultAction::HostStall;
    const bool delayed = spent && reply.fault->action == SimFaultAction::DelayReply;
    // A command that arrives at 5 ms while the line is taken until 8 ms starts at 8. With 2 ms of
    // flash work and 1 ms of transfer it is sent at 10 and done at 11, and the next one starts no
    // earlier.
    const int64_t start = std::max(nowNs + (stalled ? reply.fault->delayNs : 0), m_busyUntilNs);
    // The baud switch delay and an injected delay count even when timing is not modelled; only the
    // flash time depends on that switch.
    const int64_t sent = start + (m_config.timing.enabled ? reply.busyNs : 0) + reply.delayNs +
                         (delayed ? reply.fault->delayNs : 0);
    const int64_t done = sent + TransferNsAt(reply.bytes.size(), reply.baud);
    m_busyUntilNs = done;
    // Latency is added for the host only and does not keep the target busy.
    int64_t ready = done + m_config.replyLatencyNs;

    if (spent) {
        // The command has already run and its line time is booked, so a dropped reply still holds
        // back the ones after it. The failure, CRC and data faults did their work in Execute; here
        // they only get their log text, which replaces one set there.
        switch (reply.fault->action) {
        case SimFaultAction::DropReply:
            e.outcome = "dropped";
            AddLog(e);
            return;
        case SimFaultAction::DelayReply:
            e.outcome = "delayed";
            break;
        case SimFaultAction::WrongEcho:
            reply.AlterEcho(reply.fault->echoByte);
            e.outcome = "wrong echo";
            break;
        case SimFaultAction::FailOperation:
            e.outcome = "failed";
            break;
        case SimFaultAction::CrcOffByOne:
            e.outcome = "crc off by one";
            break;
        case SimFaultAction::FlipDataByte:
            e.outcome = "data byte flipped";
            break;
        case SimFaultAction::FlipDataDropReply:
            e.outcome = "data byte flipped, dropped";
            AddLog(e);
            return;
        case SimFaultAction::HostStall:
            e.outcome = "host stalled";
            break;
        case SimFaultAction::DoubleReply: {
            e.outcome = "sent twice";
            // The second copy starts after the fault's delay: done at 11 ms, a delay of 5 and 1 ms
            // of transfer keep the target busy until 17. The first Emit copies the bytes because
            // the second one moves them away.
            const int64_t again = done + reply.fault->delayNs;
            m_busyUntilNs = again + TransferNsAt(reply.bytes.size(), reply.baud);
            AddLog(e);
            Emit(reply.bytes, ready, reply.baud);
            Emit(std::move(reply.bytes), m_busyUntilNs + m_config.replyLatencyNs, reply.baud);
            return;
        }
        case SimFaultAction::HangUp:
            e.outcome = "hung up";
            // Receive ignores all input from here on, and nothing in this code clears the flag,
            // not even a restart.
            m_hungUp = true;
            AddLog(e);
            return;
        }
    }
    AddLog(e);
    Emit(std::move(reply.bytes), ready, reply.baud);
}

void CSimTarget::Execute(const Frame& frame, SimLogEntry& e, Reply& reply)
{
    uint32_t address = 0, length = 0;
    // Must precede the handlers: they take the aligned address and the length from the log entry
    // instead of decoding them again.
    e.hasAddress = CommandRange(frame.cmd, frame.payload, FlashSize(), address, length);
    e.address = address;
    e.length = length;
    // A range of length 0 is matched as one byte, so word accesses can be hit by address. Commands
    // without an address pass 0, which keeps faults bound to an address away from them.
    reply.fault = TakeFault(frame.cmd, address, e.hasAddress ? std::max<uint32_t>(length, 1) : 0);
    if (frame.longForm)
        ExecuteLong(frame, e, reply);
    else
        ExecuteShort(frame, e, reply);
    // Done after execution, so a fault that waits for this same command skips it and can strike
    // the next one.
    for (SimFault& f : m_faults) {
        if (f.after == frame.cmd)
            f.after.reset();  // armed from the next command on
    }
}

void CSimTarget::ExecuteShort(const Frame& f, SimLogEntry& e, Reply& reply)
{
    const std::vector<uint8_t>& p = f.payload;
    switch (f.cmd) {
    case SimCmd::LinkCheck:
        // Ends the boot window: from now on UpdateState leaves the chip in the boot loader.
        m_caught = true;
        // The reply is fixed and echoes nothing, so WrongEcho is pointed at its last byte.
        reply.Set(std::vector<uint8_t>(kLinkCheckReply, kLinkCheckReply + sizeof kLinkCheckReply),
                  sizeof kLinkCheckReply - 1);
        break;
    case SimCmd::WriteReg:
    case SimCmd::WriteWord: {
        const uint32_t address = LoadLe<uint32_t>(p.data());
        const uint32_t value = LoadLe<uint32_t>(p.data() + 4);
        // Creates the word as 0 if it was not there, which reads the same as a missing one, so a
        // failed write leaves no visible trace.
        uint32_t& word = m_words[address];
        if (!reply.Fails())
            word = m_config.chipSide ? m_config.chipSide->StoreWord(address, word, value, m_commandNs) : value;
        e.detail = "value=" + Hex32(LoadLe<uint32_t>(p.data() + 4));
        // Echoes the requested value, not the stored one. A short reply has no status field, so a
        // failed write looks like a good one until the word is read back.
        reply.Set(ShortReply(f.code, {p.begin(), p.begin() + 8}), kShortEchoOffset);
        break;
    }
    case SimCmd::ReadReg:
    case SimCmd::ReadWord: {
        std::vector<uint8_t> payload(p.begin(), p.begin() + 4);
        const uint32_t address = LoadLe<uint32_t>(p.data());
        // Looked up with find, so that reading does not add words to the map; an unknown word
        // reads as 0 unless the chip side supplies a value.
        const auto it = m_words.find(address);
        uint32_t value = it == m_words.end() ? 0 : it->second;
        if (m_config.chipSide)
            value = m_config.chipSide->LoadWord(address, value, m_commandNs);
        PutU32(payload, value);
        e.detail = "-> " + Hex32(value);
        reply.Set(ShortReply(f.code, payload), kShortEchoOffset);
        break;
    }
    case SimCmd::SetBaudRate: {
        const uint32_t baud = LoadLe<uint32_t>(p.data());
        e.detail = "baud=" + std::to_string(baud) + " delay=" + std::to_string(p[4]);
        // A rate of 0 gets no answer and leaves the old rate in force.
        if (baud == 0) {
            e.outcome = "malformed";
            break;
        }
        // Takes effect at once, and the confirmation leaves at the new rate after the requested
        // delay: a delay byte of 20 gives 20,000,000 ns. The host must have switched by then to
        // hear it.
        m_baud = baud;
        reply.Set(ShortReply(f.code, {p.begin(), p.begin() + 5}), kShortEchoOffset);
        reply.baud = baud;
        reply.delayNs = static_cast<int64_t>(p[4]) * kNsPerMs;
        break;
    }
    case SimCmd::CheckCRC: {
        uint32_t length = e.length;
        // Limited to one pass over the flash, so the second part below stays inside the array.
        if (length > FlashSize()) {
            length = FlashSize();
            e.detail = "beyond flash";
        }
        uint32_t crc = kCrc32Start;
        // A range over the end continues at the start, as FlashByte does. With 1 MiB of flash,
        // address 0xFF000 and length 0x2000, the first part is the last 0x1000 bytes and the
        // second the first 0x1000.
        const uint32_t start = e.address % FlashSize();
        const uint32_t first = std::min(length, FlashSize() - start);
        crc = Crc32Update(crc, m_flash.data() + start, first);
        crc = Crc32Update(crc, m_flash.data(), length - first);
        if (reply.fault && reply.fault->action == SimFaultAction::CrcOffByOne)
            crc += 1;
        std::vector<uint8_t> payload;
        PutU32(payload, crc);
        // The payload is a result and not an echo, so WrongEcho starts at the code byte instead.
        reply.Set(ShortReply(f.code, payload), kShortCodeOffset);
        reply.busyNs = static_cast<int64_t>(length) * m_config.timing.crcPerByteNs;
        break;
    }
    case SimCmd::Cmd70:
    case SimCmd::Handshake:
        reply.Set(ShortReply(f.code, {p[0]}), kShortEchoOffset);
        break;
    case SimCmd::CmdB3:
        reply.Set(ShortReply(f.code, {p.begin(), p.begin() + 8}), kShortEchoOffset);
        break;
    default:
        e.outcome = "unknown";
        break;
    }
}

namespace {

// FlipDataByte, FlipDataDropReply: the fault's byte of data (the command's bytes from first on,
// all of them inside the command's range, as TakeFault matched it) has its lowest bit flipped.
template <typename Reply>
void FlipFaultByte(const Reply& reply, uint32_t first, uint8_t* data)
{
    // For a write this changes what gets programmed, for a read only what the reply carries.
    const bool flips = reply.fault && (reply.fault->action == SimFaultAction::FlipDataByte ||
                                       reply.fault->action == SimFaultAction::FlipDataDropReply);
    // The fault's address is absolute and data starts at first: with first 0x1000 and a fault at
    // 0x1003, data[3] is changed.
    if (flips && reply.fault->address)
        data[*reply.fault->address - first] ^= 0x01;
}

}  // namespace

void CSimTarget::ExecuteLong(const Frame& f, SimLogEntry& e, Reply& reply)
{
    const std::vector<uint8_t>& p = f.payload;
    // Worked out for every long command but used only by those that program or erase; reads and
    // status writes go through, so a host can still lift the protection.
    const bool blocked = Protected();
    const bool fails = reply.Fails() || blocked;
    const uint8_t status = fails ? kStatusFailed : kStatusOk;
    // Notes only the protection; an injected failure gets its text in HandleFrame afterwards.
    auto failNote = [&] {
        if (blocked)
            e.outcome = "protected";
    };
    switch (f.cmd) {
    case SimCmd::FlashWrite:
    case SimCmd::FlashWrite4K: {
        const size_t count = p.size() - 4;
        // The frame is const, so the fault flips its byte in a copy.
        std::vector<uint8_t> data(p.begin() + 4, p.end());
        FlipFaultByte(reply, e.address, data.data());
        if (!fails)
            Program(e.address, data.data(), count);
        failNote();
        std::vector<uint8_t> payload(p.begin(), p.begin() + 4);
        // Only FlashWrite reports the count, cut to its low byte: 256 comes back as 0.
        if (f.cmd == SimCmd::FlashWrite)
            payload.push_back(static_cast<uint8_t>(count));
        reply.Set(LongReply(f.code, status, payload), kLongEchoOffset);
        reply.addressOffset = kLongEchoOffset;
        // Every page begun costs a full program time: 4096 bytes take 16 pages, 257 bytes take 2.
        // A refused write takes as long.
        reply.busyNs = static_cast<int64_t>((count + kPageSize - 1) / kPageSize) * m_config.timing.pageProgramNs;
        break;
    }
    case SimCmd::FlashRead:
    case SimCmd::FlashRead4K: {
        std::vector<uint8_t> payload(p.begin(), p.begin() + 4);
        for (uint32_t i = 0; i < e.length; ++i)
            payload.push_back(FlashByte(e.address + i));
        // Skips the four echoed address bytes, so that index 0 is the first byte of data.
        FlipFaultByte(reply, e.address, payload.data() + 4);
        reply.Set(LongReply(f.code, kStatusOk, payload), kLongEchoOffset);
        reply.addressOffset = kLongEchoOffset;
        break;
    }
    case SimCmd::FlashEraseAll:
        if (!fails)
            Erase(0, FlashSize());
        failNote();
        reply.Set(LongReply(f.code, status, {p[0]}), kLongCodeOffset);
        // Counted in whole 64 KiB blocks: 2 MiB gives 32, and a flash smaller than one block takes
        // no time.
        reply.busyNs = static_cast<int64_t>(FlashSize() / k64K) * m_config.timing.eraseAllPer64KNs;
        break;
    case SimCmd::FlashErase4K:
        if (!fails)
            Erase(e.address, kFlashSectorSize);
        failNote();
        reply.Set(LongReply(f.code, status, {p.begin(), p.begin() + 4}), kLongEchoOffset);
        reply.addressOffset = kLongEchoOffset;
        reply.busyNs = m_config.timing.erase4KNs;
        break;
    case SimCmd::FlashErase: {
        e.detail = "op=" + Hex8(p[0]);
        // CommandRange gives length 0 only for an opcode without an erase unit. Nothing is erased
        // then, and the status reports failure whether or not the flash is protected.
        const bool known = e.length != 0;
        if (!known)
            e.outcome = "unknown opcode";
        if (known && !fails)
            Erase(e.address, e.length);
        failNote();
        reply.Set(LongReply(f.code, known ? status : kStatusFailed, {p.begin(), p.begin() + 5}),
                  kLongEchoOffset);
        reply.addressOffset = kLongEchoOffset + 1;  // after the opcode
        // An unknown opcode is charged the 4K time.
        reply.busyNs = e.length == k64K   ? m_config.timing.erase64KNs
                       : e.length == k32K ? m_config.timing.erase32KNs
                                          : m_config.timing.erase4KNs;
        break;
    }
    case SimCmd::EraseRange: {
        // Held in 64 bits so that a range reaching the top of the address space does not wrap and
        // end the loop early.
        const uint64_t end = static_cast<uint64_t>(e.address) + e.length;
        const uint32_t first = e.address & ~(kFlashSectorSize - 1);
        uint32_t sectors = 0;
        // Erases every sector the range touches: with 4 KiB sectors, address 0x1800 and length
        // 0x1000 end at 0x2800 and take the sectors at 0x1000 and 0x2000. They are counted even
        // when the erase is refused, so the time stays the same. Length 0 erases nothing.
        for (uint64_t a = first; e.length != 0 && a < end; a += kFlashSectorSize, ++sectors) {
            if (!fails)
                Erase(static_cast<uint32_t>(a), kFlashSectorSize);
        }
        failNote();
        reply.Set(LongReply(f.code, status, {p.begin(), p.begin() + 8}), kLongEchoOffset);
        reply.addressOffset = kLongEchoOffset;
        reply.busyNs = sectors * m_config.timing.erase4KNs;
        break;
    }
    case SimCmd::FlashReadSR:
        e.detail = "op=" + Hex8(p[0]);
        reply.Set(LongReply(f.code, kStatusOk, {p[0], ReadStatus(p[0])}), kLongEchoOffset);
        break;
    case SimCmd::FlashWriteSR: {
        // At most two values are used and echoed; further payload bytes are ignored.
        const size_t count = std::min<size_t>(p.size() - 1, 2);
        e.detail = "op=" + Hex8(p[0]) + " value=" + Hex8(p[1]) + (count > 1 ? "," + Hex8(p[2]) : "");
        // This command writes the registers directly, without the write-enable latch that the raw
        // SPI path in SpiTransfer asks for.
        bool ok = !reply.Fails() && WriteStatus(p[0], p.data() + 1, count);
        if (!ok && e.outcome.empty() && !reply.Fails())
            e.outcome = "unknown opcode";
        reply.Set(LongReply(f.code, ok ? kStatusOk : kStatusFailed, {p.begin(), p.begin() + 1 + count}),
                  kLongEchoOffset);
        break;
    }
    case SimCmd::FlashCmd: {
        // SPI returns one byte for each byte sent, so the answer is exactly as long as the
        // request.
        std::vector<uint8_t> out(p.size(), 0xFF);
        SpiTransfer(p.data(), out.data(), p.size());
        e.length = static_cast<uint32_t>(p.size());
        if (!p.empty())
            e.detail = "op=" + Hex8(p[0]);
        // With 4 bytes of data the field reads 6, or 5 when flashCmdShortLength leaves one byte
        // uncounted; the bytes actually sent are the same.
        const uint32_t lengthField = static_cast<uint32_t>(out.size()) + (m_config.flashCmdShortLength ? 1 : 2);
        reply.Set(LongReply(f.code, kStatusOk, out, lengthField), kLongCodeOffset);
        break;
    }
    default:
        e.outcome = "unknown";
        break;
    }
}

// ---- flash model -----------------------------------------------------------------------------

uint8_t CSimTarget::FlashByte(uint32_t address) const
{
    // Addresses beyond the end wrap, so a 1 MiB flash shows the same byte at 0x100010 as at 0x10.
    return m_flash[address % m_flash.size()];
}

void CSimTarget::Erase(uint32_t address, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = (address + i) % m_flash.size();
        const auto stuck = m_stuck.find(a);
        // Stuck bits stay 0 where an erase should raise them: mask 0x01 leaves 0xFE, which a host
        // notices when it verifies.
        m_flash[a] = stuck == m_stuck.end() ? 0xFF : static_cast<uint8_t>(0xFF & ~stuck->second);
    }
}

void CSimTarget::Program(uint32_t address, const uint8_t* data, size_t count)
{
    // Programming can only clear bits: 0x3C written over 0xF0 leaves 0x30. So old data must be
    // erased first, and stuck bits stay 0 without a check here.
    for (size_t i = 0; i < count; ++i)
        m_flash[(address + i) % m_flash.size()] &= data[i];
}

bool CSimTarget::Protected() const
{
    // Register 1 forms the low byte and register 2 the high byte; register 3 plays no part. One
    // set bit under the mask protects the whole flash, and a mask of 0 switches protection off.
    const uint16_t status = static_cast<uint16_t>(m_status[0] | (m_status[1] << 8));
    return (status & m_config.protectMask) != 0;
}

uint8_t CSimTarget::ReadStatus(uint8_t opcode) const
{
    switch (opcode) {
    case kSpiReadSR1: return static_cast<uint8_t>(m_status[0] | (m_writeEnabled ? kWriteEnableBit : 0));
    case kSpiReadSR2: return m_status[1];
    case kSpiReadSR3: return m_status[2];
    default: return 0xFF;
    }
}

bool CSimTarget::WriteStatus(uint8_t opcode, const uint8_t* values, size_t count)
{
    auto put = [&](int index, uint8_t v) {
        // Bits that are not writable keep their value: with 0xF0 stored, mask 0x3C and 0x0F
        // written, the result is 0xC0 | 0x0C = 0xCC.
        const uint8_t writable = m_config.statusWritable[index];
        m_status[index] = static_cast<uint8_t>((m_status[index] & ~writable) | (v & writable));
    };
    // An opcode without a value changes nothing and counts as failure.
    if (count == 0)
        return false;
    switch (opcode) {
    case kSpiWriteSR1:
        put(0, values[0]);
        // A second value after the register 1 opcode goes to register 2; the other two opcodes use
        // only the first value.
        if (count > 1)
            put(1, values[1]);
        return true;
    case kSpiWriteSR2:
        put(1, values[0]);
        return true;
    case kSpiWriteSR3:
        put(2, values[0]);
        return true;
    default:
        return false;
    }
}

void CSimTarget::SpiTransfer(const uint8_t* in, uint8_t* out, size_t count)
{
    // A hook that returns true has handled the transfer and filled out itself. After false, the
    // fill below overwrites whatever it wrote.
    if (m_config.spiHook && m_config.spiHook(in, out, count))
        return;
    // Positions in which the flash sends nothing, such as the one of the opcode itself, read as
    // 0xFF.
    std::fill(out, out + count, 0xFF);
    if (count == 0)
        return;
    switch (in[0]) {
    case kSpiReadJedecId:
        // Sends the low byte first: an ID held as 0x112233 arrives as 33 22 11.
        for (size_t i = 1; i < count && i <= 3; ++i)
            out[i] = static_cast<uint8_t>(m_config.jedecId >> (8 * (i - 1)));
        break;
    case kSpiReadSR1:
    case kSpiReadSR2:
    case kSpiReadSR3:
        // The register is repeated for as long as the host clocks, as when it polls for a status.
        for (size_t i = 1; i < count; ++i)
            out[i] = ReadStatus(in[0]);
        break;
    case kSpiWriteEnable:
        m_writeEnabled = true;
        break;
    case kSpiWriteDisable:
        m_writeEnabled = false;
        break;
    case kSpiWriteSR1:
    case kSpiWriteSR2:
    case kSpiWriteSR3:
        // Without a preceding write enable the write is dropped silently. The latch is cleared
        // either way, so each write needs an enable of its own.
        if (m_writeEnabled)
            WriteStatus(in[0], in + 1, count - 1);
        m_writeEnabled = false;
        break;
    case kSpiReadData:
        // The opcode and three address bytes, high byte first, come before the data: 03 00 10 00
        // and two more bytes read 0x1000 and 0x1001 into out[4] and out[5].
        if (count > 4) {
            const uint32_t address = (in[1] << 16) | (in[2] << 8) | in[3];
            for (size_t i = 4; i < count; ++i)
                out[i] = FlashByte(address + static_cast<uint32_t>(i - 4));
        }
        break;
    default:
        break;
    }
}

// ---- faults, output, timing, log ------------------------------------------------------------

std::optional<SimFault> CSimTarget::TakeFault(SimCmd cmd, uint32_t first, uint32_t length)
{
    // Faults are tried in the order they were injected, and at most one strikes a command.
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->command != SimCmd::Any && it->command != cmd)
            continue;
        // Compares the distance from first instead of computing first + length, which could
        // overflow near the top of the address space.
        if (it->address &&
            (length == 0 || *it->address < first || *it->address - first >= length))
            continue;
        // Checked before pass, so commands seen before the fault is armed do not use up its pass
        // count.
        if (it->after)
            continue;  // not armed yet
        // A pass of 2 lets two matching commands go and strikes the third. The search goes on, so
        // a later fault may still hit the command that is let through.
        if (it->pass > 0) {
            --it->pass;
            continue;
        }
        // Copied first, because the erase below invalidates the iterator.
        SimFault fault = *it;
        if (it->count != kSimForever && --it->count <= 0)
            m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

void CSimTarget::Emit(std::vector<uint8_t> bytes, int64_t readyNs, uint32_t baud)
{
    m_output.push_back(Output{std::move(bytes), readyNs, baud});
}

int64_t CSimTarget::TransferNs(size_t bytes) const
{
    return TransferNsAt(bytes, m_baud);
}

int64_t CSimTarget::TransferNsAt(size_t bytes, uint32_t baud) const
{
    // Besides switching the line time off, this keeps the division below away from a rate of 0.
    if (!m_config.timing.enabled || baud == 0)
        return 0;
    // Widened to 64 bits before multiplying: 12 bytes at 115200 baud give 120,000,000,000 /
    // 115200, or 1,041,666 ns.
    return static_cast<int64_t>(bytes) * kBitsPerByte * 1'000'000'000 / baud;
}

void CSimTarget::AddLog(SimLogEntry entry)
{
    m_log.push_back(entry);
    // The sink is called with m_lock held, so it may use the entry it is given but must not ask
    // the target for its log.
    if (m_logSink)
        m_logSink(m_log.back());
}

void CSimTarget::InjectFault(const SimFault& fault)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // TakeFault counts down only after a match, so a fault with count 0 would strike once if it
    // were let in.
    if (fault.count != 0)
        m_faults.push_back(fault);
}

void CSimTarget::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_faults.clear();
}

void CSimTarget::SetReplyLatency(int64_t ns)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Applies to commands handled from now on; replies already queued keep their time.
    m_config.replyLatencyNs = ns;
}

void CSimTarget::SetFrameGap(int64_t ns)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_config.frameGapNs = ns;
}

void CSimTarget::SetTiming(const SimTiming& timing)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_config.timing = timing;
}

void CSimTarget::LoadFlash(uint32_t address, const uint8_t* data, size_t count)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Sets the bytes directly: unlike Program it can raise bits, and it takes no notice of
    // protection or stuck bits.
    for (size_t i = 0; i < count; ++i)
        m_flash[(address + i) % m_flash.size()] = data[i];
}

std::vector<uint8_t> CSimTarget::ReadFlash(uint32_t address, uint32_t count) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<uint8_t> out(count);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = FlashByte(address + i);
    return out;
}

uint32_t CSimTarget::FlashSize() const
{
    // Takes no lock, because helpers that already hold it call this and a second lock would hang.
    // That works as long as the flash keeps the size the constructor gave it.
    return static_cast<uint32_t>(m_flash.size());
}

bool CSimTarget::SaveFlash(const std::string& path) const
{
    // Held while the file is written, so no command can change the image halfway.
    std::lock_guard<std::mutex> lock(m_lock);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(m_flash.data(), 1, m_flash.size(), f) == m_flash.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // as well, since buffered data may fail to reach the disk only then.
    return std::fclose(f) == 0 && written;
}

void CSimTarget::SetStuckBits(uint32_t address, uint8_t mask)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const uint32_t a = address % FlashSize();
    // Replaces an earlier mask for this address. Bits freed that way stay 0 until the next erase,
    // as only Erase raises them.
    m_stuck[a] = mask;
    m_flash[a] &= static_cast<uint8_t>(~mask);
}

uint32_t CSimTarget::Word(uint32_t address) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Reads the stored word without asking the chip side, so it can differ from what a ReadReg
    // frame returns.
    const auto it = m_words.find(address);
    return it == m_words.end() ? 0 : it->second;
}

void CSimTarget::SetWord(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Bypasses the chip side's StoreWord in the same way.
    m_words[address] = value;
}

uint8_t CSimTarget::StatusRegister(int index) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The index counts from 0, so 0 to 2 stand for registers 1 to 3. The write-enable bit that
    // ReadStatus merges in is not included.
    return m_status[index];
}

void CSimTarget::SetStatusRegister(int index, uint8_t value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Ignores the writable mask, so a test can also set bits that a host cannot change.
    m_status[index] = value;
}

std::vector<SimLogEntry> CSimTarget::Log() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns a copy, which stays valid while the target goes on logging.
    return m_log;
}

std::vector<std::string> CSimTarget::LogLines() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::string> lines;
    for (const SimLogEntry& e : m_log)
        lines.push_back(e.Describe());
    return lines;
}

int CSimTarget::CountLog(SimCmd cmd) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(std::count_if(m_log.begin(), m_log.end(),
                                          [cmd](const SimLogEntry& e) { return e.cmd == cmd; }));
}

void CSimTarget::ClearLog()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_log.clear();
}

void CSimTarget::SetLogSink(std::function<void(const SimLogEntry&)> sink)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_logSink = std::move(sink);
}

void CSimTarget::SetCommandHook(SimCmd cmd, std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // An empty function removes the hook, so HandleFrame can call any hook it finds without
    // testing it.
    if (hook)
        m_commandHooks[cmd] = std::move(hook);
    else
        m_commandHooks.erase(cmd);
}
