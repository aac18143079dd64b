#include "reaching/tree_path.h"

#include <algorithm>

std::vector<const CTreeVertex*> PathFromRoot(const CTreeVertex& v)
{
    std::vector<const CTreeVertex*> path;
    for (const CTreeVertex* at = &v; at; at = at->m_pParent)
        path.push_back(at);
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<CTokenGame::Step> PlaySteps(const CReachingTree& tree, const CTreeVertex& v)
{
    const std::vector<const CTreeVertex*> path = PathFromRoot(v);
    std::vector<CTokenGame::Step> steps;
    for (size_t i = 1; i < path.size(); ++i) {
        CTokenGame::Step step;
        for (int32_t t = 0; t < tree.m_nTransitions; ++t)
            if (path[i]->m_pFired[t])
                step.fired.push_back(t);
        step.marking.assign(path[i]->m_pMarking, path[i]->m_pMarking + tree.m_nPositions);
        steps.push_back(std::move(step));
    }
    return steps;
}
