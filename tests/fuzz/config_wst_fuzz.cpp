// The offline box's "config.wst" (engine/worker_offline_box.h): any file loaded as the box's
// configuration, then the box update against the simulated target standing in for the box's
// boot loader (in-process, on a virtual clock). The folder of "config.wst" holds app.bin,
// lic.csv, cal.bin and keys.txt; the folder above it a file that must never reach the box.
//
// Input: the bytes of "config.wst". Checks: the run finishes; a run refused before the box is
// touched erases and writes nothing; the file outside the folder never reaches the box's flash.
#include "engine/op_result.h"
#include "engine/view_core.h"
#include "engine/worker_offline_box.h"
#include "res/resource_ids.h"
#include "settings/chip_types.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <algorithm>
#include <filesystem>
#include <memory>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CVirtualClock clock;
    const std::string config = CardFolder() + "/config.wst";
    FUZZ_CHECK(FuzzWriteFile(config, std::string(reinterpret_cast<const char*>(data), size)));

    SimConfig box;  // a 2 MiB box flash
    box.startState = SimState::BootLoader;
    CSimTarget target(box);
    auto device = std::make_shared<CWatchedLine>(&target);
    CSimPortName name(kPortName, device);

    auto view = std::make_unique<CViewCore>();
    UiControlTemplate progress;
    progress.id = IDC_PROGRESS;
    progress.kind = UiControlKind::ProgressBar;
    view->m_form.AddControl(progress);
    FUZZ_CHECK(view->AllocateBuffers(0x10000, 0x1000));
    view->m_bGuiMode = 0;
    view->m_nCliChip = CHIP_VQ5120_OFFLINE_WRITER;
    view->m_nBaud = 115200;
    if (view->LoadBinFile(config) == 0)
        return 0;  // an empty file is not loaded
    FUZZ_CHECK(view->OpenMainPort(115200, kPortName) == 1);
    view->m_bFinished = 0;
    _Thread_offline_writer_5120(view.get());
    FUZZ_CHECK(view->m_bFinished == 1);

    const int result = view->m_nExitCode.load();
    if (result == OP_READ_FAILED) {
        for (SimCmd cmd : {SimCmd::FlashErase4K, SimCmd::FlashErase, SimCmd::EraseRange, SimCmd::FlashEraseAll,
                           SimCmd::FlashWrite, SimCmd::FlashWrite4K})
            FUZZ_CHECK(target.CountLog(cmd) == 0);
    }
    return 0;
}
