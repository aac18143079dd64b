/*
 * Steps a zoom percentage through a fixed ascending table and works out the percentage that fits a
 * net.
 */
#include "editor/zoom.h"

#include <algorithm>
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
    // An empty box would divide by zero below.
    if (netBox.isEmpty() || viewport.isEmpty())
        return kActual;
    const long long w = 100LL * viewport.width() / netBox.width();
    const long long h = 100LL * viewport.height() / netBox.height();
    // With w 50 and h 80 the result is 50; a result of 10 becomes 25.
    return static_cast<int>(std::clamp<long long>(std::min(w, h), kMin, kMax));
}

}  // namespace zoom
