/*
 * Looks a chip type's name up in the Chinese or English table.
 */
#include "settings/chip_types.h"

std::string GetChipName(int type, bool chinese)
{
    if (type < 0 || type >= kChipTypeCount)
        return {};
    return chinese ? g_chipNamesCn[type] : g_chipNamesEn[type];
}
