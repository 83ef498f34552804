// CViewCore::ConnectDevice2210: the capture of a VQ2210-family boot loader (engine/vq2210.h).
#include "engine/vq2210.h"

#include "engine/bus_acquire.h"
#include "engine/op_result.h"
#include "engine/view_core.h"
#include "link/boot_intf.h"
#include "link/vq2210_regs.h"
#include "support/mtimer.h"

#include <string>

namespace {

constexpr uint32_t kStopRequested = 1;

bool StopRequested(const CViewCore& view)
{
    return view.m_nStop.load() == kStopRequested;
}

bool TimedOut(const MTimer& timer, float timeoutSeconds)
{
    return timer.GetElapsed() > static_cast<double>(timeoutSeconds);
}

// Both failures end the connect with OP_NO_BOOT_LOADER; the value only picks the reason that is
// told.
enum class Wait { Answered, Stopped, TimedOut };

// Link checks until one is answered, a reset frame after every 101 misses.
Wait LinkCheckLoop(CViewCore& view, CBootIntf& boot, const MTimer& timer, float timeoutSeconds)
{
    int misses = 0;
    for (;;) {
        if (StopRequested(view))
            return Wait::Stopped;
        if (boot.LinkCheck(kLinkCheckWindow2210) >= 1)
            return Wait::Answered;
        // The time is looked at only after a miss, so an answer that comes in late still counts as
        // a capture.
        if (TimedOut(timer, timeoutSeconds))
            return Wait::TimedOut;
        // The count goes up before the comparison, so the reset frame follows the first miss past
        // the limit.
        if (++misses > kMissesPerResetFrame2210) {
            misses = 0;
            view.SendResetFrame();
        }
    }
}

// Checks in the same order as LinkCheckLoop but sends no reset frame between misses.
Wait HandshakeLoop(CViewCore& view, CBootIntf& boot, const MTimer& timer, float timeoutSeconds)
{
    for (;;) {
        if (StopRequested(view))
            return Wait::Stopped;
        if (boot.Handshake() >= 1)
            return Wait::Answered;
        if (TimedOut(timer, timeoutSeconds))
            return Wait::TimedOut;
    }
}

bool IsVq2240(uint32_t chipId)
{
    // Only the bits under the mask decide, so ids that differ elsewhere still count as VQ2240.
    return (chipId & kChipIdVq2240Mask) == kChipIdVq2240;
}

// The VQ2240 register fix-up, checked by reading the register again.
bool FixRegisters(CBootIntf& boot)
{
    uint32_t value = 0;
    if (boot.ReadReg(kFixupRegister2210, &value) != 1)
        return false;
    // Bits outside both masks keep their value, and a bit in both ends up set: clearing 0x0F and
    // setting 0x05 would turn 0xFF into 0xF5.
    const uint32_t fixed = (value & ~kFixupClearBits2210) | kFixupSetBits2210;
    if (boot.WriteReg(kFixupRegister2210, fixed) != 1)
        return false;
    uint32_t check = 0;
    // The whole word must match, including the bits the fix-up left alone.
    return boot.ReadReg(kFixupRegister2210, &check) == 1 && check == fixed;
}

} // namespace

// A failure has already ended the operation through FinishOperation, so the caller just returns on
// a result below 1.
int CViewCore::ConnectDevice2210(float timeoutSeconds)
{
    auto fail = [this](int code, const std::string& reason) {
        NoteFailure(reason);
        return FinishOperation(code, __func__, __LINE__);
    };
    auto noAnswer = [&](Wait wait) {
        return fail(OP_NO_BOOT_LOADER, wait == Wait::Stopped ? kCaptureStoppedReason : NoAnswerReason(timeoutSeconds));
    };
    m_nResult = OP_SUCCESS;
    SetStage(STAGE_INIT);
    // One timer covers both loops: with a 10 s time-out, 7 s of link checks leave about 3 s for
    // the handshake.
    MTimer timer;
    timer.Start();
    CBootIntf boot;
    boot.Attach(&m_port);

    if (const Wait wait = LinkCheckLoop(*this, boot, timer, timeoutSeconds); wait != Wait::Answered)
        return noAnswer(wait);
    ClearStaleReplies(*this);  // late answers of missed link checks

    uint32_t unused = 0, chipId = 0;
    if (boot.GetChipId(&unused, &chipId) != 1)
        return fail(OP_NO_BOOT_LOADER, "the chip id could not be read");
    // This part leaves before the handshake, so its baud rate is not switched and its watchdog is
    // not turned off here.
    if (chipId == kChipIdVq2220)
        return kConnectedVq2220;

    if (const Wait wait = HandshakeLoop(*this, boot, timer, timeoutSeconds); wait != Wait::Answered)
        return noAnswer(wait);
    ClearStaleReplies(*this);  // late answers of missed handshakes
    if (IsVq2240(chipId) && !FixRegisters(boot))
        return fail(OP_REG_FIXUP_FAILED, OpResultReason(OP_REG_FIXUP_FAILED));

    SetStage(STAGE_SET_BAUD);
    const uint32_t rate = GetBaudRate();
    // The switch is skipped when the wanted rate is the boot rate; the watchdog command after it
    // already runs at the final rate.
    if (rate != kBootBaudRate && boot.SetBaudRate(rate) < 1)
        return fail(OP_BAUD_FAILED, "the switch to " + std::to_string(rate) + " baud failed");
    if (WatchdogOff2210() < 1)
        return fail(OP_BAUD_FAILED, "the watchdog could not be switched off");
    return kConnected2210;
}
