#include "link/boot_intf.h"
#include "link/flash_table.h"

namespace {

// Reads the status registers that make up the protect value, register i into bits 8i..8i+7.
// False when any read fails: a value that was not read in full must neither be compared nor be
// the base of a write.
bool ReadProtectValue(CBootIntf& boot, const FlashInfo& info, uint32_t* value)
{
    const int count = info.srCount < kFlashOpcodeSlots ? info.srCount : kFlashOpcodeSlots;
    uint32_t combined = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t byte = 0;
        if (boot.FlashReadSR(info.readOpcodes[i], &byte) != 1)
            return false;
        combined |= static_cast<uint32_t>(byte) << (8 * i);
    }
    *value = combined;
    return true;
}

// The wanted value of the protect field, at its place in the combined status value.
uint32_t WantedField(const FlashInfo& info, bool protect)
{
    const uint32_t target = protect ? info.protectValue : info.unprotectValue;
    const uint32_t fieldBits = info.width >= 32 ? 0xFFFFFFFFu : (1u << info.width) - 1;
    return (target & fieldBits) << info.shift;
}

} // namespace

int CBootIntf::SetFlashProtect(uint32_t jedecId, int protect)
{
    const FlashInfo* info = FindFlashInfo(jedecId);
    if (!info)
        return -1;

    MTimer timer;
    timer.Start();
    const uint32_t want = WantedField(*info, protect != 0);
    for (;;) {
        uint32_t value = 0;
        const bool read = ReadProtectValue(*this, *info, &value);
        if (read && (value & info->protectMask) == want)
            return 1;
        if (timer.GetElapsed() > kFlashProtectTimeLimit)
            return -2;
        if (read) {
            // One command writes the register pair (or the one register). A refused write shows
            // on the next read.
            const uint32_t next = (value & ~info->protectMask) | want;
            FlashWriteSR(info->srCount, info->writeOpcodes[0], static_cast<uint16_t>(next));
        }
        SleepMs(kFlashProtectPauseMs);
    }
}
