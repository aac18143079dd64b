// orvella-cli tree NET [-o FILE] [--format text|json|dot] [--jobs N] [--max-vertices N] [--max-memory BYTES]

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <algorithm>

#include "cli/cli_util.h"
#include "model/net_doc.h"
#include "platform/file_io.h"
#include "reaching/reaching_tree.h"
#include "reaching/tree_formats.h"
#include "reaching/tree_text.h"

namespace {

// Builds the reaching tree of a net and streams it out as text, JSON or DOT. RunTree reads the
// options and checks the output name first, so a bad command line costs no build. The tree is then
// built from the document's snapshot, the document is let go, and WriteTree passes the export
// piece by piece to the sink that WriteStreamed supplies. One job count serves both the build and
// the writing.
void PrintHelp()
{
    std::cout << "Usage: orvella-cli tree NET [-o FILE] [--format text|json|dot] [--jobs N]\n"
                 "                        [--max-vertices N] [--max-memory BYTES]\n"
                 "                        [--allow-partial]\n"
                 "\n"
                 "Builds the reaching tree of the net from its current marking.\n"
                 "\n"
                 "  --format text   the export file: a header line and one tab-separated line per\n"
                 "                  edge, tier by tier, in Windows-1251 (the default)\n"
                 "  --format json   one object: positions, transitions, moment flags, the numbered\n"
                 "                  vertices and every edge (omega is -1)\n"
                 "  --format dot    the marking graph for Graphviz\n"
                 "  -o FILE         write to FILE (replaced only once complete) instead of stdout\n"
                 "  --jobs N        build and write on N threads (default: all cores); every N\n"
                 "                  gives the same bytes, 1 works on one thread\n"
                 "  --max-vertices N    stop with an error beyond N numbered vertices\n"
                 "  --max-memory BYTES  stop with an error before the build needs more memory\n"
                 "                      (default: half of the physical memory)\n"
              << cli::kAllowPartialHelp
              << "\n"
                 "Exit status: 0 success, 1 the build could not finish (moment transitions firing\n"
                 "without end, a count overflow, a limit), 2 usage error, 3 a file that cannot\n"
                 "be read or written, 4 the import of the file left something out.\n";
}

}  // namespace

int RunTree(cli::Args args)
{
    // Empty strings stand for "not given": an empty net is an error after the loop, and an empty
    // output means standard output.
    std::string net, output, format = "text";
    BuildOptions options;
    // hardware_concurrency may return 0 when the number is not known; max turns that into one
    // thread.
    options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool allowPartial = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (cli::IsHelp(a)) {
            PrintHelp();
            return cli::kOk;
        }
        // Returns the next argument and steps i past it, so the loop does not read it again; at
        // the end of the line it returns nothing. Values come only this way: --format json is
        // read, while --format=json ends as an unknown option.
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (a == "-o" || a == "--output") {
            const auto v = value();
            if (!v)
                return cli::UsageError("tree", std::string(a) + " needs a FILE");
            output = std::string(*v);
        } else if (a == "--format") {
            const auto v = value();
            // A missing value and a wrong one share this message, so v has to be tested before it
            // is read.
            if (!v || (*v != "text" && *v != "json" && *v != "dot"))
                return cli::UsageError("tree", "--format takes text, json or dot");
            format = std::string(*v);
        } else if (a == "--jobs" || a == "-j") {
            const auto v = value();
            // A missing value and one that does not parse both leave n empty, so a single test
            // below covers them.
            const auto n = v ? cli::ParseInteger(*v) : std::nullopt;
            if (!n || *n <= 0 || *n > 1024)
                return cli::UsageError("tree", std::string(a) + " takes a whole number from 1 to 1024");
            options.jobs = static_cast<int>(*n);
        } else if (a == "--max-vertices" || a == "--max-memory") {
            const auto v = value();
            const auto n = v ? cli::ParseUnsigned(*v) : std::nullopt;
            // Parsed as unsigned, so a memory limit may use all 64 bits. maxVertices is signed:
            // 9223372036854775808 would turn negative in the cast, and is refused for that option
            // alone.
            if (!n || *n == 0 || (a == "--max-vertices" && *n > uint64_t(INT64_MAX)))
                return cli::UsageError("tree", std::string(a) + " takes a positive whole number");
            if (a == "--max-vertices")
                options.maxVertices = static_cast<int64_t>(*n);
            else
                options.maxMemory = *n;
        } else if (a == cli::kAllowPartial) {
            allowPartial = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // The size test lets a lone "-" through, which is then taken as the NET name.
            return cli::UsageError("tree", "unknown option '" + std::string(a) + "'");
        } else if (net.empty()) {
            net = std::string(a);
        } else {
            return cli::UsageError("tree", "tree takes one NET file");
        }
    }
    if (net.empty())
        return cli::UsageError("tree", "tree takes one NET file");
    const std::string inputs[] = {net};
    // Standard output, given as "-" or by default, has no name to check. A name that is refused
    // ends the command here with the status CheckOutputName chose.
    if (!output.empty() && output != "-")
        if (const auto refused = cli::CheckOutputName("tree", output, inputs))
            return *refused;

    CReachingTree tree;
    {
        // The document and its snapshot are gone when this block ends, so the tree must itself
        // hold all that the writing below needs.
        COrvellaDoc doc;
        if (const int status = cli::LoadNetForAnalysis(net, doc, allowPartial); status != cli::kOk)
            return status;
        const BuildResult r = tree.Build(doc.Snapshot(), options);
        if (!r) {
            cli::Error(net + ": " + r.message);
            return cli::kFailed;
        }
    }

    // Written as it is made; a regular file replaces the old one only when complete.
    const TreeFormat kind = format == "json" ? TreeFormat::Json : format == "dot" ? TreeFormat::Dot : TreeFormat::Text;
    // The lambda hands WriteTree's result back to WriteStreamed, which is how a failure while
    // writing can reach the test below. It captures by reference, so it must not be kept beyond
    // this call.
    const orvella::IoResult written = orvella::WriteStreamed(
        output, [&](const orvella::PieceSink& sink) { return WriteTree(tree, kind, sink, options.jobs); });
    if (!written) {
        // Both spellings of standard output are named in words, and a file by its name. The status
        // differs from that of a failed build: 3 for a file that cannot be written, 1 for a tree
        // that could not be finished.
        cli::Error((output.empty() || output == "-" ? std::string("standard output") : output) + ": " + written.error);
        return cli::kBadFile;
    }
    return cli::kOk;
}
