#include "simulation/random_variate.h"

#include "simulation/delay_formulas.h"
#include "simulation/random_generator.h"

double UniformVariate::Next() { return delay::Uniform(m_pSource->Next(), m_dRate); }

double ExponentialVariate::Next() { return delay::Exponential(m_pSource->Next(), m_dRate); }

int32_t ErlangVariate::PhaseCount(double shape) { return delay::ErlangPhases(shape); }

ErlangVariate::ErlangVariate(RandomGenerator* source, double rate, double shape)
    : RandomVariate(source), m_nPhases(PhaseCount(shape)), m_dRate(rate), m_dShape(shape)
{
}

double ErlangVariate::Next()
{
    double s = 0.0;
    for (int32_t i = 0; i < m_nPhases; ++i)
        s = delay::ErlangPhase(s, m_pSource->Next());
    return delay::Erlang(s, m_dShape, m_dRate);
}

HyperExponentialVariate::HyperExponentialVariate(RandomGenerator* source, double rate, double shape)
    : RandomVariate(source)
{
    const delay::HyperPhases h = delay::Hyper(rate, shape);
    m_dFirstProbability = h.firstProbability;
    m_dFirstRate = h.firstRate;
    m_dSecondRate = h.secondRate;
}

double HyperExponentialVariate::Next()
{
    const double u1 = m_pSource->Next();
    const double u2 = m_pSource->Next();
    return delay::HyperDelay({m_dFirstProbability, m_dFirstRate, m_dSecondRate}, u1, u2);
}
