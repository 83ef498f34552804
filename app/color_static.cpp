#include "app/color_static.h"

#include <cstdlib>

namespace {

constexpr int kPointsPerInch = 72;

// a x b / c rounded to the nearest, halves away from zero.
int MulDiv(int a, int b, int c)
{
    const long long product = static_cast<long long>(a) * b;
    long long quotient = product / c;
    const long long remainder = product % c;
    if (2 * std::llabs(remainder) >= std::llabs(c))
        quotient += (product < 0) != (c < 0) ? -1 : 1;
    return static_cast<int>(quotient);
}

// The point size of a font height on the form (the form model keeps fonts in points).
int HeightToPoints(int height)
{
    return MulDiv(std::abs(height), kPointsPerInch, kUiFormDpi);
}

}  // namespace

int PointsToFontHeight(int points, int dpi)
{
    return -MulDiv(points, dpi, kPointsPerInch);
}

void CXColorStatic::PreSubclassWindow()
{
    // The control's own font; the form's font (empty face, its own size) when it has none.
    const std::optional<UiControlState> state = m_form ? m_form->GetState(m_id) : std::nullopt;
    m_font = UiLogFont{};
    if (state) {
        m_font.face = state->font.face;
        m_font.height = state->font.points > 0 ? PointsToFontHeight(state->font.points) : 0;
        m_font.weight = state->font.bold ? kFontWeightBold : kFontWeightNormal;
    }
}

void CXColorStatic::SetTextColor(UiColor color, bool redraw)
{
    m_textColor = color;
    Changed(redraw);
}

void CXColorStatic::SetBackgroundColor(UiColor color, bool redraw)
{
    m_backColor = color;
    Changed(redraw);
}

void CXColorStatic::SetBold(bool bold, bool redraw)
{
    m_bold = bold;
    m_font.weight = bold ? kFontWeightBold : kFontWeightNormal;
    Changed(redraw);
}

void CXColorStatic::SetFont(const char* face, int points, bool redraw)
{
    if (face)
        m_font.face = std::string(face).substr(0, kMaxFaceNameLength);
    m_font.height = PointsToFontHeight(points);
    m_font.weight = m_bold ? kFontWeightBold : kFontWeightNormal;
    Changed(redraw);
}

void CXColorStatic::SetLogFont(const UiLogFont* font, bool redraw)
{
    if (!font)
        return;
    m_font = *font;
    m_font.face = m_font.face.substr(0, kMaxFaceNameLength);
    m_font.weight = m_bold ? kFontWeightBold : kFontWeightNormal;
    Changed(redraw);
}

void CXColorStatic::Changed(bool redraw)
{
    if (redraw)
        RedrawWindow();
}

void CXColorStatic::RedrawWindow()
{
    if (!m_form)
        return;
    m_form->SetTextColor(m_id, m_textColor);
    m_form->SetBackgroundColor(m_id, m_backColor);
    m_form->SetFont(m_id, UiFont{m_font.face, HeightToPoints(m_font.height), m_font.weight >= kFontWeightBold});
}
