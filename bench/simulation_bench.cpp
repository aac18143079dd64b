// Simulation speed and memory: firings per second of the engine, its ratio to the
// straightforward engine (linear record search, sorted event list), the bytes that
// each record takes, and those of what the run learnt of its steps. Prints a Markdown
// table.
//
//   simulation_bench [NETS_DIR]     (default: the Kanban nets in bench/nets)

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "model/net_doc.h"
#include "simulation/modelling_engine.h"
#include "tests/simulation/reference_engine.h"

#ifndef ORVELLA_NETS_DIR
#define ORVELLA_NETS_DIR "bench/nets"
#endif

namespace {

double Seconds(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A counter through n distinct markings: P0 counts 0 .. n-1, P1 holds the rest, P2 lets
// one firing run at a time; t0 counts one up, t1 takes all n-1 back at once.
NetData Counter(int n)
{
    NetData net;
    net.nPositions = 3;
    net.nTransitions = 2;
    net.positions = {{0, 40, 40, 0}, {1, 80, 40, n - 1}, {2, 120, 40, 1}};
    net.transitions = {{0, 40, 80, 0, 1.0, 1.0}, {1, 80, 80, 0, 2.0, 0.5}};
    auto in = [&net](int p, int t) { net.connections.push_back({true, p, t, 1, {}}); };
    auto out = [&net](int t, int p) { net.connections.push_back({false, t, p, 1, {}}); };
    in(1, 0);
    in(2, 0);
    out(0, 0);
    out(0, 2);
    in(2, 1);
    out(1, 2);
    for (int i = 0; i < n - 1; ++i) {
        in(0, 1);
        out(1, 1);
    }
    return net;
}

struct Case {
    std::string name;
    NetData net;
    double time;           // for the engine
    double referenceTime;  // for the straightforward engine (shorter where it is slow)
};

}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : ORVELLA_NETS_DIR;
    std::vector<Case> cases;
    for (const char* name : {"kanban1", "kanban2", "kanban3", "kanban4", "kanban5"}) {
        COrvellaDoc doc;
        const std::string path = dir + "/" + name + ".net";
        if (doc.OnOpenDocument(path).status != COrvellaDoc::OpenStatus::Ok) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 3;
        }
        const bool big = name[6] >= '4';
        cases.push_back({std::string(name) + ".net", doc.Snapshot(), 1e6, big ? 1e4 : 1e5});
    }
    cases.push_back({"counter, 10,000 markings", Counter(10000), 1e6, 1e5});

    std::printf("| net | P | model time | firings | records | seconds | firings/s | straightforward firings/s | ratio | bytes/record after, peak (limit 4P+64) | learnt steps, KiB |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Case& c : cases) {
        ModellingEngine engine;
        double best = 1e300;
        for (int rep = 0; rep < 3; ++rep) {
            const double s = Seconds([&] {
                const SimulationResult r = engine.Run(c.net, c.time);
                if (!r.Ok())
                    std::fprintf(stderr, "%s: %s\n", c.name.c_str(), r.message.c_str());
            });
            best = std::min(best, s);
        }
        const double firings = static_cast<double>(engine.CompletedFirings());
        const double rate = firings / best;

        ReferenceRun ref;
        const double refSeconds = Seconds([&] { ref = RunReference(c.net, c.referenceTime); });
        const double refRate = static_cast<double>(ref.completed) / refSeconds;
        if (c.referenceTime == c.time && ref.records.size() != engine.RecordCount())
            std::fprintf(stderr, "%s: the engines disagree\n", c.name.c_str());

        const double perRecord = static_cast<double>(engine.RecordBytes()) / static_cast<double>(engine.RecordCount());
        const double peakPerRecord = static_cast<double>(engine.PeakRecordBytes()) / static_cast<double>(engine.RecordCount());
        std::printf("| %s | %d | %g | %.0f | %zu | %.3f | %.3g | %.3g | %.0f | %.1f, %.1f (%d) | %.0f |\n", c.name.c_str(),
                    engine.PositionCount(), c.time, firings, engine.RecordCount(), best, rate, refRate,
                    rate / refRate, perRecord, peakPerRecord, 4 * engine.PositionCount() + 64,
                    static_cast<double>(engine.LearntBytes()) / 1024.0);
        std::fflush(stdout);
    }
    return 0;
}
