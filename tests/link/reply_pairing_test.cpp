// Replies paired with the commands they answer, on the in-process target with a virtual clock: a
// reply that comes after its command timed out is passed over by the next command, a lost one
// costs the next command nothing, link checks each wait for their own reply, and a command never
// succeeds with the reply of an earlier command whose reply looks the same (late, sent twice or
// in place of a lost one).
#include "link/boot_constants.h"
#include "link/boot_intf.h"
#include "support/crc32.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kLatencyNs = 4 * kMs;

class ReplyPairing : public ::testing::Test {
protected:
    ReplyPairing() : target(Config()) {}

    static SimConfig Config()
    {
        SimConfig c;
        c.replyLatencyNs = kLatencyNs;
        return c;
    }
    void SetUp() override
    {
        ASSERT_EQ(port.Open("sim0", 115200), 1);
        ASSERT_EQ(boot.Attach(&port), 1);
        target.SetWord(0x100, 0x1111);
        target.SetWord(0x200, 0x2222);
        target.SetStatusRegister(0, 0x1C);
        target.SetStatusRegister(1, 0x02);
        sector.assign(4096, 0);
        for (size_t i = 0; i < sector.size(); ++i)
            sector[i] = static_cast<uint8_t>(i * 7 + 1);
        target.LoadFlash(0x1000, sector.data(), sector.size());
    }
    // Nothing is left on the line once everything has had time to come.
    size_t PendingAfterAWhile()
    {
        SleepMs(500);
        return device->Pending();
    }

    CVirtualClock clock;
    CSimTarget target;
    std::shared_ptr<CSimDevice> device = std::make_shared<CSimDevice>(&target);
    CSimPortName name{"sim0", device};
    CMyUartPort port;
    CBootIntf boot;
    Bytes sector;
};

// One command with its outputs checked: 1 when it returned 1 with the right outputs.
struct Step {
    const char* what;
    SimCmd cmd;
    float timeout;  // the command's reply time-out
    std::function<bool(CBootIntf&, const Bytes& sector)> run;
};
// A host stall before the command that outlasts its time-out: the reply comes 30 ms late.
SimFault StallPast(const Step& step)
{
    return SimFault::HostStall(step.cmd, static_cast<int64_t>(step.timeout * 1e9) + 30 * kMs);
}

const Step kReadReg100 = {"ReadReg 0x100", SimCmd::ReadReg, CBootIntf::kTimeoutRegWord, [](CBootIntf& b, const Bytes&) {
                              uint32_t v = 0;
                              return b.ReadReg(0x100, &v) == 1 && v == 0x1111;
                          }};
const Step kReadReg200 = {"ReadReg 0x200", SimCmd::ReadReg, CBootIntf::kTimeoutRegWord, [](CBootIntf& b, const Bytes&) {
                              uint32_t v = 0;
                              return b.ReadReg(0x200, &v) == 1 && v == 0x2222;
                          }};
const Step kWatchdogWrite = {"WriteReg watchdog", SimCmd::WriteReg, CBootIntf::kTimeoutWriteReg, [](CBootIntf& b, const Bytes&) {
                                 return b.WriteReg(kWatchdogRegister, 0x5AFFFF) == 1;
                             }};
const Step kReadSr1 = {"FlashReadSR 05", SimCmd::FlashReadSR, CBootIntf::kTimeoutStatusReg, [](CBootIntf& b, const Bytes&) {
                           uint8_t v = 0;
                           return b.FlashReadSR(0x05, &v) == 1 && v == 0x1C;
                       }};
const Step kReadSr2 = {"FlashReadSR 35", SimCmd::FlashReadSR, CBootIntf::kTimeoutStatusReg, [](CBootIntf& b, const Bytes&) {
                           uint8_t v = 0;
                           return b.FlashReadSR(0x35, &v) == 1 && v == 0x02;
                       }};
const Step kRead4K = {"FlashRead4K 0x1000", SimCmd::FlashRead4K, CBootIntf::kTimeoutFlashRead4K, [](CBootIntf& b, const Bytes& sector) {
                          Bytes back(4096);
                          return b.FlashRead4K(0x1000, back.data()) == 1 && back == sector;
                      }};
const Step kWrite4K = {"FlashWrite4K 0x3000", SimCmd::FlashWrite4K, CBootIntf::kTimeoutFlashWrite4K, [](CBootIntf& b, const Bytes& sector) {
                           return b.FlashWrite4K(0x3000, sector.data()) == 1;
                       }};
const Step kLinkCheck = {"LinkCheck", SimCmd::LinkCheck, 0.05f, [](CBootIntf& b, const Bytes&) {
                             return b.LinkCheck(0.05f) == 1;
                         }};

// The host stalls before the first command goes out, so its reply comes after its time-out; the
// next command passes it over and gets its own reply, whatever the two commands are.
TEST_F(ReplyPairing, ALateReplyIsPassedOverByTheNextCommand)
{
    const std::pair<Step, Step> cases[] = {
        {kReadReg100, kReadReg200}, {kWatchdogWrite, kWrite4K}, {kReadSr2, kReadSr1},
        {kRead4K, kReadReg200},     {kReadSr1, kLinkCheck},     {kLinkCheck, kRead4K},
    };
    for (const auto& [late, next] : cases) {
        SCOPED_TRACE(std::string(late.what) + " late, then " + next.what);
        target.InjectFault(StallPast(late));
        EXPECT_FALSE(late.run(boot, sector));
        EXPECT_TRUE(next.run(boot, sector));
        EXPECT_TRUE(kReadReg100.run(boot, sector)) << "the link stays in step";
        EXPECT_EQ(PendingAfterAWhile(), 0u);
        EXPECT_EQ(port.LateRepliesAwaited(), 0u);
    }
}

// A reply that never comes (lost on the line) costs the next command nothing, also when the next
// command repeats it.
TEST_F(ReplyPairing, ALostReplyCostsTheNextCommandNothing)
{
    const std::pair<Step, Step> cases[] = {
        {kReadReg100, kReadReg200}, {kReadReg100, kReadReg100}, {kReadSr1, kReadSr1},
        {kWatchdogWrite, kWrite4K}, {kRead4K, kRead4K},
    };
    for (const auto& [lost, next] : cases) {
        SCOPED_TRACE(std::string(lost.what) + " lost, then " + next.what);
        target.InjectFault(SimFault::Drop(lost.cmd));
        EXPECT_FALSE(lost.run(boot, sector));
        EXPECT_TRUE(next.run(boot, sector));
        EXPECT_TRUE(kReadSr2.run(boot, sector)) << "the link stays in step";
        EXPECT_EQ(PendingAfterAWhile(), 0u);
    }
}

// A repeat of a command whose reply is late takes the late reply (the two say the same); the next
// other command passes over the repeat's own reply.
TEST_F(ReplyPairing, ARepeatTakesTheLateReplyAndTheNextCommandPassesOverItsOwn)
{
    target.InjectFault(StallPast(kReadSr1));
    EXPECT_FALSE(kReadSr1.run(boot, sector));
    EXPECT_TRUE(kReadSr1.run(boot, sector));
    EXPECT_TRUE(kReadSr2.run(boot, sector));
    EXPECT_TRUE(kReadSr1.run(boot, sector));
    EXPECT_EQ(PendingAfterAWhile(), 0u);
}

// The host stalls before a link check goes out, so the check times out and its reply comes
// late: every later check still waits for its own reply, one adapter latency after it was sent,
// and leaves nothing behind.
TEST_F(ReplyPairing, AfterALateLinkCheckEveryCheckWaitsForItsOwnReply)
{
    target.InjectFault(SimFault::HostStall(SimCmd::LinkCheck, 60 * kMs));
    EXPECT_EQ(boot.LinkCheck(0.05f), -1);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const int64_t start = MTimerCounter();
        EXPECT_EQ(boot.LinkCheck(0.05f), 1);
        EXPECT_GE(MTimerCounter() - start, kLatencyNs);
    }
    EXPECT_EQ(PendingAfterAWhile(), 0u);
    EXPECT_EQ(target.CountLog(SimCmd::LinkCheck), 11);
}

// A late reply is looked for however late it comes, also after the window: the next command
// passes it over and gets its own reply.
TEST_F(ReplyPairing, ALateReplyIsPassedOverHoweverLateItComes)
{
    const auto window = static_cast<int64_t>(CMyUartPort::kLateReplyWindow * 1000) * kMs;
    target.InjectFault(SimFault::Delay(SimCmd::ReadReg, window + 500 * kMs));
    EXPECT_FALSE(kReadReg100.run(boot, sector));
    SleepMs(static_cast<uint32_t>(window / kMs) + 600);
    EXPECT_EQ(port.LateRepliesAwaited(), 1u);
    EXPECT_TRUE(kReadReg200.run(boot, sector)) << "the late reply, passed over";
    EXPECT_EQ(port.LateRepliesAwaited(), 0u);
    EXPECT_EQ(PendingAfterAWhile(), 0u);
}

// A drain re-synchronises a link whose replies came out of step: what still comes is dropped,
// the late replies passed over as they come.
TEST_F(ReplyPairing, ADrainDropsWhatStillComesAndPassesOverTheLateReplies)
{
    target.InjectFault(StallPast(kRead4K));
    EXPECT_FALSE(kRead4K.run(boot, sector));
    EXPECT_EQ(port.LateRepliesAwaited(), 1u);
    const int64_t start = MTimerCounter();
    EXPECT_EQ(port.DrainStaleReplies(), 4111u);
    EXPECT_EQ(port.LateRepliesAwaited(), 0u);
    // The late reply came 34 ms after the time-out; then the line stayed quiet 20 ms.
    EXPECT_EQ(MTimerCounter() - start, 34 * kMs + 20 * kMs);
    EXPECT_TRUE(kReadReg200.run(boot, sector));
}

const Step kCrcWhole = {"CheckCRC 0x1000+0x1000", SimCmd::CheckCRC, 1.0f, [](CBootIntf& b, const Bytes& sector) {
                             uint32_t crc = 0;
                             return b.CheckCRC(0x1000, 0x1000, &crc, 1) == 1 &&
                                    crc == Crc32Update(kCrc32Start, sector.data(), 0x1000);
                         }};
const Step kCrcHalf = {"CheckCRC 0x1000+0x800", SimCmd::CheckCRC, 1.0f, [](CBootIntf& b, const Bytes& sector) {
                           uint32_t crc = 0;
                           return b.CheckCRC(0x1000, 0x800, &crc, 1) == 1 &&
                                  crc == Crc32Update(kCrc32Start, sector.data(), 0x800);
                       }};

// A command times out and its reply comes 100 ms later, inside the window, after the line was
// quiet for longer than the drain's quiet gap: the reply is swallowed (by a drain, or passed over
// by the next command) and the next command gets its own reply, also when the two replies look
// alike.
TEST_F(ReplyPairing, AReplyAHundredMillisecondsLateIsSwallowedAndTheNextCommandGetsItsOwn)
{
    const std::pair<Step, Step> commands[] = {{kReadReg100, kReadReg200}, {kCrcWhole, kCrcHalf}};
    for (const bool drain : {true, false}) {
        for (const auto& [late, next] : commands) {
            SCOPED_TRACE(std::string(late.what) + " answered 100 ms after its time-out, " +
                         (drain ? "a drain, " : "50 ms of quiet, ") + next.what);
            const auto timeout = static_cast<int64_t>(late.timeout * 1e9);
            target.InjectFault(SimFault::Delay(late.cmd, timeout + 100 * kMs - kLatencyNs));
            const int64_t start = MTimerCounter();
            EXPECT_FALSE(late.run(boot, sector));
            EXPECT_EQ(port.LateRepliesAwaited(), 1u);
            if (drain) {
                EXPECT_EQ(port.DrainStaleReplies(), late.cmd == SimCmd::CheckCRC ? 11u : 15u);
                EXPECT_EQ(MTimerCounter() - start, timeout + 100 * kMs + 20 * kMs) << "the reply, then 20 ms quiet";
                EXPECT_EQ(port.LateRepliesAwaited(), 0u);
            } else {
                SleepMs(50);
            }
            EXPECT_TRUE(next.run(boot, sector));
            EXPECT_EQ(port.LateRepliesAwaited(), 0u);
            EXPECT_EQ(PendingAfterAWhile(), 0u);
        }
    }
}

// A drain waits for an owed reply as long as its window: one that comes within it is passed over;
// one that does not is still owed afterwards, and the next command of its head passes it over.
TEST_F(ReplyPairing, ADrainWaitsForAnOwedReplyAsLongAsItsWindow)
{
    struct Case {
        int64_t answeredAfterNs;  // after the command was sent
        uint32_t dropped;
        int64_t drainEndsNs;  // after the time-out
        size_t owedAfter;
    };
    const Case cases[] = {{1700 * kMs, 11, 700 * kMs + 20 * kMs, 0}, {2500 * kMs, 0, 1000 * kMs + 20 * kMs, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answeredAfterNs / kMs);
        target.InjectFault(SimFault::Delay(SimCmd::CheckCRC, c.answeredAfterNs - kLatencyNs));
        EXPECT_FALSE(kCrcWhole.run(boot, sector));
        const int64_t timedOut = MTimerCounter();
        EXPECT_EQ(port.DrainStaleReplies(), c.dropped);
        EXPECT_GE(MTimerCounter() - timedOut, c.drainEndsNs);
        EXPECT_LE(MTimerCounter() - timedOut, c.drainEndsNs + 1000) << "within a microsecond";
        EXPECT_EQ(port.LateRepliesAwaited(), c.owedAfter);
        EXPECT_TRUE(kCrcHalf.run(boot, sector));
        EXPECT_EQ(PendingAfterAWhile(), 0u);
    }
}

// ---- Replies that look alike ------------------------------------------------------------------

// What the last command of a row returned: its own reply's outputs, the outputs of the first
// command's reply, or a failure (a reply of another head fails its check; a time-out).
enum class Got { Own, FirstsData, OtherData, Failed };

const char* GotName(Got got)
{
    switch (got) {
    case Got::Own: return "its own reply";
    case Got::FirstsData: return "the first command's data";
    case Got::OtherData: return "other data";
    case Got::Failed: return "a failure";
    }
    return "?";
}

void PrintTo(Got got, std::ostream* out)
{
    *out << GotName(got);
}

// One line to a target on the virtual clock (the caller's), set up for the rows below.
struct AlikeLine {
    static constexpr uint32_t kWordAddress = 0x200000;
    static constexpr uint32_t kOldWord = 0x11111111, kNewWord = 0x07070707;
    static constexpr uint32_t kRegister = 0x100;
    static constexpr uint32_t kOldReg = 0x1111, kNewReg = 0x5A5A;

    explicit AlikeLine(const std::string& portName) : name(portName, device)
    {
        flash.resize(0x10000);
        for (size_t i = 0; i < flash.size(); ++i)
            flash[i] = static_cast<uint8_t>(i * 11 + (i >> 8) + 3);
        target.LoadFlash(0, flash.data(), flash.size());
        target.SetWord(kWordAddress, kOldWord);
        target.SetWord(kRegister, kOldReg);
        EXPECT_EQ(port.Open(portName, 115200), 1);
        boot.Attach(&port);
    }
    uint32_t Crc(uint32_t start, uint32_t length) const
    {
        return Crc32Update(kCrc32Start, flash.data() + start, length);
    }

    CSimTarget target{[] {
        SimConfig c;
        c.replyLatencyNs = kLatencyNs;
        return c;
    }()};
    std::shared_ptr<CSimDevice> device = std::make_shared<CSimDevice>(&target);
    CSimPortName name;
    CMyUartPort port;
    CBootIntf boot;
    Bytes flash;
};

// The first command, whose reply goes wrong; perhaps a command that changes what the first one
// read; then a command whose reply has the first one's head: the same command bytes but a state
// changed in between, or other command bytes that the reply does not echo.
struct AlikeRow {
    const char* what;
    SimCmd first;
    float firstTimeout;
    std::function<void(AlikeLine&)> runFirst;
    float betweenTimeout;  // 0: nothing in between
    std::function<void(AlikeLine&)> runBetween;
    std::optional<SimFault> secondFault;  // the target's own outcome of the last command
    std::function<Got(AlikeLine&)> runLast;
    Got late, doubled, lost;  // what the last command gets
};

Got Judge(int result, bool own, bool firsts)
{
    if (result != 1)
        return Got::Failed;
    return own ? Got::Own : firsts ? Got::FirstsData : Got::OtherData;
}

const std::vector<AlikeRow>& AlikeRows()
{
    using L = AlikeLine;
    static const Bytes data(4096, 0x3C);
    static const std::vector<AlikeRow> rows = {
        {"CheckCRC of 0xC000+0x100, then of 0+0x1000", SimCmd::CheckCRC, 1.0f,
         [](L& l) {
             uint32_t crc = 0;
             l.boot.CheckCRC(0xC000, 0x100, &crc, 1);
         },
         0, nullptr, std::nullopt,
         [](L& l) {
             uint32_t crc = 0;
             const int r = l.boot.CheckCRC(0, 0x1000, &crc, 1);
             return Judge(r, crc == l.Crc(0, 0x1000), crc == l.Crc(0xC000, 0x100));
         },
         Got::Own, Got::Own, Got::Own},
        {"ReadWord, WriteWord of a new value, ReadWord", SimCmd::ReadWord, CBootIntf::kTimeoutRegWord,
         [](L& l) {
             uint32_t v = 0;
             l.boot.ReadWord(L::kWordAddress, &v);
         },
         CBootIntf::kTimeoutRegWord, [](L& l) { l.boot.WriteWord(L::kWordAddress, L::kNewWord); }, std::nullopt,
         [](L& l) {
             uint32_t v = 0;
             const int r = l.boot.ReadWord(L::kWordAddress, &v);
             return Judge(r, v == L::kNewWord, v == L::kOldWord);
         },
         Got::Own, Got::Own, Got::Own},
        {"ReadReg, WriteReg of a new value, ReadReg", SimCmd::ReadReg, CBootIntf::kTimeoutRegWord,
         [](L& l) {
             uint32_t v = 0;
             l.boot.ReadReg(L::kRegister, &v);
         },
         CBootIntf::kTimeoutWriteReg, [](L& l) { l.boot.WriteReg(L::kRegister, L::kNewReg); }, std::nullopt,
         [](L& l) {
             uint32_t v = 0;
             const int r = l.boot.ReadReg(L::kRegister, &v);
             return Judge(r, v == L::kNewReg, v == L::kOldReg);
         },
         Got::Own, Got::Own, Got::Own},
        // The second erase does not take (status 1): taking the first one's reply (status 0)
        // would report it done.
        {"FlashErase4K, FlashWrite4K, FlashErase4K that fails", SimCmd::FlashErase4K, CBootIntf::kTimeoutFlashErase4K,
         [](L& l) { l.boot.FlashErase4K(0x3000); }, CBootIntf::kTimeoutFlashWrite4K,
         [](L& l) { l.boot.FlashWrite4K(0x3000, data.data()); }, SimFault::Fail(SimCmd::FlashErase4K, 0x3000, 1),
         [](L& l) {
             const int r = l.boot.FlashErase4K(0x3000);
             return Judge(r, l.boot.LastStatus() != 0, l.boot.LastStatus() == 0);
         },
         Got::Own, Got::Own, Got::Own},
        // Two writes to one sector with other data: the reply echoes the address only.
        {"FlashWrite4K, FlashWrite4K of other data that fails", SimCmd::FlashWrite4K, CBootIntf::kTimeoutFlashWrite4K,
         [](L& l) { l.boot.FlashWrite4K(0x5000, l.flash.data()); }, 0, nullptr,
         SimFault::Fail(SimCmd::FlashWrite4K, 0x5000, 1),
         [](L& l) {
             const int r = l.boot.FlashWrite4K(0x5000, data.data());
             return Judge(r, l.boot.LastStatus() != 0, l.boot.LastStatus() == 0);
         },
         Got::Own, Got::Own, Got::Own},
    };
    return rows;
}

// The first command's reply comes late (its host stalled past its time-out and past the time-out
// of the command in between, so both replies come late, in order), comes twice, or is lost. The
// last command, whose reply has the first one's head, never returns 1 with the first one's data:
// what is still to come of the first one is passed over (a link check shows when a lost one will
// not come), and it gets its own reply. A reply sent twice ahead of a command of another head
// fails that command's check, and that command's own reply is passed over by the next.
TEST(ReplyPairingAlike, ACommandNeverSucceedsWithTheDataOfAnEarlierReplyThatLooksTheSame)
{
    enum class Fault { Late, Doubled, Lost };
    const std::pair<Fault, const char*> faults[] = {
        {Fault::Late, "late"}, {Fault::Doubled, "sent twice"}, {Fault::Lost, "lost"}};
    CVirtualClock clock;
    int line = 0;
    for (const AlikeRow& row : AlikeRows()) {
        for (const auto& [fault, faultName] : faults) {
            SCOPED_TRACE(std::string(row.what) + ": the first reply " + faultName);
            AlikeLine l("alike" + std::to_string(line++));
            const auto pastTimeOuts = static_cast<int64_t>((row.firstTimeout + row.betweenTimeout) * 1e9) + 50 * kMs;
            switch (fault) {
            case Fault::Late: l.target.InjectFault(SimFault::HostStall(row.first, pastTimeOuts)); break;
            case Fault::Doubled: l.target.InjectFault(SimFault::Double(row.first)); break;
            case Fault::Lost: l.target.InjectFault(SimFault::Drop(row.first)); break;
            }
            row.runFirst(l);
            if (row.runBetween)
                row.runBetween(l);
            if (row.secondFault)
                l.target.InjectFault(*row.secondFault);
            const Got got = row.runLast(l);
            EXPECT_NE(got, Got::FirstsData);
            const Got expected = fault == Fault::Late ? row.late : fault == Fault::Doubled ? row.doubled : row.lost;
            EXPECT_EQ(got, expected);
            // Whatever happened, a drain brings the link back in step.
            l.port.DrainStaleReplies();
            uint32_t v = 0;
            EXPECT_EQ(l.boot.ReadReg(0x4000, &v), 1);
        }
    }
}

// ---- Replies later than the window ------------------------------------------------------------

// The first command's reply comes the given time after the command was sent (the replies after
// it queue behind); perhaps something in between (a drain, a command that changes what the first
// one read); then a command whose reply has the first one's head. It never returns 1 with the
// first one's data: a link check before it shows whether the first reply is still to come (it is
// passed over) or was lost; when the link check is not answered within the window either, the
// command is not sent and fails.
struct LateRow {
    const char* what;
    SimCmd first;
    int64_t answeredAfterNs;
    std::function<void(AlikeLine&)> runFirst;
    std::function<void(AlikeLine&)> runBetween;  // may be empty
    std::function<Got(AlikeLine&)> runLast;
    Got expected;
};

TEST(ReplyPairingLate, AReplyLaterThanTheWindowIsNeverTakenForALaterCommandsOwn)
{
    using L = AlikeLine;
    constexpr int64_t kSecond = 1000 * kMs;
    const auto crcFirst = [](L& l) {
        uint32_t crc = 0;
        l.boot.CheckCRC(0xC000, 0x100, &crc, 1);
    };
    const auto crcLast = [](L& l) {
        uint32_t crc = 0;
        const int r = l.boot.CheckCRC(0, 0x1000, &crc, 1);
        return Judge(r, crc == l.Crc(0, 0x1000), crc == l.Crc(0xC000, 0x100));
    };
    const auto readFirst = [](L& l) {
        uint32_t v = 0;
        l.boot.ReadWord(L::kWordAddress, &v);
    };
    const auto write = [](L& l) { l.boot.WriteWord(L::kWordAddress, L::kNewWord); };
    const auto readLast = [](L& l) {
        uint32_t v = 0;
        const int r = l.boot.ReadWord(L::kWordAddress, &v);
        return Judge(r, v == L::kNewWord, v == L::kOldWord);
    };
    const auto drain = [](L& l) { l.port.DrainStaleReplies(); };
    const LateRow rows[] = {
        {"CheckCRC answered after 1.7 s, a drain, CheckCRC of another range", SimCmd::CheckCRC, 1700 * kMs,
         crcFirst, drain, crcLast, Got::Own},
        {"CheckCRC answered after 2.5 s, a drain, CheckCRC of another range", SimCmd::CheckCRC, 2500 * kMs,
         crcFirst, drain, crcLast, Got::Own},
        {"CheckCRC answered after 1.7 s, CheckCRC of another range", SimCmd::CheckCRC, 1700 * kMs, crcFirst,
         nullptr, crcLast, Got::Own},
        {"CheckCRC answered after 2.5 s, CheckCRC of another range", SimCmd::CheckCRC, 2500 * kMs, crcFirst,
         nullptr, crcLast, Got::Failed},
        {"ReadWord answered after 1.15 s, WriteWord of a new value, ReadWord", SimCmd::ReadWord, 1150 * kMs,
         readFirst, write, readLast, Got::Own},
        {"ReadWord answered after 3 s, WriteWord of a new value, ReadWord", SimCmd::ReadWord, 3 * kSecond,
         readFirst, write, readLast, Got::Failed},
    };
    CVirtualClock clock;
    int line = 0;
    for (const LateRow& row : rows) {
        SCOPED_TRACE(row.what);
        L l("late" + std::to_string(line++));
        l.target.InjectFault(SimFault::Delay(row.first, row.answeredAfterNs - kLatencyNs));
        row.runFirst(l);
        if (row.runBetween)
            row.runBetween(l);
        const Got got = row.runLast(l);
        EXPECT_NE(got, Got::FirstsData);
        EXPECT_EQ(got, row.expected);
        // Once everything has come, the link is in step again.
        SleepMs(3000);
        uint32_t v = 0;
        EXPECT_EQ(l.boot.ReadReg(0x4000, &v), 1);
        EXPECT_EQ(row.runLast(l), Got::Own);
    }
}

// A command whose reply could not be told from one still owed, when the link check that was to
// settle it is not answered, is not sent; the link says why until the exchange starts anew.
TEST(ReplyPairingLate, ACommandThatCouldTakeAnOwedReplyIsNotSentAndTheLinkSaysWhy)
{
    CVirtualClock clock;
    AlikeLine l("owed");
    l.target.InjectFault(SimFault::Delay(SimCmd::CheckCRC, 2500 * kMs));
    uint32_t crc = 0;
    EXPECT_EQ(l.boot.CheckCRC(0xC000, 0x100, &crc, 1), -1);
    EXPECT_EQ(l.port.LinkFailure(), "");
    const int64_t start = MTimerCounter();
    EXPECT_EQ(l.boot.CheckCRC(0, 0x1000, &crc, 1), -1);
    EXPECT_EQ(MTimerCounter() - start, static_cast<int64_t>(CMyUartPort::kLateReplyWindow * 1e9))
        << "the link check's window";
    EXPECT_EQ(l.target.CountLog(SimCmd::CheckCRC), 1) << "the second CRC was not sent";
    EXPECT_EQ(l.target.CountLog(SimCmd::LinkCheck), 1);
    EXPECT_EQ(l.port.LinkFailure(), "the device port owed still owed the reply of an earlier command that would look "
                                    "like the next command's, and a link check to settle it got no answer: that "
                                    "command was not sent");
    l.port.Close();
    EXPECT_EQ(l.port.Open("owed", 115200), 1);
    EXPECT_EQ(l.port.LinkFailure(), "");
}


// More replies owed than are looked for one by one (a target that answers nothing for seconds
// while the host's commands time out, then answers them all in order): the oldest is no longer
// told by its head, but a later command whose reply has its head never returns 1 with its data.
// A link check goes first: when the old reply comes in its place, the command is not sent and the
// link says why; once everything has come, the link is in step again.
TEST(ReplyPairingLate, AReplyOwedBeyondTheNumberLookedForIsNeverTakenForALaterCommandsOwn)
{
    using L = AlikeLine;
    constexpr int64_t kAnsweredAfter = 10'000 * kMs;
    CVirtualClock clock;
    L l("many");
    l.target.InjectFault(SimFault::Delay(SimCmd::ReadWord, kAnsweredAfter - kLatencyNs));
    const int64_t start = MTimerCounter();
    uint32_t v = 0;
    EXPECT_EQ(l.boot.ReadWord(L::kWordAddress, &v), -1);
    EXPECT_EQ(l.boot.WriteWord(L::kWordAddress, L::kNewWord), -1);
    for (uint32_t i = 0; i + 1 < CMyUartPort::kMaxLateReplies; ++i)
        EXPECT_EQ(l.boot.ReadReg(0x1000 + 4 * i, &v), -1);
    EXPECT_EQ(l.port.LateRepliesAwaited(), CMyUartPort::kMaxLateReplies) << "the first no longer looked for";
    // The replies come while the last command waits for its own.
    ASSERT_LT(MTimerCounter() - start, kAnsweredAfter - 50 * kMs);
    SleepNs(kAnsweredAfter - 50 * kMs - (MTimerCounter() - start));
    const int r = l.boot.ReadWord(L::kWordAddress, &v);
    const Got got = Judge(r, v == L::kNewWord, v == L::kOldWord);
    EXPECT_NE(got, Got::FirstsData);
    EXPECT_EQ(got, Got::Failed);
    EXPECT_EQ(l.target.CountLog(SimCmd::ReadWord), 1) << "the last ReadWord was not sent";
    EXPECT_NE(l.port.LinkFailure().find("that command was not sent"), std::string::npos) << l.port.LinkFailure();
    SleepMs(3000);
    EXPECT_EQ(l.boot.ReadReg(0x4000, &v), 1);
    EXPECT_EQ(l.boot.ReadWord(L::kWordAddress, &v), 1);
    EXPECT_EQ(v, L::kNewWord);
}

} // namespace
