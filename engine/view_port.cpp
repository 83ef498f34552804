// The view's device-port wrappers: thin members over m_port; the steps themselves live in link/.
#include "engine/view_core.h"

#include <cstdio>

#include "engine/block_engine.h"
#include "engine/chip_profiles.h"
#include "engine/flash_callbacks.h"

#include "link/boot_constants.h"
#include "link/boot_intf.h"
#include "link/device_info.h"
#include "link/port_wrappers.h"
#include "res/resource_ids.h"
#include "support/numbers.h"

namespace {

// The text of a combo box's chosen item, read in one snapshot of the control; empty when
// nothing is chosen. nothingChosen (when given) tells the two empty cases apart.
std::string ChosenItemText(const CForm& form, int comboId, bool* nothingChosen = nullptr)
{
    const std::optional<UiControlState> state = form.GetState(comboId);
    const bool chosen = state && state->selection >= 0 &&
                        static_cast<size_t>(state->selection) < state->items.size();
    if (nothingChosen)
        *nothingChosen = !chosen;
    return chosen ? state->items[static_cast<size_t>(state->selection)] : std::string();
}

// The command layer on the device port, for one command.
CBootIntf BootOn(CMyUartPort& port)
{
    CBootIntf boot;
    boot.Attach(&port);
    return boot;
}

} // namespace

// ---- Port handling ----

int CViewCore::OpenMainPort(uint32_t baudRate, const std::string& port)
{
    std::string name = port;
    if (name.empty()) {
        bool nothingChosen = false;
        name = ChosenItemText(m_form, IDC_PORT_COMBO, &nothingChosen);
        if (nothingChosen)
            return -2;
        if (name.empty())
            return -1;
    }
    m_strComPort = name;
    // A port this view still holds would refuse the new open: release it first.
    if (m_port.IsOpen())
        m_port.Close();
    return m_port.Open(name, baudRate);
}

int CViewCore::CloseMainPort()
{
    return m_port.Close();
}

int CViewCore::MainPortSend(const uint8_t* frame, uint32_t frameLen, uint8_t* reply, uint32_t expectedLen,
                            float timeoutSeconds)
{
    return m_port.StartTransaction(frame, frameLen, expectedLen, timeoutSeconds, reply);
}

int CViewCore::MainPortRecv()
{
    return m_port.Poll();
}

double CViewCore::DelayMicroseconds(int64_t microseconds)
{
    return WaitMicroseconds(microseconds);
}

uint32_t CViewCore::GetBaudRate() const
{
    return m_run.baud;
}

uint32_t CViewCore::FormBaudRate() const
{
    return static_cast<uint32_t>(ParseInt64(ChosenItemText(m_form, IDC_BAUD_COMBO)));
}

int CViewCore::GetChosenChipType() const
{
    // -t chooses the chip type of a command line; the form has none and chooses in its combo.
    return m_nCliChip != kNoChipType ? m_nCliChip : m_form.GetCurSel(IDC_CHIP_COMBO);
}

int CViewCore::GetOperationChipType() const
{
    const int run = m_nRunChip;
    return run != kNoChipType ? run : GetChosenChipType();
}

int CViewCore::TakeOperationChipType()
{
    const int chip = GetChosenChipType();
    m_nRunChip = chip;
    return chip;
}

bool CViewCore::TryTakeOperationChipType()
{
    int idle = kNoChipType;
    return m_nRunChip.compare_exchange_strong(idle, GetChosenChipType());
}

void CViewCore::ReleaseOperationChipType()
{
    m_nRunChip = kNoChipType;
}

// ---- One-shot commands ----

int CViewCore::CaptureBus()
{
    return BootOn(m_port).LinkCheck(kCaptureBusTimeout);
}

int CViewCore::SetBaudRate(uint32_t baudRate)
{
    return BootOn(m_port).SetBaudRate(baudRate);
}

int CViewCore::ReadFlashId(uint32_t* jedecId)
{
    const int result = BootOn(m_port).FlashGetMID(jedecId);
    if (result == 1)
        m_nFlashIdShown = *jedecId;
    return result;
}

int CViewCore::ReadSector(uint32_t address, uint8_t* sector)
{
    return BootOn(m_port).FlashRead4K(address, sector);
}

// An erase or write whose sound reply carries a failure status did not take: it fails with
// kCommandReportedFailure, and the device's words are noted as the run's reason.
int CViewCore::StatusOf(const CBootIntf& boot, int result, const char* step, uint32_t address)
{
    if (result < 1 || boot.LastStatus() == 0)
        return result;
    char text[96];
    std::snprintf(text, sizeof text, "the %s at 0x%.8x reported failure (status %u)", step, address,
                  unsigned(boot.LastStatus()));
    NoteFailure(text);
    return kCommandReportedFailure;
}

int CViewCore::WriteSector(uint32_t address, const uint8_t* sector)
{
    CBootIntf boot = BootOn(m_port);
    return StatusOf(boot, boot.FlashWrite4K(address, sector), "write", address);
}

int CViewCore::EraseSector(uint32_t address)
{
    CBootIntf boot = BootOn(m_port);
    return StatusOf(boot, boot.FlashErase4K(address), "erase", address);
}

int CViewCore::EraseBlock(uint8_t eraseOpcode, uint32_t address)
{
    CBootIntf boot = BootOn(m_port);
    return StatusOf(boot, boot.FlashErase(eraseOpcode, address), "erase", address);
}

int CViewCore::ReadFlashCrc(uint32_t start, uint32_t length, uint32_t* crc)
{
    return BootOn(m_port).CheckCRC(start, length, crc, kReadFlashCrcTimeout);
}

int CViewCore::RebootDevice()
{
    return BootOn(m_port).Reboot();
}

int CViewCore::FlashWrite(uint32_t address, const uint8_t* data, uint32_t count)
{
    return FlashWriteRaw(m_port, address, data, count);
}

int CViewCore::SendResetFrame()
{
    return WriteResetFrame(m_port);
}

// ---- Flash protection ----

int CViewCore::SetFlashProtect(uint32_t jedecId, int protect)
{
    return BootOn(m_port).SetFlashProtect(jedecId, protect);
}

int CViewCore::ProtectFlash(uint32_t jedecId)
{
    return SetFlashProtect(jedecId, 1);
}

int CViewCore::UnprotectFlash(uint32_t jedecId)
{
    m_nFlashId = jedecId;
    return SetFlashProtect(jedecId, 0);
}

// ---- Watchdog ----

int CViewCore::WatchdogReboot2210()
{
    if (!ChipProfileOf(GetOperationChipType()).watchdog2210)
        return 1;
    return WriteWatchdogPeriod(m_port, kWatchdogPeriodRestart);
}

int CViewCore::WatchdogOff2210()
{
    if (!ChipProfileOf(GetOperationChipType()).watchdog2210)
        return 1;
    return WriteWatchdogPeriod(m_port, kWatchdogPeriodOff);
}

int CViewCore::WatchdogFeedMax()
{
    // One lost reply must not abort a long download: a dead link ends the run through the next
    // command. A reply that fails its check still fails.
    const int result = WriteWatchdogPeriod(m_port, kWatchdogPeriodMax);
    return result == -1 ? 1 : result;
}

int CViewCore::WatchdogKeepAlive()
{
    return WatchdogFeedMax();
}

int CViewCore::Reboot2210Thrice()
{
    constexpr int kTimes = 3;
    for (int i = 0; i < kTimes; ++i)
        WatchdogReboot2210();
    return 1;
}

// ---- Device records ----

int ReadDeviceInfoTags(CViewCore& view, uint8_t* address, uint8_t* name)
{
    const FlashCallbacks cb = GeneralFlashCallbacks(view);
    return ReadDeviceInfoTags(
        [&view, &cb](uint32_t at, uint8_t* sector) { return ReadSectorConfirmed(&view, cb, sector, at) == 1; },
        address, name);
}
