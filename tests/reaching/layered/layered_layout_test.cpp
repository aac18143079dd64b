// The layered layout: every vertex gets its own place, edges of an acyclic graph run
// downward, the first places sit at the circle's margin; too large a graph is refused
// at once, and Cancel and the time limit stop Graphviz wherever it is.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <utility>

#include "model/net_doc.h"
#include "reaching/graph_layout.h"
#include "reaching/layered/layered_layout.h"
#include "reaching/reaching_tree.h"

namespace {

void ExpectDistinctPlaces(const LayeredResult& r, std::size_t n)
{
    ASSERT_EQ(r.status, LayeredStatus::Ok) << r.message;
    ASSERT_EQ(r.points.size(), n);
    std::set<std::pair<int, int>> places;
    int minX = INT32_MAX, minY = INT32_MAX;
    for (const CPoint& p : r.points) {
        places.insert({p.x, p.y});
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
    }
    EXPECT_EQ(places.size(), n) << "two vertices share a place";
    EXPECT_EQ(minX, 60);
    EXPECT_EQ(minY, 60);
}

}  // namespace

TEST(LayeredLayout, AcyclicEdgesRunDownAndCyclesStillGetPlaces)
{
    // A small tree: 0 -> 1, 0 -> 2, 1 -> 3, 2 -> 3, 3 -> 4, a loop on 4, a repeated edge.
    const std::vector<GraphEdge> dag{{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 4}, {4, 4}, {0, 1}};
    const LayeredResult r = LayeredLayout(5, dag);
    ExpectDistinctPlaces(r, 5);
    for (const GraphEdge& e : dag) {
        if (e.from != e.to) {
            EXPECT_LT(r.points[e.from].y, r.points[e.to].y) << e.from << " -> " << e.to;
        }
    }
    EXPECT_EQ(r.points[1].y, r.points[2].y);  // one tier

    // A marking graph closes cycles (duplicates lead back): the layout still places all.
    ExpectDistinctPlaces(LayeredLayout(4, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 1}}), 4);
    ExpectDistinctPlaces(LayeredLayout(3, {}), 3);
    EXPECT_EQ(LayeredLayout(0, {}).status, LayeredStatus::Ok);
}

TEST(LayeredLayout, KanbanGraphIsLaidOutWhole)
{
    COrvellaDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(std::string(ORVELLA_SOURCE_DIR) + "/examples/kanban1.net"));
    CReachingTree tree;
    ASSERT_TRUE(tree.Build(doc.Snapshot()));
    const GraphLayout circle = BuildGraph(tree);
    ExpectDistinctPlaces(LayeredLayout(circle.VertexCount(), circle.m_edges), circle.m_points.size());
}

TEST(LayeredLayout, DistinctEdgesAndTheBreadthFirstTree)
{
    EXPECT_EQ(DistinctEdges({{0, 1}, {1, 1}, {0, 1}, {1, 0}, {2, 0}, {1, 0}}),
              (std::vector<GraphEdge>{{0, 1}, {1, 0}, {2, 0}}));
    // Breadth first from 0 (3 is reached through 1, not through the later 2); 4 is
    // reached from nothing and starts a tree of its own, which takes 5.
    EXPECT_EQ(BreadthFirstTree(6, {{1, 3}, {0, 1}, {2, 3}, {0, 2}, {3, 0}, {2, 1}, {4, 5}, {4, 3}}),
              (std::vector<GraphEdge>{{0, 1}, {0, 2}, {1, 3}, {4, 5}}));
    EXPECT_TRUE(BreadthFirstTree(2, {}).empty());
}

TEST(LayeredLayout, RefusesStopsAndReportsWhy)
{
    // A chain long enough to keep dot busy for a moment.
    std::vector<GraphEdge> chain;
    for (int32_t i = 0; i + 1 < 3000; ++i)
        chain.push_back({i, i + 1});
    for (int32_t i = 0; i + 7 < 3000; i += 3)
        chain.push_back({i + 7, i});

    LayeredOptions small;
    small.maxVertices = 100;
    LayeredResult r = LayeredLayout(3000, chain, small);
    EXPECT_EQ(r.status, LayeredStatus::TooLarge);
    EXPECT_NE(r.message.find("3000 vertices"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("at most 100 vertices"), std::string::npos) << r.message;
    small.maxVertices = 5000;
    small.maxEdges = 10;
    EXPECT_EQ(LayeredLayout(3000, chain, small).status, LayeredStatus::TooLarge);

    // Cancel is asked as soon as the child runs, and kills it.
    int asked = 0;
    LayeredOptions cancel;
    cancel.keepGoing = [&asked](double) { return ++asked > 1; };
    r = LayeredLayout(3000, chain, cancel);
    EXPECT_EQ(r.status, LayeredStatus::Cancelled);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(r.message.empty());

    LayeredOptions noTime;
    noTime.maxSeconds = 0.0;
    r = LayeredLayout(3000, chain, noTime);
    EXPECT_EQ(r.status, LayeredStatus::TimedOut);
    EXPECT_NE(r.message.find("longer than 0 seconds"), std::string::npos) << r.message;

    EXPECT_EQ(LayeredLayout(2, {{0, 2}}).status, LayeredStatus::Failed);
}
