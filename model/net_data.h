#pragma once

// A net as plain values, copied out of a document: what the analyses read, what the
// reader parses into, and what a document can be loaded from. Vectors hold the
// elements in the document's list order.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/geometry.h"

struct NetData {
    struct Position {
        int32_t number = 0;
        int32_t x = 0;
        int32_t y = 0;
        int32_t marking = 0;  // -1 stands for omega
        friend bool operator==(const Position&, const Position&) = default;
    };
    struct Transition {
        int32_t number = 0;
        int32_t x = 0;
        int32_t y = 0;
        int32_t moment = 0;  // nonzero: moment
        double g = 1.0;
        double intensity = 1.0;
        friend bool operator==(const Transition&, const Transition&) = default;
    };
    struct Connection {
        bool fromPosition = true;  // position to transition; else transition to position
        int32_t from = 0;          // number of the node it leaves
        int32_t to = 0;            // number of the node it enters
        int32_t probability = 1;
        std::vector<CPoint> points;
        friend bool operator==(const Connection&, const Connection&) = default;
    };

    // What interchange files add to a node: its name and its id there. The .net format
    // holds neither; most nodes have neither (a name equal to the node's own label,
    // "P3" or "t3", and the id our PNML would give it, "p3" or "t3", are not kept).
    struct NodeName {
        std::string name;
        std::string id;
        bool empty() const { return name.empty() && id.empty(); }
        friend bool operator==(const NodeName&, const NodeName&) = default;
    };

    int32_t nPositions = 0;
    int32_t nTransitions = 0;
    std::vector<Position> positions;      // list order
    std::vector<Transition> transitions;  // list order
    std::vector<Connection> connections;  // list order (the front of the list first)
    // Empty when no node has a name or id; otherwise one entry per element of positions
    // (and of transitions), at the same index.
    std::vector<NodeName> positionNames;
    std::vector<NodeName> transitionNames;

    // True when some node has a name (what the .net format loses).
    bool HasNames() const
    {
        for (const auto* list : {&positionNames, &transitionNames})
            for (const NodeName& n : *list)
                if (!n.name.empty())
                    return true;
        return false;
    }

    friend bool operator==(const NetData&, const NetData&) = default;
};
