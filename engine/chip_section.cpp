#include "engine/view_core.h"

#include "res/resource_ids.h"
#include "settings/chip_types.h"

std::string CViewCore::GetOperationChipSection() const
{
    // Outside a run the form's section is the combo's text (the chosen type's name); a run's
    // section is that of the chip type it started with.
    if (m_bGuiMode && m_nRunChip == kNoChipType)
        return m_form.GetText(IDC_CHIP_COMBO);
    return GetChipName(GetOperationChipType(), m_bChinese != 0);
}
