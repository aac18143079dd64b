// orvella-cli simulate NET [--time T] [--format text|json] [--max-events N]

#include <charconv>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <iostream>
#include <new>
#include <optional>
#include <string>

#include "cli/cli_util.h"
#include "model/net_doc.h"
#include "simulation/modelling_engine.h"
#include "simulation/record_text.h"

namespace {

std::string TextReport(const ModellingEngine& engine)
{
    std::string out;
    out += kMarkingHeading;
    out += '\t';
    out += kEntriesHeading;
    out += '\t';
    out += kTimeHeading;
    out += '\n';
    for (std::size_t i = 0; i < engine.RecordCount(); ++i) {
        const MarkingRecord r = engine.Record(i);
        out += MarkingText(r, engine.PositionCount());
        out += '\t';
        out += EntriesText(r);
        out += '\t';
        out += TimeText(r);
        out += '\n';
    }
    return out;
}

std::string JsonReport(const ModellingEngine& engine, double modelTime)
{
    std::string out = "{\"model_time\":";
    cli::AppendDouble(out, modelTime);
    out += ",\"positions\":" + std::to_string(engine.PositionCount()) + ",\"records\":[";
    for (std::size_t i = 0; i < engine.RecordCount(); ++i) {
        const MarkingRecord r = engine.Record(i);
        out += i ? ",{" : "{";
        out += "\"index\":" + std::to_string(r.m_nIndex) + ",\"marking\":[";
        for (int32_t p = 0; p < engine.PositionCount(); ++p) {
            if (p)
                out += ',';
            out += std::to_string(r.m_pnMarking[p]);
        }
        out += "],\"entries\":" + std::to_string(r.m_nEntries) + ",\"time\":";
        cli::AppendDouble(out, r.m_dTimeSpent);
        out += '}';
    }
    out += "]}\n";
    return out;
}

// "simulate: model time T of END, N firings/s" on one terminal line, redrawn at
// most twice a second once the run has taken more than a second (tests may shorten
// that wait through ORVELLA_CLI_PROGRESS_AFTER_MS).
class ProgressLine {
public:
    ProgressLine(const ModellingEngine& engine, double end)
        : m_engine(engine), m_end(end), m_start(Clock::now()), m_last(m_start)
    {
        if (const char* after = std::getenv("ORVELLA_CLI_PROGRESS_AFTER_MS"))
            m_after = std::chrono::milliseconds(std::max(0, std::atoi(after)));
    }
    bool Show(double reached)
    {
        const auto now = Clock::now();
        if (now - m_start < m_after || (m_shown && now - m_last < std::chrono::milliseconds(500)))
            return true;
        const double seconds = std::chrono::duration<double>(now - m_last).count();
        const int64_t firings = m_engine.CompletedFirings();
        std::fprintf(stderr, "\rorvella-cli: simulate: model time %g of %g, %.3g firings/s   ", reached, m_end,
                     double(firings - m_firings) / seconds);
        std::fflush(stderr);
        m_last = now;
        m_firings = firings;
        m_shown = true;
        return true;
    }
    void Clear()
    {
        if (m_shown)
            std::fputs("\r\033[K", stderr);
        m_shown = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    const ModellingEngine& m_engine;
    double m_end;
    Clock::time_point m_start, m_last;
    std::chrono::milliseconds m_after{1000};
    int64_t m_firings = 0;
    bool m_shown = false;
};

}  // namespace

int RunSimulate(cli::Args args)
{
    if (!args.empty() && cli::IsHelp(args[0])) {
        std::cout << "Usage: orvella-cli simulate NET [--time T] [--format text|json] [--max-events N]\n"
                     "\n"
                     "Runs the stochastic simulation of the net from its marking for T units of\n"
                     "model time (default 100, as Model > Run does) and prints, for every\n"
                     "distinct marking met, how often the run entered it and how much model\n"
                     "time it spent there. Every run starts from the same seed, so the same net\n"
                     "and time always give the same figures.\n"
                     "\n"
                     "  --time T          model time: any finite number\n"
                     "  --format text     a header line, then one tab-separated line per marking:\n"
                     "                    marking, entries, time (\"%g\") (the default)\n"
                     "  --format json     {\"model_time\":T,\"positions\":P,\"records\":[{\"index\":i,\n"
                     "                    \"marking\":[...],\"entries\":n,\"time\":x},...]}, every\n"
                     "                    number written to read back to the same value\n"
                     "  --max-events N    stop with an error after N completed timed firings: the\n"
                     "                    bound on how long a run may take (a long --time can\n"
                     "                    otherwise run for ever)\n"
                     "\n"
                     "On a terminal, a run longer than a second shows on standard error how far it\n"
                     "has come: the model time reached and the firings per second.\n"
                     "\n"
                     "Exit status 1 when the run cannot finish: moment transitions that fire\n"
                     "without end, a timed transition without inputs, a g=, Intensity or\n"
                     "Probability that means nothing, a token count past 2147483647, the\n"
                     "event limit or the memory budget.\n";
        return cli::kOk;
    }
    std::optional<std::string> path;
    double modelTime = 100.0;
    bool json = false;
    SimulationOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        std::string_view option = arg, value;
        bool inlineValue = false;
        if (arg.starts_with("--") && arg.find('=') != std::string_view::npos) {
            option = arg.substr(0, arg.find('='));
            value = arg.substr(arg.find('=') + 1);
            inlineValue = true;
        }
        const bool takesValue = option == "--time" || option == "--format" || option == "--max-events";
        if (takesValue && !inlineValue) {
            if (i + 1 == args.size())
                return cli::UsageError("simulate", std::string(option) + " needs a value");
            value = args[++i];
        }
        if (option == "--time") {
            const std::optional<double> t = cli::ParseReal(value);
            if (!t)
                return cli::UsageError("simulate", "--time takes a finite number, not '" + std::string(value) + "'");
            modelTime = *t;
        } else if (option == "--format") {
            if (value != "text" && value != "json")
                return cli::UsageError("simulate", "--format is text or json, not '" + std::string(value) + "'");
            json = value == "json";
        } else if (option == "--max-events") {
            const std::optional<long long> n = cli::ParseInteger(value);
            if (!n || *n < 0)
                return cli::UsageError("simulate", "--max-events takes a whole number of 0 or more, not '" +
                                                       std::string(value) + "'");
            options.maxEvents = *n;
        } else if (arg.starts_with("-") && arg != "-") {
            return cli::UsageError("simulate", "unknown option '" + std::string(arg) + "'");
        } else if (path) {
            return cli::UsageError("simulate", "simulate takes one NET file");
        } else {
            path = std::string(arg);
        }
    }
    if (!path)
        return cli::UsageError("simulate", "simulate takes one NET file");

    try {
        NetData net;
        {
            COrvellaDoc doc;
            if (!cli::LoadNet(*path, doc))
                return cli::kBadFile;
            net = doc.Snapshot();
        }
        ModellingEngine engine;
        const bool terminal = ::isatty(STDERR_FILENO) == 1;
        ProgressLine line(engine, modelTime);
        if (terminal)
            options.progress = [&line](double reached) { return line.Show(reached); };
        const SimulationResult result = engine.Run(net, modelTime, options);
        line.Clear();
        if (!result.Ok()) {
            cli::Error("simulate: " + *path + ": " + result.message);
            return cli::kFailed;
        }
        const std::string report = json ? JsonReport(engine, modelTime) : TextReport(engine);
        return cli::WriteOutput("", report) ? cli::kOk : cli::kFailed;
    } catch (const std::bad_alloc&) {
        cli::Error("simulate: out of memory");
        return cli::kFailed;
    }
}
