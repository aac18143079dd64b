// orvella-cli convert IN OUT

#include <iostream>

#include "cli/cli_util.h"
#include "model/net_doc.h"

int RunConvert(cli::Args args)
{
    if (!args.empty() && cli::IsHelp(args[0])) {
        std::cout << "Usage: orvella-cli convert IN OUT\n"
                     "\n"
                     "Reads the net IN and writes it to OUT, as opening and saving it in\n"
                     "Orvella would (so the order of its connections reverses). OUT is\n"
                     "replaced only once it has been written whole.\n";
        return cli::kOk;
    }
    if (args.size() != 2)
        return cli::UsageError("convert", "convert takes an IN and an OUT file");
    COrvellaDoc doc;
    if (!cli::LoadNet(std::string(args[0]), doc))
        return cli::kBadFile;
    const std::string out(args[1]);
    std::string error;
    if (!doc.OnSaveDocument(out, &error)) {
        cli::Error(out + ": " + error);
        return cli::kBadFile;
    }
    return cli::kOk;
}
