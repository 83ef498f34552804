/*
 * Checks the form's dialog template as plain data, then loads it into a form model to see that
 * nothing is lost on the way. Each test stands alone: it fetches the template by its resource id,
 * looks controls up by number and compares them with literals written here, so the tests share no
 * state and may run in any order. Because the expected ids, kinds and captions are literals, a
 * deliberate change to the template has to be made in these tables too.
 */
#include "app/form_template.h"
#include "res/dialog_template.h"
#include "res/resource_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

using K = DialogItemKind;

// Linear scan that returns the first item with this id, or null if there is none. The pointer
// refers into the template's own list, so it is good only while that list lives unchanged. If an
// id occurred twice, the later item could not be reached here, which is why uniqueness has a check
// of its own.
const DialogItem* Find(const DialogTemplate& t, int id)
{
    for (const auto& item : t.items)
        if (item.id == id)
            return &item;
    return nullptr;
}

TEST(FormDialog, IdsAreUniqueAndRectanglesUsable)
{
    const DialogTemplate* t = FindDialogTemplate(IDD_FORM);
    ASSERT_NE(t, nullptr);
    // An id without a template must give null, not some default dialog.
    EXPECT_EQ(FindDialogTemplate(102), nullptr);
    // Compares addresses: the lookup has to hand out the very object AboutTemplate() refers to,
    // not an equal copy.
    EXPECT_EQ(FindDialogTemplate(IDD_ABOUTBOX), &AboutTemplate());
    std::set<int> ids;
    for (const auto& item : t->items) {
        // insert() reports false when the id is already in the set, so the second holder of an id
        // fails and is named.
        EXPECT_TRUE(ids.insert(item.id).second) << "id " << item.id << " twice";
        EXPECT_GT(item.cx, 0) << item.id;
        EXPECT_GT(item.cy, 0) << item.id;
        EXPECT_GE(item.x, 0) << item.id;
        EXPECT_GE(item.y, 0) << item.id;
        // A control without text needs an empty string, not null, since captions are compared as
        // strings in the tests below.
        EXPECT_NE(item.caption, nullptr) << item.id;
    }
}

TEST(FormDialog, EveryControlTheFormUsesIsThereWithItsKind)
{
    const DialogTemplate* t = FindDialogTemplate(IDD_FORM);
    // Every id from 1000 to 1105 is used by the form except 1086.
    for (int id = 1000; id <= 1105; ++id) {
        if (id == 1086)
            continue;
        EXPECT_NE(Find(*t, id), nullptr) << "control " << id << " missing";
    }
    const std::map<int, K> kinds = {
        {1001, K::ComboBox},      {1003, K::Edit},          {1004, K::Edit},        {1007, K::Label},
        {1012, K::Edit},          {1017, K::Edit},          {1018, K::CheckBox},    {1021, K::CheckBox},
        {1027, K::ProgressBar},   {1029, K::ComboBox},      {1030, K::RadioButton}, {1031, K::RadioButton},
        {1032, K::RadioButton},   {1033, K::PushButton},    {1034, K::PushButton},  {1035, K::PushButton},
        {1036, K::PushButton},    {1037, K::PushButton},    {1044, K::GroupBox},    {1046, K::CheckBox},
        {1048, K::PushButton},    {1049, K::PushButton},    {1050, K::ComboBox},    {1051, K::Picture},
        {1068, K::CheckBox},      {1070, K::Edit},          {1071, K::Edit},        {1085, K::ComboBox},
        {1087, K::CheckBox},      {1088, K::CheckBox},      {1089, K::PushButton},  {1091, K::Edit},
        {1093, K::Edit},          {1094, K::PushButton},    {1095, K::CheckBox},    {1096, K::PushButton},
        {1097, K::PushButton},    {1098, K::PushButton},    {1099, K::PushButton},  {1100, K::PushButton},
        {1101, K::CheckBox},      {1102, K::MultiLineEdit}, {1103, K::PushButton},  {1104, K::PushButton},
        {1105, K::PushButton},
    };
    for (const auto& [id, kind] : kinds) {
        const DialogItem* item = Find(*t, id);
        // Stops the test here, because the next check dereferences the item.
        ASSERT_NE(item, nullptr) << id;
        EXPECT_EQ(item->kind, kind) << "control " << id;
    }
    // The thirteen option boxes are check boxes.
    for (int id : {1042, 1043, 1045, 1052, 1053, 1054, 1101, 1068, 1081, 1082, 1083, 1087, 1046})
        EXPECT_EQ(Find(*t, id)->kind, K::CheckBox) << id;
}

TEST(FormDialog, TheTemplatesOwnCaptions)
{
    const DialogTemplate* t = FindDialogTemplate(IDD_FORM);
    // Compared character by character, so the leading and inner spaces of captions such as "
    // START     ALL" count as well.
    const std::map<int, std::string> captions = {
        {1087, "升级boot"},         {1088, "USB-Boot"},  {1095, "更新到脱机烧录器"},
        {1101, "OTP"},              {1048, "Reboot2210"}, {1098, "打开串口"},
        {1099, "关闭串口"},         {1100, "取反DTR"},    {1030, "115200bps"},
        {1031, "1Mbps"},            {1032, "2Mbps"},      {1096, "Erase flash"},
        {1103, "    START     ALL"}, {1104, "     STOP      ALL"}, {1105, "    ERASE     ALL"},
        {1034, "Programm"},
    };
    for (const auto& [id, caption] : captions)
        EXPECT_EQ(Find(*t, id)->caption, caption) << id;
}

TEST(FormDialog, EightFactoryPanelsOfElevenControls)
{
    const DialogTemplate* t = FindDialogTemplate(IDD_FORM);
    int panelControls = 0;
    for (int k = 1; k <= kFactoryPanelCount; ++k) {
        const std::pair<int, K> panel[] = {
            {PanelGroupId(k), K::GroupBox},      {PanelStartId(k), K::PushButton},   {PanelStopId(k), K::PushButton},
            {PanelEraseId(k), K::PushButton},    {PanelComLabelId(k), K::Label},     {PanelBaudLabelId(k), K::Label},
            {PanelPortComboId(k), K::ComboBox},  {PanelBaudComboId(k), K::ComboBox}, {PanelProgressId(k), K::ProgressBar},
            {PanelTextId(k), K::Edit},           {PanelStatusId(k), K::ColorStatic},
        };
        for (const auto& [id, kind] : panel) {
            const DialogItem* item = Find(*t, id);
            // A missing control ends the whole test, so the lookups after this loop can
            // dereference their results.
            ASSERT_NE(item, nullptr) << "panel " << k << " control " << id;
            EXPECT_EQ(item->kind, kind) << id;
            // Panels start hidden in the template.
            EXPECT_FALSE(item->visible) << id;
            ++panelControls;
        }
        EXPECT_EQ(std::string(Find(*t, PanelGroupId(k))->caption), "Download_Panel_" + std::to_string(k));
        // Wrapped in std::string so that the text is compared; two char pointers would be compared
        // by address.
        EXPECT_EQ(std::string(Find(*t, PanelStartId(k))->caption), "&START");
        const DialogItem* status = Find(*t, PanelStatusId(k));
        // The mask drops other style bits, so extra styles are allowed but all three of these must
        // be set.
        EXPECT_EQ(status->style & (DLG_CENTER | DLG_VCENTER | DLG_BORDER), uint32_t(DLG_CENTER | DLG_VCENTER | DLG_BORDER));
    }
    // Eight panels of 11 controls: one id plus the 87 from 1106 to 1192 makes 88.
    EXPECT_EQ(panelControls, 88);  // 1038 and 1106 to 1192
    EXPECT_EQ(PanelTextId(2), 1116);
    EXPECT_EQ(PanelBaudComboId(8), 1191);
}

TEST(FormDialog, FactoryLayoutWidthFromControl1149CoversEveryControl)
{
    // The factory layout's right edge is control 1149's plus 35; the normal one is the Browse
    // button's (1033) plus 35. Each must hold the controls shown in that layout.
    const DialogTemplate* t = FindDialogTemplate(IDD_FORM);
    const DialogItem* c1149 = Find(*t, 1149);
    const DialogItem* browse = Find(*t, IDC_BTN_BROWSE);
    int rightMost = 0;
    int normalRightMost = 0;
    for (const auto& item : t->items) {
        rightMost = std::max(rightMost, item.x + item.cx);
        // The first panel's text field has an id outside the panel range, so it is tested by name;
        // otherwise it would count towards the normal layout's width.
        const bool panel = item.id == IDC_PANEL1_TEXT || (item.id >= IDC_PANEL_FIRST && item.id <= IDC_PANEL_LAST);
        if (!panel)
            normalRightMost = std::max(normalRightMost, item.x + item.cx);
    }
    EXPECT_GE(c1149->x + c1149->cx + 35, rightMost);
    // With Browse at x 660 and 100 wide, the edge is 660 + 100 + 35 = 795; a control outside the
    // panels reaching further right would be cut off.
    EXPECT_GE(browse->x + browse->cx + 35, normalRightMost);
}

TEST(FormDialog, FormModelTakesTheTemplateWhole)
{
    const DialogTemplate* t = FindDialogTemplate(IDD_FORM);
    CForm form;
    // The return value is the number of controls made; equality with the item count shows that
    // none was skipped.
    EXPECT_EQ(CreateFormControls(form, *t), int(t->items.size()));
    const auto label = form.GetState(IDC_LBL_START_ADDR);
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->style & UI_STYLE_NOTIFY);  // its clicks reach the form
    const auto status = form.GetState(IDC_STATUS_TEXT);
    EXPECT_TRUE(status->style & UI_STYLE_READONLY);
    EXPECT_EQ(form.GetRect(IDC_BTN_BROWSE), (UiRect{660, 38, 100, 26}));
    // Hidden straight after creation, with no other call on the form: the visibility comes from
    // the template.
    EXPECT_FALSE(form.IsVisible(IDC_RADIO_2M));
    EXPECT_EQ(form.GetText(IDC_CHK_UPDATE_BOOT), "升级boot");
}

}  // namespace
