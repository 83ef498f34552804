// A view whose device port is served by a simulated target with the eFuse controller and key
// registers of one chip type (tests/sim/sim_efuse.h), on a virtual clock, with the key-file
// edit (1079) and a settings record; and a compact form of the register commands the target saw.
#pragma once

#include "engine/security_constants.h"
#include "settings/settings_record.h"
#include "tests/common/key_files.h"
#include "tests/common/temp_dir.h"
#include "tests/engine/view_fixture.h"
#include "tests/sim/sim_efuse.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class EfuseRig {
public:
    static constexpr int64_t kMs = 1'000'000;

    // chipType: the operation's chip type (form mode); controlRegister: the model's R for the
    // chips that take the caller's.
    explicit EfuseRig(int chipType, uint32_t controlRegister = 0)
    {
        SimConfig config;
        efuse = AttachSimEfuse(config, chipType, controlRegister);
        efuse->SetBusyNs(5 * kMs);  // one 10 ms poll per operation
        rig = std::make_unique<ViewRig>(config);
        CViewCore& v = rig->view;
        UiControlTemplate edit;
        edit.id = IDC_EFUSE_KEY_PATH;
        edit.kind = UiControlKind::Edit;
        v.m_form.AddControl(edit);
        v.m_bGuiMode = 1;
        v.m_form.SetCurSel(IDC_CHIP_COMBO, chipType);
        v.AllocateBuffers(4096, 4096);
        EXPECT_EQ(v.OpenMainPort(kBootBaudRate, ViewRig::kPortName), 1);
        rig->target.ClearLog();
    }

    CViewCore& View() { return rig->view; }
    // What the steps reported (their refusals).
    const CRecordingReport& Report() const { return rig->report; }
    CSimTarget& Target() { return rig->target; }

    void SetFlags(uint32_t progFlag) { View().GetSettings()->progFlag = progFlag; }
    // Writes the key file and names it in edit 1079; a run starts with it.
    void UseKeyFile(const std::string& text)
    {
        const std::string path = dir.File("key.txt");
        WriteText(path, text);
        UseKeyPath(path);
    }
    // Names path in edit 1079 and starts a run, which takes it as its key file.
    void UseKeyPath(const std::string& path)
    {
        View().m_form.SetText(IDC_EFUSE_KEY_PATH, path);
        BeginTestRun(View());
    }

    // The register commands: "W 0x00800008=0x00800000", "R 0x00800074 -> 0x80000200".
    std::vector<std::string> Registers() const
    {
        std::vector<std::string> out;
        for (const SimLogEntry& e : rig->target.Log()) {
            char line[96];
            if (e.cmd == SimCmd::WriteReg)
                std::snprintf(line, sizeof line, "W 0x%08X=%s", e.address, e.detail.substr(6, 10).c_str());
            else if (e.cmd == SimCmd::ReadReg)
                std::snprintf(line, sizeof line, "R 0x%08X%s", e.address,
                              e.detail.empty() ? "" : (" " + e.detail).c_str());
            else
                continue;
            out.push_back(line);
        }
        return out;
    }
    int Writes() const { return rig->target.CountLog(SimCmd::WriteReg); }
    uint32_t Word(uint32_t address) const { return rig->target.Word(address); }

    CVirtualClock clock;  // first: outlives everything that reads it
    TempDir dir;
    std::shared_ptr<CSimEfuse> efuse;
    std::unique_ptr<ViewRig> rig;
};
