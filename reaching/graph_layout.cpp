/*
 * Takes the circle's size from the highest vertex number in a first pass over the tree, then
 * spaces the points evenly on it and copies the tree edges as number pairs in a second pass.
 */
#include "reaching/graph_layout.h"

#include <algorithm>
#include <cmath>

GraphLayout BuildGraph(const CReachingTree& tree)
{
    GraphLayout layout;
    // Starting at 0 keeps n at 1 or more, so an empty tree gives one point and twoPi / n stays
    // defined.
    int32_t largest = 0;
    int64_t edges = 0;
    for (const CTreeVertex* v : tree.m_vertices) {
        largest = std::max(largest, v->m_nNumber);
        edges += static_cast<int64_t>(tree.Children(*v).size());
    }
    const int32_t n = largest + 1;
    const double twoPi = 6.283185307179586;
    const double r = 10.0 * n;
    layout.m_points.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const double a = i * (twoPi / n);
        layout.m_points[static_cast<size_t>(i)] = {static_cast<int32_t>(r * (std::cos(a) + 1) + 60),
                                                   static_cast<int32_t>(r * (std::sin(a) + 1) + 60)};
    }
    layout.m_edges.reserve(static_cast<size_t>(edges));
    for (const CTreeVertex* v : tree.m_vertices)
        for (const CTreeVertex& u : tree.Children(*v))
            layout.m_edges.push_back({v->m_nNumber, u.m_nNumber});
    return layout;
}
