// orvella-cli tree: not built yet.

#include "cli/cli_util.h"

int RunTree(cli::Args)
{
    cli::Error("tree: not available in this build");
    return cli::kFailed;
}
