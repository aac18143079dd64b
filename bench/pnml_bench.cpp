// PNML export and import of a large net.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "model/net_data.h"
#include "model/pnml.h"

namespace {

// Makes as many transitions as positions, so a number from 0 to nodes - 1 is valid at either end
// of a connection, whichever way it runs.
NetData LargeNet(int nodes, int connections)
{
    // The fixed seed gives the export and import runs of one size the same net.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> cell(1, 500);
    std::uniform_int_distribution<int> node(0, nodes - 1);
    NetData net;
    net.nPositions = nodes;
    net.nTransitions = nodes;
    for (int i = 0; i < nodes; ++i) {
        net.positions.push_back({i, 40 * cell(rng), 40 * cell(rng), i % 7 == 0 ? -1 : i % 5});
        net.transitions.push_back({i, 40 * cell(rng), 40 * cell(rng), i % 3 == 0, 0.1 * (i % 11), 1.0 / (1 + i % 13)});
    }
    for (int i = 0; i < connections; ++i) {
        const bool fromPosition = rng() % 2;
        NetData::Connection c{fromPosition, node(rng), node(rng), 1 + i % 4, {}};
        // Connections carry 0, 1 or 2 points in turn; i = 5 gives two.
        for (int k = 0; k < i % 3; ++k)
            c.points.push_back({40 * cell(rng), 40 * cell(rng)});
        net.connections.push_back(std::move(c));
    }
    return net;
}

void BM_ExportPnml(benchmark::State& state)
{
    const NetData net = LargeNet(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)) * 5);
    for (auto _ : state)
        benchmark::DoNotOptimize(ExportPnml(net));
    // Positions, transitions and five times as many connections: 1000 + 1000 + 5000 = 7000 items
    // an iteration, so the 7 must follow the factor 5 above.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 7);
}
BENCHMARK(BM_ExportPnml)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ImportPnml(benchmark::State& state)
{
    // Made once before the loop, so the export stays out of the import time.
    const std::string xml = ExportPnml(LargeNet(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)) * 5));
    for (auto _ : state)
        benchmark::DoNotOptimize(ImportPnml(xml));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_ImportPnml)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
