#include <gtest/gtest.h>

#include "reaching/graph_layout.h"
#include "tests/support/test_nets.h"

namespace {

TEST(GraphLayout, Places)
{
    CReachingTree tree;
    GraphLayout empty = BuildGraph(tree);
    EXPECT_EQ(empty.m_points, (std::vector<CPoint>{{80, 70}}));

    ASSERT_TRUE(tree.Build(MakeNet({0}, {Timed({0}, {})})));
    GraphLayout one = BuildGraph(tree);
    EXPECT_EQ(one.m_points, (std::vector<CPoint>{{80, 70}}));
    EXPECT_TRUE(one.m_edges.empty());

    ASSERT_TRUE(tree.Build(MakeNet({1}, {Timed({0}, {})})));
    EXPECT_EQ(BuildGraph(tree).m_points, (std::vector<CPoint>{{100, 80}, {60, 80}}));

    // Four places: right, bottom, left, top (clockwise on the screen); R = 40.
    ASSERT_TRUE(tree.Build(MakeNet({1, 0, 0, 0}, {Timed({0}, {1}), Timed({1}, {2}), Timed({2}, {3})})));
    EXPECT_EQ(BuildGraph(tree).m_points, (std::vector<CPoint>{{140, 100}, {100, 140}, {60, 100}, {100, 60}}));
}

TEST(GraphLayout, EdgesEndAtTheRepeatedVertex)
{
    // Vertex 1 covers vertex 0; its duplicate child repeats vertex 1: a loop, drawn
    // although the list leaves it out.
    CReachingTree tree;
    ASSERT_TRUE(tree.Build(MakeNet({0}, {Timed({}, {0})})));
    EXPECT_EQ(BuildGraph(tree).m_edges, (std::vector<GraphEdge>{{0, 1}, {1, 1}}));

    // A two-place cycle closes back to vertex 0.
    ASSERT_TRUE(tree.Build(MakeNet({1, 0}, {Timed({0}, {1}), Timed({1}, {0})})));
    EXPECT_EQ(BuildGraph(tree).m_edges, (std::vector<GraphEdge>{{0, 1}, {1, 0}}));
}

}  // namespace
