#pragma once

// The uniform random source of a simulation run: a linear congruential recurrence that
// works on doubles and keeps its state as a fraction.

#include <cmath>
#include <cstdint>
#include <random>

// Thrown by value by LinearCongruentialGenerator when its divisor is zero (or not a number).
class RandomGeneratorException {};

class RandomGenerator {
public:
    virtual ~RandomGenerator() = default;
    // Fills values[0 .. count-1] with the next count values; nothing when count <= 0.
    virtual void Generate(double* values, int32_t count) = 0;
    virtual double Next() = 0;
};

// x <- frac((a * x + c) / m), each step rounded on its own; frac keeps the sign of its
// argument, as modf does.
class LinearCongruentialGenerator final : public RandomGenerator {
public:
    LinearCongruentialGenerator(double multiplier, double increment, double modulus, double seed);

    void SetParameters(double multiplier, double increment, double modulus, double seed);

    void Generate(double* values, int32_t count) override;
    double Next() override;

    double Value() const { return m_dValue; }

    // One step of the recurrence without the divisor test: the engine's inner loop.
    // Whoever inlines it builds with -ffp-contract=off.
    static double Step(double multiplier, double increment, double modulus, double value)
    {
        const double product = multiplier * value;
        const double sum = product + increment;
        const double y = sum / modulus;
        // Below 2^52 the whole part converts exactly and y minus it is exact, so this is
        // modf's fraction; anything else (negative, huge, not a number) goes to modf.
        if (y >= 0.0 && y < 4503599627370496.0)
            return y - static_cast<double>(static_cast<int64_t>(y));
        double whole = 0.0;
        return std::modf(y, &whole);
    }

    double m_dMultiplier = 0.0;
    double m_dIncrement = 0.0;
    double m_dModulus = 0.0;
    double m_dValue = 0.0;
};

// The uniforms of replication r of a study with seed S: std::mt19937_64 seeded with
// std::seed_seq{S, r}, each 64-bit value x made u = ((x >> 11) + 0.5) * 2^-53. Below
// 2^52 that sum is exact; above, it rounds to a whole number, and for the one top value
// it would round up to 2^53 and give exactly 1: that value gives the largest double
// below 1 instead, so u is never 0 and never 1.
class ReplicationStream final : public RandomGenerator {
public:
    ReplicationStream(uint32_t seed, uint32_t replication)
    {
        std::seed_seq sequence{seed, replication};
        m_engine.seed(sequence);
    }

    static double Uniform(uint64_t x)
    {
        const double u = (static_cast<double>(x >> 11) + 0.5) * 0x1p-53;
        return u < 1.0 ? u : 0x1.fffffffffffffp-1;
    }

    double Next() override { return Uniform(m_engine()); }
    void Generate(double* values, int32_t count) override
    {
        for (int32_t i = 0; i < count; ++i)
            values[i] = Next();
    }

private:
    std::mt19937_64 m_engine;
};

// The parameters with which every simulation run seeds its source.
inline constexpr double kSimulationMultiplier = 3814697270000.0;
inline constexpr double kSimulationIncrement = 847288609000.0;
inline constexpr double kSimulationModulus = 34359738300.0;
inline constexpr double kSimulationSeed = 0.0;
