#!/usr/bin/env bash
# One clang build that is at once the second compiler, the sanitizer build
# and the fuzz build (preset ci-clang): clang++ with every warning an error,
# AddressSanitizer and UndefinedBehaviorSanitizer throughout, libFuzzer's
# coverage instrumentation in the rooms and the four fuzz targets beside the
# tests. The whole test suite runs on it (the property checks, the same in
# every build, run in the g++ build); the test preset makes every report
# fatal (ASAN_OPTIONS, UBSAN_OPTIONS), and the tests compare standard error of
# the real executable exactly, so any report fails the run. 35-clang-tidy.sh
# reads this build's compile database, 40-fuzz.sh runs its fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/require.sh cmake ninja:ninja-build clang++:clang python3
cmake --preset ci-clang >/dev/null
cmake --build --preset ci-clang
ctest --preset ci-clang
