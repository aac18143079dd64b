#!/usr/bin/env bash
# Sets up what is missing, builds, and starts Orvella (with an example net unless
# files are named).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
scripts/configure.sh build
cmake --build build --target orvella
if [ $# -eq 0 ]; then
  set -- examples/producer-consumer.net
fi
exec build/app/orvella "$@"
