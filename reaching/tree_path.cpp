/*
 * Climbs parent links from a vertex to the root and reverses the result, then turns each vertex
 * after the root into one played step, so the root itself yields no steps.
 */
#include "reaching/tree_path.h"

#include <algorithm>

std::vector<const CTreeVertex*> PathFromRoot(const CReachingTree& tree, const CTreeVertex& v)
{
    std::vector<const CTreeVertex*> path;
    for (const CTreeVertex* at = &v; at; at = tree.Parent(*at))
        path.push_back(at);
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<CTokenGame::Step> PlaySteps(const CReachingTree& tree, const CTreeVertex& v)
{
    const std::vector<const CTreeVertex*> path = PathFromRoot(tree, v);
    std::vector<CTokenGame::Step> steps;
    // Index 0 is the root, which no edge enters; a path of three vertices gives two steps.
    for (size_t i = 1; i < path.size(); ++i) {
        CTokenGame::Step step;
        for (int32_t t = 0; t < tree.m_nTransitions; ++t)
            if (tree.Fired(*path[i])[t])
                step.fired.push_back(t);
        step.marking = tree.Marking(*path[i]);
        steps.push_back(std::move(step));
    }
    return steps;
}
