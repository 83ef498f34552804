#include "engine/view_core.h"

#include "settings/chip_types.h"

std::string CViewCore::GetOperationChipSection() const
{
    // The run's chip type, or outside a run the chosen one (the chip combo shows its name).
    return GetChipName(GetOperationChipType(), m_bChinese != 0);
}
