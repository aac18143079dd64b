#pragma once

// Scalable nets for tests and benchmarks.

#include <algorithm>
#include <cstdint>

#include "tests/reaching/test_nets.h"

// positions places in a ring, all tokens in the first; transition i moves a token on.
inline NetData TokenRing(int32_t positions, int32_t tokens)
{
    std::vector<int32_t> marking(static_cast<size_t>(positions), 0);
    marking[0] = tokens;
    std::vector<ArcSpec> ts;
    for (int32_t i = 0; i < positions; ++i)
        ts.push_back(Timed({i}, {(i + 1) % positions}));
    return MakeNet(marking, ts);
}

// Philosophers taking the left fork, then the right, eating, and putting both back.
// Per philosopher i: thinking 3i, holding the left fork 3i+1, eating 3i+2; fork i is
// position 3n+i.
inline NetData DiningPhilosophers(int32_t n)
{
    std::vector<int32_t> marking(static_cast<size_t>(4 * n), 0);
    std::vector<ArcSpec> ts;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t think = 3 * i, left = 3 * i + 1, eat = 3 * i + 2;
        const int32_t forkL = 3 * n + i, forkR = 3 * n + (i + 1) % n;
        marking[static_cast<size_t>(think)] = 1;
        marking[static_cast<size_t>(forkL)] = 1;
        ts.push_back(Timed({think, forkL}, {left}));
        ts.push_back(Timed({left, forkR}, {eat}));
        ts.push_back(Timed({eat}, {think, forkL, forkR}));
    }
    return MakeNet(marking, ts);
}

// One timed firing enables k moment transitions at once; they fire in any order
// into one tangible marking, from which a second timed firing starts again.
// Positions: start 0, then a_i = 1 + i and b_i = 1 + k + i.
inline NetData ConcurrentMoments(int32_t k)
{
    std::vector<int32_t> marking(static_cast<size_t>(1 + 2 * k), 0);
    marking[0] = 1;
    std::vector<ArcSpec> ts;
    std::vector<int32_t> as, bs;
    for (int32_t i = 0; i < k; ++i) {
        as.push_back(1 + i);
        bs.push_back(1 + k + i);
    }
    ts.push_back(Timed({0}, as));
    ts.push_back(Timed(bs, {0}));
    for (int32_t i = 0; i < k; ++i)
        ts.push_back(Moment({1 + i}, {1 + k + i}));
    return MakeNet(marking, ts);
}

// Dining philosophers (as above) of whom the first `counters` drop a token into a
// counter of their own each time they start eating: an unbounded net whose
// counters grow along every path, so that the tree is deep and full of omegas.
// Counter i is position 4n+i.
inline NetData CountingPhilosophers(int32_t n, int32_t counters)
{
    NetData net = DiningPhilosophers(n);
    counters = std::min(counters, n);
    for (int32_t i = 0; i < counters; ++i) {
        const int32_t counter = 4 * n + i;
        net.positions.push_back({counter, 40 * counter, 40, 0});
        net.connections.push_back({false, 3 * i + 1, counter, 1, {}});
    }
    net.nPositions += counters;
    return net;
}
