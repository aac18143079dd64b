#!/usr/bin/env bash
# Configures a build folder (default: build) the same way for running and testing,
# so that switching between the two never rebuilds everything.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLA_WERROR=ON "$@"
fi
