// The eFuse buttons of the form: the eFuse read as an operation through the dispatch (1097) and
// the encrypted eFuse images (1089).
#include "app/pyxler_view.h"
#include "engine/image_cipher.h"
#include "engine/op_result.h"
#include "engine/security_constants.h"
#include "platform/ui/dialog_script.h"
#include "support/files.h"
#include "settings/chip_types.h"
#include "tests/common/scoped_ini.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_efuse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <string>

namespace {

using namespace std::chrono_literals;

// Start both registers the simulated device under this name and puts it in the port combo. The two
// must match for the view to reach the simulation.
constexpr const char* kPort = "/dev/ttyEFUSE0";

// A form-mode view whose port combo names an in-process simulated target with the eFuse of
// chip type `chip`.
class EfuseButtons : public ::testing::Test {
protected:
    // Builds the simulation first, then the view, and binds the buttons last. A test must call it
    // before Click, and can change cells or faults afterwards through m_efuse.
    void Start(int chip)
    {
        SimConfig config;
        // The eFuse has to be attached to the configuration before the target is constructed from
        // it.
        m_efuse = AttachSimEfuse(config, chip, security::kEfuseCtrl5120N);
        m_efuse->SetBusyNs(1'000'000);
        m_target = std::make_unique<CSimTarget>(config);
        m_name = std::make_unique<CSimPortName>(kPort, std::make_shared<CSimDevice>(m_target.get()));
        WriteText(m_ini.Path(), "[common]\r\n");
        ASSERT_TRUE(m_view.Create());
        ASSERT_TRUE(m_view.ReadStartupSettings());
        m_view.m_bGuiMode = 1;
        // Names are added in chip type order, so the combo index is the chip type and SetCurSel
        // can take `chip` directly.
        for (int type = 0; type < kChipTypeCount; ++type)
            m_view.m_form.AddString(IDC_CHIP_COMBO, g_chipNamesEn[type]);
        m_view.m_form.SetCurSel(IDC_CHIP_COMBO, chip);
        m_view.m_form.AddString(IDC_BAUD_COMBO, "115200");
        m_view.m_form.SetCurSel(IDC_BAUD_COMBO, 0);
        m_view.m_form.AddString(IDC_PORT_COMBO, kPort);
        m_view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
        m_view.BindEfuseButtons();
    }
    // The threads end here, while the simulated port and target still exist.
    void TearDown() override { m_view.StopThreads(); }
    // Waits for the finish flag, joins the worker, then handles the messages still queued, so
    // result, text and boxes are final on return. After 60 seconds without a finish it returns
    // false, though Join still waits for the worker.
    bool PumpUntilFinished()
    {
        const bool done = m_view.m_form.Loop().PumpUntil([this] { return m_view.m_bFinished != 0; }, 60s);
        m_view.m_hWorker.Join();
        m_view.m_form.Loop().PumpPending();
        return done;
    }
    // The handler has run when this returns, so a test can check the form straight after the
    // click.
    void Click(int id) { m_view.m_form.SendCommand(id, UI_BN_CLICKED); }

    ScopedIni m_ini;
    CUiDialogScript m_dialogs;
    std::shared_ptr<CSimEfuse> m_efuse;
    std::unique_ptr<CSimTarget> m_target;
    std::unique_ptr<CSimPortName> m_name;
    CPyxlerView m_view;
};

}  // namespace

// The read runs as an operation (the Program button shows Stop meanwhile) and shows 32 bytes,
// two digits each, eight to a line; the VQ5190 uses its own control register (the table's).
TEST_F(EfuseButtons, ReadShowsTheFirst32Cells)
{
    Start(CHIP_VQ5190);
    // Every cell gets a different value that fits a byte: the last is 0x80 + 31 * 4 = 0xFC. Cell 7
    // would be 0x9c, but is then set to 0x05 to show that a small value keeps its leading zero.
    for (uint32_t i = 0; i < 32; ++i)
        m_efuse->SetCell(i, static_cast<uint8_t>(0x80 + i * 4));
    m_efuse->SetCell(7, 0x05);
    Click(IDC_BTN_READ_EFUSE);
    EXPECT_EQ(m_view.m_form.GetText(IDC_BTN_PROGRAM), "Stop");
    ASSERT_TRUE(PumpUntilFinished());
    const std::string text = m_view.m_form.GetText(IDC_STATUS_TEXT);
    // A cell takes five characters, so a line is 8 * 5 + 2 = 42 with its line end. Offset 42
    // therefore starts at cell 8, 0x80 + 32 = 0xa0, and 32 cells make four lines.
    EXPECT_EQ(text.substr(0, 42), "0x80 0x84 0x88 0x8c 0x90 0x94 0x98 0x05 \r\n");
    EXPECT_EQ(text.substr(42, 10), "0xa0 0xa4 ");
    EXPECT_EQ(text.size(), 4u * 42);
    EXPECT_EQ(m_view.m_nResult, OP_SUCCESS);
    EXPECT_THAT(m_dialogs.BoxTexts(), ::testing::ElementsAre("read efusec successfully"));
    EXPECT_GT(m_target->CountLog(SimCmd::ReadReg), 32);
    for (const SimLogEntry& e : m_target->Log()) {
        if (e.cmd == SimCmd::WriteReg) {
            EXPECT_EQ(e.address, security::kEfuseCtrl5190);
        }
    }
}

TEST_F(EfuseButtons, ReadFailureIsReportedAndTheEditKept)
{
    Start(CHIP_VQ5120NM);
    SimEfuseFaults faults;
    faults.validBitClear = true;
    m_efuse->SetFaults(faults);
    m_view.m_form.SetText(IDC_STATUS_TEXT, "before");
    Click(IDC_BTN_READ_EFUSE);
    // A failed read still reaches the finish step, so the pump succeeds and the failure shows only
    // in m_nResult and the box.
    ASSERT_TRUE(PumpUntilFinished());
    EXPECT_EQ(m_view.m_form.GetText(IDC_STATUS_TEXT), "before");
    EXPECT_EQ(m_view.m_nResult, OP_EFUSE_FAILED);
    EXPECT_THAT(m_dialogs.BoxTexts(), ::testing::ElementsAre("Failed to read efuse"));
}

// A chip type without eFuse, and a press while an operation runs, start nothing.
TEST_F(EfuseButtons, ReadIsRefusedWithoutEfuseOrWhileAnOperationRuns)
{
    Start(CHIP_VQ5120);
    Click(IDC_BTN_READ_EFUSE);
    EXPECT_FALSE(m_view.m_hWorker.IsHeld());
    EXPECT_EQ(m_target->Log().size(), 0u);
    ASSERT_EQ(m_dialogs.BoxTexts().size(), 1u);
    EXPECT_THAT(m_dialogs.BoxTexts()[0], ::testing::HasSubstr("no eFuse"));

    // This type has an eFuse, so the second refusal can only come from the busy worker.
    m_view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ5120NM);
    std::atomic<bool> release{false};
    // Holds the worker busy without touching the target. The flag is atomic because this thread
    // sets it while the worker polls it, and it must be set before Join, which would otherwise
    // wait forever.
    m_view.m_hWorker.Start([&release] {
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    Click(IDC_BTN_READ_EFUSE);
    release = true;
    m_view.m_hWorker.Join();
    EXPECT_EQ(m_target->Log().size(), 0u);
    ASSERT_EQ(m_dialogs.BoxTexts().size(), 2u);
    EXPECT_THAT(m_dialogs.BoxTexts()[1], ::testing::HasSubstr("running"));
}

TEST_F(EfuseButtons, EncryptButtonWritesBothImages)
{
    Start(CHIP_VQ2280);
    const std::string key = m_ini.File("key.txt");
    const std::string image = m_ini.File("app.bin");
    std::string bytes(1000, '\x11');
    bytes.replace(256, 6, "VQ2280");
    WriteText(image, bytes);

    // The key file is checked before the image is asked for, so the first two clicks open no file
    // dialog. Of the four clicks only the cancelled one shows no box, which leaves three texts.
    Click(IDC_BTN_GEN_EFUSE_ENCRYPT);  // no key file named
    m_view.m_form.SetText(IDC_EFUSE_KEY_PATH, key);
    Click(IDC_BTN_GEN_EFUSE_ENCRYPT);  // named but missing
    WriteText(key, "[efuse_cfg]\ncoef1=0x11111111\ncoef2=0x22222222\ncoef3=0x33333333\ncoef4=0x00000D35\n");
    m_dialogs.QueueFile(std::nullopt);
    Click(IDC_BTN_GEN_EFUSE_ENCRYPT);  // dialog cancelled
    m_dialogs.QueueFile(image);
    Click(IDC_BTN_GEN_EFUSE_ENCRYPT);
    EXPECT_THAT(m_dialogs.BoxTexts(),
                ::testing::ElementsAre("请先输入加密key文件!", "加密key文件不存在!", "操作成功"));
    // The 1000 bytes are filled up to 32 blocks of 32 bytes, 1024 in all. The CRC image has two
    // more bytes per block, 32 * 34 = 1088.
    EXPECT_EQ(ReadText(m_ini.File("app_efuse.bin")).size(), 1024u);
    EXPECT_EQ(ReadText(m_ini.File("app_efuse_crc.bin")).size(), 32u * 34);
    // The key words of the file encipher it.
    encrypt c;
    // The fourth coefficient, 0x00000D35, is the cipher's mode. The image begins with four 0x11
    // bytes, so its first word is 0x11111111 at address 0, and the low byte of the enciphered word
    // comes first in the file.
    c.key0 = 0x11111111, c.key1 = 0x22222222, c.key2 = 0x33333333, c.mode = 0xD35;
    const std::string enc = ReadText(m_ini.File("app_efuse.bin"));
    EXPECT_EQ(static_cast<uint8_t>(enc[0]), static_cast<uint8_t>(c.EncryptWord(0, 0x11111111)));

    // A malformed coefficient refuses the key before any file is written.
    WriteText(key, "[efuse_cfg]\ncoef1=0x1G\n");
    // The earlier output is removed first, so a file found afterwards could only come from the
    // refused key.
    std::remove(m_ini.File("app_efuse.bin").c_str());
    m_dialogs.QueueFile(image);
    Click(IDC_BTN_GEN_EFUSE_ENCRYPT);
    EXPECT_FALSE(PathExists(m_ini.File("app_efuse.bin")));
    EXPECT_THAT(m_dialogs.BoxTexts().back(), ::testing::HasSubstr("coef1"));
}
