#pragma once

// Small nets written out in tests: positions and transitions numbered in the order added.

#include <cstdint>
#include <initializer_list>

#include "model/net_data.h"

struct NetBuilder {
    NetData net;

    int32_t Position(int32_t marking)
    {
        net.positions.push_back({net.nPositions, 40, 40, marking});
        return net.nPositions++;
    }
    int32_t Timed(double g = 1.0, double intensity = 1.0)
    {
        net.transitions.push_back({net.nTransitions, 80, 40, 0, g, intensity});
        return net.nTransitions++;
    }
    int32_t Moment()
    {
        net.transitions.push_back({net.nTransitions, 80, 40, 1, 1.0, 1.0});
        return net.nTransitions++;
    }
    NetBuilder& In(int32_t position, int32_t transition, int32_t probability = 1)
    {
        net.connections.push_back({true, position, transition, probability, {}});
        return *this;
    }
    NetBuilder& Out(int32_t transition, int32_t position)
    {
        net.connections.push_back({false, transition, position, 1, {}});
        return *this;
    }
};

// P0 (1 token) and P1 (0 tokens), t0: P0 -> P1, t1: P1 -> P0, all parameters 1.0.
inline NetData TwoPositionLoop()
{
    NetBuilder b;
    b.Position(1);
    b.Position(0);
    b.Timed();
    b.Timed();
    b.In(0, 0).Out(0, 1).In(1, 1).Out(1, 0);
    return b.net;
}
