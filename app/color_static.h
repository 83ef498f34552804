// CXColorStatic: a static text with its own text colour, background colour and font, bound to a
// colour static of the form (the status fields of the factory panels). It keeps the colours and
// the font as the control's own properties and hands them to the form's control; the window
// fills the control's background with the background colour and draws the text with the font
// and the text colour, aligned as the control's style says. A change made without redraw is
// kept here and reaches the form at the next redraw.
#pragma once

#include "platform/ui/control_handles.h"

#include <cstddef>
#include <string>

// A font as the control keeps it: face name, height in pixels (negative: the character height,
// as a point size gives it) and weight.
struct UiLogFont {
    std::string face;
    int height = 0;
    int weight = 400;
    bool operator==(const UiLogFont&) const = default;
};
constexpr int kFontWeightNormal = 400;
constexpr int kFontWeightBold = 700;
// Longest face name a font keeps (longer names are cut).
constexpr size_t kMaxFaceNameLength = 31;

// The font height of a point size on the form: -(points x dpi / 72), rounded to the nearest.
int PointsToFontHeight(int points, int dpi = kUiFormDpi);

class CXColorStatic : public CUiStatic {
public:
    // Button text (black) on button face (light grey), the form's font, not bold.
    static constexpr UiColor kButtonText = 0x000000;
    static constexpr UiColor kButtonFace = 0xF0F0F0;

    CXColorStatic() = default;

    // Binds the control and takes its current font (the form's own when it has none).
    void PreSubclassWindow();

    void SetTextColor(UiColor color, bool redraw = true);
    void SetBackgroundColor(UiColor color, bool redraw = true);
    // Rebuilds the font from the control's current one with weight 700 (bold) or 400.
    void SetBold(bool bold, bool redraw = true);
    // Rebuilds the font from the face (at most 31 characters; null keeps the current face) and
    // the point size; the weight follows the bold flag.
    void SetFont(const char* face, int points, bool redraw = true);
    // Takes the font as given, with the weight of the bold flag; null changes nothing.
    void SetLogFont(const UiLogFont* font, bool redraw = true);
    // Hands the kept colours and font to the form's control (the window repaints it).
    void RedrawWindow();

    UiColor TextColor() const { return m_textColor; }
    UiColor BackgroundColor() const { return m_backColor; }
    bool IsBold() const { return m_bold; }
    const UiLogFont& LogFont() const { return m_font; }

private:
    void Changed(bool redraw);

    UiLogFont m_font;
    UiColor m_textColor = kButtonText;
    UiColor m_backColor = kButtonFace;
    bool m_bold = false;
};
