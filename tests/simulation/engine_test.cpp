/*
 * Runs small Petri nets through ModellingEngine and checks the records it leaves: marking, number
 * of entries and time spent. Many expected times are exact, because a new engine draws from a
 * fixed random sequence that begins with kU1 and kU2, so a change in the number or order of draws
 * shows up here at once. Simulate runs a net on a new engine and passes it to Rows, which copies
 * the records into plain rows; tests that need a status, a limit or memory figures hold the engine
 * themselves. A run that fails must leave the engine without records.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simulation/modelling_engine.h"
#include "simulation/random_generator.h"
#include "simulation/record_text.h"
#include "tests/support/test_nets.h"

namespace {

// The first two draws of a new engine. With rate 1 and one phase they give delays of -ln(0.6593) =
// 0.4165 and -ln(0.8612) = 0.1494, so the second draw gives the shorter delay.
constexpr double kU1 = 0.659344073060069;
constexpr double kU2 = 0.8612414080268422;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One record copied out of an engine. It owns its text, so it stays usable after the engine is
// gone.
struct Row {
    std::string marking;
    int64_t entries;
    double time;
};

// Reads the records in order and checks on the way that each carries its own place in the list as
// its index, so that rows[i] can be used for marking Mi.
std::vector<Row> Rows(const ModellingEngine& e)
{
    std::vector<Row> rows;
    for (std::size_t i = 0; i < e.RecordCount(); ++i) {
        const MarkingRecord r = e.Record(i);
        EXPECT_EQ(r.m_nIndex, static_cast<int32_t>(i));
        rows.push_back({MarkingText(r, e.PositionCount()), r.m_nEntries, r.m_dTimeSpent});
    }
    return rows;
}

// Uses a new engine, so the draws start from the beginning. The check is an EXPECT because ASSERT
// cannot be used in a function that returns a value; after a failed run the rows come back empty,
// which is why callers assert the size before they index.
std::vector<Row> Simulate(const NetData& net, double time, const SimulationOptions& options = {})
{
    ModellingEngine e;
    const SimulationResult r = e.Run(net, time, options);
    EXPECT_TRUE(r.Ok()) << r.message;
    return Rows(e);
}

TEST(ModellingEngine, WorkedExample)
{
    ModellingEngine e;
    ASSERT_TRUE(e.Run(TwoPositionLoop(), 100.0).Ok());
    ASSERT_EQ(e.RecordCount(), 2u);
    EXPECT_EQ(e.PositionCount(), 2);
    const MarkingRecord m0 = e.Record(0), m1 = e.Record(1);
    EXPECT_EQ(MarkingText(m0, 2), "M0 (1,0)");
    EXPECT_EQ(EntriesText(m0), "45");
    EXPECT_EQ(TimeText(m0), "49.6785");
    EXPECT_EQ(MarkingText(m1, 2), "M1 (0,1)");
    EXPECT_EQ(EntriesText(m1), "45");
    EXPECT_EQ(TimeText(m1), "50.3215");
    EXPECT_NEAR(m0.m_dTimeSpent + m1.m_dTimeSpent, 100.0, 1e-9);
    // The start counts as the first entry into M0, so 45 + 45 = 90 entries belong to 89 firings.
    EXPECT_EQ(e.CompletedFirings(), 89);

    // The same run again gives the same records to the last bit.
    ModellingEngine again;
    ASSERT_TRUE(again.Run(TwoPositionLoop(), 100.0).Ok());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(again.Record(i).m_nEntries, e.Record(i).m_nEntries);
        // EXPECT_EQ on doubles takes 0.0 and -0.0 as equal; comparing the bit patterns does not.
        EXPECT_EQ(std::bit_cast<uint64_t>(again.Record(i).m_dTimeSpent), std::bit_cast<uint64_t>(e.Record(i).m_dTimeSpent));
    }
}

TEST(ModellingEngine, FiringAtExactlyTheModelTimeNeverCompletes)
{
    // The delay of the first firing, about 0.4165, becomes the model time itself.
    const double first = -std::log(kU1);
    const std::vector<Row> at = Simulate(TwoPositionLoop(), first);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0].entries, 1);
    EXPECT_EQ(at[0].time, first);

    // One step of a double later, the same firing lies inside the model time and completes. M1
    // gets its record although almost no time is left for it.
    const std::vector<Row> after = Simulate(TwoPositionLoop(), std::nextafter(first, 10.0));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].time, first);
    EXPECT_EQ(after[1].marking, "M1 (0,1)");
}

// Each case ends with M0 alone, entered once and holding exactly the model time, because nothing
// can fire, the time is already over or a firing never completes. Starting a firing takes tokens
// but makes no record, so M0 still shows the counts from before the start.
TEST(ModellingEngine, RunsWithOneRecordHoldingAllTheTime)
{
    struct Case {
        const char* name;
        NetData net;
        double time;
        const char* marking;
    };
    std::vector<Case> cases;
    cases.push_back({"empty net", NetData{}, 100.0, "M0 )"});
    {
        NetBuilder b;
        b.Position(2);
        b.Position(0);
        cases.push_back({"no transitions", b.net, 7.5, "M0 (2,0)"});
    }
    {
        // Moment transitions that move two tokens along and stop.
        NetBuilder b;
        b.Position(2);
        b.Position(0);
        b.Position(0);
        b.Moment();
        b.Moment();
        b.In(0, 0).Out(0, 1).In(1, 1).Out(1, 2);
        // A record is made only when the moment transitions have settled: (2,0,0) and the markings
        // passed on the way get none, and the last one becomes M0.
        cases.push_back({"moment transitions settle", b.net, 50.0, "M0 (0,0,2)"});
    }
    {
        // Omega: nothing fires, not even transitions without inputs.
        NetBuilder b;
        b.Position(1);
        b.Position(-1);
        b.Timed();
        b.Moment();
        b.Timed();
        // m1 has no inputs, which is a livelock in a net without omega; here the count of -1 keeps
        // it from firing at all.
        b.In(0, 0).Out(0, 1).Out(1, 0);
        cases.push_back({"omega start", b.net, 20.0, "M0 (1,-1)"});
    }
    cases.push_back({"model time zero", TwoPositionLoop(), 0.0, "M0 (1,0)"});
    // The time is not raised to 0: the record holds -3.25 as given.
    cases.push_back({"negative model time", TwoPositionLoop(), -3.25, "M0 (1,0)"});
    {
        // g= 0: the firing never completes and its token stays away.
        NetData net = TwoPositionLoop();
        // The delay is divided by the rate, so it becomes infinite and never falls before the
        // model time.
        net.transitions[0].g = 0.0;
        cases.push_back({"rate zero", net, 100.0, "M0 (1,0)"});
    }
    {
        // g= 0 with no phases: the delay is 0 / 0, which never completes either.
        NetData net = TwoPositionLoop();
        net.transitions[0].g = 0.0;
        net.transitions[0].intensity = 0.0;
        cases.push_back({"delay not a number", net, 100.0, "M0 (1,0)"});
    }
    for (const Case& c : cases) {
        const std::vector<Row> rows = Simulate(c.net, c.time);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0].marking, c.marking) << c.name;
        EXPECT_EQ(rows[0].entries, 1) << c.name;
        EXPECT_EQ(rows[0].time, c.time) << c.name;
    }
}

// After the one firing nothing is enabled, so M1 takes what is left: 10 - 0.4165 = 9.5835. The
// expected value is written as that same subtraction so that it can be compared exactly.
TEST(ModellingEngine, DeadMarkingKeepsTheRestOfTheTime)
{
    NetBuilder b;
    b.Position(1);
    b.Position(0);
    b.Timed();
    b.In(0, 0).Out(0, 1);
    const std::vector<Row> rows = Simulate(b.net, 10.0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].time, -std::log(kU1));
    EXPECT_EQ(rows[1].marking, "M1 (0,1)");
    EXPECT_EQ(rows[1].time, 10.0 - -std::log(kU1));
}

// Both tokens leave P0 at time 0. The second draw is the shorter delay, so one token reaches P1 at
// 0.1494 while the other is still in neither position, which gives (0,1). The other arrives at
// 0.4165, so M1 lasts 0.2671.
TEST(ModellingEngine, TwoTokensStartOneTransitionTwice)
{
    NetBuilder b;
    b.Position(2);
    b.Position(0);
    b.Timed();
    b.In(0, 0).Out(0, 1);
    const std::vector<Row> rows = Simulate(b.net, 100.0);
    ASSERT_EQ(rows.size(), 3u);
    // Both firings started at 0 with delays from the first two draws.
    EXPECT_EQ(rows[0].marking, "M0 (2,0)");
    EXPECT_EQ(rows[0].time, -std::log(kU2));
    EXPECT_EQ(rows[1].marking, "M1 (0,1)");
    EXPECT_EQ(rows[1].time, -std::log(kU1) - -std::log(kU2));
    EXPECT_EQ(rows[2].marking, "M2 (0,2)");
}

// P0 (1 token) feeds t0 and t1 with the given weights; t0 -> P1, t1 -> P2.
NetData Competition(int32_t w0, int32_t w1, bool t1Enabled = true)
{
    NetBuilder b;
    b.Position(1);
    b.Position(0);
    b.Position(0);
    // t1 also needs a token in P3, so an empty P3 disables it whatever its weight at P0. It puts
    // that token back, which is why P3 reads 1 again once t1 has fired.
    b.Position(t1Enabled ? 1 : 0);
    b.Timed();
    b.Timed();
    b.In(0, 0, w0).In(0, 1, w1).In(3, 1, 0).Out(0, 1).Out(1, 2).Out(1, 3);
    return b.net;
}

// The expected delay shows how many values were drawn before it: kU2 means that the choice used up
// the first one, kU1 that no choice was drawn. The share of t0 is its weight over the sum, so 3 /
// (3 + 1) = 0.75 in the first case and 1 / (1 + 3) = 0.25 in the second.
TEST(ModellingEngine, SharedPositionChoosesByWeight)
{
    // r is the first draw (0.659...): 0.75 > r picks t0; 0.25 < r moves on to t1.
    struct Case {
        int32_t w0, w1;
        bool t1Enabled;
        const char* second;  // marking after the chosen firing completes
        double delay;        // the chosen firing's delay: it draws after r
    };
    const Case cases[] = {
        {3, 1, true, "M1 (0,1,0,1)", -std::log(kU2)},
        {1, 3, true, "M1 (0,0,1,1)", -std::log(kU2)},
        // Only t0 enabled: S is its weight alone and it is chosen, but r is drawn.
        {3, 1, false, "M1 (0,1,0,0)", -std::log(kU2)},
        // A weight of 0 makes t0 bypass the competition: no r.
        {0, 1, true, "M1 (0,1,0,1)", -std::log(kU1)},
    };
    for (const Case& c : cases) {
        const std::vector<Row> rows = Simulate(Competition(c.w0, c.w1, c.t1Enabled), 100.0);
        ASSERT_GE(rows.size(), 2u) << c.w0 << ":" << c.w1;
        EXPECT_EQ(rows[0].time, c.delay) << c.w0 << ":" << c.w1;
        EXPECT_EQ(rows[1].marking, c.second) << c.w0 << ":" << c.w1;
    }
}

// The share of t0 at P0 is 3 / (3 + 1) = 0.75 if its larger weight counts and 1 / (1 + 1) = 0.5 if
// its smaller one does. The first draw, 0.659, lies between the two, so using the wrong weight
// would choose t1 instead.
TEST(ModellingEngine, ParallelConnectionsCountTheirLargestWeightInAnyOrder)
{
    // P0 (2 tokens) -> t0 twice (weights 1 and 3), P0 -> t1 (weight 1).
    NetBuilder b;
    b.Position(2);
    b.Position(0);
    b.Position(0);
    b.Timed();
    b.Timed();
    b.In(0, 0, 1).In(0, 0, 3).In(0, 1, 1).Out(0, 1).Out(1, 2).Out(1, 0);
    NetData reversed = b.net;
    // Now the weight 3 comes before the weight 1, so neither "first wins" nor "last wins" could
    // give equal rows for both nets.
    std::reverse(reversed.connections.begin(), reversed.connections.end());
    NetData equal = b.net;
    // Both parallel weights are now 3. The largest was 3 before, so the run must not change.
    equal.connections[0].probability = 3;

    const std::vector<Row> a = Simulate(b.net, 30.0), r = Simulate(reversed, 30.0), e = Simulate(equal, 30.0);
    ASSERT_EQ(a.size(), r.size());
    ASSERT_EQ(a.size(), e.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].marking, r[i].marking);
        EXPECT_EQ(a[i].entries, r[i].entries);
        EXPECT_EQ(a[i].time, r[i].time);
        EXPECT_EQ(a[i].marking, e[i].marking);
        EXPECT_EQ(a[i].time, e[i].time);
    }
}

TEST(ModellingEngine, SimultaneousFiringsCompleteInCreationOrder)
{
    // Ten transitions, each moving its own token, all with zero delay (no Erlang phases):
    // all start at once, then complete at time 0 in the order they started.
    NetBuilder b;
    for (int i = 0; i < 10; ++i) {
        b.Position(1);
        b.Position(0);
        b.Timed(1.0, 0.0);
        // Positions 2i and 2i + 1 belong to transition i alone, so nothing competes and only the
        // order of completion shapes the records.
        b.In(2 * i, i).Out(i, 2 * i + 1);
    }
    const std::vector<Row> rows = Simulate(b.net, 5.0);
    // The start and ten completions make eleven records: firings that complete at the same time
    // are not merged into one step.
    ASSERT_EQ(rows.size(), 11u);
    for (int i = 1; i <= 10; ++i) {
        // After i completions the first i pairs read 0,1 and the others 0,0, since their tokens
        // were taken at the start and have not arrived yet. For i = 1 the text begins with "M1
        // (0,1,0,0".
        std::string expected = "M" + std::to_string(i) + " ";
        for (int j = 0; j < 10; ++j)
            expected += std::string(j ? "," : "(") + (j < i ? "0,1" : "0,0");
        EXPECT_EQ(rows[static_cast<std::size_t>(i)].marking, expected + ")");
        // Time moves on only after the last completion, so M10 holds all of the 5.0.
        EXPECT_EQ(rows[static_cast<std::size_t>(i)].time, i == 10 ? 5.0 : 0.0);
    }
}

// A run that must fail, with the status and the exact message it has to give.
struct Failure {
    const char* name;
    NetData net;
    double time;
    SimulationStatus status;
    const char* message;
};

// Messages number timed and moment transitions in one sequence, so a timed transition followed by
// a moment one appear as t0 and m1.
TEST(ModellingEngine, RunsThatCannotFinishReportWhyAndLeaveNoRecords)
{
    std::vector<Failure> cases;
    {
        // m0 starts the token on its way, then m1 and m2 pass it round for ever.
        NetBuilder b;
        b.Position(1);
        b.Position(0);
        b.Position(0);
        b.Moment();
        b.Moment();
        b.Moment();
        b.In(0, 0).Out(0, 1).In(1, 1).Out(1, 2).In(2, 2).Out(2, 1);
        // Only the transitions in the cycle are named; m0 fires once and is left out.
        cases.push_back({"moment cycle", b.net, 10, SimulationStatus::Livelock,
                         "Moment transitions m1, m2 fire without end"});
    }
    {
        // The cycle is reached only after a timed firing.
        NetBuilder b;
        b.Position(1);
        b.Position(0);
        b.Timed();
        b.Moment();
        b.In(0, 0).Out(0, 1).In(1, 1).Out(1, 1);
        cases.push_back({"self-loop after a timed firing", b.net, 10, SimulationStatus::Livelock,
                         "Moment transition m1 fires without end"});
    }
    {
        NetBuilder b;
        b.Position(0);
        b.Moment();
        b.Out(0, 0);
        cases.push_back({"moment without inputs", b.net, 10, SimulationStatus::Livelock,
                         "Moment transition m0 fires without end"});
    }
    {
        NetBuilder b;
        b.Position(1);
        b.Timed();
        b.Timed();
        b.In(0, 0).Out(0, 0).Out(1, 0);
        cases.push_back({"timed without inputs", b.net, 10, SimulationStatus::Livelock,
                         "Timed transition t1 has no input connections and starts without end"});
    }
    {
        NetBuilder b;
        b.Position(1);
        // P1 starts at the largest int32_t, so the first completed firing would already pass it.
        b.Position(2147483647);
        b.Timed();
        b.In(0, 0).Out(0, 0).Out(0, 1);
        cases.push_back({"token overflow", b.net, 10, SimulationStatus::Overflow,
                         "P1: the token count would pass 2147483647"});
    }
    // Changes t1 and leaves t0 valid, so the parameter check has to look beyond the first
    // transition.
    const auto withTransition = [](auto change) {
        NetData net = TwoPositionLoop();
        change(net.transitions[1]);
        return net;
    };
    cases.push_back({"negative g", withTransition([](auto& t) { t.g = -1; }), 10, SimulationStatus::BadParameter,
                     "t1: g= must not be negative"});
    // -0.0 compares equal to 0.0, so a plain g < 0 would let it through. A positive 0.0 is
    // accepted, as the "rate zero" case shows.
    cases.push_back({"negative zero g", withTransition([](auto& t) { t.g = -0.0; }), 10,
                     SimulationStatus::BadParameter, "t1: g= must not be negative"});
    cases.push_back({"g not a number", withTransition([](auto& t) { t.g = kNaN; }), 10,
                     SimulationStatus::BadParameter, "t1: g= is not a number"});
    cases.push_back({"intensity not a number", withTransition([](auto& t) { t.intensity = kNaN; }), 10,
                     SimulationStatus::BadParameter, "t1: Intensity is not a number"});
    {
        NetData net = TwoPositionLoop();
        net.connections[2].probability = -2;
        cases.push_back({"negative weight", net, 10, SimulationStatus::BadParameter,
                         "P1 -> t1: Probability must not be negative"});
    }
    cases.push_back({"infinite time", TwoPositionLoop(), std::numeric_limits<double>::infinity(),
                     SimulationStatus::BadParameter, "The model time must be a finite number"});
    cases.push_back({"time not a number", TwoPositionLoop(), kNaN, SimulationStatus::BadParameter,
                     "The model time must be a finite number"});

    for (const Failure& c : cases) {
        ModellingEngine e;
        // This run fills the engine with records first, so the zero counts below show that a
        // failing run drops the old results too.
        ASSERT_TRUE(e.Run(TwoPositionLoop(), 5.0).Ok());
        const SimulationResult r = e.Run(c.net, c.time);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(e.RecordCount(), 0u) << c.name;
        EXPECT_EQ(e.PositionCount(), 0) << c.name;
    }
}

TEST(ModellingEngine, MeaningfulOddParametersStillRun)
{
    // A moment transition's g= is never read; a negative Intensity gives zero delays.
    NetData net = TwoPositionLoop();
    // t0 then has no delay: the token leaves P0 as soon as it arrives, so M0 keeps a time of 0
    // however often it is entered.
    net.transitions[0].intensity = -2.0;
    NetBuilder b;
    b.Position(0);
    b.Moment();
    b.net.transitions[0].g = kNaN;
    // P0 is empty, so the moment transition is never enabled and only the start marking is
    // recorded.
    b.In(0, 0);
    EXPECT_EQ(Simulate(b.net, 1.0).size(), 1u);
    const std::vector<Row> rows = Simulate(net, 10.0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].time, 0.0);
}

TEST(ModellingEngine, EventLimitCancelAndMemoryBudget)
{
    ModellingEngine e;
    SimulationOptions limit;
    // The run completes 89 firings, as in WorkedExample. A limit of exactly that many is enough;
    // with 88 the run stops.
    limit.maxEvents = 89;
    EXPECT_TRUE(e.Run(TwoPositionLoop(), 100.0, limit).Ok());
    limit.maxEvents = 88;
    SimulationResult r = e.Run(TwoPositionLoop(), 100.0, limit);
    EXPECT_EQ(r.status, SimulationStatus::EventLimit);
    EXPECT_EQ(e.RecordCount(), 0u);

    // Progress comes with the model time reached, never going back, and the firings
    // completed so far; false cancels.
    std::vector<double> seen;
    std::vector<int64_t> firings;
    SimulationOptions cancel;
    // The callback reads the engine while Run is still at work, so CompletedFirings must be
    // current during the run. It returns true twice and false the third time, and must not be
    // called after that.
    cancel.progress = [&seen, &firings, &e](double t) {
        seen.push_back(t);
        firings.push_back(e.CompletedFirings());
        return seen.size() < 3;
    };
    r = e.Run(TwoPositionLoop(), 1e6, cancel);
    EXPECT_EQ(r.status, SimulationStatus::Cancelled);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_GT(seen[0], 0.0);
    // Two reports may give the same model time, but firings must have completed between the first
    // two.
    EXPECT_LE(seen[0], seen[1]);
    EXPECT_LE(seen[1], seen[2]);
    EXPECT_GT(firings[0], 0);
    EXPECT_LT(firings[0], firings[1]);
    EXPECT_EQ(e.RecordCount(), 0u);

    SimulationOptions tight;
    tight.memoryBudget = 1000;
    r = e.Run(TwoPositionLoop(), 100.0, tight);
    EXPECT_EQ(r.status, SimulationStatus::OutOfMemory);
    EXPECT_EQ(e.RecordCount(), 0u);
}

// A divisor of 0 comes out as an exception, not as a SimulationStatus. It matters only when a
// value is drawn, so the same engine can still run a net that draws nothing.
TEST(ModellingEngine, ZeroDivisorThrowsAtTheFirstDraw)
{
    ModellingEngine e;
    e.m_dModulus = 0.0;
    EXPECT_THROW(e.Run(TwoPositionLoop(), 10.0), RandomGeneratorException);
    EXPECT_EQ(e.RecordCount(), 0u);
    EXPECT_TRUE(e.Run(NetData{}, 10.0).Ok());  // nothing drawn
}

// In one round P0 passes through every count from 0 to 2999, which makes 3000 markings whose index
// equals the count in P0. Later rounds must find these records again and add none.
TEST(ModellingEngine, RecordsFollowFirstArrivalAndStayCompact)
{
    // A counter that wraps: P0 counts 0 .. n-1, P1 holds the rest, P2 lets one firing run
    // at a time. t0 moves one token from P1 to P0; t1 moves them all back at once.
    const int n = 3000;
    NetBuilder b;
    b.Position(0);
    b.Position(n - 1);
    b.Position(1);
    b.Timed();
    b.Timed(0.5, 2.0);
    b.In(1, 0).In(2, 0).Out(0, 0).Out(0, 2);
    b.In(2, 1).Out(1, 2);
    // Each pass adds one more parallel connection, so t1 needs all 2999 tokens in P0. By then P1
    // is empty and t0 is disabled, so the two never compete for the token in P2.
    for (int i = 0; i < n - 1; ++i)
        b.In(0, 1).Out(1, 1);
    ModellingEngine e;
    ASSERT_TRUE(e.Run(b.net, 20000.0).Ok());
    ASSERT_EQ(e.RecordCount(), static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < e.RecordCount(); ++i) {
        ASSERT_EQ(e.Marking(i)[0], static_cast<int32_t>(i));
        ASSERT_EQ(e.Marking(i)[1], n - 1 - static_cast<int32_t>(i));
    }
    // The 2999 firings of t0 in a round have a mean delay of 1, so 20000 covers several rounds and
    // M0 is entered again.
    EXPECT_GT(e.Record(0).m_nEntries, 1);
    // For 3000 records this allows 3000 * 28 + 1024 = 85024 bytes at the end, and the next line
    // less than 3000 * 76 = 228000 at the peak.
    EXPECT_LE(e.RecordBytes(), e.RecordCount() * (4 * 3 + 16) + 1024);
    EXPECT_LT(e.PeakRecordBytes(), e.RecordCount() * (4 * 3 + 64));
    double total = 0;
    for (std::size_t i = 0; i < e.RecordCount(); ++i)
        total += e.Record(i).m_dTimeSpent;
    EXPECT_NEAR(total, 20000.0, 1e-6);
    e.Clear();
    EXPECT_EQ(e.RecordCount(), 0u);
    EXPECT_EQ(e.PositionCount(), 0);
}

}  // namespace
