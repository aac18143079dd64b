// orvella-cli merge PART.json... [--format text|json]: joins the parts that
// `simulate --replication-range` wrote into the study one machine would have printed.

#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_util.h"
#include "platform/file_io.h"
#include "simulation/study.h"

// Parses all arguments first, then reads every part into memory before joining them, because
// whether they cover the study can be judged only on the whole set. The first part that cannot be
// read or parsed ends the command with kBadFile, so no partial study is printed.
int RunMerge(cli::Args args)
{
    if (!args.empty() && cli::IsHelp(args[0])) {
        std::cout << "Usage: orvella-cli merge PART.json... [--format text|json]\n"
                     "\n"
                     "Joins the parts of a study, each written by 'orvella-cli simulate NET\n"
                     "--replications R --replication-range A:B' (on this or any machine), and\n"
                     "prints the study exactly as 'orvella-cli simulate NET --replications R'\n"
                     "would have printed it, to the byte. The parts must belong to one net and\n"
                     "one set of parameters and cover every replication exactly once, in any\n"
                     "order.\n"
                     "\n"
                     "  --format text     tab-separated tables under headings (the default)\n"
                     "  --format json     one JSON object\n";
        return cli::kOk;
    }
    bool json = false;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        std::string_view option = arg, value;
        // Both "--format json" and "--format=json" are taken. In the second, option becomes
        // "--format" and value "json"; "--format=" leaves an empty value, which the check below
        // refuses.
        const bool inlineValue = arg.starts_with("--") && arg.find('=') != std::string_view::npos;
        if (inlineValue) {
            option = arg.substr(0, arg.find('='));
            value = arg.substr(arg.find('=') + 1);
        }
        if (option == "--format") {
            if (!inlineValue) {
                if (i + 1 == args.size())
                    return cli::UsageError("merge", "--format needs a value");
                // Advancing i consumes the value, so the loop does not take it for a PART file.
                value = args[++i];
            }
            if (value != "text" && value != "json")
                return cli::UsageError("merge", "--format is text or json, not '" + std::string(value) + "'");
            // A repeated --format is allowed, and the last one decides.
            json = value == "json";
        } else if (arg.starts_with("-") && arg != "-") {
            // The whole argument is quoted, including any "=value" part. A lone "-" falls through
            // and counts as a path.
            return cli::UsageError("merge", "unknown option '" + std::string(arg) + "'");
        } else {
            paths.emplace_back(arg);
        }
    }
    if (paths.empty())
        return cli::UsageError("merge", "merge takes one or more PART files");

    try {
        std::vector<StudyRuns> parts;
        for (const std::string& path : paths) {
            std::vector<uint8_t> bytes;
            if (orvella::IoResult r = orvella::ReadWholeFile(path, bytes); !r) {
                cli::Error(path + ": " + r.error);
                return cli::kBadFile;
            }
            std::string reason;
            // The view refers to bytes without copying them, so the buffer must stay alive and
            // unchanged during the call; the next round of the loop makes a new one.
            std::optional<StudyRuns> part =
                ReadPart(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), reason);
            if (!part) {
                cli::Error(path + ": unexpected file format: " + reason);
                return cli::kBadFile;
            }
            parts.push_back(std::move(*part));
        }
        std::string problem;
        // The parts are moved in and must not be used afterwards. Parts that are each readable but
        // do not fit together count as a usage error, not as a bad file.
        const std::optional<StudyRuns> whole = MergeParts(std::move(parts), problem);
        if (!whole)
            return cli::UsageError("merge", "the parts do not make one study: " + problem);
        const StudySummary summary = Summarise(*whole);
        // Both formats are made from the same summary, so --format changes the presentation and
        // not the results.
        return cli::WriteOutput("", json ? StudyJson(summary) : StudyText(summary)) ? cli::kOk : cli::kFailed;
    } catch (const std::bad_alloc&) {
        cli::Error("merge: out of memory");
        return cli::kFailed;
    }
}
