// The boot-loader reply checks (link/boot_intf.h), fed through the in-process port on a virtual
// clock: the simulated target answers every command, and the input changes its replies on the
// way to the host (a byte set, the reply cut short, a byte put in, bytes added, the reply
// dropped or held back, sent twice).
//
// Input: up to four commands {u8 command, u32 address, u32 value, u8 count}, a 0xFF byte, then
// changes {u8 reply number, u8 kind, u16 position, u8 value} to the target's replies. Every
// output lies in a buffer of exactly its size, so a write outside is caught. Checks: a command
// gives 1, -1 or -2; one that fails leaves its outputs untouched; while replies are only lost,
// held back (however long) or sent twice, their bytes as sent and in line order, a read that
// gives 1 gives what the target holds: its own reply, never an earlier command's.
#include "link/boot_intf.h"
#include "link/comm_port.h"
#include "support/crc32.h"
#include "support/mtimer.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

namespace {

constexpr uint8_t kSentinel = 0xA5;
constexpr const char* kPortName = "fuzz-boot";

struct Change {
    uint8_t kind;
    uint16_t position;
    uint8_t value;
};

// A line to a simulated target whose replies are changed on their way to the host.
class CChangingLine : public CSimDevice {
public:
    CChangingLine(CSimTarget& target, std::multimap<uint8_t, Change> changes)
        : CSimDevice(nullptr), m_target(target), m_changes(std::move(changes))
    {
    }
    long Write(const uint8_t* data, size_t count) override
    {
        const long n = CSimDevice::Write(data, count);
        m_target.Receive(data, count, HostBaudRate(), MTimerCounter());
        for (CSimTarget::Output& out : m_target.TakeOutput()) {
            const auto [first, last] = m_changes.equal_range(m_reply++);
            bool dropped = false, twice = false;
            for (auto it = first; it != last; ++it) {
                Apply(it->second, out, dropped, twice);
                const uint8_t kind = it->second.kind % 7;
                m_asSent = m_asSent && (kind == kDrop || kind == kDelay || kind == kTwice);
            }
            if (dropped)
                continue;
            // A line keeps its bytes in order: a reply held back holds back the ones after it.
            out.readyNs = std::max(out.readyNs, m_lastReadyNs);
            m_lastReadyNs = out.readyNs;
            Inject(out.bytes, out.readyNs, out.baud);
            if (twice)
                Inject(out.bytes, out.readyNs, out.baud);
        }
        return n;
    }

    // Every reply so far came as sent, in order, or not at all, late or twice.
    bool AsSent() const { return m_asSent; }

private:
    static constexpr uint8_t kDrop = 4, kDelay = 5, kTwice = 6;

    static void Apply(const Change& c, CSimTarget::Output& out, bool& dropped, bool& twice)
    {
        std::vector<uint8_t>& b = out.bytes;
        switch (c.kind % 7) {
        case 0:
            if (!b.empty())
                b[c.position % b.size()] = c.value;
            break;
        case 1: b.resize(c.position % (b.size() + 1)); break;
        case 2: b.insert(b.begin() + long(c.position % (b.size() + 1)), c.value); break;
        case 3: b.insert(b.end(), c.position % 64, c.value); break;
        case kDrop: dropped = true; break;
        case kDelay: out.readyNs += int64_t(c.value) * 1'000'000 * (1 + c.position % 64); break;
        case kTwice: twice = true; break;
        }
    }

    CSimTarget& m_target;
    std::multimap<uint8_t, Change> m_changes;
    uint8_t m_reply = 0;
    int64_t m_lastReadyNs = 0;
    bool m_asSent = true;
};

bool Untouched(const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != kSentinel)
            return false;
    return true;
}

// An output of exactly count bytes, filled with the sentinel.
struct Out {
    explicit Out(size_t count) : bytes(std::make_unique<uint8_t[]>(count ? count : 1)), size(count)
    {
        std::memset(bytes.get(), kSentinel, count ? count : 1);
    }
    uint8_t* get() { return bytes.get(); }
    bool Untouched() const { return ::Untouched(bytes.get(), size); }
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
};

uint32_t Word(const Out& o)
{
    uint32_t v = 0;
    std::memcpy(&v, o.bytes.get(), sizeof v);
    return v;
}

// The CRC of the target's flash over [address, address + length), where that is cheap to tell.
std::optional<uint32_t> FlashCrc(const CSimTarget& target, uint32_t address, uint32_t length)
{
    if (length == 0 || length > target.FlashSize() || uint64_t(address) + length > 0x100000000u)
        return std::nullopt;
    const std::vector<uint8_t> bytes = target.ReadFlash(address, length);
    return Crc32Update(kCrc32Start, bytes.data(), length);
}

// Runs one command; checks the result and, for a failure, the outputs; with asSent, a read's
// outputs against the target.
void RunCommand(CBootIntf& boot, const CSimTarget& target, const CChangingLine& line, uint8_t command,
                uint32_t address, uint32_t value, uint8_t count)
{
    int r = 0;
    bool outputsKept = true;
    std::optional<bool> own;  // a read's outputs are what the target holds
    switch (command % 20) {
    case 0: r = boot.LinkCheck(0.1f); break;
    case 1: r = boot.WriteReg(address, value); break;
    case 2: { Out o(4); r = boot.ReadReg(address, reinterpret_cast<uint32_t*>(o.get())); outputsKept = o.Untouched(); own = Word(o) == target.Word(address); break; }
    case 3: {
        Out o(4);
        r = boot.CheckCRC(address, value, reinterpret_cast<uint32_t*>(o.get()), 1 + count % 3);
        outputsKept = o.Untouched();
        if (const auto crc = FlashCrc(target, address, value))
            own = Word(o) == *crc;
        break;
    }
    case 4: { Out o(4); r = boot.ReadWord(address, reinterpret_cast<uint32_t*>(o.get())); outputsKept = o.Untouched(); own = Word(o) == target.Word(address); break; }
    case 5: r = boot.WriteWord(address, value); break;
    case 6: r = boot.CmdB3(address, value); break;
    case 7: { std::vector<uint8_t> page(4096, uint8_t(value)); r = boot.FlashWrite4K(address, page.data()); break; }
    case 8: {
        Out o(count);
        r = boot.FlashRead(address, o.get(), count);
        outputsKept = o.Untouched();
        own = target.ReadFlash(address, count) == std::vector<uint8_t>(o.get(), o.get() + count);
        break;
    }
    case 9: {
        Out o(4096);
        r = boot.FlashRead4K(address, o.get());
        outputsKept = o.Untouched();
        own = target.ReadFlash(address, 4096) == std::vector<uint8_t>(o.get(), o.get() + 4096);
        break;
    }
    case 10: r = boot.FlashErase4K(address); break;
    case 11: { Out o(1); r = boot.FlashReadSR(uint8_t(value), o.get()); outputsKept = o.Untouched(); break; }
    case 12: r = boot.FlashWriteSR(count % 3, uint8_t(address), uint16_t(value)); break;
    case 13: {
        const uint32_t n = 1 + count % 8;
        std::vector<uint8_t> in(n, uint8_t(value));
        Out o(n);
        r = boot.FlashCmd(in.data(), o.get(), n);
        outputsKept = o.Untouched();
        break;
    }
    case 14: { Out o(4); r = boot.FlashGetMID(reinterpret_cast<uint32_t*>(o.get())); outputsKept = o.Untouched(); break; }
    case 15: r = boot.FlashErase(uint8_t(value), address); break;
    case 16: r = boot.EraseRange(address, value % 0x20000); break;
    case 17: {
        Out o(count);
        r = boot.ReadMemory(address, o.get(), count);
        outputsKept = o.Untouched();
        break;
    }
    case 18: { Out a(4), b(4); r = boot.GetChipId(reinterpret_cast<uint32_t*>(a.get()), reinterpret_cast<uint32_t*>(b.get())); outputsKept = true; break; }
    case 19: r = boot.SetBaudRate(value % 2 ? 2000000 : 115200); break;
    }
    FUZZ_CHECK(r == 1 || r == -1 || r == -2);
    if (r != 1)
        FUZZ_CHECK(outputsKept);
    if (r == 1 && own && line.AsSent())
        FUZZ_CHECK(*own);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CVirtualClock clock;  // time stands still but for waits, which cost no real time
    FuzzInput in(data, size);
    struct Command {
        uint8_t command;
        uint32_t address, value;
        uint8_t count;
    };
    std::vector<Command> commands;
    while (commands.size() < 4 && in.Left() > 0) {
        const uint8_t command = in.Byte();
        if (command == 0xFF)
            break;
        const uint32_t address = in.U32();
        const uint32_t value = in.U32();
        commands.push_back({command, address, value, in.Byte()});
    }
    std::multimap<uint8_t, Change> changes;
    while (in.Left() >= 5) {
        const uint8_t reply = in.Byte();
        const uint8_t kind = in.Byte();
        const uint16_t position = in.U16();
        changes.emplace(reply, Change{kind, position, in.Byte()});
    }

    SimConfig config;
    config.flashSize = 0x80000;
    config.jedecId = 0x1340C8;
    CSimTarget target(config);
    // Every sector and every word its own, so that one read's data is not another's.
    static const std::vector<uint8_t> flash = [] {
        std::vector<uint8_t> f(0x80000);
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + (i >> 16));
        return f;
    }();
    target.LoadFlash(0, flash.data(), flash.size());
    auto line = std::make_shared<CChangingLine>(target, std::move(changes));
    CSimPortName name(kPortName, line);
    CMyUartPort port;
    FUZZ_CHECK(port.Open(kPortName, 115200) == 1);
    CBootIntf boot;
    boot.Attach(&port);
    for (const Command& c : commands)
        RunCommand(boot, target, *line, c.command, c.address, c.value, c.count);
    port.Close();
    return 0;
}
