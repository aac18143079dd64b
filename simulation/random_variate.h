#pragma once

// Delay distributions drawn from a RandomGenerator. A variate does not own its source;
// the source must outlive it.

#include <cstdint>

class RandomGenerator;

class RandomVariate {
public:
    explicit RandomVariate(RandomGenerator* source) : m_pSource(source) {}
    virtual ~RandomVariate() = default;
    virtual double Next() = 0;

    RandomGenerator* m_pSource;
};

// (u + u) / rate: one draw.
class UniformVariate final : public RandomVariate {
public:
    UniformVariate(RandomGenerator* source, double rate) : RandomVariate(source), m_dRate(rate) {}
    double Next() override;

    double m_dRate;
};

// -(ln u / rate): one draw.
class ExponentialVariate final : public RandomVariate {
public:
    ExponentialVariate(RandomGenerator* source, double rate) : RandomVariate(source), m_dRate(rate) {}
    double Next() override;

    double m_dRate;
};

// -((ln u1 + ... + ln uk) * shape) / rate with k = PhaseCount(shape) draws.
class ErlangVariate final : public RandomVariate {
public:
    ErlangVariate(RandomGenerator* source, double rate, double shape);
    double Next() override;

    // 1 / shape truncated toward zero; 0 when that is infinite, not a number or outside int32.
    static int32_t PhaseCount(double shape);

    int32_t m_nPhases;
    double m_dRate;
    double m_dShape;
};

// Two balanced exponential phases; shape g is the squared coefficient of variation.
// Always draws two values: the first picks the phase, the second the delay.
class HyperExponentialVariate final : public RandomVariate {
public:
    HyperExponentialVariate(RandomGenerator* source, double rate, double shape);
    double Next() override;

    double m_dFirstProbability;
    double m_dFirstRate;
    double m_dSecondRate;
};
