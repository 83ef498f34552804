// Per-device values claimed under the INI lock: claim, commit, give back, the gap a later claim
// leaves, and processes claiming side by side.
#include "settings/device_claim.h"

#include "settings/ini_store.h"
#include "tests/common/scoped_ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kSection = "VQ5120";

// A counter and an offset that moves 10 bytes a record, as a licence file's keys do.
bool ClaimRecord(CIniClaim& claim, int* counter = nullptr)
{
    // The values arrive in the order of the keys, so v[0] is the counter and v[1] the offset. The
    // counter found is the record claimed: finding 1 claims record 1 and stores 2 and 20.
    // Returning true lets the edit be stored.
    return claim.Claim(kSection, {"lic.csv", "lic.csvOffset"}, [&](CIniClaim::Values& v) {
        // A missing key counts as 0, which makes record 0 the first one claimed.
        const int c = IniValueToInt(v[0], 0);
        if (counter)
            *counter = c;
        v[0] = std::to_string(c + 1);
        v[1] = std::to_string((c + 1) * 10);
        return true;
    });
}

class DeviceClaim : public ::testing::Test {
protected:
    ScopedIni ini;
};

TEST_F(DeviceClaim, ACommittedClaimStaysAndAFailedOneIsGivenBack)
{
    ASSERT_TRUE(WriteIniString("common", "other", "kept"));
    int counter = -1;
    {
        CIniClaim claim;
        ASSERT_TRUE(ClaimRecord(claim, &counter));
        EXPECT_EQ(counter, 0);
        EXPECT_EQ(GetIniInt(kSection, "lic.csv", 0), 1) << "stored at once, before the device is done";
        claim.Commit();
    }
    EXPECT_EQ(GetIniInt(kSection, "lic.csv", 0), 1);
    {
        // The inner block matters: leaving it destroys the claim, and an uncommitted claim puts
        // its old values back at that point.
        CIniClaim claim;
        ASSERT_TRUE(ClaimRecord(claim, &counter));
        EXPECT_EQ(counter, 1);
        EXPECT_EQ(GetIniInt(kSection, "lic.csvOffset", 0), 20);
    }  // not committed: given back
    EXPECT_EQ(GetIniInt(kSection, "lic.csv", 0), 1);
    EXPECT_EQ(GetIniInt(kSection, "lic.csvOffset", 0), 10);
    // Giving back restores the claimed keys and leaves other entries of the file alone.
    EXPECT_EQ(GetIniString("common", "other", ""), "kept");
}

// The first claim takes record 0 and the second record 1, so the counter stands at 2. Setting it
// back to 0 for the first would hand out record 1 again while the second still holds it.
TEST_F(DeviceClaim, AClaimOvertakenByALaterOneLeavesAGapNeverADuplicate)
{
    CIniClaim first, second;
    int a = -1, b = -1;
    ASSERT_TRUE(ClaimRecord(first, &a));
    ASSERT_TRUE(ClaimRecord(second, &b));
    EXPECT_NE(a, b);
    EXPECT_FALSE(first.GiveBack()) << "a later claim was made: the first record stays unused";
    EXPECT_EQ(GetIniInt(kSection, "lic.csv", 0), 2);
    EXPECT_TRUE(second.GiveBack()) << "the last claim can be given back";
    EXPECT_EQ(GetIniInt(kSection, "lic.csv", 0), 1);
    CIniClaim third;
    int c = -1;
    ASSERT_TRUE(ClaimRecord(third, &c));
    EXPECT_EQ(c, 1) << "the given-back record is used again; record 0 is the gap";
    third.Commit();
}

// Two ways to fail: the edit itself declines, or its value cannot be stored. In both the claim
// stays empty and the key unwritten, so there is nothing to give back.
TEST_F(DeviceClaim, ARefusedEditOrAnUnwritableFileHoldsNothing)
{
    CIniClaim claim;
    EXPECT_FALSE(claim.Claim(kSection, {"k"}, [](CIniClaim::Values&) { return false; }));
    EXPECT_FALSE(claim.Held());
    EXPECT_FALSE(claim.Claim(kSection, {"k"}, [](CIniClaim::Values& v) {
        v[0] = "line\nbreak";  // a value the file cannot hold
        return true;
    }));
    EXPECT_FALSE(claim.Held());
    EXPECT_EQ(GetIniString(kSection, "k", "none"), "none");
}

TEST_F(DeviceClaim, AKeyThatWasMissingReadsAsMissingAfterTheGiveBack)
{
    CIniClaim claim;
    ASSERT_TRUE(ClaimRecord(claim));
    ASSERT_TRUE(claim.GiveBack());
    // The fallback 7 comes back, so the give-back did not leave a 0 behind for the counter.
    EXPECT_EQ(GetIniInt(kSection, "lic.csv", 7), 7);
}

// Two processes booking 200 records each, each record claimed and committed: the counter ends
// at exactly 400 and no record was handed out twice.
TEST_F(DeviceClaim, TwoProcessesClaimingSideBySideLoseNoCountAndShareNoRecord)
{
    constexpr int kRounds = 200;
    const std::string seen = ini.File("seen.txt");
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Append mode puts each line at the current end of the file, so the two processes do
            // not overwrite each other's lines.
            const int out = open(seen.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            int failures = out < 0 ? 1 : 0;
            for (int i = 0; i < kRounds; ++i) {
                CIniClaim claim;
                int counter = -1;
                if (!ClaimRecord(claim, &counter)) {
                    // A child reports through its exit status, which the parent checks; a failed
                    // expectation inside the child would not reach the parent's result.
                    ++failures;
                    continue;
                }
                const std::string line = std::to_string(counter) + "\n";
                failures += write(out, line.data(), line.size()) == ssize_t(line.size()) ? 0 : 1;
                // Without this the destructor would give the record back at the end of each round,
                // and the counter would not reach 400.
                claim.Commit();
            }
            // Ends the child at once, without running the fixture's destructors, which belong to
            // the parent that still uses the folder.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    // Both children must have ended before the counter and the list of records are read.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(GetIniInt(kSection, "lic.csv", 0), 2 * kRounds);
    EXPECT_EQ(GetIniInt(kSection, "lic.csvOffset", 0), 2 * kRounds * 10);
    std::set<std::string> records;
    const std::string text = ReadText(seen);
    size_t lines = 0;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1, ++lines)
        records.insert(text.substr(at, end - at));
    // Equal counts of lines and of distinct lines mean that 400 claims were made and none of them
    // twice.
    EXPECT_EQ(lines, size_t(2 * kRounds));
    EXPECT_EQ(records.size(), size_t(2 * kRounds)) << "no record was claimed twice";
}

}  // namespace
