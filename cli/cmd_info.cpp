// orvella-cli info NET

#include <iostream>
#include <optional>
#include <string>
#include <sstream>

#include "cli/cli_util.h"
#include "model/net_doc.h"

// Loads the net into a document and counts over its elements. The output is gathered in a string
// first, so nothing reaches standard output when the arguments or the file are refused.
int RunInfo(cli::Args args)
{
    if (!args.empty() && cli::IsHelp(args[0])) {
        std::cout << "Usage: orvella-cli info NET [--allow-partial]\n"
                     "\n"
                     "Prints what the net holds, one 'name: value' per line: positions,\n"
                     "transitions (moment and timed), connections and bend points.\n"
                     "\n"
                     << cli::kAllowPartialHelp;
        return cli::kOk;
    }
    std::optional<std::string> path;
    bool allowPartial = false;
    // Options and the path may come in any order. A second path or an unknown option is a usage
    // error, but a lone "-" is taken as a path.
    for (const std::string_view arg : args) {
        if (arg == cli::kAllowPartial)
            allowPartial = true;
        else if (path || (arg.starts_with("-") && arg != "-"))
            return cli::UsageError("info", "info takes one NET file");
        else
            path = std::string(arg);
    }
    if (!path)
        return cli::UsageError("info", "info takes one NET file");
    COrvellaDoc doc;
    if (const int status = cli::LoadNetForAnalysis(*path, doc, allowPartial); status != cli::kOk)
        return status;
    long long moment = 0, timed = 0, connections = 0, bends = 0;
    // Positions match neither branch and are skipped, since their number comes from the document.
    // A connection with three bend points adds 1 to connections and 3 to bends.
    for (const auto& e : doc.Elements()) {
        if (const CNetTransition* t = AsTransition(e.get()))
            ++(t->m_bMoment ? moment : timed);
        else if (const CNetConnection* c = AsConnection(e.get())) {
            ++connections;
            bends += static_cast<long long>(c->m_points.size());
        }
    }
    std::ostringstream out;
    out << "positions: " << doc.PositionCount() << '\n'
        << "transitions: " << doc.TransitionCount() << '\n'
        << "moment transitions: " << moment << '\n'
        << "timed transitions: " << timed << '\n'
        << "connections: " << connections << '\n'
        << "bend points: " << bends << '\n';
    // The empty path selects standard output.
    return cli::WriteOutput("", out.str()) ? cli::kOk : cli::kFailed;
}
