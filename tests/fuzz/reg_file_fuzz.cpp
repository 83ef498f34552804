// The VQ2220 configuration records' inputs (engine/vq2210_config.h): the register file's text
// ("KEY VALUE" lines), the configuration block taken from a VQ2210 image, and a register-file
// record appended after an earlier one in the simulated chip's configuration memory.
//
// Input: a byte; 2 modulo 4: append (below); else even: the register file's text follows; odd: a
// sparse image (tests/fuzz/fuzz_support.h, SparseImageInPlace, at most 2 MiB + 4 KiB). The record
// and the block lie in buffers of exactly their size, so a write or read outside them, or outside
// the image, is caught. Checks: a
// register file with a recognised line gives a valid record that starts with the magic; one
// without gives an erased record.
//
// Append: bytes 0-251 of an earlier record (0xFF where the input ends; its checksum is made to
// fit, so it is valid) go into the area's first slot, then the register file's text follows and
// is appended. Check: an append that succeeds leaves the new record, in the second slot, as the
// area's only valid record.
#include "engine/view_core.h"
#include "engine/vq2210_config.h"
#include "link/vq2210_regs.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "support/little_endian.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_vq2210.h"
#include "tests/sim/virtual_clock.h"

#include <memory>

namespace {

constexpr uint32_t kWordSize = 4;

// The area's slots whose record passes its check.
std::vector<uint32_t> ValidSlots(const CSimTarget& target, const RecordArea2210& area)
{
    std::vector<uint32_t> valid;
    std::vector<uint8_t> record(area.length);
    for (uint32_t slot = area.start; slot < area.end; slot += area.stride) {
        for (uint32_t i = 0; i < area.length; i += kWordSize)
            StoreLe(record.data() + i, target.Word(slot + i));
        if (RecordValid(record.data(), area))
            valid.push_back(slot);
    }
    return valid;
}

void AppendAfterAnEarlierRecord(FuzzInput& in)
{
    static CVirtualClock clock;
    static CViewCore* view = [] {
        auto* v = new CViewCore;
        FUZZ_CHECK(v->AllocateBuffers(0x1000, 0x1000));
        return v;
    }();
    const RecordArea2210& area = kBtRegArea2210;
    std::vector<uint8_t> earlier(area.length, 0xFF);
    const std::string body = in.Take(area.length - kWordSize);
    std::memcpy(earlier.data(), body.data(), body.size());
    StoreLe(earlier.data() + area.length - kWordSize,
            RecordChecksum(earlier.data() + area.checksumStart, area.length - kWordSize - area.checksumStart));
    const std::string text = in.Rest();

    const std::string path = FuzzTempDir() + "/regs.txt";
    FUZZ_CHECK(FuzzWriteFile(path, text));
    SettingsRecord& record = *view->m_pSettings;
    PutTlvEnd(record, PutTlv(record, TlvListBegin(record), path, TLV_ADJUST_FILE));
    view->m_run.files.calibration = path;  // the run's register file

    SimConfig config;
    config.startState = SimState::BootLoader;
    config.flashSize = 0x1000;
    config.chipSide = std::make_shared<CSimVq2210>(SimVq2210Config{.chipId = kChipIdVq2220});
    CSimTarget target(config);
    for (uint32_t i = 0; i < area.length; i += kWordSize)
        target.SetWord(area.start + i, LoadLe<uint32_t>(earlier.data() + i));
    auto device = std::make_shared<CSimDevice>(&target);
    CSimPortName name("fuzz-vq2220", device);
    FUZZ_CHECK(view->m_port.Open(name.Name(), kBootBaudRate) == 1);
    const int result = WriteBtInfoRegFile(*view);
    view->m_port.Close();
    if (result == 1)
        FUZZ_CHECK(ValidSlots(target, area) == std::vector<uint32_t>{area.start + area.stride});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t mode = in.Byte();
    if ((mode & 3) == 2) {
        AppendAfterAnEarlierRecord(in);
        return 0;
    }
    if ((mode & 1) == 0) {
        const std::string text = in.Rest();
        auto record = std::make_unique<uint8_t[]>(kBtRegArea2210.length);
        if (ParseBtRegFile(record.get(), text) == 1) {
            FUZZ_CHECK(LoadLe<uint32_t>(record.get()) == kBtRegMagic);
            FUZZ_CHECK(RecordValid(record.get(), kBtRegArea2210));
        } else {
            for (uint32_t i = 0; i < kBtRegArea2210.length; ++i)
                FUZZ_CHECK(record[i] == 0xFF);
        }
        return 0;
    }
    const std::span<uint8_t> image = SparseImageInPlace(in, 0x201000);
    auto block = std::make_unique<uint8_t[]>(kEnvBlockSize);
    ExtractBtConfig(block.get(), image.empty() ? nullptr : image.data(), static_cast<uint32_t>(image.size()));
    return 0;
}
