// Studies over all cores: R replications of a net at model time T with J threads
// against one thread, the speed-up, and the completed firings per second over all
// cores. Prints a Markdown table.
//
//   study_bench [NET] [R] [T] [J...]   (default: kanban3 of bench/nets, 60, 1e5,
//                                       1 and every core the process may use)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/net_doc.h"
#include "simulation/study.h"

#ifndef ORVELLA_NETS_DIR
#define ORVELLA_NETS_DIR "bench/nets"
#endif

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : ORVELLA_NETS_DIR "/kanban3.net";
    StudyParameters p;
    p.replications = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 60;
    p.modelTime = argc > 3 ? std::atof(argv[3]) : 1e5;
    std::vector<unsigned> jobs;
    for (int i = 4; i < argc; ++i)
        jobs.push_back(static_cast<unsigned>(std::atoi(argv[i])));
    if (jobs.empty())
        jobs = {1, UsableCores()};

    COrvellaDoc doc;
    if (doc.OnOpenDocument(path).status != COrvellaDoc::OpenStatus::Ok) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 3;
    }
    const NetData net = doc.Snapshot();
    std::printf("%s, R = %u, T = %g, %u cores usable\n\n", path.c_str(), p.replications, p.modelTime, UsableCores());
    std::printf("| jobs | seconds | speed-up | completed firings | firings/s (all cores) | firings/s per job |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|\n");
    double single = 0.0;
    std::string first;
    for (const unsigned j : jobs) {
        StudyOptions o;
        o.jobs = j;
        StudyRuns runs;
        const auto start = std::chrono::steady_clock::now();
        const SimulationResult r = RunStudy(net, p, 0, p.replications, o, runs);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!r.Ok()) {
            std::fprintf(stderr, "%s\n", r.message.c_str());
            return 1;
        }
        double firings = 0.0;
        for (const ReplicationData& d : runs.runs)
            for (std::size_t t = 0; t < d.firings.size(); ++t)
                if (!runs.moment[t])
                    firings += static_cast<double>(d.firings[t]);
        const std::string json = StudyJson(Summarise(runs));
        if (first.empty())
            first = json;
        else if (json != first)
            std::fprintf(stderr, "jobs %u: the study differs\n", j);
        if (single == 0.0)
            single = seconds;
        std::printf("| %u | %.3f | %.2f | %.0f | %.3g | %.3g |\n", j, seconds, single / seconds, firings,
                    firings / seconds, firings / seconds / std::min<unsigned>(j, p.replications));
        std::fflush(stdout);
    }
    return 0;
}
