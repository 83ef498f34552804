// Colours of the form model (0x00BBGGRR, red in the low byte) as Qt colours.
#pragma once

#include "platform/ui/ui_types.h"

#include <QColor>

inline QColor ToQColor(UiColor color)
{
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}
