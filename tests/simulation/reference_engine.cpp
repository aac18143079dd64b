/*
 * Plays a net from time 0 to the model time and collects, for each distinct marking, how often it
 * was entered and how long it held. After a parameter check and the building of dense tables, each
 * pass of the main loop fires moment transitions until none is enabled, records the marking,
 * starts the enabled timed transitions and takes the next event off the queue. A start takes the
 * input tokens and a completion adds the output tokens, so a record shows the marking before the
 * next starts. Delays and choices draw from one shared generator, which makes the order of the
 * draws part of the result.
 */
#include "tests/simulation/reference_engine.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>
#include <set>

#include "simulation/random_generator.h"
#include "simulation/random_variate.h"

namespace {

// Thrown to leave the nested loops of a run from any depth; the catch at the end of RunReference
// turns it into the status and message of the result.
struct Stop {
    SimulationStatus status;
    std::string message;
};

// A planned completion of a timed transition or, with end set, the close of the run, for which the
// transition number is not used.
struct Event {
    bool end;
    double time;
    int32_t transition;
};

std::string Label(int32_t t, bool moment) { return (moment ? "m" : "t") + std::to_string(t); }

// Returns the first problem found, or an empty text when the run may begin. Transitions are
// checked before connections, so a net with several problems names a transition first.
std::string Check(const NetData& net, double modelTime)
{
    if (!std::isfinite(modelTime))
        return "The model time must be a finite number";
    std::vector<int> kind(static_cast<std::size_t>(net.nTransitions), 0);
    for (const auto& t : net.transitions)
        kind[static_cast<std::size_t>(t.number)] = t.moment != 0;
    for (const auto& t : net.transitions) {
        if (t.moment)
            continue;
        if (std::isnan(t.g))
            return Label(t.number, false) + ": g= is not a number";
        // signbit also refuses -0.0, which a comparison with 0 would let through. NaN has its own
        // test before this one because its sign means nothing.
        if (std::signbit(t.g))
            return Label(t.number, false) + ": g= must not be negative";
        if (std::isnan(t.intensity))
            return Label(t.number, false) + ": Intensity is not a number";
    }
    for (const auto& c : net.connections)
        if (c.fromPosition && c.probability < 0)
            return "P" + std::to_string(c.from) + " -> " + Label(c.to, kind[static_cast<std::size_t>(c.to)]) +
                   ": Probability must not be negative";
    return {};
}

}  // namespace

ReferenceRun RunReference(const NetData& net, double modelTime, const SimulationOptions& options,
                          const ReferenceStudy* study)
{
    ReferenceRun run;
    if (std::string problem = Check(net, modelTime); !problem.empty()) {
        run.status = SimulationStatus::BadParameter;
        run.message = problem;
        return run;
    }
    const int P = net.nPositions, T = net.nTransitions;
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    std::vector<std::vector<int32_t>> in(at(T), std::vector<int32_t>(at(P), 0));
    std::vector<std::vector<int32_t>> out(at(T), std::vector<int32_t>(at(P), 0));
    std::vector<std::vector<double>> weight(at(P), std::vector<double>(at(T), 0.0));
    std::vector<int32_t> kinds(at(T), 0);
    std::vector<std::string> labels(at(T));
    std::vector<std::unique_ptr<RandomVariate>> delays(at(T));
    std::vector<int32_t> M(at(P), 0);
    std::unique_ptr<RandomGenerator> source;
    // The classic run starts from fixed constants and so repeats its figures each time; a study
    // gets its stream from the seed and the replication number.
    if (study)
        source = std::make_unique<ReplicationStream>(study->seed, study->replication);
    else
        source = std::make_unique<LinearCongruentialGenerator>(kSimulationMultiplier, kSimulationIncrement,
                                                               kSimulationModulus, kSimulationSeed);
    RandomGenerator& generator = *source;
    const double warmup = study ? study->warmup : 0.0;
    std::vector<bool> counted;
    run.fired.assign(at(T), 0);
    // A study counts a record from the first time it gets an entry or time after the warm-up.
    const auto count = [&](int record) {
        if (!study)
            return;
        if (counted.size() <= at(record))
            counted.resize(at(record) + 1, false);
        if (!counted[at(record)]) {
            counted[at(record)] = true;
            run.order.push_back(at(record));
        }
    };
    // Credits a record with the part of a stay that lies after the warm-up. With a warm-up of 20,
    // a stay from 15 to 32 adds 12, while one from 5 to 15 is clamped to 20 at both ends, adds
    // nothing and does not count the record.
    const auto stay = [&](int record, double from, double to) {
        if (!study) {
            run.records[at(record)].time += to - from;
            return;
        }
        from = std::max(from, warmup);
        to = std::max(to, warmup);
        if (to > from) {
            run.records[at(record)].time += to - from;
            count(record);
        }
    };

    for (const auto& p : net.positions)
        M[at(p.number)] = p.marking;
    for (const auto& t : net.transitions) {
        kinds[at(t.number)] = t.moment;
        labels[at(t.number)] = Label(t.number, t.moment != 0);
        const double g = t.intensity;
        RandomVariate* v = nullptr;
        // The intensity picks the distribution and is also the shape parameter of the Erlang and
        // hyper-exponential ones. The uniform test has to come first, because 0.333 is below 1.0
        // and would otherwise end in the Erlang branch.
        if (std::fabs(g - 0.333) < 0.001)
            v = new UniformVariate(&generator, t.g);
        else if (g == 1.0)
            v = new ExponentialVariate(&generator, t.g);
        else if (g < 1.0)
            v = new ErlangVariate(&generator, t.g, g);
        else
            v = new HyperExponentialVariate(&generator, t.g, g);
        delays[at(t.number)].reset(v);
    }
    std::vector<std::vector<bool>> weighted(at(P), std::vector<bool>(at(T), false));
    for (const auto& c : net.connections) {
        if (c.fromPosition) {
            // Parallel connections add up: two from the same position make the transition need,
            // and take, two tokens.
            in[at(c.to)][at(c.from)] += 1;
            // Parallel connections: the largest weight counts.
            const double w = static_cast<double>(c.probability);
            double& cell = weight[at(c.from)][at(c.to)];
            if (!weighted[at(c.from)][at(c.to)] || w > cell)
                cell = w;
            weighted[at(c.from)][at(c.to)] = true;
        } else {
            out[at(c.from)][at(c.to)] += 1;
        }
    }
    // Turns the weights of each position into shares that add up to 1, so 1 and 3 become 0.25 and
    // 0.75. When the sum is 0 each share becomes 1.0, which the scheduling sweep reads as no
    // choice to make.
    for (int p = 0; p < P; ++p) {
        double sum = 0.0;
        for (int t = 0; t < T; ++t)
            sum += weight[at(p)][at(t)];
        for (int t = 0; t < T; ++t) {
            if (sum == 0.0)
                weight[at(p)][at(t)] = 1.0;
            else if (sum != 1.0)
                weight[at(p)][at(t)] = weight[at(p)][at(t)] / sum;
        }
    }
    const auto enabled = [&](int t) {
        for (int p = 0; p < P; ++p)
            if (in[at(t)][at(p)] > M[at(p)])
                return false;
        return true;
    };
    const auto noInputs = [&](int t) {
        for (int p = 0; p < P; ++p)
            if (in[at(t)][at(p)] != 0)
                return false;
        return true;
    };
    // The new count arrives in 64 bits, so it is held against the limit before it is narrowed. A
    // count equal to the limit is accepted.
    const auto setCount = [&](int p, int64_t value) {
        if (value > options.tokenLimit)
            throw Stop{SimulationStatus::Overflow,
                       "P" + std::to_string(p) + ": the token count would pass " + std::to_string(options.tokenLimit)};
        M[at(p)] = static_cast<int32_t>(value);
    };

    double tNow = 0.0, tPrev = 0.0;
    int previous = -1;
    std::list<Event> queue{{true, modelTime, 0}};
    try {
        while (true) {
            // Moment sweeps, remembering where each sweep started and what it fired.
            std::vector<std::vector<int32_t>> starts;
            std::vector<std::set<int>> firedIn;
            while (true) {
                // A sweep depends on the marking alone, so a marking that returns at the start of
                // a later sweep proves an endless cycle. If sweep 3 starts with the marking of
                // sweep 1, the message names what fired in sweeps 1 and 2.
                for (std::size_t k = 0; k < starts.size(); ++k) {
                    if (starts[k] != M)
                        continue;
                    std::set<int> names;
                    for (std::size_t j = k; j < starts.size(); ++j)
                        names.insert(firedIn[j].begin(), firedIn[j].end());
                    std::string text = names.size() == 1 ? "Moment transition " : "Moment transitions ";
                    bool first = true;
                    for (int t : names) {
                        text += (first ? "" : ", ") + labels[at(t)];
                        first = false;
                    }
                    text += names.size() == 1 ? " fires without end" : " fire without end";
                    throw Stop{SimulationStatus::Livelock, text};
                }
                starts.push_back(M);
                firedIn.emplace_back();
                bool fired = false;
                // Within a sweep each transition fires at most once, in number order, and sees the
                // tokens as the earlier ones left them.
                for (int t = 0; t < T; ++t) {
                    if (!kinds[at(t)] || !enabled(t))
                        continue;
                    // Without inputs the transition would be enabled in each sweep, whatever the
                    // marking, and the sweeps would not end.
                    if (noInputs(t))
                        throw Stop{SimulationStatus::Livelock, "Moment transition " + labels[at(t)] + " fires without end"};
                    for (int p = 0; p < P; ++p)
                        if (out[at(t)][at(p)] != in[at(t)][at(p)])
                            setCount(p, int64_t(M[at(p)]) + out[at(t)][at(p)] - in[at(t)][at(p)]);
                    fired = true;
                    firedIn.back().insert(t);
                    if (tNow >= warmup)
                        ++run.fired[at(t)];
                }
                if (!fired)
                    break;
            }
            // Visit.
            if (previous >= 0)
                stay(previous, tPrev, tNow);
            // The position in the list is the number of the marking, so records stay in the order
            // in which the markings were first met. A completion that leads back to the same
            // marking counts as a new entry.
            previous = -1;
            for (std::size_t i = 0; i < run.records.size(); ++i)
                if (run.records[i].marking == M) {
                    previous = static_cast<int>(i);
                    break;
                }
            // A marking met during the warm-up still gets its record, with 0 entries, because its
            // stay may reach past the warm-up and need a place for the time.
            const bool counts = !study || tNow >= warmup;
            if (previous >= 0) {
                run.records[at(previous)].entries += counts ? 1 : 0;
            } else {
                run.records.push_back({M, counts ? 1 : 0, 0.0});
                previous = static_cast<int>(run.records.size()) - 1;
            }
            if (counts)
                count(previous);
            // Scheduling sweeps.
            while (true) {
                bool started = false;
                for (int t = 0; t < T; ++t) {
                    if (kinds[at(t)] || !enabled(t))
                        continue;
                    // Finds the lowest-numbered position where this transition has to compete,
                    // which shows as a share strictly between 0 and 1. Without one, the transition
                    // starts itself and no number is drawn for a choice.
                    int pstar = -1;
                    for (int p = 0; p < P && pstar < 0; ++p)
                        if (weight[at(p)][at(t)] > 0 && weight[at(p)][at(t)] < 1)
                            pstar = p;
                    int s = t;
                    if (pstar >= 0) {
                        double r = generator.Next();
                        double S = 1.0;
                        std::vector<int> candidates;
                        for (int u = 0; u < T; ++u) {
                            if (!(weight[at(pstar)][at(u)] > 0))
                                continue;
                            // No moment transition can be picked here: the sweeps above ended with
                            // none enabled, and starts only take tokens away.
                            if (enabled(u))
                                candidates.push_back(u);
                            else
                                S -= weight[at(pstar)][at(u)];
                        }
                        // The shares of the enabled transitions are scaled up to fill the whole
                        // range. With shares 0.2, 0.3 and 0.5 and the last one not enabled, S is
                        // 0.5 and the candidates get 0.4 and 0.6; r = 0.7 passes the first, drops
                        // to 0.3 and picks the second. Should rounding leave none picked, s is
                        // still t.
                        for (int u : candidates) {
                            const double q = weight[at(pstar)][at(u)] / S;
                            if (q > r) {
                                s = u;
                                break;
                            }
                            r -= q;
                        }
                    }
                    if (noInputs(s))
                        throw Stop{SimulationStatus::Livelock, "Timed transition " + labels[at(s)] +
                                                                   " has no input connections and starts without end"};
                    // The tokens leave at the start, not at the completion, so later transitions
                    // in this sweep compete for what remains. Further sweeps can start the same
                    // transition again while tokens last, each time with its own event.
                    for (int p = 0; p < P; ++p)
                        M[at(p)] -= in[at(s)][at(p)];
                    started = true;
                    const double d = delays[at(s)]->Next();
                    const Event e{false, tNow + d, s};
                    auto it = queue.begin();
                    // Going past events of equal time keeps ties in the order they were scheduled.
                    // It also puts a firing due exactly at the model time behind the end event, so
                    // that firing does not take place.
                    while (it != queue.end() && !(it->time > e.time))
                        ++it;
                    queue.insert(it, e);
                }
                if (!started)
                    break;
            }
            // Next event.
            if (!queue.front().end && options.maxEvents >= 0 && run.completed >= options.maxEvents)
                throw Stop{SimulationStatus::EventLimit, "The run passed " + std::to_string(options.maxEvents) +
                                                             " completed firings at model time " + std::to_string(tNow)};
            // The queue cannot be empty here, because the end event stays in it until it is taken,
            // and taking it ends the run.
            const Event e = queue.front();
            queue.pop_front();
            tPrev = tNow;
            tNow = e.time;
            if (e.end) {
                stay(previous, tPrev, tNow);
                return run;
            }
            if (tNow >= warmup)
                ++run.fired[at(e.transition)];
            for (int p = 0; p < P; ++p)
                if (out[at(e.transition)][at(p)] != 0)
                    setCount(p, int64_t(M[at(p)]) + out[at(e.transition)][at(p)]);
            ++run.completed;
        }
    } catch (const Stop& stop) {
        run.status = stop.status;
        run.message = stop.message;
        // A stopped run hands out no partial figures, only its status and message.
        run.records.clear();
        run.completed = 0;
        run.order.clear();
        run.fired.clear();
    }
    return run;
}
