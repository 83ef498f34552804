// Key files: pyxler-keyfile (its exit status) and a VQ5190 run of pyxler with the eFuse and
// security-boot steps (its result, before the first register command) give one verdict for each
// key file; the tool writes key files for their owner only and never over its input.
#include "engine/key_file.h"
#include "engine/op_result.h"
#include "engine/worker_5120n.h"
#include "platform/ui/message_box.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "support/files.h"
#include "tests/app/process_runner.h"
#include "tests/common/console_capture.h"
#include "tests/common/key_files.h"
#include "tests/common/scoped_ini.h"
#include "tests/engine/view_fixture.h"
#include "tests/sim/sim_efuse.h"
#include "tests/sim/sim_th25.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";
constexpr int kVq5190 = 17;

unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

// A key file with plain values, as an operator writes it for pyxler-keyfile: every section a
// VQ5190 run with the eFuse and security-boot steps needs. `change` replaces one line
// ("key=value") of it by its key, or adds it.
std::string PlainKeyFile(const std::string& change = "")
{
    std::vector<KeyFileSection> sections = {
        {"efuse_cfg", {{"MAC", "112233445566"}, {"raw", "A4"}}},
        KeyWordsSection("public_key", "boot_key", 0x10203040),
        KeyWordsSection("app_public_key", "boot_app_key", 0x50607080),
        {"aes_key", {{"aes_key", "00112233445566778899aabbccddeeff0123456789abcdef0011223344556677"}}},
        {"chip_model", {{"chipmodel", "5190A001"}}},
        {"OTA_key", {{"OTA_key", "0102030405060708090a0b0c0d0e0f10"}}},
        {"OTA_IV", {{"OTA_IV", "1122334455667788"}}},
        {"security_boot", {{"security_boot", "1"}}},
    };
    if (!change.empty()) {
        const std::string key = change.substr(0, change.find('='));
        for (KeyFileSection& s : sections)
            for (auto& [k, v] : s.values)
                if (k == key)
                    v = change.substr(key.size() + 1);
    }
    return KeyFileText(sections);
}

// A VQ5190 run of the programming worker against the simulated target with its eFuse
// controller, as a production run starts it; the key file named in the chip's section.
class KeyFileVerdict : public ::testing::Test {
protected:
    KeyFileVerdict()
    {
        previousBox = SetMessageBoxHandler([this](const UiMessageBoxRequest& box) {
            boxes.push_back(box.text);
            return UI_IDOK;
        });
    }
    ~KeyFileVerdict() override { SetMessageBoxHandler(previousBox); }

    // One VQ5190 or VQ5160 target with its eFuse controller, and a view set up for runs on it.
    struct Device {
        Device(int chip, const SimConfig& base) : config(base), efuse(AttachSimEfuse(config, chip)), rig(config)
        {
            CViewCore& view = rig.view;
            AddEditsAndChecks(view.m_form, {IDC_CHK_AUTO_INCREASE_ID, IDC_EFUSE_KEY_PATH, IDC_IMAGE_PATH},
                              {IDC_CHK_AUTO_INCREASE_ID});
            PrepareCommandLineRun(view, chip, 115200, 0x400000, 0x400000, ViewRig::kPortName);
        }
        SimConfig config;
        std::shared_ptr<CSimEfuse> efuse;
        ViewRig rig;
    };

    // The chip's section names the image, the key file and the steps; the record is loaded.
    void Configure(Device& device, int chip, const std::string& keyFileText, uint32_t progFlag)
    {
        const std::string keyPath = ini.File("run-key.txt");
        WriteText(keyPath, keyFileText);
        WriteText(ini.File("app.bin"), std::string(0x2000, '\x5A'));
        EXPECT_TRUE(WriteIniStrings(GetChipName(chip, false),
                                    {{"progFlag", std::to_string(progFlag)},
                                     {"fileName", ini.File("app.bin")},
                                     {"startAddr", "0x11000"},
                                     {"infoAddr", "0x1E1000"},
                                     {"id0", "0x66"}, {"id1", "0x55"}, {"id2", "0x44"},
                                     {"id3", "0x33"}, {"id4", "0x22"}, {"id5", "0x11"},
                                     {"efuse_key_file", keyPath}}));
        device.rig.view.LoadChipSettings(chip, device.rig.view.m_pSettings);
        // The key file as the form shows it (eFuse and secure boot are form-only).
        device.rig.view.m_form.SetText(IDC_EFUSE_KEY_PATH, keyPath);
    }

    // One run of the programming worker, as a production run starts it: its result.
    int Run(Device& device)
    {
        CViewCore& view = device.rig.view;
        device.rig.target.ClearLog();
        view.m_bFinished = 0;
        EXPECT_EQ(view.OpenMainPort(kBootBaudRate, ViewRig::kPortName), 1);
        ConsoleCapture capture;
        _Thread_programm_5120n(&view);
        return view.m_nExitCode.load();
    }

    // The result of a VQ5190 run with the eFuse and security-boot steps, whether a register
    // command reached the target, and eFuse cell 29 (the MAC's first pair once burnt).
    struct RunOutcome {
        int result;
        bool registerCommands;
        uint8_t macCell;
    };
    RunOutcome RunPyxler(const std::string& keyFileText)
    {
        Device device(kVq5190, SimFlashPart(0x1540C8));
        Configure(device, kVq5190, keyFileText, PF_MAIN_BIN | PF_EFUSE | PF_OTP);
        const int result = Run(device);
        const CSimTarget& target = device.rig.target;
        const bool registers = target.CountLog(SimCmd::ReadReg) + target.CountLog(SimCmd::WriteReg) > 0;
        return {result, registers, device.efuse->Cell(29)};
    }

    // pyxler-keyfile's exit status for a plain key file; out: the file it was to write.
    int RunTool(const std::string& plainText, const std::string& out)
    {
        const std::string plain = ini.File("plain.txt");
        WriteText(plain, plainText);
        ChildProcess tool;
        EXPECT_TRUE(tool.Start(BuiltProgram("app/pyxler-keyfile"), {plain, out}, {}, ini.File("tool.out"),
                               ini.File("tool.err")));
        const int status = tool.Wait(std::chrono::seconds(60));
        toolErr = tool.Err();
        return status;
    }

    CVirtualClock clock;  // first: outlives everything that reads it
    ScopedIni ini;
    UiMessageBoxHandler previousBox;
    std::vector<std::string> boxes;
    std::string toolErr;
};

TEST_F(KeyFileVerdict, ToolAndRunAgreeOnEveryKeyFile)
{
    struct Case {
        const char* name;
        std::string lead;   // bytes before the file's text
        std::string plain;  // the file with plain values
        bool accepted;
    };
    const Case cases[] = {
        {"complete", "", PlainKeyFile(), true},
        {"with a byte-order mark", kByteOrderMark, PlainKeyFile(), true},
        {"empty", "", "", false},
        {"cut after the first line", "", "[efuse_cfg]\r\n", false},
        {"a byte-order mark and nothing else", kByteOrderMark, "", false},
        {"a malformed boot_key0", "", PlainKeyFile("boot_key0=1234567"), false},
        {"an 11-digit MAC", "", PlainKeyFile("MAC=11223344556"), false},
        {"a 44-byte OTA key", "", PlainKeyFile("OTA_key=" + std::string(88, 'a')), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string made = ini.File("made.txt");
        std::remove(made.c_str());
        const int status = RunTool(c.lead + c.plain, made);
        EXPECT_EQ(status == 0, c.accepted) << "pyxler-keyfile exit status " << status << ": " << toolErr;
        if (c.accepted) {
            EXPECT_EQ(ModeOf(made), 0600u);
        } else {
            EXPECT_NE(status, 0);
            EXPECT_FALSE(toolErr.empty()) << "the reason is given";
            EXPECT_FALSE(PathExists(made)) << "nothing written";
        }

        // pyxler reads the file as stored (the scrambled values), with the same lead bytes.
        std::string reason;
        const auto stored = ScrambleKeyFileText(c.plain, &reason);
        ASSERT_TRUE(stored) << reason;
        boxes.clear();
        const RunOutcome run = RunPyxler(c.lead + *stored);
        EXPECT_EQ(run.result == OP_SUCCESS, c.accepted) << "pyxler result " << run.result;
        if (c.accepted) {
            EXPECT_EQ(run.macCell, 0x11) << "the first section was read";
        } else {
            EXPECT_FALSE(run.registerCommands) << "refused before the first register command";
            ASSERT_EQ(boxes.size(), 1u) << "with the reason";
            EXPECT_FALSE(boxes[0].empty());
        }
    }
}

TEST_F(KeyFileVerdict, TheToolNeverWritesOverItsInputAndKeepsKeysPrivate)
{
    const std::string plain = ini.File("plain.txt");
    const std::string text = PlainKeyFile();
    struct Case {
        const char* name;
        std::string output;
        int status;
    };
    const std::string link = ini.File("link.txt");
    const std::string hardLink = ini.File("hard.txt");
    ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);
    WriteText(plain, text);
    ASSERT_EQ(::link(plain.c_str(), hardLink.c_str()), 0);
    for (const Case& c : {Case{"the same path", plain, 2}, Case{"a symbolic link to it", link, 2},
                          Case{"another name of it", hardLink, 2}}) {
        SCOPED_TRACE(c.name);
        ChildProcess tool;
        ASSERT_TRUE(tool.Start(BuiltProgram("app/pyxler-keyfile"), {plain, c.output}, {}, ini.File("tool.out"),
                               ini.File("tool.err")));
        EXPECT_EQ(tool.Wait(std::chrono::seconds(60)), c.status);
        EXPECT_EQ(ReadText(plain), text) << "the input is unchanged";
    }
    // A key file that was readable by others is replaced by one for its owner only.
    const std::string out = ini.File("keys.txt");
    WriteText(out, "old");
    ASSERT_EQ(chmod(out.c_str(), 0644), 0);
    EXPECT_EQ(RunTool(text, out), 0) << toolErr;
    EXPECT_EQ(ModeOf(out), 0600u);
    CKeyFile made;
    ASSERT_TRUE(made.Load(out));
    EXPECT_EQ(made.Value("efuse_cfg", "MAC").value_or(""), "112233445566");
    EXPECT_NE(made.Value("OTA_key", "OTA_key").value_or(""), "0102030405060708090a0b0c0d0e0f10") << "scrambled";
}

}  // namespace

namespace {

// A VQ5160 run that enabled secure boot and then failed (closing the key registers) leaves eFuse
// cell 30 holding "raw" and the enable's bits: the second run with the same key file finds only
// bits that file sets, writes the key again, enables again and finishes the device.
TEST_F(KeyFileVerdict, ASecondRunFinishesADeviceWhoseRunFailedAfterTheEnable)
{
    constexpr int kVq5160 = 14;
    Device device(kVq5160, SimFlashPart(0x1540C8));
    const std::string keyFile = KeyFileText({{"efuse_cfg", {{"MAC", "112233445566"}, {"raw", "A4"}}},
                                             KeyWordsSection("public_key", "boot_key", 0x10203040),
                                             {"security_boot", {{"security_boot", "1"}}}});
    Configure(device, kVq5160, keyFile, PF_MAIN_BIN | PF_EFUSE | PF_OTP | PF_DEVICE_ID);
    // 0x802010 is set and cleared by the key writer, then cleared by the enable steps: that
    // last write gets no reply.
    SimFault fault = SimFault::Drop(SimCmd::WriteReg, 0x802010);
    fault.pass = 2;
    device.rig.target.InjectFault(fault);
    EXPECT_EQ(Run(device), OP_VQ5160_REG_FAILED) << "the first run fails after the enable";
    ASSERT_EQ(device.efuse->Cell(30), 0xA7) << "raw A4 and the enable's bits 0 and 1";
    EXPECT_NE(device.rig.target.ReadFlash(0x1E1000, 6), std::vector<uint8_t>({0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));

    EXPECT_EQ(Run(device), OP_SUCCESS) << "the second run finishes the device";
    EXPECT_EQ(device.efuse->Cell(30), 0xA7);
    EXPECT_EQ(device.efuse->Cell(29), 0x11);
    EXPECT_EQ(device.rig.target.ReadFlash(0x1E1000, 6), std::vector<uint8_t>({0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(device.rig.target.ReadFlash(0x11000, 0x2000), std::vector<uint8_t>(0x2000, 0x5A));
    EXPECT_EQ(device.efuse->SwitchesOn(), "");
}

}  // namespace
