// orvella-cli properties NET [--format text|json] [--jobs N] [--max-vertices N] [--max-memory BYTES]
//                            [--max-semiflows N] [--allow-partial]

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "cli/cli_util.h"
#include "model/net_doc.h"
#include "properties/net_properties.h"
#include "properties/properties_text.h"

namespace {

void PrintHelp()
{
    std::cout << "Usage: orvella-cli properties NET [--format text|json] [--jobs N] [--max-vertices N]\n"
                 "                              [--max-memory BYTES] [--max-semiflows N]\n"
                 "                              [--allow-partial]\n"
                 "\n"
                 "Reports what the net does from its current marking (bounds, deadlocks, dead\n"
                 "and live transitions, reversibility, home states; read from its reaching\n"
                 "tree, built in memory) and its invariants (P- and T-semiflows of the\n"
                 "incidence matrix).\n"
                 "\n"
                 "  --format text   one line per finding, with names such as P3, t2, m5 (the default)\n"
                 "  --format json   one object; positions and transitions by number, null where\n"
                 "                  omega leaves a property undecided or a list was not computed\n"
                 "  --jobs N            build the tree on N threads (default: all cores); every N\n"
                 "                      gives the same report\n"
                 "  --max-vertices N    stop with an error beyond N numbered vertices\n"
                 "  --max-memory BYTES  stop with an error before the tree needs more memory\n"
                 "                      (default: half of the physical memory)\n"
                 "  --max-semiflows N   give up a semiflow list (null, with a note) beyond N rows\n"
                 "                      in its working table (default: 10000)\n"
              << cli::kAllowPartialHelp
              << "\n"
                 "Exit status: 0 success, 1 the tree could not be built (moment transitions\n"
                 "firing without end, a count overflow, a limit), 2 usage error, 3 a file that\n"
                 "cannot be read, 4 an import that left something out (see --allow-partial).\n";
}

}  // namespace

// Works in three stages: parse the arguments into options, load the net and compute its
// properties, then print them in the chosen format. A usage error is returned before the net file
// is opened, and a failed build prints its message without any partial report.
int RunProperties(cli::Args args)
{
    std::string net, format = "text";
    PropertiesOptions options;
    bool allowPartial = false;
    // hardware_concurrency may return 0 when the number is unknown; max turns that into one
    // thread.
    options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // Help is recognised at any place among the arguments, but they are handled from left to
        // right: "--jobs 0 --help" fails at the 0 first, and in "--jobs --help" the second word is
        // taken as the value and refused.
        if (cli::IsHelp(a)) {
            PrintHelp();
            return cli::kOk;
        }
        // Takes the next argument as the option's value and moves i past it, so call it once per
        // option. At the end of the arguments it returns nullopt and leaves i alone.
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (a == "--format") {
            const auto v = value();
            if (!v || (*v != "text" && *v != "json"))
                return cli::UsageError("properties", "--format takes text or json");
            format = std::string(*v);
        } else if (a == "--jobs" || a == "-j") {
            const auto v = value();
            // A missing value and an unreadable number both become nullopt, so one check below
            // covers them.
            const auto n = v ? cli::ParseUnsigned(*v) : std::nullopt;
            // The upper bound also keeps the cast to int below in range.
            if (!n || *n == 0 || *n > 1024)
                return cli::UsageError("properties", "--jobs takes a whole number from 1 to 1024");
            options.jobs = static_cast<int>(*n);
        } else if (a == "--max-vertices" || a == "--max-memory" || a == "--max-semiflows") {
            const auto v = value();
            const auto n = v ? cli::ParseUnsigned(*v) : std::nullopt;
            // The vertex and semiflow limits are stored signed, so 9223372036854775808 (2^63) is
            // refused for them, as the cast would not keep its value. For --max-memory the same
            // number is accepted, since it is stored without a cast. Zero is refused for all
            // three.
            if (!n || *n == 0 || (a != "--max-memory" && *n > uint64_t(INT64_MAX)))
                return cli::UsageError("properties", std::string(a) + " takes a positive whole number");
            if (a == "--max-vertices")
                options.maxVertices = static_cast<int64_t>(*n);
            else if (a == "--max-memory")
                options.maxMemory = *n;
            else
                options.maxSemiflows = static_cast<int64_t>(*n);
        } else if (a == cli::kAllowPartial) {
            allowPartial = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // The size test above lets a lone "-" through as a net name.
            return cli::UsageError("properties", "unknown option '" + std::string(a) + "'");
        } else if (net.empty()) {
            // An empty argument leaves net empty, so it ends in the same usage error as giving no
            // file.
            net = std::string(a);
        } else {
            return cli::UsageError("properties", "properties takes one NET file");
        }
    }
    if (net.empty())
        return cli::UsageError("properties", "properties takes one NET file");

    NetProperties properties;
    {
        // The document lives only in this block and is freed before the report is formatted;
        // properties is declared outside because the output needs it.
        COrvellaDoc doc;
        if (const int status = cli::LoadNetForAnalysis(net, doc, allowPartial); status != cli::kOk)
            return status;
        const BuildResult r = ComputeProperties(doc.Snapshot(), options, properties);
        if (!r) {
            cli::Error(net + ": " + r.message);
            return cli::kFailed;
        }
    }
    if (format == "json") {
        // Notes go to standard error here, so that standard output holds the JSON object alone and
        // can be piped to a parser.
        for (const std::string& note : properties.notes)
            cli::Error("note: " + note + " (see --max-semiflows)");
        if (!cli::WriteOutput("", PropertiesJson(properties)))
            return cli::kBadFile;
    } else if (!cli::WriteOutput("", PropertiesText(properties))) {
        return cli::kBadFile;
    }
    return cli::kOk;
}
