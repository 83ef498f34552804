// A form view as the tests of the form's handlers need it: the form built from dialog 101, the
// record and buffers allocated, the 19 chip names in the chip combo and one chosen, form mode.
#pragma once

#include "app/pyxler_view.h"
#include "settings/chip_types.h"

#include <gtest/gtest.h>

inline void PrepareFormView(CPyxlerView& view, uint32_t imageBufSize, int chip)
{
    ASSERT_TRUE(view.Create());
    ASSERT_TRUE(view.AllocateBuffers(imageBufSize, 0x1000));
    for (int t = 0; t < kChipTypeCount; ++t)
        view.m_form.AddString(IDC_CHIP_COMBO, g_chipNamesEn[t]);
    view.m_form.SetCurSel(IDC_CHIP_COMBO, chip);
    view.m_bGuiMode = 1;
}
