#pragma once

// A net as plain values, copied out of a document: what the analyses read, what the
// reader parses into, and what a document can be loaded from. Vectors hold the
// elements in the document's list order.

#include <cstdint>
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

    int32_t nPositions = 0;
    int32_t nTransitions = 0;
    std::vector<Position> positions;      // list order
    std::vector<Transition> transitions;  // list order
    std::vector<Connection> connections;  // list order (the front of the list first)

    friend bool operator==(const NetData&, const NetData&) = default;
};
