// orvella-cli convert IN OUT: .net and .pnml, either way, chosen by the extensions.

#include <cerrno>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/cli_util.h"
#include "model/net_doc.h"
#include "model/pnml.h"
#include "platform/file_io.h"

namespace {

bool IsPnml(const std::string& path)
{
    const std::size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.')
        return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext == "pnml";
}

// Reads a PNML file into the document; on failure prints the reason and returns false.
bool LoadPnml(const std::string& path, COrvellaDoc& doc, std::vector<std::string>& dropped)
{
    std::vector<uint8_t> bytes;
    if (orvella::IoResult r = orvella::ReadWholeFile(path, bytes); !r) {
        cli::Error(path + ": " + r.error);
        return false;
    }
    const PnmlImportResult result =
        ImportPnml(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (result.error) {
        cli::Error(path + ":" + std::to_string(result.error->line) + ":" + std::to_string(result.error->column) +
                   ": not a readable PNML file: " + result.error->reason);
        return false;
    }
    doc.Load(result.net);
    dropped = result.dropped;
    return true;
}

}  // namespace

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
        if (IsPnml(in) ? !LoadPnml(in, doc, dropped) : !cli::LoadNet(in, doc))
            return cli::kBadFile;
        if (IsPnml(out)) {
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
