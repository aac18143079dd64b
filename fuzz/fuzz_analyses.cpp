// Feeds arbitrary .net bytes to both analyses: whatever net the reader accepts, the
// reaching-tree build and the simulation must end (within the limits given here, or
// at a Cancel) with a result or an error, never a crash, a hang or undefined
// behaviour; and the tree's export text must be the same from both its writers.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/net_doc.h"
#include "reaching/graph_layout.h"
#include "reaching/reaching_tree.h"
#include "reaching/tree_formats.h"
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
    // Huge counts (a position of 2147483647 tokens feeding a timed transition) are for
    // the budgets and for Cancel to stop: inputs of odd length keep their counts whole.
    // In the others, counts above ORVELLA_FUZZ_MARKING_CAP (default 16; 2147483647
    // keeps every count whole) are cut to it, which leaves the fuzzer fast on the
    // rest of the analyses.
    static const int32_t cap = [] {
        const char* text = std::getenv("ORVELLA_FUZZ_MARKING_CAP");
        const long long value = text ? std::atoll(text) : 16;
        return static_cast<int32_t>(std::clamp<long long>(value, 0, INT32_MAX));
    }();
    if (size % 2 == 0)
        for (NetData::Position& p : net.positions)
            if (p.marking > cap)
                p.marking = cap;
    // Likewise a tiny Erlang shape draws about 1/shape values per delay (a shape of
    // 3e-5 made one input take 40 s within the event limit): keep shapes at 1e-3 or
    // more, which still reaches every branch of the delay code.
    for (NetData::Transition& t : net.transitions)
        if (t.intensity > 0.0 && t.intensity < 1e-3)
            t.intensity = 1e-3;

    // Each analysis is cancelled, as a user's Cancel would, once it has run for a
    // quarter of a second: whatever the net, its progress callback must come often
    // enough for that to stop it well inside the fuzzer's timeout.
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(250);
    auto goOn = [&deadline] { return Clock::now() < deadline; };

    CReachingTree tree;
    BuildOptions build;
    build.maxVertices = 2000;
    build.maxMemory = uint64_t{256} << 20;
    build.progress = [&](int64_t) { return goOn(); };
    if (tree.Build(net, build).status == BuildStatus::Ok) {
        // The fast text writer must give the straightforward one's bytes.
        const std::string text = TreeExportText(tree);
        std::string fast;
        WriteTree(tree, TreeFormat::Text, [&](std::string_view piece) {
            fast += piece;
            return true;
        });
        if (fast != text)
            __builtin_trap();
        (void)BuildGraph(tree);

        // So must a build by tiers on several threads, written on several threads
        // (unless the clock stopped it).
        CReachingTree wide;
        build.jobs = 3;
        if (wide.Build(net, build).status == BuildStatus::Ok) {
            std::string threaded;
            WriteTree(
                wide, TreeFormat::Text,
                [&](std::string_view piece) {
                    threaded += piece;
                    return true;
                },
                3);
            if (threaded != text)
                __builtin_trap();
        }
    }

    ModellingEngine engine;
    SimulationOptions run;
    run.maxEvents = 20000;
    run.tokenLimit = 100000;
    run.memoryBudget = std::size_t{256} << 20;
    deadline = Clock::now() + std::chrono::milliseconds(250);
    run.progress = [&](double) { return goOn(); };
    if (engine.Run(net, 50.0, run).status == SimulationStatus::Ok) {
        for (std::size_t i = 0; i < engine.RecordCount(); ++i) {
            const MarkingRecord record = engine.Record(i);
            (void)MarkingText(record, engine.PositionCount());
            (void)EntriesText(record);
        }
    }
    return 0;
}
