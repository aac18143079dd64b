#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer (the desktop's lifetimes included,
# offscreen), short runs of the fuzzers, and the whole suite again in the build with
# warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# Each stage says how long it took, so that a slow stage shows in a CI log.
stage_start=$SECONDS
stage_done() { echo "== $1 took $((SECONDS - stage_start)) s"; stage_start=$SECONDS; }

echo "== Sanitizer build: every test, the desktop's too (offscreen), under ASan and UBSan"
scripts/configure.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DORVELLA_SANITIZE=ON -DORVELLA_BENCH=OFF
# A folder configured before the desktop was part of this build gets it now.
cmake -S . -B build-asan -DORVELLA_GUI=ON >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
stage_done "The sanitizer stage"

echo "== Fuzzing the readers and the analyses (short smoke runs)"
scripts/configure.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVELLA_FUZZ=ON -DORVELLA_GUI=OFF -DORVELLA_TESTS=OFF -DORVELLA_BENCH=OFF
cmake --build build-fuzz
ctest --test-dir build-fuzz --output-on-failure
stage_done "The fuzzing stage"

echo "== Full build and every test"
scripts/configure.sh build
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"
stage_done "The full build and its tests"
