#include "engine/view_core.h"

#include "res/resource_ids.h"
#include "settings/chip_types.h"

std::string CViewCore::GetOperationChipSection() const
{
    if (m_bGuiMode)
        return m_form.GetText(IDC_CHIP_COMBO);
    return GetChipName(m_nCliChip, m_bChinese != 0);
}
