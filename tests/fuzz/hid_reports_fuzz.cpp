// HID reports of the USB-Boot download (engine/worker_usb.h, link/hid_device.h): a whole download
// against the simulated target's boot loader behind an in-process HID interface, on a virtual
// clock, with report lengths from the input and the boot loader's reply reports changed on the
// way (a byte set, the report cut short, dropped, sent twice, an empty report).
//
// Input: the interface's input and output report lengths (u8 each, the id byte included), then
// changes {u16 report number, u8 kind, u8 position, u8 value}. Checks: the run finishes and ends
// once through its report; a run whose report says success left the image in the target's flash.
#include "engine/op_result.h"
#include "engine/view_core.h"
#include "engine/worker_usb.h"
#include "platform/hid_device.h"
#include "res/resource_ids.h"
#include "settings/chip_types.h"
#include "settings/settings_record.h"
#include "support/crc32.h"
#include "support/mtimer.h"
#include "tests/common/recording_report.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>

namespace {

constexpr uint16_t kBootVid = 0x10c4, kBootPid = 0x0033;
constexpr uint32_t kImageAddress = 0x11000;
constexpr uint32_t kImageSize = 0x1100;
constexpr uint32_t kFlashId = 0x134051;  // 512 KiB
constexpr uint32_t kFlashSize = 0x80000;

struct Change {
    uint8_t kind, position, value;
};

// The boot-mode interface of the target: each report's bytes after the id byte go to the boot
// loader; its replies come back in input reports, changed as the input says.
class CChangingHid : public CHidInterface, public CHidFakeDevice {
public:
    CChangingHid(CSimTarget& target, HidReportLengths lengths, std::multimap<uint16_t, Change> changes)
        : m_target(target), m_lengths(lengths), m_changes(std::move(changes))
    {
    }
    // As a device.
    HidInterfaceInfo Info() const override
    {
        HidInterfaceInfo info;
        info.attributesRead = true;
        info.vendorId = kBootVid;
        info.productId = kBootPid;
        info.interfaceNumber = 0;
        return info;
    }
    std::unique_ptr<CHidInterface> Open(std::string*) override { return std::make_unique<Handle>(*this); }

    // As its open interface.
    HidReportLengths Lengths() const override { return m_lengths; }
    int Write(const uint8_t* report, size_t length, int) override
    {
        if (length < 1)
            return -1;
        m_target.Receive(report + 1, length - 1, m_target.BaudRate(), MTimerCounter());
        const size_t size = m_lengths.input > 1 ? m_lengths.input - 1 : 1;
        for (CSimTarget::Output& out : m_target.TakeOutput())
            for (size_t at = 0; at < out.bytes.size(); at += size) {
                std::vector<uint8_t> r(size + 1, 0);
                std::memcpy(r.data() + 1, out.bytes.data() + at, std::min(size, out.bytes.size() - at));
                Queue(std::move(r), out.readyNs);
            }
        return 1;
    }
    long Read(uint8_t* buffer, size_t capacity, int timeoutMs) override
    {
        const int64_t deadline = MTimerCounter() + int64_t(std::max(timeoutMs, 0)) * 1'000'000;
        const int64_t now = MTimerCounter();
        if (m_replies.empty() || m_replies.front().second > deadline) {
            SleepNs(deadline - now);
            return 0;
        }
        if (m_replies.front().second > now)
            SleepNs(m_replies.front().second - now);
        const std::vector<uint8_t> r = std::move(m_replies.front().first);
        m_replies.pop_front();
        const size_t n = std::min(capacity, r.size());
        if (n > 0)
            std::memcpy(buffer, r.data(), n);
        return static_cast<long>(n);
    }
    void FlushInput() override { m_replies.clear(); }

private:
    // An open handle on the interface (the registry owns the device).
    class Handle : public CHidInterface {
    public:
        explicit Handle(CChangingHid& hid) : m_hid(hid) {}
        HidReportLengths Lengths() const override { return m_hid.Lengths(); }
        int Write(const uint8_t* r, size_t n, int t) override { return m_hid.Write(r, n, t); }
        long Read(uint8_t* b, size_t n, int t) override { return m_hid.Read(b, n, t); }
        void FlushInput() override { m_hid.FlushInput(); }

    private:
        CChangingHid& m_hid;
    };

    void Queue(std::vector<uint8_t> report, int64_t readyNs)
    {
        const auto [first, last] = m_changes.equal_range(m_report++);
        bool dropped = false, twice = false;
        for (auto it = first; it != last; ++it) {
            const Change& c = it->second;
            switch (c.kind % 5) {
            case 0:
                if (!report.empty())
                    report[c.position % report.size()] = c.value;
                break;
            case 1: report.resize(std::max<size_t>(1, c.position % (report.size() + 1))); break;
            case 2: dropped = true; break;
            case 3: twice = true; break;
            case 4: report.resize(c.value % 2); break;  // an empty report, or the id byte alone
            }
        }
        if (dropped)
            return;
        if (twice)
            m_replies.emplace_back(report, readyNs);
        m_replies.emplace_back(std::move(report), readyNs);
    }

    CSimTarget& m_target;
    HidReportLengths m_lengths;
    std::multimap<uint16_t, Change> m_changes;
    uint16_t m_report = 0;
    std::deque<std::pair<std::vector<uint8_t>, int64_t>> m_replies;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzTempDir();  // PYXLER_INI in the run's folder
    HidUseSystemDevices(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CVirtualClock clock;
    FuzzInput in(data, size);
    HidReportLengths lengths;
    lengths.input = in.Byte();
    lengths.output = in.Byte();
    std::multimap<uint16_t, Change> changes;
    while (in.Left() >= 5) {
        const uint16_t report = in.U16();
        const uint8_t kind = in.Byte(), position = in.Byte();
        changes.emplace(report, Change{kind, position, in.Byte()});
    }

    SimConfig config;
    config.startState = SimState::BootLoader;
    config.jedecId = kFlashId;  // the smallest part that holds the fixed erase range: less to set up
    config.flashSize = kFlashSize;
    CSimTarget target(config);
    auto hid = std::make_shared<CChangingHid>(target, lengths, std::move(changes));
    HidRegisterDevice("fuzz-boot", hid);

    CRecordingReport report;  // outlives the view
    auto view = std::make_unique<CViewCore>();
    view->SetReport(report);
    UiControlTemplate autoIncrease;
    autoIncrease.id = IDC_CHK_AUTO_INCREASE_ID;
    autoIncrease.kind = UiControlKind::CheckBox;
    view->m_form.AddControl(autoIncrease);
    FUZZ_CHECK(view->AllocateBuffers(0x10000, 0x1000));
    view->m_bGuiMode = 0;
    view->m_nCliChip = CHIP_VQ2280;
    view->m_nTmrGetBus = 1;  // the shortest: a link check that cannot be answered is tried 200 times
    view->m_nAppVid = 0x0416;
    view->m_nAppPid = 0x0602;
    view->m_nAppIntf = 3;
    view->m_nBootVid = kBootVid;
    view->m_nBootPid = kBootPid;
    view->m_nBootIntf = 0;
    view->m_nTmrErase = 1;
    view->m_nTmrWrite = 0;
    view->m_nTmrWHold = 1;
    std::vector<uint8_t> image(kImageSize);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 31 + 7 + (i >> 8));
    std::memset(view->m_pImageBuf, 0xFF, view->m_nImageBufSize);
    std::memcpy(view->m_pImageBuf, image.data(), image.size());
    SettingsRecord& record = *view->m_pSettings;
    record.progFlag = PF_MAIN_BIN;
    record.startAddr = kImageAddress;
    record.fileLen = kImageSize;
    record.fileCRC = Crc32Update(kCrc32Start, image.data(), kImageSize);

    view->m_bFinished = 0;
    _Thread_programm_usb(view.get());
    FUZZ_CHECK(view->m_bFinished == 1);
    FUZZ_CHECK(report.Ends() == 1);
    if (report.Result() == OP_SUCCESS)
        FUZZ_CHECK(target.ReadFlash(kImageAddress, kImageSize) == image);
    HidUnregisterDevice("fuzz-boot");
    return 0;
}
