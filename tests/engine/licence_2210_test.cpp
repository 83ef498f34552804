// Licence records of the VQ2210 flow: a table over the four formats, each with its small CSV
// fixture (tests/engine/data/licence_2210), read through the view with a temporary
// "pyxler.ini": the record byte-exact with its next position, and every malformed line or place
// failing with nothing written and no INI key changed.
#include "engine/licence_2210.h"
#include "engine/view_core.h"
#include "settings/chip_types.h"
#include "settings/device_claim.h"
#include "settings/ini_store.h"
#include "tests/common/recording_report.h"
#include "tests/common/scoped_ini.h"
#include "tests/engine/view_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kSection = "VQ2210";
constexpr uint8_t kSentinel = 0xA5;

struct LicenceCase {
    const char* name;
    const char* manu;
    const char* file;               // fixture in tests/engine/data/licence_2210
    int counter;
    std::optional<int> offset;      // the offset key, when it exists
    int result;                     // next position (> 0), else the failure code
    const char* record;             // the bytes written; null: nothing written
    uint32_t capacity = 256;
};

const LicenceCase kCases[] = {
    // "Ali_TM": header first, columns by name, the MAC lowered, the MD5 checked.
    {"AliTmFirstRecord", "Ali_TM", "ali_tm.csv", 0, 183, 118, "P:12345;S:secretA;M:aabbccddee01;"},
    {"AliTmHexProductId", "Ali_TM", "ali_tm.csv", 1, 118, 183, "P:16;S:secretB;M:aabbccddee02;"},
    {"AliTmUpperCaseMd5FailsWithMinusTheNextPosition", "Ali_TM", "ali_tm.csv", 2, 183, -245, nullptr},
    {"AliTmLineWithoutMac", "Ali_TM", "ali_tm.csv", 3, 245, 0, nullptr},
    {"AliTmOffsetAtTheEnd", "Ali_TM", "ali_tm.csv", 4, 294, 0, nullptr},
    {"AliTmCounterWithoutOffsetKeyWouldReadTheHeader", "Ali_TM", "ali_tm.csv", 1, std::nullopt, 0, nullptr},
    {"AliTmOffsetInsideTheHeader", "Ali_TM", "ali_tm.csv", 1, 10, 0, nullptr},
    {"AliTmRecordLongerThanItsRoom", "Ali_TM", "ali_tm.csv", 0, std::nullopt, 0, nullptr, 10},
    // "Ali": the whole line after the header text.
    {"AliFirstRecord", "Ali", "ali.csv", 0, std::nullopt, 69, "a1b2c3d4e5f6,s3cr3t,0123,,1"},
    {"AliEmptyLine", "Ali", "ali.csv", 1, 69, 0, nullptr},
    {"AliLaterRecord", "Ali", "ali.csv", 2, 71, 100, "a1b2c3d4e5f7,s3cr3u,4567,,1"},
    {"AliCounterWithoutOffsetKey", "Ali", "ali.csv", 1, std::nullopt, 0, nullptr},
    // "Qep_1": the line after the first, less its MD5 column.
    {"Qep1FirstRecord", "Qep_1", "qep_1.csv", 0, std::nullopt, 75, "P1,S1,11:22:33:44:55:66"},
    {"Qep1LineOf33CharactersOrFewer", "Qep_1", "qep_1.csv", 1, 75, -1, nullptr},
    {"Qep1LaterRecord", "Qep_1", "qep_1.csv", 2, 86, 143, "P3,S3,11:22:33:44:55:68"},
    // "Qep": the line after the header text, less its MD5 column.
    {"QepFirstRecord", "Qep", "qep.csv", 0, std::nullopt, 90, "Q1,T1,AA-BB-CC-DD-EE-01"},
    {"QepLaterRecord", "Qep", "qep.csv", 1, 90, 147, "Q2,T2,AA-BB-CC-DD-EE-02"},
    {"QepOffsetAtTheEnd", "Qep", "qep.csv", 2, 147, -1, nullptr},
    {"QepCounterWithoutOffsetKey", "Qep", "qep.csv", 1, std::nullopt, -1, nullptr},
};

std::string Fixture(const char* file)
{
    return std::string(PYX_SOURCE_DIR) + "/tests/engine/data/licence_2210/" + file;
}

class Licence2210 : public ::testing::TestWithParam<LicenceCase> {
protected:
    Licence2210()
    {
        view.m_nCliChip = CHIP_VQ2210;
        view.SetReport(report);
        out.fill(kSentinel);
    }
    // The device ID the run last showed, id0 first.
    std::vector<std::string> ShownId() const
    {
        const auto shown = report.ShownIds();
        if (shown.empty())
            return {};
        return std::vector<std::string>(shown.back().rbegin(), shown.back().rend());
    }

    ScopedIni ini;
    CRecordingReport report;
    CViewCore view;
    std::array<uint8_t, 256> out{};
};

TEST_P(Licence2210, ReadsTheRecordOrFailsWithNothingWritten)
{
    const LicenceCase& c = GetParam();
    const std::string path = Fixture(c.file);
    ASSERT_TRUE(WriteIniString(kSection, "manu", c.manu));
    ASSERT_TRUE(WriteIniString(kSection, "liciencefile", path));
    if (c.counter != 0) {
        ASSERT_TRUE(WriteIniString(kSection, path, std::to_string(c.counter)));
    }
    if (c.offset) {
        ASSERT_TRUE(WriteIniString(kSection, path + "Offset", std::to_string(*c.offset)));
    }
    const std::string iniBefore = ReadText(ini.File("pyxler.ini"));

    const LicenceReaderFn reader = SelectLicenceReader2210(LicenceFormat2210(view));
    ASSERT_NE(reader, nullptr);
    uint32_t length = 0;
    EXPECT_EQ(reader(out.data(), c.capacity, &length, view), c.result);

    std::array<uint8_t, 256> expected;
    expected.fill(kSentinel);
    if (c.record) {
        const std::string record = c.record;
        std::copy(record.begin(), record.end(), expected.begin());  // no NUL after it
        EXPECT_EQ(length, record.size());
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(ReadText(ini.File("pyxler.ini")), iniBefore);  // readers never count
}

INSTANTIATE_TEST_SUITE_P(Formats, Licence2210, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class Licence2210Choice : public Licence2210 {};

// "manu" chooses the layout exactly (case included), "Ali_TM" when it is absent: each value reads
// the four fixtures as its own layout does, through the view's reader and through the claim the
// worker makes (given back afterwards), and a value that names no layout reads nothing.
TEST_F(Licence2210Choice, ManuChoosesTheReaderExactlyWithAliTmByDefault)
{
    const char* const files[] = {"ali_tm.csv", "ali.csv", "qep_1.csv", "qep.csv"};
    struct Row {
        const char* manu;  // null: no "manu" key
        std::array<const char*, 4> records;  // per file; null: no record
    };
    const char* const aliTm = "P:12345;S:secretA;M:aabbccddee01;";
    const Row rows[] = {
        {nullptr, {aliTm, nullptr, nullptr, nullptr}},
        {"Ali_TM", {aliTm, nullptr, nullptr, nullptr}},
        {"Ali", {nullptr, "a1b2c3d4e5f6,s3cr3t,0123,,1", nullptr, nullptr}},
        // The line after the first, less 33 characters (its "\r" counts), whatever the header says.
        {"Qep_1", {"12345,dev1,AABBCCDDEE01,secretA,", nullptr, "P1,S1,11:22:33:44:55:66", "Q1,T1,AA-BB-CC-DD-EE-01"}},
        {"Qep", {nullptr, nullptr, nullptr, "Q1,T1,AA-BB-CC-DD-EE-01"}},
        {"ali_tm", {nullptr, nullptr, nullptr, nullptr}},
        {"Norda-Kwip", {nullptr, nullptr, nullptr, nullptr}},
    };
    for (const Row& row : rows) {
        if (row.manu) {
            ASSERT_TRUE(WriteIniString(kSection, "manu", row.manu));
        }
        EXPECT_EQ(LicenceFormat2210(view), row.manu ? row.manu : "Ali_TM");
        const LicenceReaderFn reader = SelectLicenceReader2210(LicenceFormat2210(view));
        for (size_t f = 0; f < std::size(files); ++f) {
            SCOPED_TRACE(std::string(row.manu ? row.manu : "(no manu)") + " on " + files[f]);
            ASSERT_TRUE(WriteIniString(kSection, "liciencefile", Fixture(files[f])));
            const std::string want = row.records[f] ? row.records[f] : "";
            uint32_t length = 0;
            out.fill(kSentinel);
            const int next = reader ? reader(out.data(), 256, &length, view) : 0;
            EXPECT_EQ(next > 0 ? std::string(reinterpret_cast<const char*>(out.data()), length) : "", want);
            std::string reason;
            CIniClaim claim;
            out.fill(kSentinel);
            BeginRunOfSettings(view);
            const int number = ClaimLicenceRecord2210(view, out.data(), 256, &length, claim, &reason);
            EXPECT_EQ(number > 0 ? std::string(reinterpret_cast<const char*>(out.data()), length) : "", want)
                << reason;
        }
    }
}

TEST_F(Licence2210Choice, Qep1ShowsTheLinesMacAsTheDeviceId)
{
    ASSERT_TRUE(WriteIniString(kSection, "liciencefile", Fixture("qep_1.csv")));
    EXPECT_EQ(ReadLicenceByOffset(out.data(), 256, nullptr, view), 75);
    EXPECT_EQ(ShownId(), (std::vector<std::string>{"66", "55", "44", "33", "22", "11"}));  // id0 .. id5
}

TEST_F(Licence2210Choice, NoFileNoRecord)
{
    EXPECT_EQ(ReadLicenceTriple(out.data(), 256, nullptr, view), 0);
    ASSERT_TRUE(WriteIniString(kSection, "liciencefile", Fixture("missing.csv")));
    EXPECT_EQ(ReadLicenceCsvProductId(out.data(), 256, nullptr, view), 0);
    EXPECT_EQ(out[0], kSentinel);
}

// The claim under the INI lock takes the records in turn (Qep_1 showing each MAC), gives back
// what a failed run held, and refuses a counter whose offset key is missing with its reason and
// nothing stored or written.
TEST_F(Licence2210Choice, ClaimsTakeTheRecordsInTurnAndACounterWithoutItsOffsetIsRefused)
{
    const std::string path = Fixture("qep_1.csv");
    ASSERT_TRUE(WriteIniString(kSection, "manu", "Qep_1"));
    ASSERT_TRUE(WriteIniString(kSection, "liciencefile", path));
    BeginRunOfSettings(view);
    uint32_t length = 0;
    std::string reason;
    {
        CIniClaim claim;
        ASSERT_EQ(ClaimLicenceRecord2210(view, out.data(), 256, &length, claim, &reason), 1) << reason;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), length), "P1,S1,11:22:33:44:55:66");
        EXPECT_EQ(ShownId().front(), "66");
        EXPECT_EQ(GetIniString(kSection, path, ""), "1");
        EXPECT_EQ(GetIniString(kSection, path + "Offset", ""), "75");
        // Not committed: given back when the claim ends.
    }
    EXPECT_EQ(GetIniString(kSection, path, ""), "");
    {
        CIniClaim first, second;
        ASSERT_EQ(ClaimLicenceRecord2210(view, out.data(), 256, &length, first, &reason), 1) << reason;
        first.Commit();
        // The second record is 33 characters or fewer: refused, and the first claim stays.
        out.fill(kSentinel);
        EXPECT_EQ(ClaimLicenceRecord2210(view, out.data(), 256, &length, second, &reason), 0);
        EXPECT_NE(reason.find("licence record 2 of " + path), std::string::npos) << reason;
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(out[0], kSentinel);
    }
    EXPECT_EQ(GetIniString(kSection, path, ""), "1");

    // A counter above 0 without its offset key would read the header line: refused.
    ASSERT_TRUE(WriteIniString(kSection, path + "Offset", ""));
    const std::string iniBefore = ReadText(ini.File("pyxler.ini"));
    CIniClaim claim;
    reason.clear();
    EXPECT_EQ(ClaimLicenceRecord2210(view, out.data(), 256, &length, claim, &reason), 0);
    EXPECT_NE(reason.find("offset"), std::string::npos) << reason;
    EXPECT_EQ(out[0], kSentinel);
    EXPECT_EQ(ReadText(ini.File("pyxler.ini")), iniBefore);
}

} // namespace
