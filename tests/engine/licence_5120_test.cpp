// Licence records of the VQ5120 flow: both CSV formats read through the view with a temporary
// "pyxler.ini", the counter and offset that advance per device, and the records that must fail
// rather than overrun their slots.
#include "engine/licence_5120.h"
#include "engine/view_core.h"
#include "settings/device_claim.h"
#include "res/resource_ids.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "tests/common/scoped_ini.h"
#include "tests/engine/view_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr const char* kSection = "VQ5120";
constexpr const char* kSecret = "S3cr3tS3cr3t0016";
constexpr uint8_t kSentinel = 0xA5;

class LicenceTest : public ::testing::Test {
protected:
    LicenceTest()
    {
        view.m_nCliChip = CHIP_VQ5120;
        out.fill(kSentinel);
    }

    // Writes the licence file and points the chip section at it.
    void UseFile(const std::string& text, const char* manu = nullptr)
    {
        WriteText(path, text);
        ASSERT_TRUE(WriteIniString(kSection, "liciencefile", path));
        ASSERT_TRUE(WriteIniString(kSection, "product_secret", kSecret));
        if (manu) {
            ASSERT_TRUE(WriteIniString(kSection, "manu", manu));
        }
    }

    // Claims the next record as a run does (engine/device_plan.h): the next position the claim
    // stores, or 0 when no record was read (the reason in `reason`).
    int Claim(CIniClaim& claim, uint32_t capacity = 4096)
    {
        reason.clear();
        BeginRunOfSettings(view);  // each claim is a run's, which takes the settings as they are now
        if (view.ClaimLicenceRecord(out.data(), capacity, &length, claim, &reason) < 1)
            return 0;
        return IniValueToInt(claim.After()[1], 0);
    }
    // Reads the next record and gives it back (a run that failed).
    int Read(uint32_t capacity = 4096)
    {
        CIniClaim claim;
        return Claim(claim, capacity);
    }
    // Reads one record and keeps it, as a good run does.
    int Take()
    {
        CIniClaim claim;
        const int next = Claim(claim);
        claim.Commit();
        return next;
    }

    int Counter() { return GetIniInt(kSection, path, -1000); }
    int Offset() { return GetIniInt(kSection, path + "Offset", -1000); }
    bool OutUntouched() const
    {
        for (uint8_t b : out)
            if (b != kSentinel)
                return false;
        return true;
    }

    // The 64-byte field n of a "Norda-Kwip" record: text, NUL, then 0xFF.
    void ExpectField(int n, const std::string& text)
    {
        const uint8_t* field = out.data() + n * 64;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(field), text.size()), text) << "field " << n;
        EXPECT_EQ(field[text.size()], 0) << "field " << n;
        for (size_t i = text.size() + 1; i < 64; ++i)
            ASSERT_EQ(field[i], 0xFF) << "field " << n << " byte " << i;
    }

    ScopedIni ini;
    std::string path = ini.File("lic.csv");
    CViewCore view;
    std::array<uint8_t, 4096> out{};
    uint32_t length = 0;
    std::string reason;
};

// ---- "Norda-Kwip" ----

const std::string kProductKeyFile =
    "h1,h2,h3\r\n"
    "Extra,Device Name,ProductKey,Device Secret\r\n"
    "x1,name-1,pk-1,ds-1\r\n"
    "x2,name-2,pk-2,ds-2\r\n"
    "x3,name-3,pk-3,ds-3";  // no line end: never a record

TEST_F(LicenceTest, ProductKeyRecordsAreTakenInFileOrderAndCounted)
{
    UseFile(kProductKeyFile);
    const int line4 = static_cast<int>(kProductKeyFile.find("x2"));
    const int line5 = static_cast<int>(kProductKeyFile.find("x3"));

    EXPECT_EQ(Take(), line4);
    EXPECT_EQ(length, 256u);
    ExpectField(0, "pk-1");
    ExpectField(1, kSecret);
    ExpectField(2, "ds-1");
    ExpectField(3, "name-1");
    for (size_t i = 256; i < out.size(); ++i)
        ASSERT_EQ(out[i], kSentinel) << "byte " << i << " beyond the record";
    EXPECT_EQ(view.m_strLicNames, ",ProductKey,Device Secret,Device Name");
    EXPECT_EQ(Counter(), 1);
    EXPECT_EQ(Offset(), line4);

    EXPECT_EQ(Take(), line5);
    ExpectField(0, "pk-2");
    EXPECT_EQ(Counter(), 2);
    EXPECT_EQ(Offset(), line5);

    out.fill(kSentinel);
    EXPECT_EQ(Read(), 0) << "the last line has no line end";
    EXPECT_TRUE(OutUntouched());
    EXPECT_EQ(Counter(), 2);
}

TEST_F(LicenceTest, ProductKeyCounterDecidesWhereTheRecordIs)
{
    UseFile(kProductKeyFile);
    // Counter 0 with an offset left from earlier use: the first record again.
    ASSERT_TRUE(WriteIniInt(kSection, path + "Offset", 40));
    EXPECT_EQ(Read(), static_cast<int>(kProductKeyFile.find("x2")));
    ExpectField(0, "pk-1");
    // A counter without an offset key would take the file's first line for the record: no record.
    ASSERT_TRUE(WriteIniStrings(kSection, {{path, "3"}, {path + "Offset", ""}}));
    out.fill(kSentinel);
    EXPECT_EQ(Read(), 0);
    EXPECT_TRUE(OutUntouched());
}

TEST_F(LicenceTest, ProductKeyFieldsFillTheirSlotsOrFailTheRecord)
{
    const std::string max(63, 'k');
    struct Case {
        const char* name;
        std::string header, line;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"63 characters fit", "ProductKey,Device Secret,Device Name", max + ",d,n", true},
        {"64 characters do not", "ProductKey,Device Secret,Device Name", max + "k,d,n", false},
        {"a column the header lacks is empty", "ProductKey,Device Secret", "p,d", true},
        {"a line break inside a field", "ProductKey,Device Secret,Device Name", "p,d\nnext,n", false},
        {"a carriage return inside a field", "ProductKey,Device Secret,Device Name", "p,d\rx,n", false},
        {"an empty record line", "ProductKey,Device Secret,Device Name", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        out.fill(kSentinel);
        UseFile("first\r\n" + c.header + "\r\n" + c.line + "\r\n");
        const int r = Read();
        if (c.ok) {
            EXPECT_GT(r, 0);
            EXPECT_EQ(out[0], c.line[0]);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(OutUntouched());
        }
    }
    UseFile("first\r\nProductKey,Device Secret\r\np,d\r\n");
    ASSERT_GT(Read(), 0);
    ExpectField(3, "");  // no "Device Name": a NUL, then 0xFF
}

TEST_F(LicenceTest, ProductKeyReadsNothingWithoutItsInputs)
{
    UseFile(kProductKeyFile);
    ASSERT_TRUE(WriteIniString(kSection, "manu", "norda-kwip"));  // case matters
    EXPECT_EQ(Read(), 0);
    ASSERT_TRUE(WriteIniString(kSection, "manu", "Norda-Kwip"));

    WriteText(path, "first\nProductKey,Device Secret,Device Name\nk,d,n\n");  // bare "\n"
    EXPECT_EQ(Read(), 0);

    WriteText(path, kProductKeyFile);
    ASSERT_TRUE(WriteIniString(kSection, "product_secret", ""));
    EXPECT_EQ(Read(), 0) << "no product secret anywhere";
    EXPECT_NE(reason.find("product_secret"), std::string::npos) << reason;
    ASSERT_TRUE(WriteIniString("common", "product_secret", "CommonSecret0001"));
    EXPECT_GT(Read(), 0);
    ExpectField(1, "CommonSecret0001");

    out.fill(kSentinel);
    ASSERT_TRUE(WriteIniString(kSection, "liciencefile", ini.File("missing.csv")));
    EXPECT_EQ(Read(), 0);
    ASSERT_TRUE(WriteIniString(kSection, "liciencefile", ""));
    EXPECT_EQ(Read(), 0);
    EXPECT_TRUE(OutUntouched());
}

TEST_F(LicenceTest, ARecordLargerThanTheOutputFails)
{
    UseFile(kProductKeyFile);
    EXPECT_EQ(Read(255), 0);
    EXPECT_TRUE(OutUntouched());
}

// ---- "Fyq" ----

const std::string kAgentFile =
    "Batch 7\r\n"
    "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\n"
    "a1,t1,s1,k1\r\n"
    "a2,t2,s2,k2\r\n"
    "a3,t3,s3\r\n"  // three values: the third would run onto the next line
    "a4,t4,s4,k4\r\n";

TEST_F(LicenceTest, AgentRecordsFollowTheHeaderWhereverItStands)
{
    UseFile(kAgentFile, "Fyq");
    const std::string first = "{agentId:a1;agentToken:t1;sn:s1;snToken:k1}";
    EXPECT_EQ(Take(), static_cast<int>(kAgentFile.find("a2")));
    EXPECT_EQ(length, first.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), length), first);
    EXPECT_EQ(out[length], kSentinel) << "no NUL after the text";
    EXPECT_TRUE(view.m_strLicNames.empty());
    EXPECT_EQ(Take(), static_cast<int>(kAgentFile.find("a3")));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), length),
              "{agentId:a2;agentToken:t2;sn:s2;snToken:k2}");
    EXPECT_EQ(Counter(), 2);

    out.fill(kSentinel);
    EXPECT_EQ(Read(), 0) << "a record with three values";
    EXPECT_TRUE(OutUntouched());
    EXPECT_EQ(Counter(), 2);
}

TEST_F(LicenceTest, AgentOffsetsAndMissingPartsEndTheRead)
{
    UseFile(kAgentFile, "Fyq");
    struct Case {
        const char* name;
        std::string file;
        int counter, offset;
        int result;
    };
    const int size = static_cast<int>(kAgentFile.size());
    const std::vector<Case> cases = {
        {"offset at the end", kAgentFile, 1, size, 0},
        {"offset beyond the end", kAgentFile, 1, size + 10, 0},
        {"negative offset", kAgentFile, 1, -5, 0},
        {"counter without offset would start at byte 0", "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\nrest", 4, 0, 0},
        {"no header", "a1,t1,s1,k1\r\n", 0, 0, 0},
        {"header at the very end", "AGENT_ID,AGENT_TOKEN,SN,TOKEN", 0, 0, 0},
        {"no carriage return after the fourth field", "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\na,b,c,d\n", 0, 0, 0},
        {"a record on the line after the header", "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\na,b,c,d\r\n", 0, 0, 40},
        // A "\r" without its "\n" once gave the next record's offset past the file's end, or
        // one byte into the next line.
        {"a lone carriage return ends the file", "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\na,b,c,d\r", 0, 0, 0},
        {"a carriage return followed by another byte", "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\na,b,c,d\rX\r\n", 0, 0, 0},
        {"a header that does not end its line", "AGENT_ID,AGENT_TOKEN,SN,TOKENxxa,b,c,d\r\n", 0, 0, 0},
        {"a header ending in a lone carriage return", "AGENT_ID,AGENT_TOKEN,SN,TOKEN\ra,b,c,d\r\n", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(path, c.file);
        ASSERT_TRUE(WriteIniStrings(kSection, {{path, std::to_string(c.counter)},
                                               {path + "Offset", c.offset ? std::to_string(c.offset) : ""}}));
        out.fill(kSentinel);
        EXPECT_EQ(Read(), c.result);
        if (c.result == 0) {
            EXPECT_TRUE(OutUntouched());
        }
    }
}

TEST_F(LicenceTest, AnAgentRecordBeyondTheOutputsCapacityFails)
{
    // A "Fyq" record has no length bound of its own: a long token must not run past the buffer.
    UseFile("AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\na,b,c," + std::string(5000, 'z') + "\r\n", "Fyq");
    EXPECT_EQ(Read(), 0);
    EXPECT_TRUE(OutUntouched());
}

TEST_F(LicenceTest, AnUnknownFormatReadsNothing)
{
    UseFile(kAgentFile, "Ali_TM");
    EXPECT_EQ(Read(), 0);
    EXPECT_TRUE(OutUntouched());
}

// ---- Keeping and giving back ----

TEST_F(LicenceTest, AClaimStoresCounterAndOffsetTogetherAndAFailedRunGivesThemBack)
{
    UseFile(kProductKeyFile);
    ASSERT_TRUE(WriteIniStrings(kSection, {{path, "1"}, {path + "Offset", std::to_string(kProductKeyFile.find("x2"))}}));
    {
        CIniClaim claim;
        EXPECT_EQ(Claim(claim), static_cast<int>(kProductKeyFile.find("x3")));
        ExpectField(0, "pk-2");
        EXPECT_EQ(Counter(), 2) << "stored at once, so an overlapping run takes the next record";
        EXPECT_EQ(Offset(), static_cast<int>(kProductKeyFile.find("x3")));
    }
    EXPECT_EQ(Counter(), 1) << "given back";
    EXPECT_EQ(Offset(), static_cast<int>(kProductKeyFile.find("x2")));

    // An INI file that cannot be written: no record, nothing changes, and the reason says so.
    const std::string text = ReadText(ini.Path());
    ASSERT_EQ(chmod(ini.Dir().Path().c_str(), 0500), 0);
    const bool readOnly = access(ini.File("probe").c_str(), F_OK) != 0 && !WriteIniString("probe", "k", "v");
    if (readOnly) {
        EXPECT_EQ(Read(), 0);
        EXPECT_NE(reason.find("cannot be written"), std::string::npos) << reason;
        EXPECT_EQ(ReadText(ini.Path()), text);
    }
    chmod(ini.Dir().Path().c_str(), 0700);
}

TEST_F(LicenceTest, TheFormReadsItsChipSectionFromTheChipCombo)
{
    view.m_bGuiMode = 1;
    view.m_nCliChip = kNoChipType;  // a form has no -t
    view.m_form.AddControl({IDC_CHIP_COMBO, UiControlKind::ComboBox, {}, "", 0, true, true});
    for (int t = 0; t < kChipTypeCount; ++t)
        view.m_form.AddString(IDC_CHIP_COMBO, g_chipNamesEn[t]);
    view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ5160_SAFE_MODE);
    const std::string section = "VQ5160 Safe Mode";
    WriteText(path, kAgentFile);
    ASSERT_TRUE(WriteIniStrings(section, {{"liciencefile", path}, {"manu", "Fyq"}}));
    EXPECT_GT(Take(), 0);
    EXPECT_EQ(GetIniInt(section, path, 0), 1);
    EXPECT_EQ(GetIniInt(kSection, path, 0), 0);
}

} // namespace
