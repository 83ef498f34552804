// The VQ2210-family connect against the simulated target's VQ2210 side, in-process on a virtual
// clock: each chip-id variant, a late or missing handshake, the register fix-up, and a dead
// target that ends -9 once the bus-acquisition time has passed.
#include "engine/vq2210.h"
#include "link/boot_constants.h"
#include "link/vq2210_regs.h"
#include "tests/engine/view_fixture.h"
#include "tests/sim/sim_vq2210.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kWorkingRate = 2000000;
constexpr uint32_t kTimeoutSeconds = 2;
constexpr int64_t kSecond = 1'000'000'000;

SimConfig Vq2210Target(const SimVq2210Config& side, bool bootLoader = true)
{
    SimConfig c;
    c.bootLoaderPresent = bootLoader;
    c.chipSide = std::make_shared<CSimVq2210>(side);
    return c;
}

class Connect2210 : public ViewFixture {
protected:
    explicit Connect2210(SimConfig config) : ViewFixture(config)
    {
        view.m_bGuiMode = 0;
        view.m_nCliChip = CHIP_VQ2210;
        view.m_nBaud = kWorkingRate;
        view.m_nTmrGetBus = kTimeoutSeconds;
        view.m_strComPort = kPortName;
        EXPECT_EQ(view.m_port.Open(kPortName, kBootBaudRate), 1);
    }

    int Connect()
    {
        startNs = clock.Now();
        return view.ConnectDevice2210(static_cast<float>(view.m_nTmrGetBus));
    }
    double Seconds() { return double(clock.Now() - startNs) / kSecond; }

    int64_t startNs = 0;
};

struct ConnectCase {
    const char* name;
    SimVq2210Config side;
    int result;
    bool handshake;      // a handshake was answered
    uint32_t rate;       // the target's rate afterwards
    bool finished;       // the connect ended the operation itself
    uint32_t fixup;      // the fix-up register afterwards (the target starts it at kFixupBefore)
};

constexpr uint32_t kFixupBefore = 0x00040001;  // bit 18 set, bit 19 clear
constexpr uint32_t kFixupAfter = 0x00080001;

const ConnectCase kCases[] = {
    {"PlainPart", {}, kConnected2210, true, kWorkingRate, false, kFixupBefore},
    {"Vq2220TakesNoHandshakeNorBaudSwitch", {.chipId = kChipIdVq2220}, kConnectedVq2220, false, kBootBaudRate,
     false, kFixupBefore},
    {"Vq2240GetsBit19SetAndBit18Cleared", {.chipId = 0x224055}, kConnected2210, true, kWorkingRate, false,
     kFixupAfter},
    {"Vq2240WhoseFixUpDoesNotTake", {.chipId = 0x224055, .fixupSticks = true}, -19, true, kBootBaudRate, true,
     kFixupBefore},
    {"LateHandshake", {.handshakeLateNs = 700'000'000}, kConnected2210, true, kWorkingRate, false, kFixupBefore},
    {"HandshakeThatNeverComes", {.handshakeNever = true}, -9, false, kBootBaudRate, true, kFixupBefore},
};

class Connect2210Cases : public Connect2210, public ::testing::WithParamInterface<ConnectCase> {
protected:
    Connect2210Cases() : Connect2210(Vq2210Target(GetParam().side)) {}
};

TEST_P(Connect2210Cases, EndsAsTheChipAnswers)
{
    const ConnectCase& c = GetParam();
    EXPECT_EQ(Connect(), c.result);
    EXPECT_EQ(target.BaudRate(), c.rate);
    int answered = 0;
    for (const SimLogEntry& e : target.Log())
        if (e.cmd == SimCmd::Handshake && e.outcome.empty())
            ++answered;
    EXPECT_EQ(answered, c.handshake ? 1 : 0);
    EXPECT_EQ(view.m_bFinished.Load(), c.finished ? 1 : 0);
    EXPECT_EQ(target.Word(kFixupRegister2210), c.fixup);
    if (c.finished) {
        EXPECT_EQ(view.m_nExitCode.load(), c.result);
    }
    if (c.result == kConnected2210) {  // the watchdog was switched off (period 0, second key)
        EXPECT_EQ(target.Word(kWatchdogRegister), uint32_t(kWatchdogKey2) << 16);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, Connect2210Cases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The virtual clock with a bound of its own for a connect that might not end: once its time
// has run kBoundSeconds, a stop is requested (the connect loops test it on every pass, so a loop
// that lost its time-out ends and the time checks fail instead of the suite hanging); a connect
// that goes on past the bound by as much again ends the test program.
class CBoundedClock : public MTimerClock {
public:
    static constexpr int64_t kBoundSeconds = 60;

    CBoundedClock(CVirtualClock& clock, CViewCore& view) : m_clock(clock), m_view(view), m_startNs(clock.Now())
    {
        MTimerSetClock(this);
    }
    ~CBoundedClock() override { MTimerSetClock(&m_clock); }

    int64_t Now() override { return m_clock.Now(); }
    void SleepFor(int64_t nanoseconds) override
    {
        m_clock.SleepFor(nanoseconds);
        const int64_t ran = m_clock.Now() - m_startNs;
        if (ran > kBoundSeconds * kSecond)
            m_view.m_nStop = 1;
        if (ran > 2 * kBoundSeconds * kSecond) {
            std::fprintf(stderr, "the connect runs on past its bound and its stop request\n");
            std::abort();
        }
    }

private:
    CVirtualClock& m_clock;
    CViewCore& m_view;
    int64_t m_startNs;
};

class Connect2210Dead : public Connect2210 {
protected:
    Connect2210Dead() : Connect2210(Vq2210Target({}, false)) {}

    CBoundedClock bounded{clock, view};
};

TEST_F(Connect2210Dead, EndsMinus9OnceTheBusAcquisitionTimeHasPassed)
{
    EXPECT_EQ(Connect(), -9);
    EXPECT_GT(Seconds(), double(kTimeoutSeconds));
    EXPECT_LT(Seconds(), kTimeoutSeconds + 0.1);
    EXPECT_EQ(view.m_nExitCode.load(), -9);
    // One reset frame after every 101 missed link checks.
    const int checks = target.CountLog(SimCmd::LinkCheck);
    EXPECT_GT(checks, 101);
    EXPECT_EQ(target.CountLog(SimCmd::Reset), checks / 101);
}

TEST_F(Connect2210Dead, EndsMinus9AtOnceWhenStopped)
{
    view.m_nStop = 1;
    EXPECT_EQ(Connect(), -9);
    EXPECT_EQ(target.CountLog(SimCmd::LinkCheck), 0);
}

TEST_F(Connect2210Dead, HangsNoLongerThanItsTimeOutWhenTheTimeOutIsZero)
{
    view.m_nTmrGetBus = 0;
    EXPECT_EQ(Connect(), -9);
    EXPECT_LT(Seconds(), 0.1);
}

} // namespace
