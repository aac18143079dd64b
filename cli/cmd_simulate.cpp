// orvella-cli simulate: not built yet.

#include "cli/cli_util.h"

int RunSimulate(cli::Args)
{
    cli::Error("simulate: not available in this build");
    return cli::kFailed;
}
