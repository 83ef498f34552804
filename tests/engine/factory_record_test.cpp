// The factory record file: the line's fields, the file with its header as a hand-written
// fixture, and a record file that cannot be written.
#include "engine/factory_record.h"
#include "engine/view_core.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "tests/common/file_size_limit.h"
#include "tests/common/recording_report.h"
#include "tests/common/scoped_ini.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

RecordTime At(int second, int millisecond)
{
    RecordTime t;
    t.year = 2023;
    t.month = 3;
    t.day = 16;
    t.hour = 9;
    t.minute = 5;
    t.second = second;
    t.millisecond = millisecond;
    return t;
}

struct LineCase {
    const char* name;
    RecordTime time;
    std::string adjust, licence, counter, offset;
    std::string line;
};

TEST(FactoryRecord, LineFieldsFollowTheSideFiles)
{
    const std::vector<LineCase> cases = {
        {"no side files", At(7, 7), "", "", "", "", "2023-03-16 09:05:07:  7,,,,,,"},
        {"calibration named by the MAC", At(59, 999), "/lines/7/a4c1380a9f3e.bin", "", "", "",
         "2023-03-16 09:05:59:999,a4c1380a9f3e,a4c1380a9f3e.bin,,,,"},
        {"calibration without extension", At(0, 40), "/cal/unit7", "/lic/batch.csv", "0", "0",
         "2023-03-16 09:05:00: 40,unit7,unit7,batch.csv,0,0,"},
        {"two dots", At(1, 0), "a.b.c", "lic.csv", "12", "3400",
         "2023-03-16 09:05:01:  0,a,a.b.c,lic.csv,12,3400,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatRecordLine(c.time, c.adjust, c.licence, c.counter, c.offset), c.line);
    }
}

class FactoryRecordFile : public ::testing::Test {
protected:
    FactoryRecordFile()
    {
        view.m_nCliChip = CHIP_VQ5120;
        view.m_strRecordFile = ini.File("factory.csv");
        view.m_recordTime = [this] { return times.at(next++); };
        view.SetReport(report);
    }

    ScopedIni ini;
    CRecordingReport report;
    CViewCore view;
    std::vector<RecordTime> times = {At(7, 7), At(8, 123)};
    size_t next = 0;
};

TEST_F(FactoryRecordFile, TheFileEqualsItsFixture)
{
    const std::string lic = ini.File("lic.csv");
    // The run's own files; the settings name another station's, which the line must not show.
    view.m_run.files.calibration = "/cal/a4c1380a9f3e.bin";
    view.m_run.files.licence = lic;
    view.m_run.files.licenceKey = lic;
    ASSERT_TRUE(WriteIniStrings("VQ5120", {{"adjustfile", "/cal/other.bin"},
                                           {"liciencefile", ini.File("other.csv")},
                                           {lic, "1"},
                                           {lic + "Offset", "55"}}));
    view.m_strLicNames = ",ProductKey,Device Secret,Device Name";
    EXPECT_TRUE(view.AppendFactoryRecord());
    ASSERT_TRUE(WriteIniStrings("VQ5120", {{lic, "2"}, {lic + "Offset", "74"}}));
    EXPECT_TRUE(view.AppendFactoryRecord());
    EXPECT_EQ(ReadText(view.m_strRecordFile),
              ReadText(std::string(PYX_SOURCE_DIR) + "/tests/engine/data/factory_record.csv"));
}

TEST_F(FactoryRecordFile, TheHeaderIsWrittenOnlyWhenTheFileIsCreated)
{
    EXPECT_TRUE(view.AppendFactoryRecord());
    view.m_strLicNames = ",ProductKey,Device Secret,Device Name";  // read after the file was made
    EXPECT_TRUE(view.AppendFactoryRecord());
    EXPECT_EQ(ReadText(view.m_strRecordFile),
              "Time,MAC,LIC_FILE,Triple_File,Record_No,Offset_Byte\r\n"
              "2023-03-16 09:05:07:  7,,,,,,\r\n"
              "2023-03-16 09:05:08:123,,,,,,");
}

// A file whose creation failed on a full disk is not left empty: the next run starts it with its
// header instead of appending a line without one.
TEST_F(FactoryRecordFile, AFileWhoseCreationFailedGetsItsHeaderNextTime)
{
    {
        FileSizeLimit limit(20);  // the disk is full after 20 bytes
        EXPECT_FALSE(view.AppendFactoryRecord());
    }
    EXPECT_EQ(ini.Dir().Count(), 0u) << "no empty record file left";
    EXPECT_TRUE(view.AppendFactoryRecord());
    EXPECT_EQ(ReadText(view.m_strRecordFile),
              "Time,MAC,LIC_FILE,Triple_File,Record_No,Offset_Byte\r\n"
              "2023-03-16 09:05:08:123,,,,,,");
}

TEST_F(FactoryRecordFile, AnEmptyPathTouchesNothing)
{
    view.m_strRecordFile.clear();
    EXPECT_TRUE(view.AppendFactoryRecord());
    EXPECT_EQ(next, 0u) << "no line built";
    EXPECT_EQ(ini.Dir().Count(), 0u);
}

// The warning names the file and the system's reason.
TEST_F(FactoryRecordFile, AFileThatCannotBeWrittenIsReported)
{
    const std::string pipe = ini.File("factory.pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        std::string path, reason;
    } cases[] = {
        {ini.File("no-such-folder/factory.csv"), std::strerror(ENOENT)},
        {ini.File(""), std::strerror(EISDIR)},
        {pipe, "it is a named pipe, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        report.Clear();
        next = 0;
        view.m_strRecordFile = c.path;
        EXPECT_FALSE(view.AppendFactoryRecord());
        const std::vector<UiMessageBoxRequest> boxes = report.Warnings();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Warning");
        EXPECT_EQ(boxes[0].text, "The factory record file could not be written: " + c.path + ": " + c.reason);
    }
}

// Instances that all find the file missing write its header once between them: the choice
// between header and line end is made under the file's lock. An empty file gets the header too.
TEST_F(FactoryRecordFile, InstancesThatFindTheFileMissingWriteOneHeaderBetweenThem)
{
    constexpr int kProcesses = 6;
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        view.m_strRecordFile = ini.File("factory" + std::to_string(round) + ".csv");
        if (round == 0)
            WriteText(view.m_strRecordFile, "");  // an empty file counts as missing
        pid_t children[kProcesses];
        for (pid_t& child : children) {
            child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                view.m_recordTime = [] { return At(9, 9); };
                _exit(view.AppendFactoryRecord() ? 0 : 1);
            }
        }
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        std::string want = "Time,MAC,LIC_FILE,Triple_File,Record_No,Offset_Byte";
        for (int i = 0; i < kProcesses; ++i)
            want += "\r\n2023-03-16 09:05:09:  9,,,,,,";
        EXPECT_EQ(ReadText(view.m_strRecordFile), want) << "round " << round;
    }
}

} // namespace
