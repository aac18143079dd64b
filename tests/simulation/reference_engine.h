#pragma once

// The straightforward engine: dense tables, a linear search of the records and an event
// list kept sorted by insertion, written step by step as a run is described. The fast
// engine must give the same records to the last bit.

#include <cstdint>
#include <string>
#include <vector>

#include "model/net_data.h"
#include "simulation/modelling_engine.h"

struct ReferenceRecord {
    std::vector<int32_t> marking;
    int64_t entries = 0;
    double time = 0.0;
};

struct ReferenceRun {
    SimulationStatus status = SimulationStatus::Ok;
    std::string message;
    std::vector<ReferenceRecord> records;  // empty unless Ok
    int64_t completed = 0;
};

// Honors options.maxEvents and options.tokenLimit; no memory budget, no progress.
ReferenceRun RunReference(const NetData& net, double modelTime, const SimulationOptions& options = {});
