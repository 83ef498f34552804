// The claim of the next licence record, as the workers make it, in each of the six layouts: one
// table of use counters and next-record offsets in "pyxler.ini". A later record is read only at
// an offset key that points past the header; a counter is a count from 0 to 2147483647; anything
// else is refused with its reason, nothing written and "pyxler.ini" byte-identical.
#include "engine/device_plan.h"
#include "engine/licence_2210.h"
#include "engine/licence_5120.h"
#include "engine/view_core.h"
#include "res/resource_ids.h"
#include "settings/chip_types.h"
#include "settings/device_claim.h"
#include "settings/ini_store.h"
#include "settings/licence_counter.h"
#include "tests/common/scoped_ini.h"
#include "tests/engine/view_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint8_t kSentinel = 0xA5;

// A licence file of one layout with its first record.
struct Layout {
    const char* manu;
    int chip;
    const char* file;
    uint32_t insideHeader;  // an offset inside the header lines
    uint32_t firstRecord;   // where the first record's line begins
    std::string record;     // the first record's bytes as the device gets them (its start)
};

const Layout kLayouts[] = {
    {"Norda-Kwip", CHIP_VQ5120,
     "h1,h2,h3\r\nProductKey,Device Secret,Device Name\r\npk-1,ds-1,name-1\r\n", 20, 48,
     std::string("pk-1\0\xFF", 6)},
    {"Fyq", CHIP_VQ5120, "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\na1,t1,s1,k1\r\n", 9, 31,
     "{agentId:a1;agentToken:t1;sn:s1;snToken:k1}"},
    {"Ali_TM", CHIP_VQ2210,
     "Product ID,Device Name,Mac Lower,Device Secret,Md5\r\n"
     "12345,dev1,AABBCCDDEE01,secretA,1a3fa43024f9a431754508ba43c32b17\r\n",
     10, 52, "P:12345;S:secretA;M:aabbccddee01;"},
    {"Ali", CHIP_VQ2210, "batch 7\r\nmac,secret,md5,reason,success\r\na1b2c3d4e5f6,s3cr3t,0123,,1\r\n", 12, 40,
     "a1b2c3d4e5f6,s3cr3t,0123,,1"},
    {"Qep_1", CHIP_VQ2210, "id,secret,mac,md5\nP1,S1,11:22:33:44:55:66,d2ad4eefdb770f0f86337a1f811afe9e\n", 3, 18,
     "P1,S1,11:22:33:44:55:66"},
    {"Qep", CHIP_VQ2210,
     "Licence records of production batch 7, exported 2024-05-01\nProduct ID,Device Secret,Mac,Md5\n"
     "Q1,T1,AA-BB-CC-DD-EE-01,0571190400d31c8592e9e99915d52839\n",
     0, 92, "Q1,T1,AA-BB-CC-DD-EE-01"},
};
enum LayoutIndex { kNordaKwip, kFyq, kAliTm, kAli, kQep1, kQep };
const char* const kLayoutNames[] = {"NordaKwip", "Fyq", "AliTm", "Ali", "Qep1", "Qep"};

// Where the row's offset key points.
enum class At { Missing, InsideHeader, FirstRecord, Text };

struct ClaimCase {
    const char* name;
    int layout;
    const char* counter;  // the counter key's value; null: no key
    At at;
    const char* offsetText = "";  // the offset key's value with At::Text
    int number = 0;               // the claimed record's number; 0: refused
    const char* why = "";         // a part of the refusal's reason
};

const ClaimCase kCases[] = {
    // Every layout: the first record; a counter whose offset points into the header, or that has
    // no offset key (the header line would be read as the record), is refused.
    {"NordaKwipFirstRecord", kNordaKwip, nullptr, At::Missing, "", 1},
    {"NordaKwipOffsetInsideTheHeader", kNordaKwip, "1", At::InsideHeader, "", 0, "inside the header"},
    {"NordaKwipCounterWithoutItsOffset", kNordaKwip, "1", At::Missing, "", 0, "is missing"},
    {"FyqFirstRecord", kFyq, nullptr, At::Missing, "", 1},
    {"FyqOffsetInsideTheHeader", kFyq, "1", At::InsideHeader, "", 0, "inside the header"},
    {"FyqCounterWithoutItsOffset", kFyq, "1", At::Missing, "", 0, "is missing"},
    {"AliTmFirstRecord", kAliTm, nullptr, At::Missing, "", 1},
    {"AliTmOffsetInsideTheHeader", kAliTm, "1", At::InsideHeader, "", 0, "inside the header"},
    {"AliTmCounterWithoutItsOffset", kAliTm, "1", At::Missing, "", 0, "is missing"},
    {"AliFirstRecord", kAli, nullptr, At::Missing, "", 1},
    {"AliOffsetInsideTheHeader", kAli, "1", At::InsideHeader, "", 0, "inside the header"},
    {"AliCounterWithoutItsOffset", kAli, "1", At::Missing, "", 0, "is missing"},
    {"Qep1FirstRecord", kQep1, nullptr, At::Missing, "", 1},
    {"Qep1OffsetInsideTheHeader", kQep1, "1", At::InsideHeader, "", 0, "inside the header"},
    {"Qep1CounterWithoutItsOffset", kQep1, "1", At::Missing, "", 0, "is missing"},
    {"QepFirstRecord", kQep, nullptr, At::Missing, "", 1},
    {"QepOffsetInsideTheHeader", kQep, "1", At::InsideHeader, "", 0, "inside the header"},
    {"QepCounterWithoutItsOffset", kQep, "1", At::Missing, "", 0, "is missing"},
    // A later record at its offset, the counter in decimal or hexadecimal.
    {"FyqLaterRecord", kFyq, "1", At::FirstRecord, "", 2},
    {"AliLaterRecordWithAHexCounter", kAli, "0x10", At::FirstRecord, "", 17},
    {"NordaKwipLargestCountLessOne", kNordaKwip, "2147483646", At::FirstRecord, "", 2147483647},
    // Counters and offsets that are no counts.
    {"FyqCounterAtTheLargestCount", kFyq, "2147483647", At::FirstRecord, "", 0, "reached 2147483647"},
    {"NordaKwipNegativeCounter", kNordaKwip, "-1", At::FirstRecord, "", 0, "\"-1\" is not a count"},
    {"QepNegativeCounter", kQep, "-1", At::FirstRecord, "", 0, "\"-1\" is not a count"},
    {"AliTmCounterBeyond32Bits", kAliTm, "4294967297", At::FirstRecord, "", 0, "is not a count"},
    {"Qep1CounterWithTextAfterIt", kQep1, "3abc", At::FirstRecord, "", 0, "is not a count"},
    {"AliHexCounterAboveTheLargest", kAli, "0x80000000", At::FirstRecord, "", 0, "is not a count"},
    {"FyqNegativeOffset", kFyq, "1", At::Text, "-5", 0, "next-record offset \"-5\" is not a count"},
};

// A view that claims licence records of a layout, with the edits "Qep_1" shows its MAC in.
template <typename Param>
class ClaimRig : public ::testing::TestWithParam<Param> {
protected:
    ClaimRig()
    {
        for (int id = IDC_ID0; id <= IDC_ID5; ++id) {  // "Qep_1" shows the record's MAC
            UiControlTemplate t;
            t.id = id;
            t.kind = UiControlKind::Edit;
            view.m_form.AddControl(t);
        }
        out.fill(kSentinel);
    }

    // The run's claim in its chip type's flow; the run was begun by the caller.
    int ClaimOfRun(int chip, CIniClaim& claim)
    {
        return chip == CHIP_VQ5120
                   ? view.ClaimLicenceRecord(out.data(), static_cast<uint32_t>(out.size()), &length, claim, &reason)
                   : ClaimLicenceRecord2210(view, out.data(), static_cast<uint32_t>(out.size()), &length, claim,
                                            &reason);
    }
    int Claim(const Layout& layout, CIniClaim& claim)
    {
        BeginRunOfSettings(view);  // the run takes the file and its format from the settings
        return ClaimOfRun(layout.chip, claim);
    }
    // The chip section of layout's chip type with its format, the licence file path and a secret,
    // and more keys.
    void Configure(const Layout& layout, const std::string& path,
                   std::vector<std::pair<std::string, std::string>> more = {})
    {
        view.m_nCliChip = layout.chip;
        more.insert(more.begin(), {{"manu", layout.manu}, {"liciencefile", path}, {"product_secret", kSecret}});
        ASSERT_TRUE(WriteIniStrings(GetChipName(layout.chip, false), more));
    }
    std::string Out(size_t size) const { return std::string(reinterpret_cast<const char*>(out.data()), size); }
    // The plan's look-up of the run's record (its reason to peeked), then the run's claim (its
    // reason to reason): whether the look-up found it, and the claim's number.
    std::pair<bool, int> LookUpThenClaim(int chip, CIniClaim& claim)
    {
        const bool found = PeekLicenceRecordOf(view, chip, uint32_t(out.size()), &peeked);
        return {found, ClaimOfRun(chip, claim)};
    }
    // The look-up and the claim were refused alike, with a reason that holds text; nothing held.
    void ExpectRefusedAlike(std::pair<bool, int> result, const std::string& text, const CIniClaim& claim) const
    {
        EXPECT_FALSE(result.first);
        EXPECT_EQ(result.second, 0);
        EXPECT_EQ(peeked, reason) << "the look-up and the claim refuse alike";
        EXPECT_NE(reason.find(text), std::string::npos) << reason;
        EXPECT_FALSE(claim.Held());
    }

    static constexpr const char* kSecret = "S3cr3tS3cr3t0016";
    ScopedIni ini;
    CViewCore view;
    std::array<uint8_t, 512> out{};
    uint32_t length = 0;
    std::string reason;
    std::string peeked;
};

class LicenceClaim : public ClaimRig<ClaimCase> {};

TEST_P(LicenceClaim, TakesTheRecordAtItsPlaceOrRefusesWithTheReason)
{
    const ClaimCase& c = GetParam();
    const Layout& layout = kLayouts[c.layout];
    const std::string path = ini.File("licence.csv");
    WriteText(path, layout.file);
    const std::string section = GetChipName(layout.chip, false);
    std::vector<std::pair<std::string, std::string>> keys;
    if (c.counter)
        keys.emplace_back(path, c.counter);
    if (c.at != At::Missing) {
        const std::string offset = c.at == At::InsideHeader  ? std::to_string(layout.insideHeader)
                                   : c.at == At::FirstRecord ? std::to_string(layout.firstRecord)
                                                             : c.offsetText;
        keys.emplace_back(path + "Offset", offset);
    }
    Configure(layout, path, keys);
    const std::string iniBefore = ReadText(ini.Path());

    {
        CIniClaim claim;
        EXPECT_EQ(Claim(layout, claim), c.number) << reason;
        if (c.number > 0) {
            EXPECT_EQ(Out(layout.record.size()), layout.record);
            EXPECT_EQ(GetIniString(section, path, ""), std::to_string(c.number));
            EXPECT_EQ(GetIniInt(section, path + "Offset", 0), static_cast<int>(std::string(layout.file).size()));
        } else {
            EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
            EXPECT_NE(reason.find(path), std::string::npos) << "the refusal names the file: " << reason;
            EXPECT_FALSE(claim.Held());
            std::array<uint8_t, 512> untouched;
            untouched.fill(kSentinel);
            EXPECT_EQ(out, untouched) << "nothing written";
            EXPECT_EQ(ReadText(ini.Path()), iniBefore);
        }
    }
    EXPECT_EQ(GetIniString(section, path, ""), c.counter ? c.counter : "") << "a claim not committed is given back";
}

INSTANTIATE_TEST_SUITE_P(Places, LicenceClaim, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One licence file, one counter: the counter is kept under the file's canonical path, so a
// symbolic link to the file (or a path through a linked folder) counts on with the file's own
// spelling, and no record is handed out twice. Settings written while the counter was kept under
// the path as given keep counting from there.
class RunLicenceFile : public ::testing::Test {
protected:
    RunLicenceFile()
    {
        view.m_nCliChip = CHIP_VQ5120;
        std::filesystem::create_directory(ini.File("real"));
        std::filesystem::create_directory_symlink(ini.File("real"), ini.File("linked"));
        WriteText(file, "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\na1,t1,s1,k1\r\na2,t2,s2,k2\r\na3,t3,s3,k3\r\n");
    }
    // A run with the licence file named path takes its next record and keeps it: the record's
    // agent id.
    std::string Take(const std::string& path)
    {
        EXPECT_TRUE(WriteIniStrings("VQ5120", {{"manu", "Fyq"}, {"liciencefile", path}}));
        BeginRunOfSettings(view);
        std::array<uint8_t, 512> out{};
        uint32_t length = 0;
        std::string reason;
        CIniClaim claim;
        if (view.ClaimLicenceRecord(out.data(), uint32_t(out.size()), &length, claim, &reason) < 1)
            return "refused: " + reason;
        claim.Commit();
        const std::string record(reinterpret_cast<const char*>(out.data()), length);
        return record.substr(9, 2);  // "{agentId:a1;..."
    }

    ScopedIni ini;
    CViewCore view;
    const std::string file = ini.File("real/licence.csv");
};

TEST_F(RunLicenceFile, ALinkAndItsFileShareOneCounter)
{
    const std::string link = ini.File("licence-link.csv");
    std::filesystem::create_symlink(file, link);
    EXPECT_EQ(Take(file), "a1");
    EXPECT_EQ(Take(link), "a2") << "the link counts on from the file's record";
    EXPECT_EQ(Take(ini.File("linked/licence.csv")), "a3") << "so does a path through a linked folder";
    EXPECT_EQ(GetIniString("VQ5120", file, ""), "3") << "one counter, under the canonical path";
    EXPECT_EQ(GetIniString("VQ5120", link, "<none>"), "<none>");
}

TEST_F(RunLicenceFile, SettingsKeptUnderTheGivenPathKeepTheirCount)
{
    // A counter stored under the link's own spelling before the canonical key was used.
    const std::string link = ini.File("linked/licence.csv");
    ASSERT_TRUE(WriteIniStrings("VQ5120", {{link, "1"}, {link + "Offset", "44"}}));
    EXPECT_EQ(Take(link), "a2") << "the stored count goes on";
    EXPECT_EQ(GetIniString("VQ5120", file, ""), "2");
    EXPECT_EQ(Take(file), "a3");
    // An absolute path without links is its own canonical path: its keys stay as they were.
    EXPECT_EQ(GetIniString("VQ5120", file + "Offset", ""), "70");
}

// Two stations on one settings file, each with its own licence file: a run's claim takes the file
// its request fixed when it started, whatever "liciencefile" says by then (the other station has
// stored its own since), and its factory record line names that file too.
TEST_F(RunLicenceFile, EachStationClaimsFromTheFileItsRunStartedWith)
{
    const std::string other = ini.File("real/other.csv");
    WriteText(other, "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\nb1,u1,v1,w1\r\nb2,u2,v2,w2\r\n");
    CViewCore second;
    second.m_nCliChip = CHIP_VQ5120;
    ASSERT_TRUE(WriteIniStrings("VQ5120", {{"manu", "Fyq"}, {"liciencefile", file}}));
    BeginRunOfSettings(view);  // station A starts with its file
    ASSERT_TRUE(WriteIniString("VQ5120", "liciencefile", other));
    BeginRunOfSettings(second);  // station B stores and starts with its own
    std::array<uint8_t, 512> out{};
    uint32_t length = 0;
    std::string reason;
    for (CViewCore* station : {&view, &second, &view}) {
        CIniClaim claim;
        ASSERT_GT(station->ClaimLicenceRecord(out.data(), uint32_t(out.size()), &length, claim, &reason), 0) << reason;
        claim.Commit();
        const std::string agent = std::string(reinterpret_cast<const char*>(out.data()), length).substr(9, 1);
        EXPECT_EQ(agent, station == &view ? "a" : "b") << "a record of the station's own file";
    }
    EXPECT_EQ(GetIniString("VQ5120", file, ""), "2");
    EXPECT_EQ(GetIniString("VQ5120", other, ""), "1");
    EXPECT_NE(view.BuildRecordLine().find(",licence.csv,2,"), std::string::npos) << view.BuildRecordLine();
}

// Re-points the symbolic link at link to target in one step, as a line switching batches does.
void RePoint(const std::string& link, const std::string& target)
{
    const std::string fresh = link + ".new";
    std::filesystem::create_symlink(target, fresh);
    std::filesystem::rename(fresh, link);
}

// A run given a link fixes the file the link names when the run starts: the link re-pointed at
// another file before the claim changes nothing, in every layout. The record comes from the file
// the run started with and is counted under that file.
class RePointedLink : public ClaimRig<int> {};

TEST_P(RePointedLink, TheClaimReadsTheFileTheRunStartedWith)
{
    const Layout& layout = kLayouts[GetParam()];
    const std::string batchA = ini.File("batchA.csv"), batchB = ini.File("batchB.csv");
    const std::string current = ini.File("current.csv");
    WriteText(batchA, layout.file);
    WriteText(batchB, "no records in this one\n");
    std::filesystem::create_symlink(batchA, current);
    Configure(layout, current);
    BeginRunOfSettings(view);
    RePoint(current, batchB);

    CIniClaim claim;
    ASSERT_EQ(ClaimOfRun(layout.chip, claim), 1) << reason;
    claim.Commit();
    EXPECT_EQ(Out(layout.record.size()), layout.record) << "the record of the file the run started with";
    const std::string section = GetChipName(layout.chip, false);
    EXPECT_EQ(GetIniString(section, batchA, ""), "1");
    EXPECT_EQ(GetIniString(section, batchB, "<none>"), "<none>");
}

INSTANTIATE_TEST_SUITE_P(Layouts, RePointedLink, ::testing::Values(kNordaKwip, kFyq, kAliTm, kAli, kQep1, kQep),
                         [](const auto& info) { return std::string(kLayoutNames[info.param]); });

// Counts kept under several spellings of one file (settings written before the counter was kept
// under the canonical path): the largest count goes on, with its own spelling's offset, whichever
// spelling the run is given, in the VQ5120 flow and the VQ2210 flow. No record goes out twice.
struct SpellingCase {
    const char* name;
    int layout;                  // kFyq (VQ5120) or kAli (VQ2210)
    int fileCount;               // under the canonical path; -1: no key
    int linkCount;               // under the link's spelling; -1: no key
    int folderCount;             // under the path through a linked folder; -1: no key
    bool runByLink;              // the run is given the link, else the file itself
    int record;                  // the record the claim takes
};

const SpellingCase kSpellingCases[] = {
    {"VQ5120LinkAheadOfTheFile", kFyq, 1, 2, -1, true, 3},
    {"VQ5120FileAheadOfTheLink", kFyq, 2, 1, -1, true, 3},
    {"VQ5120EqualCounts", kFyq, 2, 2, -1, true, 3},
    {"VQ5120RunByTheFileWhileTheLinkIsAhead", kFyq, 1, 3, -1, false, 4},
    {"VQ5120TwoOtherSpellingsTheOneNotGivenAhead", kFyq, -1, 1, 2, true, 3},
    {"VQ2210LinkAheadOfTheFile", kAli, 1, 2, -1, true, 3},
    {"VQ2210FileAheadOfTheLink", kAli, 2, 1, -1, true, 3},
    {"VQ2210RunByTheFileWhileTheLinkIsAhead", kAli, 0, 2, -1, false, 3},
};

class CounterSpellings : public ClaimRig<SpellingCase> {
protected:
    // Five records, each naming its number after an "x" (the only "x" of the record).
    static std::string RecordsFile(int layout)
    {
        std::string text = layout == kFyq ? "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\n" : "mac,secret,md5,reason,success\r\n";
        for (int n = 1; n <= 5; ++n)
            text += "x" + std::to_string(n) + (layout == kFyq ? ",t,s,k\r\n" : ",s,d,,1\r\n");
        return text;
    }
    // The offset of record n's line (the file's size past the last).
    static std::string OffsetOf(const std::string& text, int n)
    {
        const size_t at = text.find("x" + std::to_string(n) + ",");
        return std::to_string(at == std::string::npos ? text.size() : at);
    }
};

TEST_P(CounterSpellings, TheLargestCountGoesOnWithItsOwnOffset)
{
    const SpellingCase& c = GetParam();
    const Layout& layout = kLayouts[c.layout];
    std::filesystem::create_directory(ini.File("real"));
    std::filesystem::create_directory_symlink(ini.File("real"), ini.File("linked"));
    const std::string file = ini.File("real/licence.csv");
    const std::string link = ini.File("licence-link.csv");
    const std::string throughFolder = ini.File("linked/licence.csv");
    std::filesystem::create_symlink(file, link);
    const std::string text = RecordsFile(c.layout);
    WriteText(file, text);
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& [spelling, count] : {std::pair{file, c.fileCount}, std::pair{link, c.linkCount},
                                          std::pair{throughFolder, c.folderCount}}) {
        if (count < 0)
            continue;
        keys.emplace_back(spelling, std::to_string(count));
        keys.emplace_back(spelling + "Offset", OffsetOf(text, count + 1));
    }
    Configure(layout, c.runByLink ? link : file, keys);
    const std::string section = GetChipName(layout.chip, false);
    BeginRunOfSettings(view);

    EXPECT_TRUE(PeekLicenceRecordOf(view, layout.chip, uint32_t(out.size()), &peeked)) << peeked;
    {
        CIniClaim claim;
        ASSERT_EQ(ClaimOfRun(layout.chip, claim), c.record) << reason;
        const std::string record = Out(length);
        ASSERT_NE(record.find('x'), std::string::npos) << record;
        EXPECT_EQ(record.substr(record.find('x') + 1, 1), std::to_string(c.record)) << record;
        EXPECT_EQ(GetIniString(section, file, ""), std::to_string(c.record)) << "stored under the canonical path";
        EXPECT_EQ(GetIniString(section, file + "Offset", ""), OffsetOf(text, c.record + 1));
    }
    EXPECT_EQ(GetIniString(section, file, "<none>"), c.fileCount < 0 ? "" : std::to_string(c.fileCount))
        << "a claim not committed is given back";
    CIniClaim again;
    ASSERT_EQ(ClaimOfRun(layout.chip, again), c.record) << "the same record, the next device's again: " << reason;
    again.Commit();
    CIniClaim next;
    EXPECT_EQ(ClaimOfRun(layout.chip, next), c.record + 1) << reason;
}

INSTANTIATE_TEST_SUITE_P(Settings, CounterSpellings, ::testing::ValuesIn(kSpellingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A licence file whose canonical path cannot be a key of "pyxler.ini" (the counter would be
// written nowhere, or under another file's key): the look-up and the claim refuse it with the
// reason, before anything is read or stored. A link with such a name to a file whose path can be
// a key is used as usual.
struct KeyPathCase {
    const char* name;
    const char* file;  // the licence file, in the test's folder ("/" makes folders)
    const char* link;  // the path the run is given, a link to the file; null: the file itself
    const char* why;   // a part of the refusal; null: the run claims record 1
};

const KeyPathCase kKeyPathCases[] = {
    {"AnEqualsSignInTheName", "a=b.csv", nullptr, "which holds \"=\""},
    {"AnEqualsSignInAFolder", "batch=7/lic.csv", nullptr, "which holds \"=\""},
    {"ALinkToANameWithAnEqualsSign", "a=b.csv", "current.csv", "which holds \"=\""},
    {"ABlankAtTheEnd", "lic.csv ", nullptr, "which begins or ends with a blank"},
    {"ATabAtTheEnd", "lic.csv\t", nullptr, "which begins or ends with a blank"},
    {"ALineBreakInTheName", "lic\n.csv", nullptr, "which holds a line break"},
    {"ACarriageReturnInTheName", "lic\r.csv", nullptr, "which holds a line break"},
    {"ALinkWithAnEqualsSignToAPlainName", "lic.csv", "a=link.csv", nullptr},
    {"ASemicolonInsideTheName", "a;b[1]#.csv", nullptr, nullptr},
};

class CounterKeyPath : public ClaimRig<KeyPathCase> {};

TEST_P(CounterKeyPath, APathThatCannotBeAKeyIsRefusedBeforeAnythingChanges)
{
    const KeyPathCase& c = GetParam();
    const Layout& layout = kLayouts[kFyq];
    const std::string file = ini.File(c.file);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    WriteText(file, layout.file);
    const std::string given = c.link ? ini.File(c.link) : file;
    if (c.link)
        std::filesystem::create_symlink(file, given);
    WriteText(ini.File("other.csv"), layout.file);
    Configure(layout, ini.File("other.csv"));
    BeginRunOfSettings(view);
    // The run's file as the form or the command line fix it ("pyxler.ini" cannot hold a line
    // break in its "liciencefile" value).
    view.m_run.files.licence = given;
    view.m_run.files.licenceKey = LicenceCounterKey(given);
    const std::string before = ReadText(ini.Path());

    CIniClaim claim;
    const auto [found, number] = LookUpThenClaim(layout.chip, claim);
    if (!c.why) {
        EXPECT_TRUE(found) << peeked;
        EXPECT_EQ(number, 1) << reason;
        EXPECT_EQ(Out(layout.record.size()), layout.record);
        return;
    }
    ExpectRefusedAlike({found, number}, c.why, claim);
    EXPECT_NE(reason.find("its use counter cannot be kept in \"pyxler.ini\""), std::string::npos) << reason;
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << "one line: " << reason;
    std::array<uint8_t, 512> untouched;
    untouched.fill(kSentinel);
    EXPECT_EQ(out, untouched) << "nothing read";
    EXPECT_EQ(ReadText(ini.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Paths, CounterKeyPath, ::testing::ValuesIn(kKeyPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "pyxler.ini" ignores the case of letters in its keys: the counter of a file would be the
// counter of another file whose path differs only in case (or whose offset key it spells). A run
// whose counter key the section cannot keep apart from another existing file's is refused before
// anything is read or stored; a key whose file no longer exists (the same file renamed) counts on.
struct KeyClashCase {
    const char* name;
    const char* file;     // the run's licence file, in the test's folder
    const char* counted;  // a file of the folder whose counter the section holds
    bool countedExists;
    const char* why;      // a part of the refusal; null: the run claims the counted file's next record
};

const KeyClashCase kKeyClashCases[] = {
    {"AnotherFileThatDiffersOnlyInCase", "licence.csv", "LICENCE.csv", true, "from that of "},
    {"AnotherFileNamedLikeItsOffsetKey", "licence.csv", "licence.csvOFFSET", true, "from that of "},
    {"AnotherFileWhoseOffsetKeyItSpells", "licence.csvOffset", "licence.csv", true, "from that of "},
    {"AKeyInAnotherCaseWhoseFileIsGone", "licence.csv", "LICENCE.csv", false, nullptr},
};

class CounterKeyClash : public ClaimRig<KeyClashCase> {};

TEST_P(CounterKeyClash, AKeyTheSectionCannotKeepApartIsRefusedBeforeAnythingChanges)
{
    const KeyClashCase& c = GetParam();
    const Layout& layout = kLayouts[kFyq];
    const std::string file = ini.File(c.file);
    const std::string counted = ini.File(c.counted);
    WriteText(file, layout.file);
    if (c.countedExists)
        WriteText(counted, layout.file);
    // The counted file's first record went out: its offset points past it, into no other line.
    Configure(layout, file, {{counted, "1"}, {counted + "Offset", std::to_string(std::string(layout.file).size())}});
    BeginRunOfSettings(view);
    const std::string before = ReadText(ini.Path());

    CIniClaim claim;
    const std::pair<bool, int> result = LookUpThenClaim(layout.chip, claim);
    if (!c.why) {
        // The count goes on: no record past the counted one.
        ExpectRefusedAlike(result, "no record at offset", claim);
        return;
    }
    ExpectRefusedAlike(result, "its use counter cannot be kept apart in \"pyxler.ini\" " + std::string(c.why) + counted,
                       claim);
    EXPECT_EQ(ReadText(ini.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Keys, CounterKeyClash, ::testing::ValuesIn(kKeyClashCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
