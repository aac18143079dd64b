/*
 * Checks the random sources and the variates that turn their values into delays. The real
 * generators are compared with known values or with the same formula worked out in the test, and
 * the variates mostly draw from ScriptedSource, whose fixed list makes each result predictable and
 * whose counter shows how many values were used. The number of draws matters as much as the
 * result, because one extra draw would shift all later values of a simulation.
 */
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "simulation/random_generator.h"
#include "simulation/random_variate.h"

namespace {

LinearCongruentialGenerator SimulationSource()
{
    return {kSimulationMultiplier, kSimulationIncrement, kSimulationModulus, kSimulationSeed};
}

// Hands out a fixed list of values and counts the draws.
class ScriptedSource : public RandomGenerator {
public:
    explicit ScriptedSource(std::vector<double> values) : m_values(std::move(values)) {}
    void Generate(double* values, int32_t count) override
    {
        for (int32_t i = 0; i < count; ++i)
            values[i] = Next();
    }
    // Starts again at the front when the list is used up, so the list must not be empty. Generate
    // goes through here, so its values are counted as well.
    double Next() override { return m_values.at(m_draws++ % m_values.size()); }
    // Public so that a test can read the count and set it to 0, which also rewinds the list.
    std::size_t m_draws = 0;

private:
    std::vector<double> m_values;
};

TEST(LinearCongruentialGenerator, FirstValuesOfTheSimulationSource)
{
    LinearCongruentialGenerator g = SimulationSource();
    EXPECT_EQ(g.Next(), 0.659344073060069);
    EXPECT_EQ(g.Next(), 0.8612414080268422);
    EXPECT_EQ(g.Next(), 0.2763484671520615);

    double whole = 0.0;
    // From a previous value of 0 the multiplier term drops out, and the first value is just the
    // fraction of increment / modulus.
    EXPECT_EQ(SimulationSource().Next(), std::modf(kSimulationIncrement / kSimulationModulus, &whole));
}

TEST(ReplicationStream, Mt19937SeededWithSeedAndReplicationNeverGivesZeroOrOne)
{
    for (const auto& [seed, r] : {std::pair<uint32_t, uint32_t>{0, 0}, {0, 1}, {7, 3}, {4294967295u, 59}}) {
        std::seed_seq sequence{seed, r};
        std::mt19937_64 expected(sequence);
        ReplicationStream stream(seed, r);
        for (int i = 0; i < 100; ++i) {
            const uint64_t x = expected();
            // The shift keeps the top 53 bits and the divisor is 2^53. Adding 0.5 puts each value
            // in the middle of its step, so 0 cannot occur.
            ASSERT_EQ(stream.Next(), (static_cast<double>(x >> 11) + 0.5) / 9007199254740992.0) << i;
        }
    }
    // Different replications draw different streams.
    EXPECT_NE(ReplicationStream(0, 0).Next(), ReplicationStream(0, 1).Next());
    // The ends: the smallest value is 2^-54, and the top value, which would round to
    // exactly 1, gives the largest double below 1.
    EXPECT_EQ(ReplicationStream::Uniform(0), 0x1p-54);
    EXPECT_EQ(ReplicationStream::Uniform(~uint64_t(0)), std::nextafter(1.0, 0.0));
    // Taking off 2^11 lowers the shifted value by one, to 2^53 - 2, the nearest neighbour of the
    // top value.
    EXPECT_LT(ReplicationStream::Uniform(~uint64_t(0) - (uint64_t(1) << 11)), 1.0);
}

TEST(LinearCongruentialGenerator, GenerateMatchesNextAndLeavesTheSameState)
{
    LinearCongruentialGenerator a = SimulationSource(), b = SimulationSource();
    double values[4] = {-1, -1, -1, -1};
    a.Generate(values, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(values[i], b.Next());
    // The -1 marks the slot behind the requested three, which must stay untouched.
    EXPECT_EQ(values[3], -1);
    EXPECT_EQ(a.m_dValue, values[2]);
    EXPECT_EQ(a.Next(), b.Next());

    // A count of 0 or less writes nothing and draws nothing, so both generators still agree
    // afterwards.
    a.Generate(values, 0);
    a.Generate(values, -5);
    EXPECT_EQ(values[3], -1);
    EXPECT_EQ(a.Next(), b.Next());
}

TEST(LinearCongruentialGenerator, ZeroOrNotANumberDivisorThrowsWithoutChangingState)
{
    for (const double m : {0.0, -0.0, std::numeric_limits<double>::quiet_NaN()}) {
        LinearCongruentialGenerator g(3.0, 1.0, m, 0.25);
        EXPECT_THROW(g.Next(), RandomGeneratorException);
        double value = 7.0;
        // The divisor is checked before the count, so even a request for no values throws.
        EXPECT_THROW(g.Generate(&value, 0), RandomGeneratorException);
        EXPECT_THROW(g.Generate(&value, 1), RandomGeneratorException);
        EXPECT_EQ(value, 7.0);
        EXPECT_EQ(g.m_dValue, 0.25);
    }
}

TEST(LinearCongruentialGenerator, FractionKeepsTheSignOfTheQuotient)
{
    // The next value is the fraction of (multiplier * value + increment) / modulus, here (-3 * 0.5
    // + 0) / 2.
    LinearCongruentialGenerator g(-3.0, 0.0, 2.0, 0.5);  // y = -0.75
    EXPECT_EQ(g.Next(), -0.75);
    LinearCongruentialGenerator whole(-4.0, 0.0, 1.0, 0.5);  // y = -2: the fraction is -0
    const double z = whole.Next();
    EXPECT_EQ(z, 0.0);
    // EXPECT_EQ cannot tell -0.0 from 0.0, so the sign is checked separately.
    EXPECT_TRUE(std::signbit(z));
    LinearCongruentialGenerator setAgain(1, 1, 1, 1);
    setAgain.SetParameters(kSimulationMultiplier, kSimulationIncrement, kSimulationModulus, 0.0);
    EXPECT_EQ(setAgain.Next(), 0.659344073060069);
}

TEST(Variates, FormulasAndDrawCounts)
{
    const double u1 = 0.3, u2 = 0.8, u3 = 0.55, u4 = 0.125;
    ScriptedSource s({u1, u2, u3, u4});

    EXPECT_EQ(UniformVariate(&s, 2.0).Next(), (u1 + u1) / 2.0);
    EXPECT_EQ(s.m_draws, 1u);
    EXPECT_EQ(ExponentialVariate(&s, 4.0).Next(), -(std::log(u2) / 4.0));
    EXPECT_EQ(s.m_draws, 2u);

    s.m_draws = 0;
    ErlangVariate four(&s, 2.0, 0.25);
    EXPECT_EQ(four.m_nPhases, 4);
    // Adds the logarithms in draw order, starting from 0.0. Another order could round differently
    // and break the exact comparison.
    const double sum = std::log(u4) + (std::log(u3) + (std::log(u2) + (std::log(u1) + 0.0)));
    EXPECT_EQ(four.Next(), -((sum * 0.25) / 2.0));
    EXPECT_EQ(s.m_draws, 4u);

    s.m_draws = 0;
    // The phase count is the whole part of 1 / shape: 1 / 0.7 = 1.43 gives 1, and 1 / 0.3 = 3.33
    // below gives 3.
    ErlangVariate one(&s, 3.0, 0.7);
    EXPECT_EQ(one.m_nPhases, 1);
    EXPECT_EQ(one.Next(), -((std::log(u1) * 0.7) / 3.0));
    EXPECT_EQ(s.m_draws, 1u);
    EXPECT_EQ(ErlangVariate(&s, 1.0, 0.3).m_nPhases, 3);
}

TEST(Variates, ErlangWithoutPhasesDrawsNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // These shapes give no usable phase count: 1 / 2.0 is below 1, and 1 / 1e-12 is too large for
    // an int32_t and counts as 0.
    for (const double shape : {0.0, -0.0, -0.3, -2.0, nan, 1e-12, -1e-12, 2.0}) {
        ScriptedSource s({0.5});
        ErlangVariate e(&s, 2.0, shape);
        EXPECT_LE(e.m_nPhases, 0) << shape;
        const double v = e.Next();
        EXPECT_EQ(s.m_draws, 0u) << shape;
        // With a shape that is not a number the empty sum is still multiplied by it, so the result
        // is not compared.
        if (!std::isnan(shape)) {
            EXPECT_EQ(v, 0.0) << shape;
        }
    }
    EXPECT_EQ(ErlangVariate(nullptr, 1.0, -0.3).m_nPhases, -3);
    EXPECT_EQ(ErlangVariate(nullptr, 1.0, 0.0).m_nPhases, 0);
    EXPECT_EQ(ErlangVariate(nullptr, 1.0, nan).m_nPhases, 0);
    EXPECT_EQ(ErlangVariate(nullptr, 1.0, 1e-12).m_nPhases, 0);
    // The largest phase count that fits an int32_t is still accepted.
    EXPECT_EQ(ErlangVariate(nullptr, 1.0, 1.0 / 2147483647.0).m_nPhases, 2147483647);
}

TEST(Variates, HyperExponentialPhasesAndDraws)
{
    HyperExponentialVariate one(nullptr, 2.5, 1.0);
    EXPECT_EQ(one.m_dFirstProbability, 0.5);
    EXPECT_EQ(one.m_dFirstRate, 2.5);
    EXPECT_EQ(one.m_dSecondRate, 2.5);

    HyperExponentialVariate three(nullptr, 2.0, 3.0);
    EXPECT_EQ(three.m_dFirstProbability, 0.5 + std::sqrt(0.125));
    // The rates add up to twice the given rate, and both phases contribute equally to the mean:
    // with p = 0.854 the rates are 3.414 and 0.586, and p / 3.414 = 0.146 / 0.586 = 0.25.
    EXPECT_DOUBLE_EQ(three.m_dFirstRate + three.m_dSecondRate, 4.0);
    EXPECT_DOUBLE_EQ(three.m_dFirstProbability / three.m_dFirstRate,
                     (1 - three.m_dFirstProbability) / three.m_dSecondRate);

    // The first value picks the phase, the second gives the delay: two draws either way.
    ScriptedSource s({0.1, 0.4, 0.95, 0.4});
    // The first probability is about 0.854, so 0.1 picks the first phase and 0.95 the second.
    HyperExponentialVariate h(&s, 2.0, 3.0);
    EXPECT_EQ(h.Next(), -(std::log(0.4) / h.m_dFirstRate));
    EXPECT_EQ(s.m_draws, 2u);
    EXPECT_EQ(h.Next(), -(std::log(0.4) / h.m_dSecondRate));
    EXPECT_EQ(s.m_draws, 4u);
}

TEST(Variates, EdgeValuesOfRatesAndDraws)
{
    ScriptedSource zero({0.0});
    // The logarithm of 0 is minus infinity, so the delay is infinite instead of an error.
    EXPECT_EQ(ExponentialVariate(&zero, 1.0).Next(), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(UniformVariate(&zero, 0.0).Next()));
    ScriptedSource half({0.5});
    EXPECT_EQ(ExponentialVariate(&half, 0.0).Next(), std::numeric_limits<double>::infinity());
    EXPECT_LT(ExponentialVariate(&half, -1.0).Next(), 0.0);

    // With a divisor of 2, (v + v) / 2 gives the drawn value back, so the results must stay in [0,
    // 1).
    LinearCongruentialGenerator g = SimulationSource();
    UniformVariate u(&g, 2.0);
    for (int i = 0; i < 1000; ++i) {
        const double v = u.Next();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
    }
}

}  // namespace
