#pragma once

// Small nets shared by the panel tests.

#include "model/net_data.h"

namespace panels_test {

// P0 (1 token) and P1 (0 tokens); timed t0 takes from P0 and gives to P1, timed t1
// the other way round; all parameters 1.
inline NetData TwoPositionRing()
{
    NetData net;
    net.nPositions = 2;
    net.positions = {{0, 40, 40, 1}, {1, 200, 40, 0}};
    net.nTransitions = 2;
    net.transitions = {{0, 120, 0, 0, 1.0, 1.0}, {1, 120, 80, 0, 1.0, 1.0}};
    net.connections = {{true, 0, 0, 1, {}}, {false, 0, 1, 1, {}}, {true, 1, 1, 1, {}}, {false, 1, 0, 1, {}}};
    return net;
}

// A ring of n positions holding k tokens in its first position, one timed
// transition between each position and the next: its reaching tree grows fast.
inline NetData TokenRing(int n, int k)
{
    NetData net;
    net.nPositions = n;
    net.nTransitions = n;
    for (int i = 0; i < n; ++i) {
        net.positions.push_back({i, 40 * i, 0, i == 0 ? k : 0});
        net.transitions.push_back({i, 40 * i + 20, 80, 0, 1.0, 1.0});
        net.connections.push_back({true, i, i, 1, {}});
        net.connections.push_back({false, i, (i + 1) % n, 1, {}});
    }
    return net;
}

// A moment transition without inputs feeding P0: it fires without end.
inline NetData MomentSource()
{
    NetData net;
    net.nPositions = 1;
    net.positions = {{0, 40, 40, 0}};
    net.nTransitions = 1;
    net.transitions = {{0, 120, 40, 1, 1.0, 1.0}};
    net.connections = {{false, 0, 0, 1, {}}};
    return net;
}

}  // namespace panels_test
