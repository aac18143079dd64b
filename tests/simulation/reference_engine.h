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
    std::vector<std::size_t> order;  // with a study
    std::vector<int64_t> fired;      // with a study
};

// One replication of a study instead of the classic run: its own stream, and only what
// happens from the warm-up on counts.
struct ReferenceStudy {
    uint32_t seed = 0;
    uint32_t replication = 0;
    double warmup = 0.0;
};

// Honors options.maxEvents and options.tokenLimit; no memory budget, no progress.
// With a study, records hold the entries and time from the warm-up on, order lists the
// records in the order in which they first counted, and fired the firings from the
// warm-up on per transition.
ReferenceRun RunReference(const NetData& net, double modelTime, const SimulationOptions& options = {},
                          const ReferenceStudy* study = nullptr);
