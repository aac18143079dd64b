/*
 * These tests play the token game on small nets built in memory, where MakeNet takes the starting
 * tokens per position and the transitions with their input and output positions. The first two
 * tests cover the firing rule: what is fireable, and why a transition is refused. The others drive
 * a CTokenGame through its step history, automatic and manual moment firing, random choice and a
 * history set from outside. Markings are compared whole, so a token in the wrong position fails
 * too.
 */
#include "model/token_game.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "tests/support/test_nets.h"

namespace {

using Marking = std::vector<int32_t>;

// P0 -> t0 -> P1 -> t1 -> P0, one token.
NetData Cycle() { return MakeNet({1, 0}, {Timed({0}, {1}), Timed({1}, {0})}); }

TEST(FiringRule, EnablingAndFiringFollowTheTree)
{
    struct Case {
        const char* name;
        NetData net;
        Marking fireable;
    };
    // A position listed twice counts as two connections: in the second case t0 needs 2 tokens from
    // P0, which holds 1, so t1 alone is fireable. In the third, t0 has its token too, but the
    // enabled moment transition keeps it off the list.
    const Case cases[] = {
        {"omega feeds any demand", MakeNet({-1, 0}, {Timed({0, 0, 0}, {1})}), {0}},
        {"parallel connections need two tokens", MakeNet({1, 0}, {Timed({0, 0}, {1}), Timed({0}, {1})}), {1}},
        {"an enabled moment transition goes first", MakeNet({1, 1}, {Timed({0}, {1}), Moment({1}, {0})}), {1}},
        {"without input a transition is always enabled", MakeNet({0}, {Timed({}, {0})}), {0}},
        {"nothing enabled", MakeNet({0, 0}, {Timed({0}, {1}), Moment({1}, {0})}), {}},
    };
    for (const Case& c : cases) {
        const firing::Rule rule = firing::Rule::From(c.net);
        // Fireable gets a bare pointer without a length, so the marking must match the net the
        // rule was made from.
        EXPECT_EQ(firing::Fireable(rule, rule.initial.data()), c.fireable) << c.name;
    }

    // A count of -1 stands for omega: taking three tokens leaves it at -1, while P1 goes from 0 to
    // 1.
    CTokenGame omega(MakeNet({-1, 0}, {Timed({0, 0, 0}, {1})}));
    ASSERT_TRUE(omega.Fire(0).ok);
    EXPECT_EQ(omega.Marking(), (Marking{-1, 1}));
}

TEST(FiringRule, SaysWhyATransitionCannotFire)
{
    CTokenGame game(MakeNet({1, 1, 0}, {Timed({2, 2}, {0}), Timed({0}, {2}), Moment({1}, {2})}));
    EXPECT_EQ(game.WhyNot(0), "t0 is not enabled: P2 holds 0 of the 2 tokens it needs");
    EXPECT_EQ(game.WhyNot(1), "t1 must wait: a moment transition is enabled and fires first");
    EXPECT_EQ(game.WhyNot(2), "");
    const CTokenGame::Outcome refused = game.Fire(1);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(game.Steps().empty());
    EXPECT_EQ(game.Marking(), (Marking{1, 1, 0}));

    // P0 already holds the int32_t maximum, so the firing is refused whole instead of wrapping to
    // a negative count.
    CTokenGame full(MakeNet({2147483647, 1}, {Timed({1}, {0, 1})}));
    EXPECT_EQ(full.Fire(0).message, "The count of position P0 would pass 2147483647");
    EXPECT_EQ(full.Marking(), (Marking{2147483647, 1}));
}

TEST(TokenGame, StepsWalkBackAndForwardAndFiringAfterBackCutsTheRest)
{
    CTokenGame game(Cycle());
    ASSERT_TRUE(game.Fire(0).ok);
    ASSERT_TRUE(game.Fire(1).ok);
    ASSERT_TRUE(game.Fire(0).ok);
    ASSERT_EQ(game.Steps().size(), 3u);
    EXPECT_EQ(game.Marking(), (Marking{0, 1}));
    EXPECT_FALSE(game.CanGoForward());

    // Two steps back from 3 lead to step 1, whose marking equals that of step 3, so the marking
    // alone would not show the move; Current does.
    ASSERT_TRUE(game.Back());
    ASSERT_TRUE(game.Back());
    EXPECT_EQ(game.Marking(), (Marking{0, 1}));
    EXPECT_EQ(game.Current(), 1u);
    ASSERT_TRUE(game.Forward());
    EXPECT_EQ(game.Marking(), (Marking{1, 0}));
    ASSERT_TRUE(game.Back());

    ASSERT_TRUE(game.Fire(1).ok);  // the same transition again: the later steps go
    EXPECT_EQ(game.Steps().size(), 2u);
    EXPECT_FALSE(game.CanGoForward());

    game.Reset();
    EXPECT_EQ(game.Current(), 0u);
    EXPECT_EQ(game.Marking(), (Marking{1, 0}));
    EXPECT_FALSE(game.Back());
    EXPECT_EQ(game.Steps().size(), 2u);  // Forward still replays them
}

TEST(TokenGame, MomentTransitionsFireAutomaticallyOrOneByOne)
{
    // t0 puts a token in P1; m1 and m2 both want it (m1 wins the sweep), m3 follows m1.
    const NetData net =
        MakeNet({1, 0, 0, 0, 0}, {Timed({0}, {1}), Moment({1}, {2}), Moment({1}, {3}), Moment({2}, {4})});
    // The token runs P0, P1, P2, P4 within a single step. Transition 2 finds P1 empty once 1 has
    // fired.
    CTokenGame automatic(net);
    ASSERT_TRUE(automatic.Fire(0).ok);
    ASSERT_EQ(automatic.Steps().size(), 1u);
    EXPECT_EQ(automatic.Steps()[0].fired, (Marking{0, 1, 3}));
    EXPECT_EQ(automatic.Marking(), (Marking{0, 0, 0, 0, 1}));

    CTokenGame manual(net);
    // Without automatic firing the token rests in P1, and each firing becomes its own step. Firing
    // 2 moves it to P3, which feeds no transition, so the game is dead.
    manual.SetAutoMoments(false);
    ASSERT_TRUE(manual.Fire(0).ok);
    EXPECT_EQ(manual.Fireable(), (Marking{1, 2}));
    ASSERT_TRUE(manual.Fire(2).ok);  // the outcome the sweeps never take
    EXPECT_EQ(manual.Marking(), (Marking{0, 0, 0, 1, 0}));
    EXPECT_TRUE(manual.Dead());
    EXPECT_EQ(manual.Steps().size(), 2u);
}

TEST(TokenGame, EndlessMomentFiringStopsAtTheBoundWhereItGotTo)
{
    CTokenGame game(MakeNet({1, 0}, {Timed({0}, {1}), Moment({}, {1})}));
    // The moment source is enabled from the start: settling stops at the bound.
    const CTokenGame::Outcome outcome = game.SettleMoments();
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.message.find("10000"), std::string::npos);
    // The firings made before the bound are kept as one step, although the outcome is not ok.
    ASSERT_EQ(game.Steps().size(), 1u);
    EXPECT_EQ(game.Steps()[0].fired.size(), size_t{CTokenGame::kMomentBound});
    EXPECT_EQ(game.Marking(), (Marking{1, CTokenGame::kMomentBound}));
}

TEST(TokenGame, RandomRunEndsInTheDeadMarkingAndFollowsTheWeights)
{
    // Two tokens move from P0 to P1 one at a time, then nothing is enabled.
    CTokenGame game(MakeNet({2, 0}, {Timed({0}, {1})}));
    std::mt19937_64 random(7);
    int steps = 0;
    // A negative result means nothing is fireable and ends the loop: {2, 0}, {1, 1}, {0, 2}.
    for (int32_t t; (t = game.ChooseRandom(random)) >= 0; ++steps)
        ASSERT_TRUE(game.Fire(t).ok);
    EXPECT_EQ(steps, 2);
    EXPECT_TRUE(game.Dead());
    EXPECT_EQ(game.Marking(), (Marking{0, 2}));

    // P0 feeds t0 with weight 3 and t1 with weight 1.
    NetData conflict = MakeNet({1, 0, 0}, {Timed({0}, {1}), Timed({0}, {2})});
    // The weight sits on the connection from position to transition, so t0 should be drawn with a
    // share of 3 / (3 + 1) = 0.75.
    for (auto& c : conflict.connections)
        if (c.fromPosition && c.to == 0)
            c.probability = 3;
    const CTokenGame weighted(conflict);
    std::map<int32_t, int> chosen;
    for (int i = 0; i < 4000; ++i)
        ++chosen[weighted.ChooseRandom(random)];
    // The standard deviation of the share over 4000 draws is about 0.007, so 0.03 leaves over four
    // of them.
    EXPECT_NEAR(chosen[0] / 4000.0, 0.75, 0.03);
    EXPECT_EQ(chosen[0] + chosen[1], 4000);
}

TEST(TokenGame, HistoryFromATreePathWalksBackToTheStart)
{
    CTokenGame game(Cycle());
    // Each entry pairs the fired transitions with the marking they lead to. The position ends up
    // after the last entry, as if the steps had just been played.
    game.SetHistory({{{0}, {0, 1}}, {{1}, {1, 0}}, {{0}, {0, 1}}});
    EXPECT_EQ(game.Current(), 3u);
    EXPECT_EQ(game.Marking(), (Marking{0, 1}));
    ASSERT_TRUE(game.Back());
    EXPECT_EQ(game.Marking(), (Marking{1, 0}));
    game.Reset();
    EXPECT_EQ(game.Marking(), game.InitialMarking());
}

}  // namespace
