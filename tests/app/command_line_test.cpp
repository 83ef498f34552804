// The apply step of command lines: the request of the words into the settings record, the view's
// fields, the image and "pyxler.ini" (up to the dispatch); and what it refuses before any change.
// The words alone are checked in tests/app/cli_request_test.cpp.
#include "app/pyxler_view.h"
#include "settings/chip_types.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "support/cli_options.h"
#include "support/crc32.h"
#include "tests/common/temp_dir.h"
#include "tests/common/vq_images.h"
#include "tests/sim/sim_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kImageBytes = 1000;  // an image that is not a multiple of 256

// The CRC the record must hold for the 1000-byte image: its bytes, then 0xFF up to 1024.
uint32_t PaddedImageCrc(const std::vector<uint8_t>& image)
{
    std::vector<uint8_t> padded = image;
    padded.resize(1024, 0xFF);
    return Crc32Update(kCrc32Start, padded.data(), static_cast<uint32_t>(padded.size()));
}

class CommandLine : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.Path().empty());
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_oldCwd = cwd;
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
        for (uint32_t i = 0; i < kImageBytes; ++i)
            m_image.push_back(static_cast<uint8_t>(i * 7 + 1));
        WriteText(m_dir.File("app.bin"), std::string(m_image.begin(), m_image.end()));
        WriteText(m_dir.File("extra1.bin"), std::string(300, 'a'));
        WriteText(m_dir.File("extra2.bin"), std::string(10, 'b'));
        WriteText(m_dir.File("empty.bin"), "");
        WriteText(m_dir.File("lic.csv"), "batch 7\r\nDevice Name,ProductKey,Device Secret\r\ndev-1,pk-1,secret-1\r\n");
        WriteText(m_dir.File("adj.bin"), "c");
        Fresh();
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(m_oldCwd.c_str()), 0);
        unsetenv(kIniPathVariable);
    }

    // A new view after the start-up steps, on an INI file of its own that holds the keys given
    // ({section, key, value}).
    void Fresh(const std::vector<std::array<std::string, 3>>& keys = {})
    {
        setenv(kIniPathVariable, m_dir.File("pyxler-" + std::to_string(m_serial++) + ".ini").c_str(), 1);
        // The licence records of lic.csv need their product secret.
        ASSERT_TRUE(WriteIniString("common", "product_secret", "Pq7Rs8Tu9Vw0Xy12"));
        for (const auto& [section, key, value] : keys)
            ASSERT_TRUE(WriteIniString(section, key, value));
        m_view = std::make_unique<CPyxlerView>();
        ASSERT_TRUE(m_view->Create());
        ASSERT_TRUE(m_view->ReadStartupSettings());
    }
    int Apply(const std::vector<std::string>& words) { return m_view->ApplyCommandLine(words); }
    SettingsRecord& Record() { return *m_view->GetSettings(); }
    std::string Ini(const std::string& key) { return GetIniString("VQ5120", key, "<none>"); }
    std::string Path(const std::string& name) const { return m_dir.File(name); }

    TempDir m_dir;
    std::string m_oldCwd;
    std::vector<uint8_t> m_image;
    int m_serial = 0;
    // The ports the words name: the apply step opens its port before it stores anything.
    CSimPortName m_usb3{"/dev/ttyUSB3", std::make_shared<CSimDevice>(nullptr)};
    CSimPortName m_null{"/dev/null", std::make_shared<CSimDevice>(nullptr)};
    std::unique_ptr<CPyxlerView> m_view;
};

struct Row {
    const char* name;
    std::vector<std::string> words;
    std::function<void(CommandLine&, CPyxlerView&, SettingsRecord&)> check;
    std::vector<std::array<std::string, 3>> ini = {};  // {section, key, value} before the start
};

TEST_F(CommandLine, OptionsFillRecordViewAndIni)
{
    const std::vector<Row> rows = {
        {"image without address: start 0, length and CRC of the padded image, INI and list",
         {"-tvq5120", "-p/dev/ttyUSB3", "-fapp.bin"},
         [](CommandLine& f, CPyxlerView& v, SettingsRecord& r) {
             EXPECT_EQ(v.m_nCliChip, CHIP_VQ5120);
             EXPECT_EQ(r.startAddr, 0u);
             EXPECT_EQ(r.progFlag, PF_MAIN_BIN);
             EXPECT_EQ(r.fileLen, 1024u);
             EXPECT_EQ(r.fileCRC, PaddedImageCrc(f.m_image));
             ASSERT_NE(FindTlv(r, TLV_IMAGE_FILE), nullptr);
             EXPECT_EQ(std::string(FindTlv(r, TLV_IMAGE_FILE)), f.Path("app.bin"));
             EXPECT_EQ(FindTlv(r, TLV_LICENCE_FILE), nullptr);
             EXPECT_EQ(f.Ini("fileName"), f.Path("app.bin"));
             EXPECT_EQ(f.Ini("startAddr"), "0");
         }},
        {"image at a hex address, port with a baud rate",
         {"-tVQ5120", "-p/dev/ttyUSB3@921600", "-fapp.bin@11000"},
         [](CommandLine& f, CPyxlerView& v, SettingsRecord& r) {
             EXPECT_EQ(r.startAddr, 0x11000u);
             EXPECT_EQ(f.Ini("startAddr"), "69632");
             EXPECT_EQ(v.m_strComPort, "/dev/ttyUSB3");
             EXPECT_EQ(v.m_nBaud, 921600u);
         }},
        {"ignore ranges into the record",
         {"-tVQ5120", "-p/dev/ttyUSB3", "-fapp.bin", "-i100@1000+200@2000"},
         [](CommandLine&, CPyxlerView&, SettingsRecord& r) {
             EXPECT_EQ(r.ignDesc[0], 0x1001u);
             EXPECT_EQ(r.ignDesc[1], 0x2002u);
             EXPECT_EQ(r.ignDesc[2], 0u);
             EXPECT_EQ(r.progFlag, PF_MAIN_BIN | PF_IGNORE_SECTIONS);
         }},
        {"device ID: first digit pair is id5, address and size; nothing stored",
         {"-tVQ5120", "-p/dev/ttyUSB3", "-a1122334455a6@1e2000"},
         [](CommandLine& f, CPyxlerView&, SettingsRecord& r) {
             const uint8_t id[6] = {r.id0, r.id1, r.id2, r.id3, r.id4, r.id5};
             const uint8_t expected[6] = {0xA6, 0x55, 0x44, 0x33, 0x22, 0x11};
             EXPECT_EQ(0, memcmp(id, expected, 6));
             EXPECT_EQ(r.infoAddr, 0x1E2000u);
             EXPECT_EQ(r.infoSz, 6u);
             EXPECT_EQ(r.progFlag, PF_DEVICE_ID);
             EXPECT_EQ(f.Ini("fileName"), "<none>");
         }},
        {"device ID without an address keeps the section's ID address",
         {"-tVQ5120", "-p/dev/ttyUSB3", "-aFFEEDDCCBBAA"},
         [](CommandLine&, CPyxlerView&, SettingsRecord& r) {
             EXPECT_EQ(r.id5, 0xFF);
             EXPECT_EQ(r.id0, 0xAA);
             EXPECT_EQ(r.infoAddr, 0x1E1000u);  // the loader's default
         }},
        {"option bits are ORed over the -e words and bit 0x1 is the CS flag",
         {"-tVQ5120", "-p/dev/ttyUSB3", "-fapp.bin", "-e1", "-e20"},
         [](CommandLine&, CPyxlerView& v, SettingsRecord&) {
             EXPECT_EQ(v.m_nCliOptions, 0x21u);
             EXPECT_EQ(v.m_bCsFlag, 1);
         }},
        {"-e without bit 0x1 clears the INI's CS flag",
         {"-tVQ5120", "-p/dev/ttyUSB3", "-fapp.bin", "-e20"},
         [](CommandLine&, CPyxlerView& v, SettingsRecord&) {
             EXPECT_EQ(v.m_nCliOptions, 0x20u);
             EXPECT_EQ(v.m_bCsFlag, 0);
         },
         {{"common", "CS5120", "1"}}},
        {"without -e the INI's CS flag stays",
         {"-tVQ5120", "-p/dev/ttyUSB3", "-fapp.bin"},
         [](CommandLine&, CPyxlerView& v, SettingsRecord&) {
             EXPECT_EQ(v.m_nCliOptions, 0u);
             EXPECT_EQ(v.m_bCsFlag, 1);
         },
         {{"common", "CS5120", "1"}}},
        {"licence and calibration files with addresses: INI, record and list",
         {"-tVQ5120", "-p/dev/ttyUSB3", "-llic.csv@3ef000", "-cadj.bin@10000"},
         [](CommandLine& f, CPyxlerView&, SettingsRecord& r) {
             EXPECT_EQ(f.Ini("liciencefile"), f.Path("lic.csv"));
             EXPECT_EQ(f.Ini("licAddr"), "4124672");
             EXPECT_EQ(f.Ini("adjustfile"), f.Path("adj.bin"));
             EXPECT_EQ(f.Ini("adjAddr"), "65536");
             EXPECT_EQ(r.licAddr, 0x3EF000u);
             EXPECT_EQ(r.adjAddr, 0x10000u);
             EXPECT_EQ(r.progFlag, PF_LIC_CODE | PF_ADJUST);
             EXPECT_EQ(FindTlv(r, TLV_IMAGE_FILE), nullptr);
             EXPECT_EQ(std::string(FindTlv(r, TLV_LICENCE_FILE)), f.Path("lic.csv"));
             EXPECT_EQ(std::string(FindTlv(r, TLV_ADJUST_FILE)), f.Path("adj.bin"));
         }},
        {"licence file without address keeps the record's and the INI's address",
         {"-tVQ5120", "-p/dev/ttyUSB3", "-llic.csv"},
         [](CommandLine& f, CPyxlerView&, SettingsRecord& r) {
             EXPECT_EQ(r.licAddr, 0x3EF000u);  // the loader's default
             EXPECT_EQ(f.Ini("licAddr"), "<none>");
         }},
        {"factory record file",
         {"-tVQ5120", "-p/dev/ttyUSB3", "-fapp.bin", "-wsub/../rec.csv"},
         [](CommandLine& f, CPyxlerView& v, SettingsRecord&) {
             EXPECT_EQ(v.m_strRecordFile, f.Path("rec.csv"));
             EXPECT_EQ(GetIniString("common", "logFile", ""), f.Path("rec.csv"));
         }},
        {"read back: dump path, start and length",
         {"-tVQ5120", "-p/dev/ttyUSB3", "-rdump.bin@11000-2000"},
         [](CommandLine& f, CPyxlerView& v, SettingsRecord& r) {
             EXPECT_EQ(v.m_strDumpFile, f.Path("dump.bin"));
             EXPECT_EQ(r.startAddr, 0x11000u);
             EXPECT_EQ(r.fileLen, 0x2000u);
             EXPECT_EQ(r.progFlag, PF_MAIN_BIN);
         }},
        {"read back with its separator replaced: its own range (-f is refused beside it)",
         {"-tVQ5120", "-p/dev/ttyUSB3", "-d-=:", "-rdump.bin@11800:1A00"},
         [](CommandLine&, CPyxlerView&, SettingsRecord& r) {
             EXPECT_EQ(r.startAddr, 0x11800u);
             EXPECT_EQ(r.fileLen, 0x1A00u);
         }},
        {"reboot text, exit delay, channel",
         {"-tVQ5120", "-p/dev/ttyUSB3", "-fapp.bin", "-bgo_boot", "-T3", "-C7"},
         [](CommandLine&, CPyxlerView& v, SettingsRecord&) {
             EXPECT_EQ(v.m_strRebootCmd, "go_boot\r\n");
             EXPECT_EQ(v.m_nExitDelay, 3);
             EXPECT_EQ(v.m_nChannel, 7);
         }},
        {"extra images: absolute paths, addresses, option bit 0x100",
         {"-tVQ5120", "-p/dev/ttyUSB3", "/fextra1.bin@100000", "/fextra2.bin"},
         [](CommandLine& f, CPyxlerView& v, SettingsRecord&) {
             ASSERT_EQ(v.m_nExtraImages, 2u);
             const auto* e = reinterpret_cast<const ExtraImage*>(v.m_extraImages.Get());
             EXPECT_EQ(std::string(e[0].path), f.Path("extra1.bin"));
             EXPECT_EQ(e[0].addr, 0x100000u);
             EXPECT_EQ(std::string(e[1].path), f.Path("extra2.bin"));
             EXPECT_EQ(e[1].addr, 0u);
             EXPECT_EQ(v.m_nCliOptions, CLI_EXTRA_IMAGES);
         }},
        {"a version-0x100 record keeps the image path in its own field and has no list",
         {"-tVQ5120", "-p/dev/ttyUSB3", "-fapp.bin"},
         [](CommandLine& f, CPyxlerView&, SettingsRecord& r) {
             EXPECT_EQ(r.ver, 0x100u);
             EXPECT_EQ(std::string(r.fileName), f.Path("app.bin"));
             EXPECT_EQ(r.fileLen, 1024u);
         },
         {{"VQ5120", "ver", "256"}}},
        {"option 4 with an image that covers the boot region",
         {"-tVQ5120", "-p/dev/ttyUSB3", "-fwhole.bin", "-e4"},
         [](CommandLine& f, CPyxlerView& v, SettingsRecord& r) {
             EXPECT_EQ(v.m_nCliOptions, CLI_UPDATE_BOOT);
             EXPECT_EQ(r.fileLen, 0x10000u);
             EXPECT_EQ(f.Ini("fileName"), f.Path("whole.bin"));
         }},
    };
    WriteText(m_dir.File("whole.bin"), std::string(0x10000, 'w'));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh(row.ini);
        ASSERT_EQ(Apply(row.words), 1);
        row.check(*this, *m_view, Record());
    }
}

// The image an earlier run stored ("fileName") is not this run's: a file there that does not fit
// the image buffer adds no line to a refusal or to a good start, and a VQ2210's record carries the
// name of the run's own image, not the stored one's.
TEST_F(CommandLine, TheRunTakesItsOwnImageNotTheOneAnEarlierRunStored)
{
    WriteText(m_dir.File("big.bin"), std::string(0x100001, 'x'));
    const std::vector<std::array<std::string, 3>> stored = {{"common", "fileBufSz", "1048576"},
                                                            {"VQ5120", "fileName", Path("big.bin")}};
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int applied;
        size_t lines;
    };
    const Case cases[] = {
        {"a refusal", {"-tVQ5120", "-p/dev/ttyUSB3", "-fapp.bin", "-cmissing.bin"}, kCliRefused, 1},
        {"a good start", {"-tVQ5120", "-p/dev/ttyUSB3", "-fapp.bin@11000"}, 1, 0},
        {"a good start without an image", {"-tVQ5120", "-p/dev/ttyUSB3", "-a0011223344AA"}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh(stored);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(Apply(c.words), c.applied);
        testing::internal::GetCapturedStdout();
        const std::string error = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), static_cast<std::ptrdiff_t>(c.lines)) << error;
        EXPECT_EQ(error.find("big.bin"), std::string::npos) << error;
    }

    // Two VQ2210 images of one layout whose configuration blocks name their devices differently.
    const auto image2210 = [](const std::string& name) {
        const Bytes image = Image2210(0x100000, 0, 0xED800, Config2210(0, Text(name), Bytes(6, 0x11)));
        return std::string(image.begin(), image.end());
    };
    WriteText(m_dir.File("old2210.bin"), image2210("OLD-NAME"));
    WriteText(m_dir.File("new2210.bin"), image2210("NEW-NAME"));
    Fresh({{"VQ2210", "fileName", Path("old2210.bin")}});
    testing::internal::CaptureStdout();
    ASSERT_EQ(Apply({"-tVQ2210", "-p/dev/ttyUSB3", "-fnew2210.bin"}), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(Record().devName, "NEW-NAME");
}

// What only the files and the chip's settings can tell, refused before "pyxler.ini" changes.
TEST_F(CommandLine, CommandLinesThatStartNothingAreRefused)
{
    struct Refusal {
        std::vector<std::string> words;
        std::string reason;
    };
    const std::string big = Path("big.bin");
    WriteText(big, std::string(0x100001, 'b'));
    WriteText(Path("short.bin"), std::string(0xFFFF, 's'));
    ASSERT_EQ(mkfifo(Path("fifo.bin").c_str(), 0600), 0);
    WriteText(Path("header.csv"), "batch 7\r\nDevice Name,ProductKey,Device Secret\r\n");
    const std::string tooBig = "needs 1052672 bytes, more than the image buffer's 1048576 bytes (INI \"fileBufSz\")";
    WriteText(Path("whole.bin"), std::string(0x10000, 'w'));
    WriteText(Path("ex.bin"), std::string(300, 'x'));
    const std::vector<Refusal> refusals = {
        {{"-tVQ5120", "-fmissing.bin"}, "image file " + Path("missing.bin") + ": No such file or directory"},
        {{"-tVQ5120", "-fempty.bin"}, "image file " + Path("empty.bin") + ": it is empty"},
        {{"-tVQ5120", "-f" + m_dir.Path()}, "image file " + m_dir.Path() + ": Is a directory"},
        {{"-tVQ5120", "-ffifo.bin"}, "image file " + Path("fifo.bin") + ": it is a named pipe, not a regular file"},
        {{"-tVQ5120", "-f/dev/zero"}, "image file /dev/zero: it is a device, not a regular file"},
        {{"-tVQ5120", "-f" + big + "@11000"}, "image file " + big + " " + tooBig},
        {{"-tVQ5120", "-fapp.bin@11000", "/fmissing.bin@1000"}, "extra image " + Path("missing.bin") + ": No such file"},
        {{"-tVQ5120", "-fapp.bin@11000", "/fempty.bin@1000"}, "extra image " + Path("empty.bin") + ": it is empty"},
        {{"-tVQ5120", "-fapp.bin@11000", "/f/dev/zero@1000"}, "extra image /dev/zero: it is a device"},
        {{"-tVQ5120", "-fapp.bin@11000", "/f" + big + "@1000"}, "extra image " + big + " " + tooBig},
        {{"-tVQ5120", "-fapp.bin", "-lmissing.csv@3ef000"}, "licence file " + Path("missing.csv") + ": No such file"},
        {{"-tVQ5120", "-fapp.bin", "-lempty.bin@3ef000"}, "licence file " + Path("empty.bin") + ": it is empty"},
        {{"-tVQ5120", "-fapp.bin", "-lfifo.bin@3ef000"}, "licence file " + Path("fifo.bin") + ": it is a named pipe"},
        {{"-tVQ5120", "-fapp.bin", "-lheader.csv@3ef000"}, "-l: licence record 1 of " + Path("header.csv") + ": no record"},
        {{"-tVQ5120", "-fapp.bin", "-cmissing.bin"}, "calibration file " + Path("missing.bin") + ": No such file"},
        {{"-tVQ5120", "-fapp.bin", "-cempty.bin@1f0000"}, "calibration file " + Path("empty.bin") + ": it is empty"},
        {{"-tVQ5120", "-rdump.bin@FFFFF000-2000"}, "-r: The read-back range 0xFFFFF000 + 0x2000 runs past the end of "
                                                   "the address space"},
        {{"-tVQ5120", "-rdump.bin@0-200000"}, "-r: The read-back length 0x200000 does not fit in the read-back buffer"},
        {{"-tVQ5120N/M", "-rdump.bin@0-100001"}, "-r: The read-back reads whole 4 KB sectors: the length 0x100001"},
        // Held by another program (an instance before this one): refused before anything is stored.
        {{"-tVQ5120", "-fapp.bin@11000", "-p/dev/held"}, "the device port /dev/held cannot be opened: Device or "
                                                        "resource busy: another program holds it"},
        {{"-tVQ5120", "-fapp.bin@11000", "-p" + Path("no-such-port")}, "cannot be opened: No such file or directory"},
        // Option 4 rewrites [0x2000, 0x10000) from the same offsets of the image: an image that
        // ends before 0x10000 (an application image for 0x11000) would leave it erased.
        {{"-tVQ5120", "-fapp.bin@11000", "-e4"}, "option 4 rewrites the boot region [0x2000, 0x10000)"},
        {{"-tVQ5120", "-fshort.bin", "-e4"}, "holds 0xFFFF bytes"},
        {{"-tVQ2210", "-fapp.bin"}, "does not have the layout of a VQ2210 image"},
        // Images that overlap, with both ranges: the main image (0x400 bytes), the boot region of
        // option 4, and an extra image behind another one.
        {{"-tVQ5120", "-fapp.bin@11000", "/fex.bin@11100"},
         "The images of the run overlap: the extra image " + Path("ex.bin") + " 0x11100+0x200 and the main image "
         "0x11000+0x400"},
        {{"-tVQ5120", "-fwhole.bin", "-e4", "/fex.bin@8000"}, "0x8000+0x200 and the boot region 0x2000+0xE000"},
        {{"-tVQ5120", "-fapp.bin@11000", "/fex.bin@20000", "/fex.bin@20100"},
         "0x20100+0x200 and the extra image " + Path("ex.bin") + " 0x20000+0x200"},
    };
    auto heldDevice = std::make_shared<CSimDevice>(nullptr);
    CSimPortName held("/dev/held", heldDevice);
    ASSERT_TRUE(heldDevice->Claim());
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.words.back());
        Fresh({{"common", "kept", "1"}, {"common", "fileBufSz", "1048576"}, {"common", "rdFileBufSz", "1048576"},
               {"VQ5120", "fileName", "/kept/app.bin"}, {"VQ5120", "startAddr", "4096"}});
        const std::string before = ReadText(getenv(kIniPathVariable));
        std::vector<std::string> words = r.words;
        words.insert(words.begin() + 1, "-p/dev/ttyUSB3");  // a later -p replaces it
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(Apply(words), kCliRefused);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string error = testing::internal::GetCapturedStderr();
        EXPECT_NE(error.find(r.reason), std::string::npos) << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << "one line\n" << error;
        EXPECT_EQ(out, "") << "nothing printed before every check passed";
        // Refused before anything was written to the INI file the run used, and the port let go.
        EXPECT_EQ(ReadText(getenv(kIniPathVariable)), before);
        EXPECT_FALSE(m_view->m_port.IsOpen());
    }
}

// A run that rolls the device ID (the VQ2250's "Auto Increase ID", which the command line keeps)
// with a step of 0 would hand every device the same ID: refused with its reason before the run's
// settings are written. With -a the ID is the operator's and nothing rolls.
TEST_F(CommandLine, ARollingRunWithAStepOf0IsRefusedBeforeTheSettingsAreWritten)
{
    for (const char* key : {"idStep", "qty"}) {
        SCOPED_TRACE(key);
        Fresh({{"VQ2250", key, "0"}});
        const std::string before = ReadText(getenv(kIniPathVariable));
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(Apply({"-tVQ2250", "-p/dev/ttyUSB3", "-fapp.bin@40000"}), kCliRefused);
        testing::internal::GetCapturedStdout();
        const std::string error = testing::internal::GetCapturedStderr();
        EXPECT_NE(error.find("which is 0: every device would get the same ID"), std::string::npos) << error;
        EXPECT_EQ(ReadText(getenv(kIniPathVariable)), before);
    }
    Fresh({{"VQ2250", "idStep", "0"}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(Apply({"-tVQ2250", "-p/dev/ttyUSB3", "-fapp.bin@40000", "-a0011223344AA@1E1000"}), 1);
    testing::internal::GetCapturedStdout();
}

// A version-0x100 record holds the image path where a version-0x200 one holds the item
// addresses: a licence or calibration item has no address of its own there, so it is refused
// instead of being written at an address made of path bytes.
TEST_F(CommandLine, ItemsWithoutAnAddressInAVersion100RecordAreRefused)
{
    const std::vector<std::vector<std::string>> refusals = {
        {"-tVQ5120", "-p/dev/ttyUSB3", "-fapp.bin", "-llic.csv@1ef000"},
        {"-tVQ5120", "-p/dev/ttyUSB3", "-fapp.bin", "-llic.csv"},
        {"-tVQ5120", "-p/dev/ttyUSB3", "-fapp.bin", "-cadj.bin@10000"},
    };
    for (const auto& words : refusals) {
        SCOPED_TRACE(words.back());
        Fresh({{"VQ5120", "ver", "256"}});
        const std::string before = ReadText(getenv(kIniPathVariable));
        EXPECT_EQ(Apply(words), kCliRefused);
        EXPECT_EQ(ReadText(getenv(kIniPathVariable)), before);
        EXPECT_EQ(Record().progFlag & (PF_LIC_CODE | PF_ADJUST), 0u);
    }
}

// A run whose settings (-f, -l, -c, -w) cannot be saved does not start, in one line that says
// why (a settings file that is no regular file is not read either: its licence record has no
// product secret then); one that saves nothing starts all the same, and says once that its
// settings file is not read.
TEST_F(CommandLine, ARunWhoseSettingsCannotBeSavedDoesNotStart)
{
    const struct {
        const char* name;
        std::function<void(const std::string&)> spoil;  // makes the settings file unwritable
        std::string unread;                               // why it is not read either
        std::string unsaved;                              // why it cannot be saved, in the system's words
    } kinds[] = {
        {"read-only file", [](const std::string& ini) { ASSERT_EQ(chmod(ini.c_str(), 0444), 0); }, "",
         std::strerror(EACCES)},
        {"named pipe",
         [](const std::string& ini) {
             ASSERT_EQ(unlink(ini.c_str()), 0);
             ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
         },
         " (no regular file of at most 1024 KiB that can be opened)", "it is a named pipe, not a regular file"},
    };
    const struct {
        std::vector<std::string> words;
        int result;
    } runs[] = {
        {{"-tVQ5120", "-p/dev/null", "-fapp.bin@11000"}, kCliRefused},
        {{"-tVQ5120", "-p/dev/null", "-llic.csv@3ef000"}, kCliRefused},
        {{"-tVQ5120", "-p/dev/null", "-cadj.bin"}, kCliRefused},
        {{"-tVQ5120", "-p/dev/null", "-a0011223344AA", "-wrec.csv"}, kCliRefused},
        {{"-tVQ5120", "-p/dev/null", "-a0011223344AA@1e1000"}, 1},
    };
    for (const auto& kind : kinds) {
        for (const auto& run : runs) {
            SCOPED_TRACE(std::string(kind.name) + ": " + run.words.back());
            Fresh({{"common", "kept", "1"}});
            const std::string ini = getenv(kIniPathVariable);
            kind.spoil(ini);
            testing::internal::CaptureStderr();
            EXPECT_EQ(Apply(run.words), run.result);
            const std::string error = testing::internal::GetCapturedStderr();
            const bool noSecret = !kind.unread.empty() && run.words.back().starts_with("-l");
            std::string line = "pyxler: the settings of this run cannot be saved in " + ini + " (" + kind.unsaved +
                               "): nothing was programmed\n";
            if (noSecret)
                line = "pyxler: -l: licence record 1 of " + Path("lic.csv") + ": no product secret is set "
                       "(product_secret)\n";
            else if (run.result == 1)
                line = kind.unread.empty() ? "" : "pyxler: the settings file " + ini + " is not read" + kind.unread +
                                                      ": the settings are the defaults and nothing can be saved\n";
            EXPECT_EQ(error, line);
            EXPECT_EQ(m_view->m_port.IsOpen(), run.result == 1);
        }
    }
}

// With neither PYXLER_INI, XDG_CONFIG_HOME nor HOME set (and no "pyxler.ini" beside the program),
// no settings file can be found: the start-up and a run that has settings to save name the
// variables to set.
TEST_F(CommandLine, WithoutASettingsPathTheMessagesNameTheVariablesToSet)
{
    struct SavedVariable {
        explicit SavedVariable(const char* name) : name(name)
        {
            if (const char* value = getenv(name))
                old = value;
            unsetenv(name);
        }
        ~SavedVariable()
        {
            if (old)
                setenv(name, old->c_str(), 1);
        }
        const char* name;
        std::optional<std::string> old;
    };
    Fresh();
    SavedVariable ini(kIniPathVariable), config("XDG_CONFIG_HOME"), home("HOME");
    ASSERT_EQ(GetIniPath(), "");
    const std::string hint = "set PYXLER_INI to the settings file's path, or HOME (or XDG_CONFIG_HOME)";
    EXPECT_NE(IniFileProblem().find(hint), std::string::npos) << IniFileProblem();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Apply({"-tVQ5120", "-p/dev/null", "-fapp.bin"}), kCliRefused);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("the settings of this run cannot be saved: no settings file (" + std::string(hint)),
              std::string::npos)
        << error;
}

}  // namespace
