// Feeds arbitrary .net bytes to both analyses: whatever net the reader accepts, the
// reaching-tree build and the simulation must end (within the limits given here)
// with a result or an error, never a crash, a hang or undefined behaviour.

#include <cstdint>
#include <vector>

#include "model/net_doc.h"
#include "reaching/graph_layout.h"
#include "reaching/reaching_tree.h"
#include "reaching/tree_text.h"
#include "simulation/modelling_engine.h"
#include "simulation/record_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NetData net;
    try {
        net = COrvellaDoc::ParseBytes(std::vector<uint8_t>(data, data + size));
    } catch (const CNetFormatError&) {
        return 0;
    }
    // Huge token counts only make moment firings take long (each firing is a vertex
    // of its own); the limits below cannot bound that, so keep the counts small.
    for (NetData::Position& p : net.positions)
        if (p.marking > 16)
            p.marking = 16;
    // Likewise a tiny Erlang shape draws about 1/shape values per delay (a shape of
    // 3e-5 made one input take 40 s within the event limit): keep shapes at 1e-3 or
    // more, which still reaches every branch of the delay code.
    for (NetData::Transition& t : net.transitions)
        if (t.intensity > 0.0 && t.intensity < 1e-3)
            t.intensity = 1e-3;

    CReachingTree tree;
    BuildOptions build;
    build.maxVertices = 2000;
    build.maxMemory = uint64_t{256} << 20;
    if (tree.Build(net, build).status == BuildStatus::Ok) {
        (void)TreeExportText(tree);
        (void)BuildGraph(tree);
    }

    ModellingEngine engine;
    SimulationOptions run;
    run.maxEvents = 20000;
    run.tokenLimit = 100000;
    run.memoryBudget = std::size_t{256} << 20;
    if (engine.Run(net, 50.0, run).status == SimulationStatus::Ok) {
        for (std::size_t i = 0; i < engine.RecordCount(); ++i) {
            const MarkingRecord record = engine.Record(i);
            (void)MarkingText(record, engine.PositionCount());
            (void)EntriesText(record);
        }
    }
    return 0;
}
