#pragma once

// The uniform random source of a simulation run: a linear congruential recurrence that
// works on doubles and keeps its state as a fraction.

#include <cmath>
#include <cstdint>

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

// The parameters with which every simulation run seeds its source.
inline constexpr double kSimulationMultiplier = 3814697270000.0;
inline constexpr double kSimulationIncrement = 847288609000.0;
inline constexpr double kSimulationModulus = 34359738300.0;
inline constexpr double kSimulationSeed = 0.0;
