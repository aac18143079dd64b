// orvella-cli convert IN OUT: .net and .pnml, either way, chosen by the extensions.

#include <cerrno>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/cli_util.h"
#include "model/net_doc.h"
#include "model/pnml.h"

int RunConvert(cli::Args args)
{
    if (!args.empty() && cli::IsHelp(args[0])) {
        std::cout << "Usage: orvella-cli convert IN OUT\n"
                     "\n"
                     "Reads the net IN and writes it to OUT, as opening and saving it in\n"
                     "Orvella would (so the order of its connections reverses). A file whose\n"
                     "name ends in .pnml is read or written as PNML, any other as .net.\n"
                     "OUT is replaced only once it has been written whole.\n"
                     "\n"
                     "What a PNML file holds that Orvella cannot (inhibitor or reset arcs,\n"
                     "non-integer inscriptions, out-of-range values, other net types) is left\n"
                     "out and listed on standard error; the exit status is then 4.\n";
        return cli::kOk;
    }
    if (args.size() != 2)
        return cli::UsageError("convert", "convert takes an IN and an OUT file");
    const std::string in(args[0]);
    const std::string out(args[1]);
    try {
        COrvellaDoc doc;
        std::vector<std::string> dropped;
        if (!cli::LoadNet(in, doc, &dropped))
            return cli::kBadFile;
        if (cli::IsPnml(out)) {
            if (!cli::WriteOutput(out, ExportPnml(doc.Snapshot())))
                return cli::kBadFile;
        } else {
            std::string error;
            if (!doc.OnSaveDocument(out, &error)) {
                cli::Error(out + ": " + error);
                return cli::kBadFile;
            }
        }
        if (!dropped.empty()) {
            cli::Error(in + ": left out what Orvella cannot hold:");
            for (const std::string& line : dropped)
                std::cerr << "  " << line << '\n';
            return cli::kDropped;
        }
    } catch (const std::bad_alloc&) {
        cli::Error(in + ": not enough memory to convert the net");
        return cli::kBadFile;
    }
    return cli::kOk;
}
