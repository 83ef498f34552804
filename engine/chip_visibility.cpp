/*
 * Builds one control list per chip row at start-up; the visibility query and the form update both
 * read these lists, so they cannot disagree about a chip type.
 */
#include "engine/chip_visibility.h"

namespace {

const ChipVisibilityList* FindList(int chipType)
{
    // With 19 lists, -1 and 19 both give null; a negative type must stop here, since the cast
    // below would make it a huge index.
    if (chipType < 0 || chipType >= static_cast<int>(g_ctrlVisibilityTable.size()))
        return nullptr;
    return &g_ctrlVisibilityTable[static_cast<size_t>(chipType)];
}

}  // namespace

std::vector<ChipVisibilityList> BuildVisibilityTable(std::span<const ChipProfile> rows)
{
    std::vector<ChipVisibilityList> table;
    for (const ChipProfile& row : rows)
        table.push_back(BuildVisibilityList(row.type, row.visibility));
    return table;
}

const std::vector<ChipVisibilityList> g_ctrlVisibilityTable = BuildVisibilityTable(g_chipProfiles);

int ChipShowsControl(int chipType, int id, bool readEnabled, bool usbBoot)
{
    const ChipVisibilityList* list = FindList(chipType);
    // -1 keeps a type without a list distinct from 0, a hidden control.
    return list ? ListShowsControl(*list, id, readEnabled, usbBoot) : -1;
}

int ApplyControlVisibility(CForm& form, int chipType, bool readEnabled, bool usbBoot)
{
    const ChipVisibilityList* list = FindList(chipType);
    return list ? ApplyVisibilityList(form, *list, readEnabled, usbBoot) : 0;
}
