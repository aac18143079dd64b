#include "simulation/random_variate.h"

#include <cmath>
#include <limits>

#include "simulation/random_generator.h"

double UniformVariate::Next()
{
    const double u = m_pSource->Next();
    return (u + u) / m_dRate;
}

double ExponentialVariate::Next()
{
    const double u = m_pSource->Next();
    return -(std::log(u) / m_dRate);
}

int32_t ErlangVariate::PhaseCount(double shape)
{
    const double reciprocal = 1.0 / shape;
    // Truncation toward zero keeps everything in (-2^31 - 1, 2^31) inside the int32 range.
    if (!(reciprocal > -2147483649.0 && reciprocal < 2147483648.0))
        return 0;
    return static_cast<int32_t>(reciprocal);
}

ErlangVariate::ErlangVariate(RandomGenerator* source, double rate, double shape)
    : RandomVariate(source), m_nPhases(PhaseCount(shape)), m_dRate(rate), m_dShape(shape)
{
}

double ErlangVariate::Next()
{
    double s = 0.0;
    for (int32_t i = 0; i < m_nPhases; ++i) {
        const double u = m_pSource->Next();
        s = std::log(u) + s;
    }
    return -((s * m_dShape) / m_dRate);
}

HyperExponentialVariate::HyperExponentialVariate(RandomGenerator* source, double rate, double shape)
    : RandomVariate(source)
{
    const double p = 0.5 + std::sqrt(0.25 - 1.0 / ((shape + 1.0) * 2));
    m_dFirstProbability = p;
    m_dFirstRate = (p * rate) * 2;
    m_dSecondRate = ((1.0 - p) * rate) * 2;
}

double HyperExponentialVariate::Next()
{
    const double u1 = m_pSource->Next();
    const double u2 = m_pSource->Next();
    if (u1 < m_dFirstProbability)
        return -(std::log(u2) / m_dFirstRate);
    return -(std::log(u2) / m_dSecondRate);
}
