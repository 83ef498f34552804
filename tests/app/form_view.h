// A form view as the tests of the form's handlers need it: the form built from dialog 101, the
// record and buffers allocated, the 19 chip names in the chip combo and one chosen, form mode.
#pragma once

#include "app/pyxler_view.h"
#include "settings/chip_types.h"

#include <gtest/gtest.h>

#include <string>

inline void PrepareFormView(CPyxlerView& view, uint32_t imageBufSize, int chip)
{
    ASSERT_TRUE(view.Create());
    ASSERT_TRUE(view.AllocateBuffers(imageBufSize, 0x1000));
    for (int t = 0; t < kChipTypeCount; ++t)
        view.m_form.AddString(IDC_CHIP_COMBO, g_chipNamesEn[t]);
    view.m_form.SetCurSel(IDC_CHIP_COMBO, chip);
    view.m_bGuiMode = 1;
}

// A form view as a run from the form finds it: created with the settings of "pyxler.ini" read,
// the VQ5120 chosen with its settings loaded, 115200 baud (no rate switch over a
// pseudo-terminal) and port the one port in the port combo.
inline void PrepareVq5120FormOnPort(CPyxlerView& view, const std::string& port)
{
    ASSERT_TRUE(view.Create());
    ASSERT_TRUE(view.ReadStartupSettings());
    view.m_bGuiMode = 1;
    for (int type = 0; type < kChipTypeCount; ++type)
        view.m_form.AddString(IDC_CHIP_COMBO, g_chipNamesEn[type]);
    view.m_form.SetCurSel(IDC_CHIP_COMBO, CHIP_VQ5120);
    for (const char* rate : {"115200", "1000000", "2000000"})
        view.m_form.AddString(IDC_BAUD_COMBO, rate);
    view.m_form.SetCurSel(IDC_BAUD_COMBO, 0);
    view.m_form.AddString(IDC_PORT_COMBO, port);
    view.m_form.SetCurSel(IDC_PORT_COMBO, 0);
    view.LoadChipSettings(CHIP_VQ5120, view.m_pSettings);
}
