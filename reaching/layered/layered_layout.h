#pragma once

// A layered ("top to bottom") layout of a marking graph, drawn by Graphviz's dot, for
// graphs whose circle no window can show. It takes the graph's vertex count and edges
// and returns a centre for every vertex, in the circle layout's logical units (y
// downward, one vertex circle 20 units across).
//
// dot cannot be stopped from the outside once it runs, and a large graph keeps it busy
// for minutes, so the layout runs in a child process: Cancel and the time limit kill
// it at once, whatever it is doing, and nothing it leaves behind reaches the caller.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "reaching/graph_layout.h"

struct LayeredOptions {
    // Graphs beyond these are refused at once: dot would take far longer than anyone waits.
    int32_t maxVertices = 20000;
    int64_t maxEdges = 1000000;  // distinct edges between different vertices
    // The layout is stopped after this many seconds of wall time.
    double maxSeconds = 300.0;
    // Asked about every twentieth of a second with the seconds gone by: false cancels.
    std::function<bool(double seconds)> keepGoing;
};

enum class LayeredStatus { Ok, TooLarge, Cancelled, TimedOut, Failed };

struct LayeredResult {
    LayeredStatus status = LayeredStatus::Failed;
    std::vector<CPoint> points;  // vertex i's centre, when Ok
    std::string message;         // why not, for the other outcomes
    double seconds = 0.0;        // wall time, the child process included
};

// The distinct edges between different vertices (loops and repeats say nothing to a
// layered layout), as pairs of vertex indices.
std::vector<GraphEdge> DistinctEdges(const std::vector<GraphEdge>& edges);

// The breadth-first tree of the edges from vertex 0, then from each vertex not yet
// reached in number order: one edge into every vertex but the roots, each from a
// vertex met earlier. A marking graph's edges back to earlier markings make dot's
// ranking and ordering slow beyond use (minutes for a few thousand vertices); its
// breadth-first tree is laid out in seconds, with the tiers of the search as layers.
std::vector<GraphEdge> BreadthFirstTree(int32_t vertexCount, const std::vector<GraphEdge>& edges);

// Lays out vertexCount vertices (0 .. vertexCount - 1): the layers of the
// breadth-first tree of the edges, ordered by dot. The top-left vertex centre is at
// (60, 60), like the circle's first.
LayeredResult LayeredLayout(int32_t vertexCount, const std::vector<GraphEdge>& edges,
                            const LayeredOptions& options = {});
