#include "desktop/zoom.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zoom {

namespace {
constexpr int kSteps[] = {25, 33, 50, 67, 75, 100, 125, 150, 200, 250, 300, 400};
}

int In(int percent)
{
    for (int s : kSteps)
        if (s > percent)
            return s;
    return kMax;
}

int Out(int percent)
{
    for (auto it = std::rbegin(kSteps); it != std::rend(kSteps); ++it)
        if (*it < percent)
            return *it;
    return kMin;
}

int Fit(const QRect& netBox, const QSize& viewport)
{
    if (netBox.isEmpty() || viewport.isEmpty())
        return kActual;
    const long long w = 100LL * viewport.width() / netBox.width();
    const long long h = 100LL * viewport.height() / netBox.height();
    return static_cast<int>(std::clamp<long long>(std::min(w, h), kMin, kMax));
}

double FitBelowMin(const QRect& box, const QSize& viewport, double lowest)
{
    if (box.isEmpty() || viewport.isEmpty())
        return kActual;
    const double w = 100.0 * viewport.width() / box.width();
    const double h = 100.0 * viewport.height() / box.height();
    return std::clamp(std::min(w, h), lowest, double(kMax));
}

double WheelStep(double percent, int delta)
{
    if (delta > 0)
        return In(static_cast<int>(std::floor(percent)));
    if (delta < 0 && percent > kMin)
        return Out(static_cast<int>(std::ceil(percent)));
    return percent;
}

int KeepAnchor(int value, int anchor, double from, double to)
{
    const double logical = (double(value) + anchor) / from;
    return static_cast<int>(std::floor(logical * to)) - anchor;
}

}  // namespace zoom
