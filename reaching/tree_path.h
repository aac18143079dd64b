#pragma once

// Paths down a reaching tree: from the root to a vertex, as the vertices passed and
// as the steps of a token game (each tree edge one step: its fired set, ascending,
// and the marking it leads to).

#include <vector>

#include "model/token_game.h"
#include "reaching/reaching_tree.h"

// The vertices from the root down to v, both included.
std::vector<const CTreeVertex*> PathFromRoot(const CReachingTree& tree, const CTreeVertex& v);

// The tree edges from the root down to v as played steps.
std::vector<CTokenGame::Step> PlaySteps(const CReachingTree& tree, const CTreeVertex& v);
