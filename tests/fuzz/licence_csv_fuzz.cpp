// The licence CSV readers (engine/licence_5120.h, engine/licence_2210.h) as the workers use them:
// a claim of the next record under the INI lock, in the six layouts, over any file, any use
// counter and next-record offset in "pyxler.ini" (as text, or missing), and any room for the
// record.
//
// Input: the layout (byte, modulo 6); a byte whose bit 0 writes the counter key and bit 1 the
// offset key; the counter's value and the offset's value (each up to a "\n"); the record's room
// (u16, modulo 1100); then the file's bytes. The record goes to a buffer of exactly that room, so
// a write past it is caught. Checks: a claimed record fits its room, its number is what the
// counter key then holds, and its next position lies inside the file; a later record (counter
// above 0) never starts inside the header; a failed claim says why, writes nothing and leaves
// "pyxler.ini" as it was; a claim given back leaves it as it was.
#include "engine/licence_2210.h"
#include "engine/licence_5120.h"
#include "engine/view_core.h"
#include "res/resource_ids.h"
#include "settings/chip_types.h"
#include "settings/device_claim.h"
#include "settings/ini_keys.h"
#include "settings/ini_store.h"
#include "support/textfields.h"
#include "tests/fuzz/fuzz_support.h"

#include <memory>

namespace {

constexpr uint8_t kSentinel = 0xA5;
constexpr int kLayouts = 6;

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

// Where the first record of the layout begins: past the header (npos: the file has none).
size_t FirstRecordStart(int layout, std::string_view file)
{
    auto pastText = [&](std::string_view header, std::string_view lineEnd) {
        const size_t at = file.find(header);
        if (at == std::string_view::npos || file.compare(at + header.size(), lineEnd.size(), lineEnd) != 0)
            return std::string_view::npos;
        return at + header.size() + lineEnd.size();
    };
    auto pastLines = [&](int lines, std::string_view lineEnd) {
        size_t at = 0;
        for (int i = 0; i < lines; ++i) {
            const size_t end = file.find(lineEnd, at);
            if (end == std::string_view::npos)
                return std::string_view::npos;
            at = end + lineEnd.size();
        }
        return at;
    };
    switch (layout) {
    case 0: return pastLines(2, "\r\n");                                    // "Norda-Kwip"
    case 1: return pastText("AGENT_ID,AGENT_TOKEN,SN,TOKEN", "\r\n");      // "Fyq"
    case 2: {                                                               // "Ali_TM"
        const char* lineEnd = DetectLineEnding(file);
        return lineEnd ? pastLines(1, lineEnd) : std::string_view::npos;
    }
    case 3: return pastText("mac,secret,md5,reason,success", "\r\n");      // "Ali"
    case 4: return pastLines(1, "\n");                                      // "Qep_1"
    default: {                                                              // "Qep"
        const size_t lf = pastText("Product ID,Device Secret,Mac,Md5", "\n");
        return lf != std::string_view::npos ? lf : pastText("Product ID,Device Secret,Mac,Md5", "\r\n");
    }
    }
}

// A count as the program writes it or a user may: decimal, or hexadecimal after "0x".
unsigned long long Count(const std::string& text)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    return std::stoull(text, nullptr, hex ? 16 : 10);
}

// An INI value as one line ("\r" would end it early).
std::string OneLine(std::string value)
{
    std::erase(value, '\r');
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const int layout = in.Byte() % kLayouts;
    const uint8_t keys = in.Byte();
    const std::string counterText = OneLine(in.Until('\n'));
    const std::string offsetText = OneLine(in.Until('\n'));
    const uint32_t room = in.U16() % 1100;
    const std::string file = in.Rest();

    const std::string csv = FuzzTempDir() + "/licence.csv";
    const std::string iniPath = FuzzTempDir() + "/pyxler.ini";
    FUZZ_CHECK(FuzzWriteFile(csv, file));
    static const char* const kManu[] = {kLicenceFormatProductKey, kLicenceFormatAgent, kLicenceFormatTriple,
                                        kLicenceFormatMacSecret, kLicenceFormatByOffset, kLicenceFormatProductId};
    const bool vq5120 = layout < 2;
    const char* section = vq5120 ? "VQ5120" : "VQ2210";
    std::string ini = std::string("[") + section + "]\nmanu=" + kManu[layout] + "\nliciencefile=" + csv +
                      "\nproduct_secret=S3cr3tS3cr3t0016\n";
    if (keys & 1)
        ini += csv + "=" + counterText + "\n";
    if (keys & 2)
        ini += LicenceOffsetKey(csv) + "=" + offsetText + "\n";
    FUZZ_CHECK(FuzzWriteFile(iniPath, ini));
    // The values as the program reads them (blanks around them dropped).
    const std::string counter = GetIniString(section, csv, "");
    const std::string offset = GetIniString(section, LicenceOffsetKey(csv), "");

    CViewCore& view = View();
    view.m_nCliChip = vq5120 ? CHIP_VQ5120 : CHIP_VQ2210;
    // The run's licence inputs, as a run takes them from these settings when it starts.
    view.m_run.files.licence = csv;
    view.m_run.files.licenceKey = csv;
    view.m_run.files.licenceFormat = kManu[layout];
    view.m_run.files.productSecret = "S3cr3tS3cr3t0016";
    auto out = std::make_unique<uint8_t[]>(room + 1);  // never 0 bytes; the reader gets room
    std::memset(out.get(), kSentinel, room + 1);
    uint32_t length = 0xFFFFFFFF;
    std::string reason;
    {
        CIniClaim claim;
        const int number = vq5120 ? view.ClaimLicenceRecord(out.get(), room, &length, claim, &reason)
                                  : ClaimLicenceRecord2210(view, out.get(), room, &length, claim, &reason);
        if (number > 0) {
            FUZZ_CHECK(claim.Held());
            FUZZ_CHECK(length <= room);
            FUZZ_CHECK(GetIniString(section, csv, "") == std::to_string(number));
            const std::string next = GetIniString(section, LicenceOffsetKey(csv), "");
            FUZZ_CHECK(!next.empty() && next.size() <= 10);
            FUZZ_CHECK(Count(next) > 0 && Count(next) <= file.size());
            if (number > 1) {
                // A later record: its offset key was a count past the header.
                FUZZ_CHECK(!offset.empty() && offset.size() <= 10);
                const unsigned long long at = Count(offset);
                FUZZ_CHECK(at >= FirstRecordStart(layout, file) && at < Count(next));
            }
        } else {
            FUZZ_CHECK(number == 0);
            FUZZ_CHECK(!reason.empty());
            FUZZ_CHECK(!claim.Held());
            for (uint32_t i = 0; i <= room; ++i)
                FUZZ_CHECK(out[i] == kSentinel);
            FUZZ_CHECK(FuzzReadFile(iniPath) == ini);
        }
        FUZZ_CHECK(out[room] == kSentinel);
    }
    // Not committed: given back when the claim ends.
    FUZZ_CHECK(GetIniString(section, csv, "") == counter);
    FUZZ_CHECK(GetIniString(section, LicenceOffsetKey(csv), "") == offset);
    return 0;
}
