#pragma once

// The zoom of the scrolling views (the net view and the marking-graph window), in
// percent: the steps, fitting a box, and the scroll value that keeps the point under
// the pointer in place. Scroll-bar values are device pixels, logical units times the
// zoom.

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
// The largest percentage (at most kMax) at which the box fits the viewport, going below
// kMin as far as lowest: a marking graph can be a hundred times the size of any net.
double FitBelowMin(const QRect& box, const QSize& viewport, double lowest);
// The step one Ctrl+wheel turn asks for: in for a positive delta, out for a negative
// one, the same percentage for none. Out never goes up (from below kMin it stays).
double WheelStep(double percent, int delta);
// The scroll value that keeps the logical point anchor pixels into the window in place
// when the zoom goes from one percentage to another.
int KeepAnchor(int value, int anchor, double from, double to);

}  // namespace zoom
