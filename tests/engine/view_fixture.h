// A view with the form controls the device-port wrappers and the finish step use, its device
// port served by the simulated target in-process, on a virtual clock.
#pragma once

#include "engine/view_core.h"
#include "link/boot_frames.h"
#include "res/resource_ids.h"
#include "settings/chip_types.h"
#include "tests/common/recording_report.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The in-process device with a record of what the port did: "open", "baud 115200",
// "reboot@2000000" (a reboot frame written at that host rate), "write" (any other bytes),
// "close". Consecutive equal entries are counted ("reboot@115200 x3").
class CRecordingDevice : public CSimDevice {
public:
    using CSimDevice::CSimDevice;

    bool Claim() override
    {
        const bool ok = CSimDevice::Claim();
        if (ok)
            Add("open");
        return ok;
    }
    bool Configure(uint32_t baudRate, uint8_t byteSize, int stopBits, uint8_t parity) override
    {
        const bool ok = CSimDevice::Configure(baudRate, byteSize, stopBits, parity);
        if (ok)
            Add("baud " + std::to_string(baudRate));
        return ok;
    }
    long Write(const uint8_t* data, size_t count) override
    {
        uint8_t reboot[16];
        const uint32_t length = BuildReboot(reboot);
        const bool isReboot = count == length && std::equal(data, data + count, reboot);
        Add(isReboot ? "reboot@" + std::to_string(HostBaudRate()) : std::string("write"));
        return CSimDevice::Write(data, count);
    }
    void Release() override
    {
        Add("close");
        CSimDevice::Release();
    }

    std::string Actions() const
    {
        std::lock_guard<std::mutex> lock(m_actionsLock);
        std::string out;
        for (size_t i = 0; i < m_actions.size();) {
            size_t n = 1;
            while (i + n < m_actions.size() && m_actions[i + n] == m_actions[i])
                ++n;
            if (!out.empty())
                out += ", ";
            out += m_actions[i];
            if (n > 1)
                out += " x" + std::to_string(n);
            i += n;
        }
        return out;
    }
    void ClearActions()
    {
        std::lock_guard<std::mutex> lock(m_actionsLock);
        m_actions.clear();
    }

private:
    void Add(std::string action)
    {
        std::lock_guard<std::mutex> lock(m_actionsLock);
        m_actions.push_back(std::move(action));
    }
    mutable std::mutex m_actionsLock;
    std::vector<std::string> m_actions;
};

// Adds the controls of dialog 101 that the wrappers and the finish step read and set.
inline void AddDeviceControls(CForm& form)
{
    auto add = [&form](int id, UiControlKind kind, const char* caption = "") {
        UiControlTemplate t;
        t.id = id;
        t.kind = kind;
        t.caption = caption;
        form.AddControl(t);
    };
    add(IDC_CHIP_COMBO, UiControlKind::ComboBox);
    add(IDC_PORT_COMBO, UiControlKind::ComboBox);
    add(IDC_BAUD_COMBO, UiControlKind::ComboBox);
    add(IDC_CHK_RUN_FIRMWARE, UiControlKind::CheckBox, "Run Firmware");
    add(IDC_BTN_PROGRAM, UiControlKind::PushButton, "Programm");
    add(IDC_BTN_READ_FLASH, UiControlKind::PushButton, "Read flash");
    add(IDC_BTN_COMPARE, UiControlKind::PushButton, "FW compare");
    add(IDC_BTN_SAVE_DISPLAY_NAME, UiControlKind::PushButton, "Device Name Save As");
    add(IDC_RESULT_PICTURE, UiControlKind::Picture);
    for (int type = 0; type < kChipTypeCount; ++type)
        form.AddString(IDC_CHIP_COMBO, g_chipNamesEn[type]);
    for (const char* rate : {"115200", "1000000", "2000000"})
        form.AddString(IDC_BAUD_COMBO, rate);
}

// Adds form controls by id: check boxes where asked, edits otherwise.
inline void AddEditsAndChecks(CForm& form, std::initializer_list<int> ids, std::initializer_list<int> checkBoxes = {})
{
    for (int id : ids) {
        UiControlTemplate t;
        t.id = id;
        t.kind = std::find(checkBoxes.begin(), checkBoxes.end(), id) != checkBoxes.end() ? UiControlKind::CheckBox
                                                                                          : UiControlKind::Edit;
        form.AddControl(t);
    }
}

// The view as the command-line dispatch leaves it for a run of chip on the rig's port at baud,
// with its buffers allocated and a get-bus time of 2 s.
inline void PrepareCommandLineRun(CViewCore& view, int chip, uint32_t baud, uint32_t imageBufSize,
                                  uint32_t readBufSize, const char* port)
{
    EXPECT_TRUE(view.AllocateBuffers(imageBufSize, readBufSize));
    view.m_bGuiMode = 0;
    view.m_nCliChip = chip;
    view.m_nBaud = baud;
    view.m_strComPort = port;
    view.m_nTmrGetBus = 2;
}

// A run starts with the request the dispatch makes: the form's in form mode, the command line's
// otherwise (a read-back with readBack).
inline void BeginTestRun(CViewCore& view, bool readBack = false)
{
    view.BeginRun(view.m_bGuiMode ? FormRunRequest(view) : CommandLineRunRequest(view, readBack));
}

// A run that starts now on the settings of the chosen chip type as "pyxler.ini" holds them: the
// record loaded (with its side files) and the run's request made from it, as the dispatch does.
// The buffers are allocated first when the view has none.
inline void BeginRunOfSettings(CViewCore& view)
{
    if (!view.m_pSettings) {
        ASSERT_TRUE(view.AllocateBuffers(0x10000, 0x1000));
    }
    view.LoadChipSettings(view.GetChosenChipType(), view.m_pSettings);
    BeginTestRun(view);
}

// The view, its target and the port between them (the virtual clock is the caller's). The view's
// runs report to `report`.
struct ViewRig {
    static constexpr const char* kPortName = "/dev/ttyUSB7";

    explicit ViewRig(SimConfig config = {}) : target(config)
    {
        AddDeviceControls(view.m_form);
        view.m_form.AddString(IDC_PORT_COMBO, kPortName);
        view.m_form.SetTimerHandler([this](int id) { timerCalls.push_back(id); });
        view.SetReport(report);
    }

    CSimTarget target;
    std::shared_ptr<CRecordingDevice> device = std::make_shared<CRecordingDevice>(&target);
    CSimPortName name{kPortName, device};
    std::vector<int> timerCalls;  // timer calls the form's loop made
    CRecordingReport report;
    CViewCore view;
};

class ViewFixture : public ::testing::Test {
protected:
    static constexpr const char* kPortName = ViewRig::kPortName;
    static constexpr int64_t kMs = 1'000'000;

    explicit ViewFixture(SimConfig config = {}) : rig(config) {}

    CVirtualClock clock;  // first: outlives everything that reads it
    ViewRig rig;
    CSimTarget& target = rig.target;
    std::shared_ptr<CRecordingDevice>& device = rig.device;
    std::vector<int>& timerCalls = rig.timerCalls;
    CViewCore& view = rig.view;
    CRecordingReport& report = rig.report;
};
