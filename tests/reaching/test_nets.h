#pragma once

// Small nets written down by hand for the reaching-tree tests.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "model/net_data.h"

struct ArcSpec {
    bool moment = false;
    std::vector<int32_t> in;   // positions, repeated for parallel connections
    std::vector<int32_t> out;
};

inline ArcSpec Timed(std::vector<int32_t> in, std::vector<int32_t> out) { return {false, std::move(in), std::move(out)}; }
inline ArcSpec Moment(std::vector<int32_t> in, std::vector<int32_t> out) { return {true, std::move(in), std::move(out)}; }

inline NetData MakeNet(std::vector<int32_t> marking, std::vector<ArcSpec> transitions)
{
    NetData net;
    net.nPositions = static_cast<int32_t>(marking.size());
    net.nTransitions = static_cast<int32_t>(transitions.size());
    for (int32_t p = 0; p < net.nPositions; ++p)
        net.positions.push_back({p, 40 * p, 40, marking[static_cast<size_t>(p)]});
    for (int32_t t = 0; t < net.nTransitions; ++t) {
        const ArcSpec& s = transitions[static_cast<size_t>(t)];
        NetData::Transition tr;
        tr.number = t;
        tr.moment = s.moment ? 1 : 0;
        net.transitions.push_back(tr);
        for (int32_t p : s.in)
            net.connections.push_back({true, p, t, 1, {}});
        for (int32_t p : s.out)
            net.connections.push_back({false, t, p, 1, {}});
    }
    return net;
}
