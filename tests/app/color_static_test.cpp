// CXColorStatic on the form model: font heights of point sizes, bold and face names, and colours
// that wait for the redraw when they are set without one.
#include "app/color_static.h"
#include "app/form_template.h"
#include "res/dialog_template.h"
#include "res/resource_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each fixture test drives one control attached to a form and compares two views of it: the
// control's own getters, and the state the form holds for the same ID. The two may differ until a
// redraw copies pending values across. The conversion test needs neither form nor control.
TEST(ColorStatic, PointSizesBecomeNegativeFontHeights)
{
    const struct {
        // The height is points * dpi / 72, rounded to nearest and negated: 10 pt at 96 dpi is
        // 13.33, giving -13, while 11 pt is 14.67, giving -15.
        int points, dpi, height;
    } cases[] = {{12, 96, -16}, {9, 96, -12}, {10, 96, -13}, {11, 96, -15}, {12, 120, -20}, {0, 96, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(PointsToFontHeight(c.points, c.dpi), c.height) << c.points << " pt at " << c.dpi;
}

class ColorStaticOnForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The form's controls must exist before Attach, because State() dereferences what GetState
        // returns for this ID.
        CreateFormControls(m_form, *FindDialogTemplate(IDD_FORM));
        m_field.Attach(&m_form, PanelStatusId(3));
        m_field.PreSubclassWindow();
    }
    UiControlState State() const { return *m_form.GetState(PanelStatusId(3)); }
    CForm m_form;
    CXColorStatic m_field;
};

TEST_F(ColorStaticOnForm, StartsWithButtonColoursAndTheFormsFont)
{
    EXPECT_EQ(m_field.TextColor(), 0x000000u);
    EXPECT_EQ(m_field.BackgroundColor(), 0xF0F0F0u);
    EXPECT_FALSE(m_field.IsBold());
    EXPECT_EQ(m_field.LogFont(), (UiLogFont{"", 0, kFontWeightNormal}));
}

TEST_F(ColorStaticOnForm, BoldThenArial12GivesABoldArialOfHeightMinus16)
{
    m_field.SetBold(true, true);
    m_field.SetFont("Arial", 12, true);
    EXPECT_EQ(m_field.LogFont(), (UiLogFont{"Arial", -16, kFontWeightBold}));
    EXPECT_EQ(State().font, (UiFont{"Arial", 12, true}));

    m_field.SetBold(false);
    m_field.SetFont(nullptr, 9);  // no face: the current one at the new size
    EXPECT_EQ(m_field.LogFont(), (UiLogFont{"Arial", -12, kFontWeightNormal}));
    EXPECT_EQ(State().font, (UiFont{"Arial", 9, false}));
}

TEST_F(ColorStaticOnForm, AFaceNameKeepsItsFirst31Characters)
{
    const std::string longFace(40, 'F');
    m_field.SetFont(longFace.c_str(), 12);
    EXPECT_EQ(m_field.LogFont().face, std::string(31, 'F'));
    UiLogFont font{longFace, -20, kFontWeightNormal};
    // The control's bold flag outranks the weight in the passed font: kFontWeightNormal goes in,
    // kFontWeightBold comes out.
    m_field.SetBold(true);
    m_field.SetLogFont(&font);
    EXPECT_EQ(m_field.LogFont(), (UiLogFont{std::string(31, 'F'), -20, kFontWeightBold}));
    m_field.SetLogFont(nullptr);  // changes nothing
    EXPECT_EQ(m_field.LogFont().height, -20);
    // The form keeps points, so the height is converted back: 20 * 72 / 96 = 15.
    EXPECT_EQ(State().font.points, 15);
}

TEST_F(ColorStaticOnForm, AColourSetWithoutRedrawWaitsForTheNextRedraw)
{
    // Colours are 0xBBGGRR, so 0x0000FF is red.
    m_field.SetBackgroundColor(0x0000FF, true);
    EXPECT_EQ(State().backColor, 0x0000FFu);
    EXPECT_TRUE(State().hasColors);

    m_field.SetBackgroundColor(0x00FF00, false);
    m_field.SetTextColor(0xFF0000, false);
    EXPECT_EQ(m_field.BackgroundColor(), 0x00FF00u);
    EXPECT_EQ(State().backColor, 0x0000FFu);  // the window still shows red
    // One redraw delivers both pending colours.
    m_field.RedrawWindow();
    EXPECT_EQ(State().backColor, 0x00FF00u);
    EXPECT_EQ(State().textColor, 0xFF0000u);
}

}  // namespace
