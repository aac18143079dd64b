// The fast engine against the straightforward one on random nets: the same outcome,
// the same records, the same times to the last bit.

#include <algorithm>
#include <bit>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "model/net_doc.h"
#include "simulation/modelling_engine.h"
#include "simulation/record_text.h"
#include "tests/simulation/reference_engine.h"
#include "tests/support/random_net.h"

namespace {

// Spreads the delay parameters over every distribution and the odd values.
// Gentle: rates that let every firing complete within a run.
void VaryParameters(NetData& net, std::mt19937& rng, bool gentle = false)
{
    static const double kIntensities[] = {1.0, 1.0, 0.333, 0.3335, 0.25, 0.3, 0.5, 0.7, 2.0, 3.0, 1.5, 0.0, -1.0};
    static const double kAllRates[] = {1.0, 0.5, 2.0, 3.5, 0.25, 1e-3, 0.0};
    const std::span<const double> kRates(kAllRates, gentle ? 4 : std::size(kAllRates));
    auto pick = [&rng](auto& table) {
        return table[std::uniform_int_distribution<std::size_t>(0, std::size(table) - 1)(rng)];
    };
    for (NetData::Transition& t : net.transitions) {
        t.intensity = pick(kIntensities);
        t.g = pick(kRates);
    }
    for (NetData::Connection& c : net.connections)
        if (std::uniform_int_distribution<int>(0, 9)(rng) == 0)
            c.probability = 0;
}

// Gives most transitions an input and an output, so that runs last longer than a few
// firings and fewer of them stop on a timed transition without inputs.
void Feed(NetData& net, std::mt19937& rng)
{
    if (net.nPositions == 0)
        return;
    std::vector<bool> hasIn(static_cast<std::size_t>(net.nTransitions)), hasOut(hasIn);
    for (const NetData::Connection& c : net.connections)
        (c.fromPosition ? hasIn[static_cast<std::size_t>(c.to)] : hasOut[static_cast<std::size_t>(c.from)]) = true;
    std::uniform_int_distribution<int32_t> position(0, net.nPositions - 1);
    for (int32_t t = 0; t < net.nTransitions; ++t) {
        if (!hasIn[static_cast<std::size_t>(t)] && rng() % 10)
            net.connections.push_back({true, position(rng), t, 1, {}});
        if (!hasOut[static_cast<std::size_t>(t)] && rng() % 10)
            net.connections.push_back({false, t, position(rng), 1, {}});
    }
}

// A token-conserving net: every transition puts back as many tokens as it takes, and
// every position feeds some transition, so runs go on and meet many markings.
NetData ConservativeNet(std::mt19937& rng, int32_t positions, int32_t transitions, int maxTokens = 3)
{
    NetData net;
    auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    net.nPositions = positions;
    net.nTransitions = transitions;
    for (int32_t p = 0; p < positions; ++p)
        net.positions.push_back({p, 40, 40, uniform(0, maxTokens)});
    for (int32_t t = 0; t < transitions; ++t)
        net.transitions.push_back({t, 80, 40, uniform(0, 19) == 0, 1.0, 1.0});
    for (int32_t t = 0; t < transitions; ++t) {
        const int arcs = uniform(1, 2);
        for (int k = 0; k < arcs; ++k) {
            const int32_t from = t < positions && k == 0 ? t : uniform(0, positions - 1);
            net.connections.push_back({true, from, t, uniform(0, 4), {}});
            net.connections.push_back({false, t, uniform(0, positions - 1), 1, {}});
        }
    }
    std::shuffle(net.connections.begin(), net.connections.end(), rng);
    return net;
}

// Independent counters, each with a lock that lets one of its firings run at a time:
// counter i runs through n_i values and then resets at once. Together they meet
// thousands of markings, in an order that the draws decide.
NetData Counters(std::mt19937& rng, int counters, bool momentReset = false)
{
    NetData net;
    auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < counters; ++i) {
        const int n = uniform(3, 14);
        const int32_t c = net.nPositions, d = c + 1, lock = c + 2, up = net.nTransitions, reset = up + 1;
        net.positions.push_back({c, 40, 40, 0});
        net.positions.push_back({d, 40, 40, n - 1});
        net.positions.push_back({lock, 40, 40, 1});
        net.nPositions += 3;
        net.transitions.push_back({up, 80, 40, 0, 1.0, 1.0});
        net.transitions.push_back({reset, 80, 40, momentReset ? 1 : 0, 1.0, 1.0});
        net.nTransitions += 2;
        net.connections.push_back({true, d, up, 1, {}});
        net.connections.push_back({true, lock, up, uniform(1, 4), {}});
        net.connections.push_back({false, up, c, 1, {}});
        net.connections.push_back({false, up, lock, 1, {}});
        net.connections.push_back({true, lock, reset, uniform(1, 4), {}});
        net.connections.push_back({false, reset, lock, 1, {}});
        for (int k = 0; k < n - 1; ++k) {
            net.connections.push_back({true, c, reset, 1, {}});
            net.connections.push_back({false, reset, d, 1, {}});
        }
    }
    std::shuffle(net.connections.begin(), net.connections.end(), rng);
    return net;
}

std::string Describe(const NetData& net)
{
    std::ostringstream out;
    out << net.nPositions << " positions:";
    for (const auto& p : net.positions)
        out << " P" << p.number << "=" << p.marking;
    out << "; transitions:";
    for (const auto& t : net.transitions)
        out << " " << (t.moment ? 'm' : 't') << t.number << "(g=" << t.g << ",i=" << t.intensity << ")";
    out << "; connections:";
    for (const auto& c : net.connections)
        out << " " << (c.fromPosition ? "P" : "t") << c.from << ">" << (c.fromPosition ? "t" : "P") << c.to << "w"
            << c.probability;
    return out.str();
}

void ExpectSame(const NetData& net, double time, const SimulationOptions& options)
{
    const ReferenceRun ref = RunReference(net, time, options);
    ModellingEngine fast;
    const SimulationResult r = fast.Run(net, time, options);
    ASSERT_EQ(r.status, ref.status) << r.message << " / " << ref.message << "\n" << Describe(net);
    ASSERT_EQ(r.message, ref.message) << Describe(net);
    ASSERT_EQ(fast.RecordCount(), ref.records.size()) << Describe(net);
    if (!r.Ok())
        return;
    EXPECT_EQ(fast.PositionCount(), net.nPositions);
    EXPECT_EQ(fast.CompletedFirings(), ref.completed);
    for (std::size_t i = 0; i < ref.records.size(); ++i) {
        const MarkingRecord rec = fast.Record(i);
        const std::span<const int32_t> m = fast.Marking(i);
        ASSERT_TRUE(std::equal(m.begin(), m.end(), ref.records[i].marking.begin(), ref.records[i].marking.end()))
            << "record " << i << "\n" << Describe(net);
        ASSERT_EQ(rec.m_nEntries, ref.records[i].entries) << "record " << i << "\n" << Describe(net);
        ASSERT_EQ(std::bit_cast<uint64_t>(rec.m_dTimeSpent), std::bit_cast<uint64_t>(ref.records[i].time))
            << "record " << i << ": " << rec.m_dTimeSpent << " vs " << ref.records[i].time << "\n" << Describe(net);
    }
}

TEST(EngineDifferential, RandomNetsGiveTheSameRecords)
{
    std::mt19937 rng(20261222);
    RandomNetOptions o;
    o.maxPositions = 6;
    o.maxTransitions = 7;
    o.maxConnections = 16;
    o.omegaChance = 0.03;
    o.maxConnections = 20;
    o.momentChance = 0.15;
    SimulationOptions limits;
    limits.maxEvents = 1500;
    limits.tokenLimit = 200;
    int ok = 0;
    for (int i = 0; i < 400; ++i) {
        NetData net = RandomNet(rng, o);
        Feed(net, rng);
        VaryParameters(net, rng);
        const double time = std::uniform_int_distribution<int>(0, 4)(rng) == 0 ? 0.0 : 200.0;
        ASSERT_NO_FATAL_FAILURE(ExpectSame(net, time, limits)) << "net " << i;
        ok += ModellingEngine().Run(net, time, limits).Ok();
    }
    // Most nets must run to their end, or the comparison says little.
    EXPECT_GT(ok, 150);
}

TEST(EngineDifferential, LongRunsThroughManyMarkings)
{
    std::mt19937 rng(7);
    SimulationOptions limits;
    limits.maxEvents = 20000;
    std::size_t records = 0;
    for (int i = 0; i < 40; ++i) {
        NetData net = ConservativeNet(rng, 3 + i % 9, 3 + i % 9 + i % 4);
        VaryParameters(net, rng, true);
        ASSERT_NO_FATAL_FAILURE(ExpectSame(net, 500.0, limits)) << "net " << i;
        ModellingEngine e;
        e.Run(net, 500.0, limits);
        records += e.RecordCount();
    }
    EXPECT_GT(records, 300u);
}

TEST(EngineDifferential, HundredsOfFiringsInProgress)
{
    // Plenty of tokens: many firings are pending at once, and the queue passes from a
    // plain array to a heap and back.
    std::mt19937 rng(5);
    SimulationOptions limits;
    limits.maxEvents = 8000;
    for (int i = 0; i < 8; ++i) {
        NetData net = ConservativeNet(rng, 3 + i % 4, 4 + i % 5, 120);
        VaryParameters(net, rng, true);
        ASSERT_NO_FATAL_FAILURE(ExpectSame(net, 50.0, limits)) << "net " << i;
    }
}

TEST(EngineDifferential, ThousandsOfMarkings)
{
    std::mt19937 rng(11);
    SimulationOptions limits;
    limits.maxEvents = 20000;
    for (int i = 0; i < 6; ++i) {
        NetData net = Counters(rng, 3);
        VaryParameters(net, rng, true);
        ASSERT_NO_FATAL_FAILURE(ExpectSame(net, 3000.0, limits)) << "net " << i;
    }
    ModellingEngine e;
    ASSERT_TRUE(e.Run(Counters(rng, 3), 3000.0, limits).Ok());
    EXPECT_GT(e.RecordCount(), 1000u);
}

// The Kanban net of the examples with n tokens in each of its four cells.
NetData Kanban(int n)
{
    COrvellaDoc doc;
    EXPECT_EQ(doc.OnOpenDocument(ORVELLA_EXAMPLES_DIR "/kanban1.net").status, COrvellaDoc::OpenStatus::Ok);
    NetData net = doc.Snapshot();
    for (NetData::Position& p : net.positions)
        if (p.marking > 0)
            p.marking = n;
    return net;
}

// Long runs meet the same steps again and again: the engine takes them from what it has
// learnt of the run, with choices among competitors, all four delay distributions and a
// few thousand markings; and the same once its memory allows it to learn little of them.
TEST(EngineDifferential, LongRunsRetakeTheirSteps)
{
    SimulationOptions unbounded;
    SimulationOptions tight;
    tight.memoryBudget = 4u << 20;
    for (const SimulationOptions* options : {&unbounded, &tight}) {
        ASSERT_NO_FATAL_FAILURE(ExpectSame(Kanban(1), 3e4, *options));
        ASSERT_NO_FATAL_FAILURE(ExpectSame(Kanban(3), 4e3, *options));
    }
    ModellingEngine e;
    ASSERT_TRUE(e.Run(Kanban(3), 4e3).Ok());
    EXPECT_GT(e.RecordCount(), 900u);
    // The tight budget leaves room to learn only part of the steps.
    const std::size_t learnt = e.LearntBytes();
    ASSERT_TRUE(e.Run(Kanban(3), 4e3, tight).Ok());
    EXPECT_LT(e.LearntBytes(), learnt / 2);
}

// Random nets of several seeds over long runs, with and without moment transitions in
// the steps (a step with moment firings is always taken with the marking), and with
// memory budgets small enough to stop the engine learning part way.
TEST(EngineDifferential, ManySeedsOverLongRuns)
{
    for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 rng(seed);
        SimulationOptions limits;
        limits.maxEvents = 8000;
        for (int i = 0; i < 6; ++i) {
            NetData net = i % 2 ? Counters(rng, 2 + i % 3, i % 4 == 1) : ConservativeNet(rng, 3 + i, 4 + i, 1 + i);
            VaryParameters(net, rng, true);
            limits.memoryBudget = i % 3 == 2 ? (1u << 20) : 0;
            ASSERT_NO_FATAL_FAILURE(ExpectSame(net, 1000.0, limits)) << "seed " << seed << ", net " << i;
        }
    }
}

}  // namespace

namespace {

// One replication of a study against the straightforward engine with the same stream
// and warm-up: the same markings in the same order, entries, times to the bit, firings.
void ExpectSameReplication(const NetData& net, double time, const ReferenceStudy& study,
                           const SimulationOptions& options)
{
    const ReferenceRun ref = RunReference(net, time, options, &study);
    ModellingEngine fast;
    ReplicationData data;
    const SimulationResult r = fast.RunReplication(net, time, {study.seed, study.replication, study.warmup}, options, data);
    ASSERT_EQ(r.status, ref.status) << r.message << " / " << ref.message << "\n" << Describe(net);
    ASSERT_EQ(r.message, ref.message) << Describe(net);
    if (!r.Ok())
        return;
    EXPECT_EQ(fast.RecordCount(), 0u);
    ASSERT_EQ(data.Count(), ref.order.size()) << Describe(net);
    const std::size_t n = static_cast<std::size_t>(net.nPositions);
    for (std::size_t i = 0; i < ref.order.size(); ++i) {
        const ReferenceRecord& rec = ref.records[ref.order[i]];
        ASSERT_TRUE(std::equal(rec.marking.begin(), rec.marking.end(), data.markings.begin() + static_cast<long>(i * n)))
            << "marking " << i << "\n" << Describe(net);
        ASSERT_EQ(data.entries[i], rec.entries) << "marking " << i << "\n" << Describe(net);
        ASSERT_EQ(std::bit_cast<uint64_t>(data.time[i]), std::bit_cast<uint64_t>(rec.time))
            << "marking " << i << ": " << data.time[i] << " vs " << rec.time << "\n" << Describe(net);
    }
    EXPECT_EQ(data.firings, ref.fired) << Describe(net);
}

TEST(EngineDifferential, ReplicationsWithTheirOwnStreamsAndWarmUp)
{
    std::mt19937 rng(1414);
    RandomNetOptions o;
    o.maxPositions = 6;
    o.maxTransitions = 7;
    o.maxConnections = 20;
    o.omegaChance = 0.03;
    o.momentChance = 0.15;
    SimulationOptions limits;
    limits.maxEvents = 1500;
    limits.tokenLimit = 200;
    int ok = 0;
    for (int i = 0; i < 200; ++i) {
        NetData net = RandomNet(rng, o);
        Feed(net, rng);
        VaryParameters(net, rng);
        const double warmups[] = {0.0, 0.0, 20.0, 150.0};
        const ReferenceStudy study{static_cast<uint32_t>(rng()), static_cast<uint32_t>(i % 5), warmups[i % 4]};
        ASSERT_NO_FATAL_FAILURE(ExpectSameReplication(net, 200.0, study, limits)) << "net " << i;
        ReplicationData data;
        ok += ModellingEngine().RunReplication(net, 200.0, {study.seed, study.replication, study.warmup}, limits, data).Ok();
    }
    EXPECT_GT(ok, 80);
    // Long runs through many markings, and many firings in progress at once.
    for (int i = 0; i < 16; ++i) {
        NetData net = i < 8 ? ConservativeNet(rng, 3 + i % 9, 3 + i % 9 + i % 4) : ConservativeNet(rng, 3 + i % 4, 4 + i % 5, 120);
        VaryParameters(net, rng, true);
        SimulationOptions longer;
        longer.maxEvents = 20000;
        ASSERT_NO_FATAL_FAILURE(ExpectSameReplication(net, i < 8 ? 500.0 : 50.0, {7, static_cast<uint32_t>(i), 10.0}, longer))
            << "net " << i;
    }
    // Long replications, which retake their steps from what the engine has learnt.
    for (const uint32_t replication : {0u, 3u})
        ASSERT_NO_FATAL_FAILURE(ExpectSameReplication(Kanban(2), 4e3, {99, replication, 500.0}, {}));
}

}  // namespace
