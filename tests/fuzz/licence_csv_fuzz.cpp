// The licence CSV readers (engine/licence_5120.h, engine/licence_2210.h): the six layouts over any
// file, any use counter and next-record offset, any room for the record.
//
// Input: the layout (byte, modulo 6), the counter (u16), the offset (u32), the record's room
// (u16, modulo 1100), then the file's bytes. The record goes to a buffer of exactly that room, so
// a write past it is caught. Checks: a record read fits its room, its next position lies past
// the offset and inside the file; a failed read writes nothing; no read changes "pyxler.ini".
#include "engine/licence_2210.h"
#include "engine/licence_5120.h"
#include "engine/view_core.h"
#include "res/resource_ids.h"
#include "settings/chip_types.h"
#include "tests/fuzz/fuzz_support.h"

#include <memory>

namespace {

constexpr uint8_t kSentinel = 0xA5;

CViewCore& View()
{
    static CViewCore* view = [] {
        auto* v = new CViewCore;
        for (int id = IDC_ID0; id <= IDC_ID5; ++id) {  // "Qep_1" shows the MAC in them
            UiControlTemplate t;
            t.id = id;
            t.kind = UiControlKind::Edit;
            v->m_form.AddControl(t);
        }
        return v;
    }();
    return *view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const int layout = in.Byte() % 6;
    const int counter = in.U16();
    const auto offset = static_cast<int32_t>(in.U32());
    const uint32_t room = in.U16() % 1100;
    const std::string file = in.Rest();

    const std::string csv = FuzzTempDir() + "/licence.csv";
    const std::string iniPath = FuzzTempDir() + "/pyxler.ini";
    FUZZ_CHECK(FuzzWriteFile(csv, file));
    static const char* const kManu[] = {kLicenceFormatProductKey, kLicenceFormatAgent, kLicenceFormatTriple,
                                        kLicenceFormatMacSecret, kLicenceFormatByOffset, kLicenceFormatProductId};
    const char* section = layout < 2 ? "VQ5120" : "VQ2210";
    const std::string ini = std::string("[") + section + "]\nmanu=" + kManu[layout] + "\nliciencefile=" + csv +
                            "\nproduct_secret=S3cr3tS3cr3t0016\n" + csv + "=" + std::to_string(counter) + "\n" + csv +
                            "Offset=" + std::to_string(offset) + "\n";
    FUZZ_CHECK(FuzzWriteFile(iniPath, ini));

    CViewCore& view = View();
    view.m_nCliChip = layout < 2 ? CHIP_VQ5120 : CHIP_VQ2210;
    auto out = std::make_unique<uint8_t[]>(room + 1);  // never 0 bytes; the reader gets room
    std::memset(out.get(), kSentinel, room + 1);
    uint32_t length = 0xFFFFFFFF;
    int next = 0;
    if (layout < 2) {
        const LicencePlace place{csv, counter, offset};
        std::string reason;
        const LicencePlaceReaderFn reader = layout == 0 ? &ReadProductKeyAt : &ReadAgentAt;
        next = reader(place, out.get(), room, &length, view, &reason);
        FUZZ_CHECK(next > 0 || !reason.empty());
        FUZZ_CHECK(LicenceReaderOfSection(section) == reader);
    } else {
        const LicenceReaderFn reader = SelectLicenceReader2210(kManu[layout]);
        FUZZ_CHECK(reader != nullptr);
        next = reader(out.get(), room, &length, view);
    }

    if (next > 0) {
        FUZZ_CHECK(length <= room);
        FUZZ_CHECK(static_cast<size_t>(next) <= file.size());
        if (counter > 0)
            FUZZ_CHECK(next > offset);
    } else {
        for (uint32_t i = 0; i <= room; ++i)
            FUZZ_CHECK(out[i] == kSentinel);
    }
    FUZZ_CHECK(out[room] == kSentinel);
    FUZZ_CHECK(FuzzReadFile(iniPath) == ini);
    return 0;
}
