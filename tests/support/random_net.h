#pragma once

// Random, valid nets for differential and round-trip tests.

#include <cstdint>
#include <random>

#include "model/net_data.h"

struct RandomNetOptions {
    int maxPositions = 6;
    int maxTransitions = 6;
    int maxConnections = 14;
    int maxMarking = 3;
    double omegaChance = 0.0;     // chance that a position starts with omega
    double momentChance = 0.3;    // chance that a transition is a moment one
    int maxBendPoints = 2;
    int maxProbability = 4;
    bool shuffleRecords = true;   // records of a kind in any number order
};

NetData RandomNet(std::mt19937& rng, const RandomNetOptions& options = {});
