#include "simulation/modelling_engine.h"

#include <vector>

#include "simulation/random_generator.h"

struct ModellingEngine::Store {
    std::vector<int32_t> markings;
    std::vector<int64_t> entries;
    std::vector<double> times;
};

ModellingEngine::ModellingEngine()
    : m_dMultiplier(kSimulationMultiplier),
      m_dIncrement(kSimulationIncrement),
      m_dModulus(kSimulationModulus),
      m_dSeed(kSimulationSeed),
      m_pStore(std::make_unique<Store>())
{
}

ModellingEngine::~ModellingEngine() = default;

void ModellingEngine::Clear()
{
    m_nPositionCount = 0;
    m_nCompletedFirings = 0;
    *m_pStore = Store();
}

SimulationResult ModellingEngine::Run(const NetData& net, double, const SimulationOptions&)
{
    Clear();
    return {SimulationStatus::Cancelled, "not built yet: " + std::to_string(net.nPositions)};
}

std::size_t ModellingEngine::RecordCount() const { return m_pStore->entries.size(); }

MarkingRecord ModellingEngine::Record(std::size_t i) const
{
    return {static_cast<int32_t>(i), Marking(i).data(), m_pStore->entries[i], m_pStore->times[i]};
}

std::span<const int32_t> ModellingEngine::Marking(std::size_t i) const
{
    const std::size_t p = static_cast<std::size_t>(m_nPositionCount);
    return {m_pStore->markings.data() + i * p, p};
}

std::size_t ModellingEngine::RecordBytes() const { return 0; }
