// The offline box's "config.wst" (engine/worker_offline_box.h, settings/config_wst.h): any file
// loaded as the box's configuration, then the box update against the simulated target standing
// in for the box's boot loader (in-process, on a virtual clock). The box has 8 MiB of flash, so
// a valid file reaches the erase and write steps. The folder of "config.wst" holds app.bin,
// lic.csv, cal.bin and keys.txt; the folder above it a file that must never reach the box.
//
// Input: the bytes of "config.wst". Checks: the run finishes; a file the check refuses ends -1
// before the box hears any command; a refusal names its reason on standard error; a valid file
// whose listed files are all there is written whole when each fits its place, and refused naming
// the file that does not; the file outside the folder never reaches the box.
//
// Speed: one box serves every input (with a fresh line to it). A fresh 8 MiB target per input
// spent most of the time in the page faults of its flash; instead the sectors a run erased or
// wrote are set back to the erased state before the next input, the state a fresh box starts in.
#include "engine/op_result.h"
#include "engine/view_core.h"
#include "engine/worker_offline_box.h"
#include "res/resource_ids.h"
#include "settings/chip_types.h"
#include "settings/config_wst.h"
#include "support/mtimer.h"
#include "tests/common/recording_report.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

constexpr const char* kPortName = "fuzz-box";
constexpr std::string_view kOutsideMarker = "OUTSIDE-THE-CARD-FOLDER";

std::string CardFolder()
{
    static const std::string folder = [] {
        const std::string dir = FuzzTempDir() + "/card";
        std::filesystem::create_directories(dir);
        FUZZ_CHECK(FuzzWriteFile(dir + "/app.bin", std::string(0x1800, 'I')));
        FUZZ_CHECK(FuzzWriteFile(dir + "/lic.csv", "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\na,b,c,d\r\n"));
        FUZZ_CHECK(FuzzWriteFile(dir + "/cal.bin", std::string(216, 'C')));
        FUZZ_CHECK(FuzzWriteFile(dir + "/keys.txt", "[efuse_cfg]\r\nMAC=0011223344AA\r\n"));
        FUZZ_CHECK(FuzzWriteFile(FuzzTempDir() + "/outside.bin", std::string(kOutsideMarker)));
        return dir;
    }();
    return folder;
}

// The line to the box: what the host sends must never carry the file outside the folder.
class CWatchedLine : public CSimDevice {
public:
    using CSimDevice::CSimDevice;
    long Write(const uint8_t* data, size_t count) override
    {
        FUZZ_CHECK(std::search(data, data + count, kOutsideMarker.begin(), kOutsideMarker.end()) == data + count);
        return CSimDevice::Write(data, count);
    }
};

constexpr uint32_t kBoxJedecId = 0x1740C8;  // an 8 MiB part of the flash table
constexpr uint32_t kBoxFlashSize = 0x800000;
constexpr uint32_t kSector = 0x1000;
// The room of each tag's file in the box's layout on 8 MiB: the image from 0x100000 up to the
// licence file at 5 MiB, which runs up to "config.wst" at 8 MiB - 12 KiB; "config.wst",
// calibration and key file a sector each.
constexpr uint64_t kRoomOfTag[5] = {0, 0x400000, 0x2FD000, kSector, kSector};

struct Box {
    static SimConfig Config()
    {
        SimConfig c;
        c.startState = SimState::BootLoader;  // the box answers at 115200 from the start
        c.jedecId = kBoxJedecId;
        c.flashSize = kBoxFlashSize;
        return c;
    }
    CSimTarget target{Config()};

    // Back to a fresh box: boot loader at its rate, no log, every sector the last run erased or
    // wrote erased again (a fresh box's flash is erased throughout).
    void Reset()
    {
        static const std::vector<uint8_t> erased(kBoxFlashSize, 0xFF);
        for (const SimLogEntry& e : target.Log()) {
            if (!e.hasAddress || !ChangesFlash(e.cmd))
                continue;
            const uint64_t mask = ~uint64_t(kSector - 1);
            const uint64_t start = e.address & mask;
            const uint64_t end = (uint64_t(e.address) + std::max<uint32_t>(e.length, 1) + kSector - 1) & mask;
            const uint64_t count = std::min<uint64_t>(end - start, kBoxFlashSize);
            target.LoadFlash(static_cast<uint32_t>(start), erased.data(), count);
        }
        target.Restart(SimState::BootLoader, MTimerCounter());
        target.ClearLog();
    }
    static bool ChangesFlash(SimCmd cmd)
    {
        return cmd == SimCmd::FlashErase4K || cmd == SimCmd::FlashErase || cmd == SimCmd::EraseRange ||
               cmd == SimCmd::FlashEraseAll || cmd == SimCmd::FlashWrite || cmd == SimCmd::FlashWrite4K;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CVirtualClock clock;
    static Box box;
    box.Reset();
    // A line of its own per input (a line records every byte the host sends).
    CSimPortName line(kPortName, std::make_shared<CWatchedLine>(&box.target));
    const std::string config = CardFolder() + "/config.wst";
    FUZZ_CHECK(FuzzWriteFile(config, std::string(reinterpret_cast<const char*>(data), size)));

    CRecordingReport report;  // before the view, which refers to it
    auto view = std::make_unique<CViewCore>();
    UiControlTemplate progress;
    progress.id = IDC_PROGRESS;
    progress.kind = UiControlKind::ProgressBar;
    view->m_form.AddControl(progress);
    FUZZ_CHECK(view->AllocateBuffers(0x10000, 0x1000));
    view->m_bGuiMode = 0;
    view->m_nCliChip = CHIP_VQ5120_OFFLINE_WRITER;
    view->m_nBaud = 115200;
    view->LoadBinFile(config);
    view->m_strImageFile = config;  // as loaded (an empty file loads nothing, but is still the one chosen)
    FUZZ_CHECK(view->OpenMainPort(115200, kPortName) == 1);
    view->m_bFinished = 0;
    view->SetReport(report);
    view->BeginRun(CommandLineRunRequest(*view, false));
    _Thread_offline_writer_5120(view.get());
    FUZZ_CHECK(view->m_bFinished == 1);

    const int result = report.Result().value_or(0);
    const std::string reason = report.Reason();
    if (result == OP_READ_FAILED || result == OP_FLASH_TOO_SMALL)
        FUZZ_CHECK(reason.rfind("Offline box: ", 0) == 0);  // a refusal names its reason
    ConfigWstNames names;
    const bool accepted = ParseConfigWst(data, size, &names, nullptr);
    if (!accepted)  // refused before the box heard anything
        FUZZ_CHECK(result == OP_READ_FAILED && box.target.Log().empty());
    bool complete = accepted;
    bool fits = size <= kSector;  // "config.wst" itself has a sector
    for (size_t tag = 1; tag < names.size(); ++tag) {
        if (names[tag].empty())
            continue;
        const std::string path = CardFolder() + "/" + names[tag];
        complete = complete && std::filesystem::is_regular_file(path);
        fits = fits && (!complete || std::filesystem::file_size(path) <= kRoomOfTag[tag]);
    }
    if (complete && fits)
        FUZZ_CHECK(result == OP_SUCCESS);
    if (complete && !fits)  // a file listed under a tag whose place is too small for it
        FUZZ_CHECK(result == OP_FLASH_TOO_SMALL && reason.find("does not fit its place") != std::string::npos);
    return 0;
}
