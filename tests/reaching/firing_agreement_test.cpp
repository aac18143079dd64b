// The token game and the tree builder share one firing rule: a random walk played
// on the net must follow tree edges, marking for marking.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "model/token_game.h"
#include "reaching/reaching_tree.h"
#include "tests/support/test_nets.h"
#include "tests/support/random_net.h"

namespace {

// Indices come out in ascending order, so the result compares directly with a sorted list that has
// no repeats.
std::vector<int32_t> FiredSet(const CReachingTree& tree, const CTreeVertex& v)
{
    std::vector<int32_t> out;
    for (int32_t t = 0; t < tree.m_nTransitions; ++t)
        if (tree.Fired(v)[t])
            out.push_back(t);
    return out;
}

// An entry of -1 stands for an unbounded count. The game plays with concrete counts, so a tree
// holding such an entry could not be compared marking for marking.
bool HasOmega(const CReachingTree& tree)
{
    for (const CTreeVertex* v : tree.m_vertices)
        if (const std::vector<int32_t> m = tree.Marking(*v); std::find(m.begin(), m.end(), -1) != m.end())
            return true;
    return false;
}

// Walks the game at random for up to `steps` steps; returns how many it took.
int WalkAlongTheTree(const NetData& net, uint64_t seed, int steps)
{
    CReachingTree tree;
    BuildOptions options;
    options.maxVertices = 20000;
    // -1 means that no walk was made, which differs from 0, a walk that starts in a dead marking.
    if (!tree.Build(net, options) || HasOmega(tree))
        return -1;
    CTokenGame game(net);
    std::mt19937_64 random(seed);
    const CTreeVertex* at = tree.m_vertices[0];
    int taken = 0;
    for (; taken < steps; ++taken) {
        const std::vector<int32_t> marking = tree.Marking(*at);
        EXPECT_EQ(game.Marking(), marking);
        if (tree.Children(*at).empty()) {
            EXPECT_TRUE(game.Dead()) << "a terminal vertex is a dead marking";
            break;
        }
        // Timed transitions the game offers are those the tree's edges start with.
        const bool vanishing = firing::AnyMomentEnabled(game.Rule(), game.Marking().data());
        CTokenGame::Outcome outcome;
        if (vanishing) {
            outcome = game.SettleMoments();
        } else {
            const int32_t t = game.ChooseRandom(random);
            EXPECT_GE(t, 0);
            if (t < 0)
                break;
            outcome = game.Fire(t);
        }
        if (!outcome.ok)
            break;
        // The tree keeps one flag per transition, so order and repetition are lost there. The
        // game's list is brought to the same form: 3, 1, 3 becomes 1, 3.
        std::vector<int32_t> fired = game.Steps().back().fired;
        std::sort(fired.begin(), fired.end());
        fired.erase(std::unique(fired.begin(), fired.end()), fired.end());
        const CTreeVertex* next = nullptr;
        // Both tests are needed, since two edges may share a marking or a fired set. A duplicate
        // child carries the number of the vertex it repeats, so the walk goes on from that entry
        // of m_vertices, where the outgoing edges are.
        for (const CTreeVertex& c : tree.Children(*at))
            if (FiredSet(tree, c) == fired &&
                game.Marking() == tree.Marking(c))
                next = tree.m_vertices[static_cast<size_t>(c.m_nNumber)];
        EXPECT_NE(next, nullptr) << "step " << taken << " is no edge of the tree";
        if (!next)
            break;
        at = next;
    }
    return taken;
}

TEST(FiringAgreement, RandomWalksFollowTreeEdges)
{
    // Philosophers can deadlock once each holds a left fork, so only some progress is required.
    // The next two nets never die and must use all 500 steps.
    EXPECT_GT(WalkAlongTheTree(DiningPhilosophers(4), 1, 500), 0);
    EXPECT_EQ(WalkAlongTheTree(TokenRing(5, 3), 2, 500), 500);
    EXPECT_EQ(WalkAlongTheTree(ConcurrentMoments(4), 3, 500), 500);

    std::mt19937 rng(11);
    RandomNetOptions options;
    options.momentChance = 0.4;
    int walked = 0;
    for (int i = 0; i < 300; ++i) {
        const NetData net = RandomNet(rng, options);
        // Clamping keeps a skipped net's -1 from lowering the total.
        walked += std::max(WalkAlongTheTree(net, static_cast<uint64_t>(i), 200), 0);
        if (testing::Test::HasFailure())
            FAIL() << "net " << i;
    }
    // Guards against a pass in which nearly all the random nets were skipped or died at once.
    EXPECT_GT(walked, 1000);
}

}  // namespace
