#pragma once

// The zoom steps of a net view, in percent.

#include <QRect>
#include <QSize>

namespace zoom {

inline constexpr int kMin = 25;
inline constexpr int kMax = 400;
inline constexpr int kActual = 100;

// The next step up or down from any percentage, within kMin..kMax.
int In(int percent);
int Out(int percent);
// The largest percentage (kMin..kMax) at which the net's box fits the viewport.
int Fit(const QRect& netBox, const QSize& viewport);

}  // namespace zoom
