#pragma once

// Dialog layouts given in dialog units convert to pixels with the dialog's font:
// x × average character width / 4, y × character height / 8.

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QSize>

namespace ui {

inline QSize DialogBaseUnits(const QFont& font)
{
    const QFontMetrics fm(font);
    const int width = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
    return {width, fm.height()};
}

inline QRect DialogUnitsToPixels(const QFont& font, int x, int y, int cx, int cy)
{
    const QSize base = DialogBaseUnits(font);
    return {x * base.width() / 4, y * base.height() / 8, cx * base.width() / 4, cy * base.height() / 8};
}

}  // namespace ui
