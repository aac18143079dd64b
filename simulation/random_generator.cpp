#include "simulation/random_generator.h"

namespace {

// An unordered comparison counts as equal, so a divisor that is not a number fails too.
bool IsZeroDivisor(double m) { return !(m < 0.0 || m > 0.0); }

}  // namespace

LinearCongruentialGenerator::LinearCongruentialGenerator(double multiplier, double increment,
                                                         double modulus, double seed)
{
    SetParameters(multiplier, increment, modulus, seed);
}

void LinearCongruentialGenerator::SetParameters(double multiplier, double increment,
                                                double modulus, double seed)
{
    m_dMultiplier = multiplier;
    m_dIncrement = increment;
    m_dModulus = modulus;
    m_dValue = seed;
}

double LinearCongruentialGenerator::Next()
{
    if (IsZeroDivisor(m_dModulus))
        throw RandomGeneratorException();
    m_dValue = Step(m_dMultiplier, m_dIncrement, m_dModulus, m_dValue);
    return m_dValue;
}

void LinearCongruentialGenerator::Generate(double* values, int32_t count)
{
    if (IsZeroDivisor(m_dModulus))
        throw RandomGeneratorException();
    for (int32_t i = 0; i < count; ++i) {
        m_dValue = Step(m_dMultiplier, m_dIncrement, m_dModulus, m_dValue);
        values[i] = m_dValue;
    }
}
