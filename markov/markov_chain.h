#pragma once

// The continuous-time Markov chain of a simulation run, built state by state from the
// initial marking. Used by SolveMarkov; plain data so that tests can look at it.
//
// The simulation keeps the current marking M, the firings in progress F (each a
// transition with its Erlang phase or hyper-exponential branch) and the record R that
// the time up to the next completion is credited to. A chain state is (M, F): what
// happens next depends on nothing else, and every way out of a state is either a
// completion, which settles the moment transitions and visits a new record, or an
// Erlang phase step, which changes nothing that is counted. So R is carried by the
// chain's edges instead (the record a completion visits), and the time credited to R
// follows from the flow along those edges and the expected time until the next
// completion. Only a state that is never left keeps R in itself, since all the
// long-run time that reaches it goes to the record it was entered with.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "markov/markov_solver.h"
#include "model/net_data.h"

struct ChainEdge {
    uint32_t target;
    uint32_t label;  // a completion's VisitLabel, or kPhaseStep
    double rate;
};

inline constexpr uint32_t kPhaseStep = 0xffffffffu;

// What a completion counts: the record it visits, the timed transition that completed
// and the moment firings of the settling (momentBegin .. momentEnd in momentFirings).
struct VisitLabel {
    uint32_t record;
    int32_t transition;
    uint32_t momentBegin;
    uint32_t momentEnd;
};

struct MomentFiring {
    int32_t transition;
    int64_t count;
};

struct MarkovChain {
    int32_t positions = 0;
    int32_t transitions = 0;
    std::vector<uint8_t> moment;

    std::size_t stateCount = 0;
    std::vector<uint64_t> edgeBegin;  // stateCount + 1; a state's edges sorted by (target, label)
    std::vector<ChainEdge> edges;
    std::vector<uint32_t> phasesLeft;  // per state: Erlang phases its firings have still to pass
    std::vector<std::pair<uint32_t, double>> initial;  // the distribution after the first scheduling
    std::vector<std::pair<uint32_t, uint32_t>> heldRecord;  // (state never left, its record)

    std::size_t recordCount = 0;
    std::vector<int32_t> records;  // record markings, positions counts each, in order of discovery
    std::vector<VisitLabel> labels;
    std::vector<MomentFiring> momentFirings;

    std::size_t Bytes() const;
};

struct ChainResult {
    MarkovStatus status = MarkovStatus::Ok;
    std::string message;
    bool Ok() const { return status == MarkovStatus::Ok; }
};

// Checks the net (as a run would, and that it is Markovian) and builds its chain.
// progress may be empty; budget is in bytes. What the completions from a marking lead
// to is kept on the side while it takes at most completionCache bytes (the default: an
// eighth of the budget), and dropped whenever it would take more; the chain is the same
// whatever it is.
inline constexpr std::size_t kDefaultCompletionCache = ~std::size_t(0);
ChainResult BuildMarkovChain(const NetData& net, int64_t maxStates, std::size_t budget,
                             const std::function<bool(const MarkovProgress&)>& progress, MarkovChain& chain,
                             std::size_t completionCache = kDefaultCompletionCache);
