#pragma once

// The marking graph of a reaching tree laid out on one circle: a place for every
// numbered vertex, and an edge for every tree edge (a duplicate ends at the vertex
// it repeats, so an edge to a duplicate of its own start is a loop).

#include <cstdint>
#include <vector>

#include "platform/geometry.h"
#include "reaching/reaching_tree.h"

struct GraphEdge {
    int32_t from = 0;  // index into GraphLayout::m_points (the start vertex's number)
    int32_t to = 0;    // index of the end vertex (for a duplicate: the one it repeats)
    friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

struct GraphLayout {
    // Entry i is the centre of vertex i in logical units; at least one entry.
    std::vector<CPoint> m_points;
    // In the order of m_vertices, and for each vertex in the order of its children.
    std::vector<GraphEdge> m_edges;

    int32_t VertexCount() const { return static_cast<int32_t>(m_points.size()); }
};

// Radius R = 10 n around (R + 60, R + 60); vertex 0 at the right, numbers running
// clockwise on the screen.
GraphLayout BuildGraph(const CReachingTree& tree);
